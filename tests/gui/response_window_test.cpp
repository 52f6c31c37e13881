/*
 * Drives the main window as a user would: it chooses items in the window's pop-ups, presses the
 * response button or triggers the menu action, then waits for the response window to finish
 * measuring and checks the curves it draws. The fixture builds a MainWindow over an in-memory
 * preference store and a recording desktop. open() can be called again after the store changes, so
 * that a fresh window reads the new preferences. magnitudeAt reads a curve at the point nearest a
 * frequency on a logarithmic scale, which is how the tests compare bass, midrange and treble
 * levels.
 */
#include "app/memory_preference_store.h"
#include "gui/main_window.h"
#include "gui/response_window.h"
#include "recording_desktop.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace aurelith {
namespace {

// Upper bound on each wait for a measurement. qWaitFor keeps processing events while it polls, so
// the measurement can progress during the wait.
constexpr int kMeasureTimeoutMs = 60000;

class ResponseWindowTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    // A new main window, reading the preferences the store holds now.
    void open() {
        // The previous window, if any, is destroyed only once the new one has been built and
        // assigned.
        window = std::make_unique<MainWindow>(store, desktop);
        window->show();
    }

    // Chooses the item with this title in a pop-up of the main window, as a click would.
    void choose(const char* popUp, const QString& title) {
        auto* combo = window->findChild<QComboBox*>(popUp);
        const int index = combo->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        combo->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt sends only on user interaction, so the
        // signal is emitted by hand to run the window's handler.
        emit combo->activated(index);
    }

    void choosePhonographA1() {
        choose("modePopup", "Phonograph (preamp)");
        choose("filterPopup_1", "Phonograph EQ A1 (RIAA)");
    }

    // The response window once its measurement has ended.
    ResponseWindow* measured() {
        // Returns nullptr both when no response window exists and when it is still measuring at
        // the timeout. Callers therefore compare the result against nullptr or against a pointer
        // obtained earlier.
        auto* response = window->findChild<ResponseWindow*>("responseWindow");
        if (response != nullptr &&
            !QTest::qWaitFor([&] { return !response->isMeasuring(); }, kMeasureTimeoutMs)) {
            return nullptr;
        }
        return response;
    }

    QString status(ResponseWindow* response) {
        return response->findChild<QLabel*>("responseStatus")->text();
    }

    MemoryPreferenceStore store;
    test::RecordingDesktop desktop;
    std::unique_ptr<MainWindow> window;
};

// The magnitude of a curve at the point nearest to frequency; not a number for a curve without points.
double magnitudeAt(const ResponseCurve& curve, double frequency) {
    if (curve.points.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const ResponsePoint* nearest = &curve.points.front();
    // Distance is |ln(p/f)|, so points are compared on a log scale. At 100 Hz, a point at 90 Hz
    // (0.105) beats one at 115 Hz (0.140). The strict comparison keeps the earlier point on a tie.
    for (const ResponsePoint& p : curve.points) {
        if (std::abs(std::log(p.frequency / frequency)) <
            std::abs(std::log(nearest->frequency / frequency))) {
            nearest = &p;
        }
    }
    return nearest->magnitudeDb;
}

TEST_F(ResponseWindowTest, ButtonAndMenuMeasureTheSelectedChain) {
    choosePhonographA1();
    window->findChild<QPushButton*>("responseButton")->click();
    ResponseWindow* response = measured();
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->isVisible());
    ASSERT_EQ(response->curves().size(), 1u) << status(response).toStdString();
    EXPECT_FALSE(response->curves()[0].points.empty());
    // The RIAA playback curve lifts the bass and cuts the treble.
    EXPECT_GT(magnitudeAt(response->curves()[0], 100.0), magnitudeAt(response->curves()[0], 10000.0) + 20.0);

    // Hi-Res is on by default: a CD-rate source is processed at twice its rate.
    EXPECT_EQ(response->findChild<QComboBox*>("ratePopup")->currentData().toDouble(), 88200.0);

    // The menu item reuses the window and measures the new selection.
    choose("filterPopup_1", "None");
    window->findChild<QAction*>("responseAction")->trigger();
    // Getting the same pointer back shows that the action reuses the existing window rather than
    // opening another.
    ASSERT_EQ(measured(), response);
    ASSERT_EQ(response->curves().size(), 1u) << status(response).toStdString();
    EXPECT_NEAR(magnitudeAt(response->curves()[0], 1000.0), 0.0, 0.5);
}

TEST_F(ResponseWindowTest, OverlayAddsTheChainWithTheRumbleFilterSwitchedOver) {
    // Written before open() so that the new window starts with the rumble filter off.
    store.writeString("UseRumbleFilter", "0");
    open();
    choosePhonographA1();
    window->findChild<QAction*>("responseAction")->trigger();
    ResponseWindow* response = measured();
    ASSERT_NE(response, nullptr);
    auto* rumble = response->findChild<QCheckBox*>("overlayRumble");
    EXPECT_TRUE(rumble->isEnabled());
    EXPECT_TRUE(rumble->isChecked()) << "the second chain starts with the other rumble setting";

    // Checking the overlay starts a new measurement. The wait below then expects two curves: the
    // chain as set, and the same chain with the rumble setting inverted.
    response->findChild<QCheckBox*>("overlayCheck")->setChecked(true);
    ASSERT_EQ(measured(), response);
    ASSERT_EQ(response->curves().size(), 2u) << status(response).toStdString();
    const ResponseCurve& without = response->curves()[0];
    const ResponseCurve& with = response->curves()[1];
    EXPECT_NE(without.title, with.title) << "the legend tells the two apart";
    // At 10 Hz the filtered curve must sit more than 6 dB lower, while at 1 kHz the two curves
    // stay within 0.5 dB of each other.
    EXPECT_LT(magnitudeAt(with, 10.0), magnitudeAt(without, 10.0) - 6.0) << "the filter cuts the rumble band";
    EXPECT_NEAR(magnitudeAt(with, 1000.0), magnitudeAt(without, 1000.0), 0.5);

    response->findChild<QCheckBox*>("overlayCheck")->setChecked(false);
    ASSERT_EQ(measured(), response);
    EXPECT_EQ(response->curves().size(), 1u);
}

TEST_F(ResponseWindowTest, ARateTheChainCannotRunAtShowsTheReason) {
    choosePhonographA1();
    window->findChild<QPushButton*>("responseButton")->click();
    ResponseWindow* response = measured();
    ASSERT_NE(response, nullptr);
    ASSERT_EQ(response->curves().size(), 1u);

    auto* rate = response->findChild<QComboBox*>("ratePopup");
    // findData looks up the pop-up item whose data is 176400, the rate this chain rejects.
    const int index = rate->findData(176400.0);
    rate->setCurrentIndex(index);
    emit rate->activated(index);
    ASSERT_EQ(measured(), response);
    EXPECT_TRUE(response->curves().empty()) << "no curve of another rate stays drawn";
    EXPECT_EQ(status(response), "PA1 cannot run at 176400 Hz.");
}

} // namespace
} // namespace aurelith
