/*
 * Drives QueueTableModel through successive reload calls on one list of jobs and uses signal spies
 * to check what each reload reports: row insertions, removals, changed cells and resets, plus the
 * foreground and background tints. Each test attaches a test::ModelTesterFailures to the model and
 * ends by expecting its report text to be empty. The queue holds shared pointers, so texts set on
 * a job between reloads are picked up by the next reload.
 */
#include "gui/queue_table_model.h"
#include "model_tester_failures.h"

#include <QSignalSpy>
#include <array>
#include <gtest/gtest.h>

namespace aurelith {
namespace {

// With both flags false, the name column shows the file name without folder or extension, so the
// row for "b" reads "b".
std::shared_ptr<AudioFile> job(const std::string& name) {
    return std::make_shared<AudioFile>("/music/" + name + ".wav", false, false);
}

// The (first row, first column, last row, last column) of every dataChanged since the last call.
std::vector<std::array<int, 4>> takeChangedCells(QSignalSpy& spy) {
    std::vector<std::array<int, 4>> cells;
    for (const QList<QVariant>& signal : spy) {
        // Arguments 0 and 1 of dataChanged are the top-left and bottom-right indexes of the
        // changed range.
        const QModelIndex first = signal[0].toModelIndex();
        const QModelIndex last = signal[1].toModelIndex();
        cells.push_back({first.row(), first.column(), last.row(), last.column()});
    }
    // Clearing the spy means each call sees only the signals emitted since the previous call.
    spy.clear();
    return cells;
}

TEST(QueueTableModel, ReloadReportsAppendsRemovalsAndTheCellsThatChanged) {
    QueueTableModel model;
    test::ModelTesterFailures tester(&model);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    std::vector<std::shared_ptr<AudioFile>> queue{job("a"), job("b"), job("c"), job("d")};
    // The first reload into an empty model arrives as a single rowsInserted signal covering rows 0
    // to 3.
    model.reload(queue);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "b");
    EXPECT_EQ(model.data(model.index(1, 2)).toString(), "--");
    EXPECT_EQ(QueueTableModel::columnIdentifier(2), "stateTableText");

    model.reload(queue);
    EXPECT_TRUE(takeChangedCells(changed).empty()) << "nothing changed, nothing redrawn";

    queue[1]->setText(&RowTexts::progressTableText, "45%");
    queue[2]->setText(&RowTexts::stateTableText, "Queued");
    queue[2]->setText(&RowTexts::filterTableText, "None");
    // Row 1 changed only column 3, so that one cell is reported. Row 2 changed columns 2 and 8,
    // and these come as one range spanning 2 to 8 rather than as two single cells.
    model.reload(queue);
    EXPECT_EQ(takeChangedCells(changed), (std::vector<std::array<int, 4>>{{1, 3, 1, 3}, {2, 2, 2, 8}}));
    EXPECT_EQ(model.data(model.index(1, 3)).toString(), "45%");

    // A new colour repaints the whole row.
    queue[3]->error = kErrorInvalidFileHeader;
    model.reload(queue);
    EXPECT_EQ(takeChangedCells(changed), (std::vector<std::array<int, 4>>{{3, 0, 3, 9}}));
    EXPECT_TRUE(model.data(model.index(3, 5), Qt::ForegroundRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 5), Qt::ForegroundRole).isValid());

    // Rows 0 and 2 deleted, one file added.
    queue = {queue[1], queue[3], job("e")};
    inserted.clear();
    // The kept rows b and d move up. Removals arrive bottom-first, row 2 and then row 0, so each
    // index is still valid when its row goes. The new file is inserted at row 2, and no reset is
    // emitted.
    model.reload(queue);
    ASSERT_EQ(removed.size(), 2);
    EXPECT_EQ(removed[0][1].toInt(), 2);
    EXPECT_EQ(removed[1][1].toInt(), 0);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(reset.size(), 0);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "b");
    EXPECT_EQ(model.data(model.index(2, 0)).toString(), "e");

    // An order the queue never produces still ends in the right rows.
    std::swap(queue[0], queue[2]);
    // A reordering is not expressed as removals and appends; it is reported as a single model
    // reset.
    model.reload(queue);
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "e");

    model.reload({});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(tester.reports(), "");
}

TEST(QueueTableModel, TheContextRowIsTintedUntilTheRowsChange) {
    QueueTableModel model;
    test::ModelTesterFailures tester(&model);
    std::vector<std::shared_ptr<AudioFile>> queue{job("a"), job("b")};
    model.reload(queue);
    model.setContextRow(1);
    EXPECT_TRUE(model.data(model.index(1, 4), Qt::BackgroundRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 4), Qt::BackgroundRole).isValid());
    // A row index past the end clears the tint instead of leaving it on the previous row.
    model.setContextRow(7);
    EXPECT_FALSE(model.data(model.index(1, 4), Qt::BackgroundRole).isValid()) << "no such row";

    model.setContextRow(1);
    queue.erase(queue.begin());
    // A reload that changes the rows drops the context row, so b at its new index 0 is not tinted.
    model.reload(queue);
    EXPECT_FALSE(model.data(model.index(0, 4), Qt::BackgroundRole).isValid());
    EXPECT_EQ(tester.reports(), "");
}

} // namespace
} // namespace aurelith
