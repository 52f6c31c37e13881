/*
 * Tests which queue row the compare action works on. A fixture builds AudioFile rows in a
 * temporary folder and, for converted rows, sets a destination name and usually writes a real
 * output file. A view subclass lets each case choose the selection and the clicked row.
 * comparedFiles is checked on single rows, and rowToCompare on a four-row queue for context-menu
 * and other senders.
 */
#include "app/compare_rows.h"
#include "fake_window.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

namespace aurelith {
namespace {

// A window whose selection and context click the test chooses.
class ClickedView : public test::FakeView {
public:
    // Overrides FakeView, whose clickedRow always returns nullopt, so each case can set the row
    // that was context-clicked.
    std::optional<std::size_t> clickedRow() const override { return clicked; }
    std::optional<std::size_t> clicked;
};

class CompareRows : public ::testing::Test {
protected:
    // A row in state; a converted row's output is written unless missing is set.
    std::shared_ptr<AudioFile> row(std::int32_t state, const std::string& name, bool missing = false) {
        auto job = std::make_shared<AudioFile>((dir / (name + ".wav")).string(), false, false);
        job->state = state;
        if (state == kStateConverted) {
            const std::filesystem::path output = dir / (name + "-no.wav");
            // comparedFiles is expected to return this path as the result and the row's input path
            // as the source.
            job->setText(&RowTexts::destinationNameTableText, output.string());
            // With missing set, the path stays in the row but no file exists, which matches an
            // output deleted after the conversion.
            if (!missing) {
                test::writeFile(output, test::stereoWav(16));
            }
        }
        return job;
    }

    test::TempDir dir;
};

TEST_F(CompareRows, OnlyAConvertedRowWhoseOutputExistsIsCompared) {
    EXPECT_FALSE(comparedFiles(*row(kStateAnalysed, "ready")));
    EXPECT_FALSE(comparedFiles(*row(kStateConversionFailed, "failed")));
    EXPECT_FALSE(comparedFiles(*row(kStateConverted, "moved", true))) << "the output was deleted since";

    const auto files = comparedFiles(*row(kStateConverted, "done"));
    ASSERT_TRUE(files);
    EXPECT_EQ(files->source, (dir / "done.wav").string());
    EXPECT_EQ(files->result, (dir / "done-no.wav").string());
}

// A context click uses only the clicked row and ignores the selection, so clicking ready row 0
// gives nothing even though row 1 is selected. Any other sender ignores the clicked row and takes
// the first comparable selected row: {0, 2} gives 2, while {0, 3} gives nothing because row 3's
// output is missing.
TEST_F(CompareRows, TheContextMenuComparesItsRowAndTheMenuTheFirstComparableSelectedRow) {
    const std::vector<std::shared_ptr<AudioFile>> queue = {
        row(kStateAnalysed, "a"), row(kStateConverted, "b"), row(kStateConverted, "c"),
        row(kStateConverted, "d", true)};
    ClickedView view;
    const struct {
        const char* name;
        std::set<std::size_t> selected;
        std::optional<std::size_t> clicked;
        ActionSender sender;
        std::optional<std::size_t> expected;
    } cases[] = {
        {"context click on a converted row outside the selection", {1}, 2, ActionSender::contextMenuItem, 2},
        {"context click on a ready row of a selection",
         {0, 1},
         0,
         ActionSender::contextMenuItem,
         std::nullopt},
        {"context click below the rows", {1}, std::nullopt, ActionSender::contextMenuItem, std::nullopt},
        {"context click on a row whose output is gone", {}, 3, ActionSender::contextMenuItem, std::nullopt},
        {"menu with a ready row selected first", {0, 2}, std::nullopt, ActionSender::other, 2},
        {"menu with nothing comparable selected", {0, 3}, 1, ActionSender::other, std::nullopt},
    };
    for (const auto& c : cases) {
        view.selectedRows = c.selected;
        view.clicked = c.clicked;
        EXPECT_EQ(rowToCompare(queue, c.sender, view), c.expected) << c.name;
    }
}

} // namespace
} // namespace aurelith
