// The Compare window opened from the queue on a real conversion: loading, zoom and scroll, selection and
// playhead, the lanes to hear, and the reason shown for files that cannot be compared.

#include "app/memory_preference_store.h"
#include "gui/compare_window.h"
#include "gui/main_window.h"
#include "gui/queue_table_view.h"
#include "recording_desktop.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace aurelith {
namespace {

// Each wait on a pass, on loading and on a window going away is bounded by this one minute.
// qWaitFor returns false when time runs out, so a stalled pass fails the assertion instead of
// hanging the run.
constexpr int kTimeoutMs = 60000;
// Used to size the source file: 2 * 44100 = 88200 frames, which the span checks later expect to
// read back as 2.0 seconds.
constexpr double kSourceRate = 44100.0;

// Each test gets a fresh MainWindow built from an in-memory store and a recording desktop. Those
// members are declared before window, so they are destroyed after it.
class CompareWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Written before the window is constructed, so the value is already in the store when the
        // window starts.
        store.writeString("HiResType", "0");
        window = std::make_unique<MainWindow>(store, desktop);
        window->show();
    }

    void TearDown() override {
        // No analysis or conversion may still be running when the window and the temporary folder
        // go. EXPECT rather than ASSERT lets the reset below run even after a timeout.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->hasRunningPasses(); }, kTimeoutMs));
        window.reset();
    }

    QueueTableView* table() { return window->findChild<QueueTableView*>("queueTable"); }
    // The returned reference points into the controller and is only valid while window lives.
    const std::vector<std::shared_ptr<AudioFile>>& queue() { return window->controller().queue(); }

    // Finds the item by its visible title. Qt sends activated only for a user's choice, never for
    // setCurrentIndex, so it is emitted by hand to act like a user. A failed ASSERT here only
    // returns from choose, which is why the caller wraps addConvertedRow in
    // ASSERT_NO_FATAL_FAILURE.
    void choose(const char* popUp, const char* title) {
        auto* combo = window->findChild<QComboBox*>(popUp);
        const int index = combo->findText(title);
        ASSERT_GE(index, 0) << title;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // Adds a two-second file and converts it with the RIAA curve, so that the result differs from it.
    void addConvertedRow() {
        // The mode is chosen first because the filter popup's entries follow the mode; the RIAA
        // entry is only found once Phonograph is chosen.
        choose("modePopup", "Phonograph (preamp)");
        choose("filterPopup_1", "Phonograph EQ A1 (RIAA)");
        test::writeFile(dir / "take.wav", test::stereoWav(static_cast<std::uint32_t>(2 * kSourceRate)));
        window->controller().addSelectedSourceFiles({(dir / "take.wav").string()});
        // queue()[0] assumes the queue was empty before, so the new file is row 0.
        ASSERT_TRUE(QTest::qWaitFor([this] { return queue()[0]->state == kStateAnalysed; }, kTimeoutMs));
        // Before conversion the Compare item must be disabled. The menu is hidden afterwards so
        // that it does not stay open over the table.
        rightClick(0);
        EXPECT_FALSE(window->findChild<QAction*>("contextCompare")->isEnabled()) << "not converted yet";
        window->findChild<QMenu*>("contextMenu")->hide();
        table()->selectRow(0);
        window->findChild<QAction*>("convertAction")->trigger();
        ASSERT_TRUE(QTest::qWaitFor([this] { return queue()[0]->state == kStateConverted; }, kTimeoutMs));
    }

    // visualRect is in viewport coordinates, so the event goes to the viewport at the cell's
    // centre, with the global position mapped from there.
    void rightClick(int row) {
        QWidget* viewport = table()->viewport();
        const QPoint at = table()->visualRect(table()->model()->index(row, 0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
    }

    test::LogCapture log;
    test::TempDir dir;
    MemoryPreferenceStore store;
    test::RecordingDesktop desktop;
    std::unique_ptr<MainWindow> window;
};

// angle is in eighths of a degree, so 120 is one wheel notch. The pixel delta is left empty, so
// only the angle counts.
void sendWheel(QWidget* widget, QPoint at, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// The event's own button is always LeftButton, while buttons is the held state; a release passes
// NoButton there, as after a real left release.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

// The events a window system delivers for a double-click: the second press comes as the double-click.
void doubleClick(QWidget* widget, QPoint at) {
    sendMouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, at, Qt::NoButton);
    sendMouse(widget, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// The visible width in seconds, from the pair's first and second ends.
double span(const CompareWindow& compare) {
    return compare.visibleSpan().second - compare.visibleSpan().first;
}

TEST_F(CompareWindowTest, AConvertedRowOpensOneWindowThatZoomsSelectsAndSwitchesLanes) {
    ASSERT_NO_FATAL_FAILURE(addConvertedRow());
    const QPoint cell = table()->visualRect(table()->model()->index(0, 0)).center();
    // A double-click on a converted row is the first of three routes that open the Compare window.
    doubleClick(table()->viewport(), cell);
    // QPointer becomes null once the window object is deleted; the final check relies on this.
    QPointer<CompareWindow> compare = window->findChild<CompareWindow*>();
    ASSERT_TRUE(compare) << "a double-click on a converted row opens it";
    EXPECT_EQ(compare->windowTitle(), "Compare — take-pa1.wav");
    // If loading never finishes, the failure prints the window's message so the reason shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return compare->isLoaded(); }, kTimeoutMs))
        << compare->findChild<QLabel*>("compareMessage")->text().toStdString();

    // The context menu's item and the Queue menu's bring the same window forward.
    rightClick(0);
    QAction* compareItem = window->findChild<QAction*>("contextCompare");
    EXPECT_TRUE(compareItem->isEnabled());
    compareItem->trigger();
    window->findChild<QMenu*>("contextMenu")->hide();
    table()->selectRow(0);
    window->findChild<QAction*>("compareAction")->trigger();
    // Three routes were used, and all of them must lead to this same single window.
    EXPECT_EQ(window->findChildren<CompareWindow*>().size(), 1);

    QStringList lanes;
    // The condition declares the button, so the loop stops at the first missing laneButtonN and
    // collects buttons numbered from 0 up.
    for (int i = 0; auto* button = compare->findChild<QRadioButton*>(QString("laneButton%1").arg(i)); ++i) {
        lanes.push_back(button->text());
    }
    EXPECT_EQ(lanes, (QStringList{"Source", "Result", "Removed"}));
    EXPECT_NEAR(span(*compare), 2.0, 0.01) << "the whole pair at first";

    QWidget* plot = compare->findChild<QWidget*>("comparePlot");
    // The plot needs its real size before its rect can supply the wheel and mouse positions.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(compare));
    const QPoint middle = plot->rect().center();
    // One notch up zooms in around the mouse: the 2.0 s span becomes 1.6 s, and both ends move
    // inwards.
    sendWheel(plot, middle, QPoint(0, 120));
    const auto zoomed = compare->visibleSpan();
    EXPECT_NEAR(span(*compare), 1.6, 0.01);
    EXPECT_GT(zoomed.first, 0.0) << "zoomed around the mouse, not an edge";
    EXPECT_LT(zoomed.second, 2.0);

    // With Shift, a notch down scrolls forward: the start moves later while the width stays at 1.6
    // s.
    sendWheel(plot, middle, QPoint(0, -120), Qt::ShiftModifier);
    EXPECT_GT(compare->visibleSpan().first, zoomed.first) << "Shift+wheel scrolls";
    EXPECT_NEAR(span(*compare), 1.6, 0.01);

    // Sixty notches in one event ask for more zoom than is allowed, so the span stops at its floor
    // of 100 frames. At 44100 Hz, for example, that is 100 / 44100 ≈ 2.27 ms.
    sendWheel(plot, middle, QPoint(0, 120 * 60));
    EXPECT_NEAR(span(*compare) * queue()[0]->dstFrameRate, 100.0, 0.5)
        << "zoomed in no further than 100 frames";
    EXPECT_FALSE(plot->grab().isNull()) << "a span narrower than the plot's columns draws too";
    // The same sixty notches the other way zoom back out, and the span stops at the whole pair.
    sendWheel(plot, middle, QPoint(0, -120 * 60));
    // An exact comparison: the view must start at 0.0 and be exactly as wide as its own span.
    EXPECT_EQ(compare->visibleSpan(), (std::pair(0.0, span(*compare)))) << "zoomed out to the whole pair";
    EXPECT_NEAR(span(*compare), 2.0, 0.01);

    // A drag on the ruler selects, a click in a lane moves the playhead.
    const int y = plot->height() / 2;
    const int left = plot->width() / 4;
    const int right = plot->width() / 2;
    sendMouse(plot, QEvent::MouseButtonPress, QPoint(left, 12), Qt::LeftButton);
    sendMouse(plot, QEvent::MouseMove, QPoint(right, 12), Qt::LeftButton);
    sendMouse(plot, QEvent::MouseButtonRelease, QPoint(right, 12), Qt::NoButton);
    // selection() returns an optional that is empty until a drag makes one.
    ASSERT_TRUE(compare->selection());
    EXPECT_LT(compare->selection()->first, compare->selection()->second);
    // The click lands at the same x where the drag ended, so the playhead must equal the
    // selection's end.
    sendMouse(plot, QEvent::MouseButtonPress, QPoint(right, y), Qt::LeftButton);
    sendMouse(plot, QEvent::MouseButtonRelease, QPoint(right, y), Qt::NoButton);
    EXPECT_NEAR(compare->playheadSeconds(), compare->selection()->second, 0.01);

    auto* play = compare->findChild<QPushButton*>("playButton");
    // Whether play is possible depends on the machine's audio output, so each branch checks its
    // own case.
    if (play->isEnabled()) {
        QTest::mouseClick(play, Qt::LeftButton);
        EXPECT_EQ(play->text(), "Pause");
    } else {
        EXPECT_EQ(play->toolTip(), "No audio output device: playback is not available.");
        EXPECT_FALSE(compare->findChild<QCheckBox*>("loopBox")->isEnabled());
    }
    // The order 0, 2, 1 makes every click change the checked button, and the last click leaves
    // Result chosen.
    for (const int lane : {0, 2, 1}) {
        auto* button = compare->findChild<QRadioButton*>(QString("laneButton%1").arg(lane));
        // Each button is waited for until it is shown before it is clicked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible(); }, kTimeoutMs));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(button->isChecked()) << lane;
    }

    compare->close();
    // The QPointer turning null proves the window object was deleted after it closed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return compare.isNull(); }, kTimeoutMs)) << "a closed window goes";
}

TEST_F(CompareWindowTest, FilesTheProductDidNotWriteFromEachOtherShowWhyTheyCannotBeCompared) {
    test::writeFile(dir / "one.wav", test::stereoWav(4410));
    test::writeFile(dir / "other.wav", test::stereoWav(4410));
    // Built directly from two files written apart, with the main window as its parent.
    QPointer<CompareWindow> compare = new CompareWindow(dir / "one.wav", dir / "other.wav", window.get());
    compare->present();
    auto* message = compare->findChild<QLabel*>("compareMessage");
    // Only the prefix of the reason is checked; its text is printed on failure.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return message->text().startsWith("These files cannot be compared: "); }, kTimeoutMs))
        << message->text().toStdString();
    EXPECT_FALSE(compare->isLoaded());
    // When loading fails, playback stays off.
    EXPECT_FALSE(compare->findChild<QPushButton*>("playButton")->isEnabled());
    compare->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return compare.isNull(); }, kTimeoutMs));
}

} // namespace
} // namespace aurelith
