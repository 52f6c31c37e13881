// The preferences window on the offscreen platform: its controls show the stored values, announce what
// the user changes and follow what the controller and the dialogs change.

#include "app/memory_preference_store.h"
#include "app/notification_center.h"
#include "app/preference_keys.h"
#include "gui/preferences_window.h"
#include "gui/themed_icon.h"
#include "prefs/settings_controls.h"
#include "prefs/settings_recorder.h"
#include "support/test_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace aurelith {
namespace {

// Each test gets a fresh store, notification center and window, so the notifications one test
// records never reach another.
struct WindowFixture : ::testing::Test {
    WindowFixture() {
        // Defaults are registered first so that the two wow diameter writes below replace them
        // rather than being replaced.
        registerPreferenceDefaults(store, "/home/user/Music");
        store.writeString("StartDiameterWow", "300.000000");
        store.writeString("StopDiameterWow", "120.000000");
        // Created after the store is filled, so the controls start from these values: 300 is shown
        // as "300 mm [12 inch]".
        window = createPreferencesWindow(center, store, nullptr);
        window->show();
    }

    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    template <typename T> T* find(const char* name) {
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    test::LogCapture log;
    MemoryPreferenceStore store;
    NotificationCenter center;
    // Declared after center because it is built from it; members are built in declaration order.
    test::SettingsRecorder recorder{center};
    // Declared last so that it is destroyed first, before the store and center it was created
    // with.
    std::unique_ptr<QWidget> window;
};

TEST_F(WindowFixture, OpensOnTheGeneralTabWithTheStoredValues) {
    auto* tabs = find<QTabWidget>("tabs");
    ASSERT_EQ(tabs->count(), 7);
    EXPECT_EQ(tabs->currentIndex(), 0);
    // The window title follows the label of the current tab, as the switch to tab 3 shows with
    // "Wow!".
    EXPECT_EQ(window->windowTitle(), "General");
    tabs->setCurrentIndex(3);
    EXPECT_EQ(window->windowTitle(), "Wow!");

    EXPECT_EQ(find<QLineEdit>("ID_clip_threshold")->text(), "2.000");
    EXPECT_TRUE(find<QCheckBox>("warnPreprocess")->isChecked());
    EXPECT_EQ(find<QCheckBox>("useLpDistortionCancel")->text(),
              " LP Distortion Cancellation: Stylus Radius 10.0 µm");
    EXPECT_EQ(find<QLabel>("startDiameterWowText")->text(), "300 mm [12 inch]");
    EXPECT_EQ(find<QLabel>("grooveNoiseText")->text(), "-50.0 dBFS");
    EXPECT_FALSE(find<QSlider>("adjustDstR128Level")->isEnabled());
    // Opening and filling the controls announces nothing.
    EXPECT_TRUE(recorder.posted.empty());
}

TEST_F(WindowFixture, ACheckBoxAnnouncesItsTabAndEnablesWhatDependsOnIt) {
    auto* bass = find<QCheckBox>("useHumRemovalBassCompensation");
    EXPECT_FALSE(bass->isEnabled());

    find<QCheckBox>("useHumRemoval")->click();

    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0].name, kSettingsUpdatePhonographTab);
    EXPECT_EQ(recorder.posted[0].userInfo.at("useHumRemoval"), NotificationValue{std::int64_t{1}});
    // The notification carries fourteen entries, the clicked key among them, not only the changed
    // one; the phonograph reset below posts the same count.
    EXPECT_EQ(recorder.posted[0].userInfo.size(), 14u);
    EXPECT_TRUE(bass->isEnabled());
}

TEST_F(WindowFixture, ASliderAnnouncesItsValueAndRewritesItsText) {
    auto* start = find<QSlider>("startDiameterWow");
    // Moving the start diameter from 300 down to 100, below the stored stop of 120, pulls the stop
    // slider and its label down to 100 as well.
    start->setValue(100);

    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0].userInfo.at("startDiameterWow"), NotificationValue{100.0});
    EXPECT_EQ(find<QSlider>("stopDiameterWow")->value(), 100);
    EXPECT_EQ(find<QLabel>("stopDiameterWowText")->text(), "100 mm");
}

TEST_F(WindowFixture, TheResamplerMenuExplainsTheChosenItemAndAnnouncesIt) {
    using C = SettingsControl;
    find<QTabWidget>("tabs")->setCurrentIndex(1);
    auto* menu = find<QComboBox>("resamplerQuality");
    auto* text = find<QLabel>("resamplerQualityText");
    ASSERT_EQ(menu->count(), 2);
    // Compares against the shared description table, so the test does not depend on the wording.
    const auto description = [](std::uint64_t tag) {
        const std::string_view line = menuItemDescription(C::resamplerQuality, tag);
        return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    };
    EXPECT_EQ(menu->currentText(), "Standard");
    EXPECT_EQ(text->text(), description(1));
    // Index 1 holds tag 2, so its tooltip is the description of the item not yet chosen.
    EXPECT_EQ(menu->itemData(1, Qt::ToolTipRole).toString(), description(2));
    EXPECT_FALSE(description(1).isEmpty());
    EXPECT_NE(description(1), description(2));

    menu->setFocus();
    // Down moves from index 0 ("Standard", tag 1) to index 1 ("Transparent", tag 2).
    QTest::keyClick(menu, Qt::Key_Down);

    EXPECT_EQ(menu->currentText(), "Transparent");
    EXPECT_EQ(text->text(), description(2));
    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0].name, kSettingsUpdateResamplerQuality);
    EXPECT_EQ(recorder.posted[0].userInfo, (UserInfo{{"resamplerQuality", std::uint64_t{2}}}));

    // The general reset brings the menu and its explanation back to tag 1.
    find<QPushButton>("resetDefaultSettings")->click();
    EXPECT_EQ(menu->currentText(), "Standard");
    EXPECT_EQ(text->text(), description(1));
}

TEST_F(WindowFixture, ARefusedClipThresholdPutsThePreviousValueBack) {
    auto* field = find<QLineEdit>("ID_clip_threshold");
    field->setFocus();
    field->selectAll();
    // The selection makes the typed text replace "2.000"; Return then submits "abc", which is
    // refused.
    QTest::keyClicks(field, "abc");
    QTest::keyClick(field, Qt::Key_Return);

    EXPECT_EQ(field->text(), "2.000");
    EXPECT_TRUE(recorder.posted.empty());
    EXPECT_TRUE(
        log.contains("<WARNING> Clip threshold abc is not a valid number, so reverting to previous value"));

    field->selectAll();
    QTest::keyClicks(field, "1.5");
    QTest::keyClick(field, Qt::Key_Return);
    // An accepted value is redisplayed with three decimals while the posted value stays 1.5.
    EXPECT_EQ(field->text(), "1.500");
    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0].userInfo, (UserInfo{{"clipThreshold", 1.5}}));
}

TEST_F(WindowFixture, AResetPutsEveryControlOfItsTabBack) {
    find<QCheckBox>("useGainRanging")->click();
    find<QSlider>("lpDistortionStylusRadius")->setValue(20);
    EXPECT_EQ(find<QCheckBox>("useLpDistortionCancel")->text(),
              " LP Distortion Cancellation: Stylus Radius 20.0 µm");
    // Cleared so that the count below holds only what the reset posts.
    recorder.posted.clear();

    find<QPushButton>("resetDefaultPhonograph")->click();

    // Gain ranging is on by default, so the earlier click had turned it off.
    EXPECT_TRUE(find<QCheckBox>("useGainRanging")->isChecked());
    EXPECT_EQ(find<QSlider>("lpDistortionStylusRadius")->value(), 10);
    EXPECT_EQ(find<QCheckBox>("useLpDistortionCancel")->text(),
              " LP Distortion Cancellation: Stylus Radius 10.0 µm");
    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0].userInfo.size(), 14u);
}

TEST_F(WindowFixture, FollowsTheChoicesOfTheConversionDialogs) {
    // These posts come from the test itself; the recorder sees both of them.
    center.post(kSettingsUpdateClipManagement, {{"clipManagement", std::uint64_t{2}}});
    center.post(kSettingsUpdateWarnPreprocess, {{"warnPreprocess", false}});

    const QList<QRadioButton*> radios = find<QWidget>("clipManagement")->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 3);
    // Tag 2 selects the second of the three radio buttons.
    EXPECT_TRUE(radios[1]->isChecked());
    EXPECT_FALSE(find<QCheckBox>("warnPreprocess")->isChecked());
    EXPECT_EQ(recorder.posted.size(), 2u) << "the window does not post them again";
}

TEST_F(WindowFixture, ClosesOnEscAndOnItsCloseButtonAndEveryHelpButtonHasAnIcon) {
    // All help buttons share one object name, so a single lookup finds the five of them.
    const QList<QPushButton*> helps = window->findChildren<QPushButton*>(QStringLiteral("helpButton"));
    EXPECT_EQ(helps.size(), 5);
    for (QPushButton* help : helps) {
        // Offscreen there is no icon theme at all: the fallback must still draw something.
        EXPECT_FALSE(help->icon().pixmap(16, 16).isNull());
    }
    // A name no theme has, with a style icon that does not exist: the drawn badge is left.
    EXPECT_FALSE(themedIcon("no-such-icon", QStyle::SP_CustomBase, QChar('?'), window->style())
                     .pixmap(16, 16)
                     .isNull());

    window->activateWindow();
    // Escape is only delivered once the window is active, so the test waits for that rather than
    // sending the key at once.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(find<QTabWidget>("tabs"), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());

    // Shown again so that the close button is tested on a visible window.
    window->show();
    auto* buttons = find<QDialogButtonBox>("closeButtons");
    ASSERT_NE(buttons, nullptr);
    buttons->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(window->isVisible());
    // Neither way of closing posts a notification.
    EXPECT_TRUE(recorder.posted.empty());
}

} // namespace
} // namespace aurelith

// The application lives for the whole run and ends before the program's static objects do. Without a
// platform chosen the tests draw offscreen, so that listing them needs no display either.
int main(int argc, char** argv) {
    // A platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // QApplication may remove Qt's own options from argv before gtest reads the rest.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
