/*
 * Tests the row actions behind the table's context menu. menuNeedsUpdate writes a contextAction
 * value into every job and returns the menu titles and enabled flags. filesToPlay, filesToShow and
 * metricsToCopy then pick rows in one of two ways: for the context-menu sender they use those
 * stored values, and for other senders they use the view's selection. makeQueue builds a job for
 * each row with the given state and error. It gives converted rows a destination name and
 * converted metrics, which play, show and metrics read.
 */
#include "app/row_actions.h"
#include "fake_window.h"

#include <gtest/gtest.h>

namespace aurelith {
namespace {

// A window whose context click the test chooses.
class ClickedView : public test::FakeView {
public:
    // nullopt stands for a click below the last row.
    std::optional<std::size_t> clickedRow() const override { return clicked; }
    std::optional<std::size_t> clicked;
};

// The state and error for one test row; the error defaults to none.
struct Row {
    std::int32_t state;
    std::int32_t error = 0;
};

std::vector<std::shared_ptr<AudioFile>> makeQueue(const std::vector<Row>& rows) {
    std::vector<std::shared_ptr<AudioFile>> queue;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows are named take0, take1 and so on in queue order, so the expected paths follow the
        // row positions.
        const std::string name = "take" + std::to_string(i);
        auto job = std::make_shared<AudioFile>("/music/" + name + ".wav", false, false);
        job->state = rows[i].state;
        job->error = rows[i].error;
        job->srcMetrics = {"source of " + name};
        // Only converted rows get a destination name and converted metrics.
        if (rows[i].state == kStateConverted) {
            job->setText(&RowTexts::destinationNameTableText, "/out/" + name + "-no.wav");
            job->dstMetrics = {"converted " + name};
        }
        queue.push_back(job);
    }
    return queue;
}

// Collects each job's contextAction in queue order so a whole queue can be compared in one check.
std::vector<std::int32_t> contextActions(const std::vector<std::shared_ptr<AudioFile>>& queue) {
    std::vector<std::int32_t> actions;
    for (const auto& job : queue) {
        actions.push_back(job->contextAction);
    }
    return actions;
}

TEST(RowActions, ContextMenuFollowsTheClickedRowAndItsSelection) {
    constexpr Row ready{kStateAnalysed};
    constexpr Row done{kStateConverted};
    // A click below the rows disables every item and clears every row. An unselected clicked row
    // is acted on alone, so in the second case only row 3 gets a value. A selected clicked row
    // brings in the whole selection, so the third case counts two ready rows for Convert and three
    // rows for metrics and delete. In the fifth case the two busy rows count only toward Cancel
    // and the four others toward Delete.
    const struct {
        const char* name;
        std::vector<Row> rows;
        std::set<std::size_t> selected;
        std::optional<std::size_t> clicked;
        std::vector<std::int32_t> actions;
        std::vector<std::string> titles; // convert, show, play, metrics, delete, cancel
        std::vector<bool> enabled;
    } cases[] = {
        {"click below the last row",
         {ready, done},
         {0, 1},
         std::nullopt,
         {0, 0},
         {"Convert File", "Show Converted File in File Manager", "Play Converted File",
          "Copy Audio Metrics to Clipboard", "Delete Row", "Cancel Row"},
         {false, false, false, false, false, false}},
        {"unselected converted row beside a selection of three",
         {ready, ready, ready, done},
         {0, 1, 2},
         3,
         {0, 0, 0, 0x0F},
         {"Convert File", "Show Converted File in File Manager", "Play Converted File",
          "Copy Audio Metrics to Clipboard", "Delete Row", "Cancel Row"},
         {false, true, true, true, true, false}},
        {"one of three selected rows: two ready, one converted",
         {ready, done, {kStateAdded}, ready},
         {0, 1, 3},
         1,
         {0x1C, 0x0F, 0, 0x1C},
         {"Convert 2 Files", "Show Converted File in File Manager", "Play Converted File",
          "Copy 3 Audio Metrics to Clipboard", "Delete 3 Rows", "Cancel Row"},
         {true, true, true, true, true, false}},
        {"row being analysed",
         {{kStateAnalysing}},
         {},
         0,
         {0x20},
         {"Convert File", "Show Converted File in File Manager", "Play Converted File",
          "Copy Audio Metrics to Clipboard", "Delete Row", "Cancel Row"},
         {false, false, false, false, false, true}},
        {"busy, added, failed and converted rows selected",
         {{kStateQueued}, {kStateConverting}, {kStateAdded}, {kStateConversionFailed}, done, done},
         {0, 1, 2, 3, 4, 5},
         5,
         {0x20, 0x20, 0x04, 0x04, 0x0F, 0x0F},
         {"Convert File", "Show 2 Converted Files in File Manager", "Play 2 Converted Files",
          "Copy 2 Audio Metrics to Clipboard", "Delete 4 Rows", "Cancel 2 Rows"},
         {false, true, true, true, true, true}},
        {"failed analysis is reported and deleted, never offered for conversion",
         {{kStateAnalysed, kErrorInvalidFileHeader}},
         {},
         0,
         {0x0C},
         {"Convert File", "Show Converted File in File Manager", "Play Converted File",
          "Copy Audio Metrics to Clipboard", "Delete Row", "Cancel Row"},
         {false, false, false, true, true, false}},
    };
    for (const auto& c : cases) {
        const auto queue = makeQueue(c.rows);
        for (const auto& job : queue) {
            // A stale value on every row proves that menuNeedsUpdate rewrites rows outside its
            // target as well, including setting them to 0.
            job->contextAction = 0x3F; // left over from an earlier menu
        }
        ClickedView view;
        view.selectedRows = c.selected;
        view.clicked = c.clicked;
        // The returned menu gives titles and flags, while the per-row values are read back from
        // the jobs.
        const ContextMenuState menu = menuNeedsUpdate(queue, view);
        EXPECT_EQ(contextActions(queue), c.actions) << c.name;
        EXPECT_EQ((std::vector<std::string>{menu.convertTitle, menu.showTitle, menu.playTitle,
                                            menu.metricsTitle, menu.deleteTitle, menu.cancelTitle}),
                  c.titles)
            << c.name;
        EXPECT_EQ((std::vector<bool>{menu.contextMenuItemConvert, menu.contextMenuItemShow,
                                     menu.contextMenuItemPlay, menu.contextMenuItemMetrics,
                                     menu.contextMenuItemDelete, menu.contextMenuItemCancel}),
                  c.enabled)
            << c.name;
    }
}

TEST(RowActions, PlayAndShowTakeConvertedRowsLastFirstAndRecheckTheirState) {
    const auto queue = makeQueue({{kStateConverted}, {kStateAnalysed}, {kStateConverted}, {kStateConverted}});
    ClickedView view;
    view.selectedRows = {0, 1, 2};
    view.clicked = 0;
    // With the other sender the selection decides: converted rows 0 and 2 come back last first,
    // and the analysed row 1 is skipped.
    EXPECT_EQ(filesToPlay(queue, ActionSender::other, view),
              (std::vector<std::string>{"/out/take2-no.wav", "/out/take0-no.wav"}));

    // Clicked row 0 is selected, so the menu's stored values cover the whole selection {0, 1, 2}.
    menuNeedsUpdate(queue, view);
    // Deleted and re-added meanwhile: the row is no longer converted when the item is chosen.
    queue[2]->state = kStateAdded;
    EXPECT_EQ(filesToShow(queue, ActionSender::contextMenuItem, view),
              (std::vector<std::string>{"/out/take0-no.wav"}));
    EXPECT_EQ(filesToPlay(queue, ActionSender::contextMenuItem, view),
              (std::vector<std::string>{"/out/take0-no.wav"}));

    view.selectedRows = {1};
    // The only selected row is not converted, so there is nothing to show.
    EXPECT_TRUE(filesToShow(queue, ActionSender::other, view).empty());
}

TEST(RowActions, MetricsNumberTheReportedRowsInTableOrder) {
    const auto queue = makeQueue({{kStateAnalysing}, {kStateAnalysed}, {kStateConverted}, {kStateAnalysed}});
    queue[2]->midMetrics = {"between take2"};
    ClickedView view;
    view.selectedRows = {0, 1, 2};
    // Row 0 is still analysing and is left out. The remaining rows are numbered from 1 in table
    // order. Converted row 2 also adds mid-enhancement and converted sections, and each section
    // ends with an empty line.
    const std::vector<std::string> expected{
        "==== SOURCE AUDIO FILE 1 ====",
        "File Name = /music/take1.wav",
        "source of take1",
        "",
        "==== SOURCE AUDIO FILE 2 ====",
        "File Name = /music/take2.wav",
        "source of take2",
        "",
        "==== MID-ENHANCEMENT AUDIO FILE 2 ====",
        "between take2",
        "",
        "==== CONVERTED AUDIO FILE 2 ====",
        "File Name = /out/take2-no.wav",
        "converted take2",
        "",
    };
    EXPECT_EQ(metricsToCopy(queue, ActionSender::other, view), expected);

    view.clicked = 3; // not selected: the menu acts on that row alone
    menuNeedsUpdate(queue, view);
    // Numbering starts again at 1 for the single row the menu targets.
    EXPECT_EQ(metricsToCopy(queue, ActionSender::contextMenuItem, view),
              (std::vector<std::string>{"==== SOURCE AUDIO FILE 1 ====", "File Name = /music/take3.wav",
                                        "source of take3", ""}));

    view.selectedRows = {0};
    // A selection of only the analysing row reports nothing.
    EXPECT_TRUE(metricsToCopy(queue, ActionSender::other, view).empty());
}

} // namespace
} // namespace aurelith
