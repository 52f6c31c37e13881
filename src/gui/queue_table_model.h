#pragma once
// The queue table's model: one row per job with the job's ten texts as columns, in the colour of its
// outcome. It keeps a copy of what it shows and, on each reload, reports exactly what changed: appended
// and removed rows as inserts and removals, changed texts as dataChanged on their cells.

#include "app/row_colour.h"
#include "job/audio_file.h"

#include <QAbstractTableModel>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace aurelith {

class QueueTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    /// An empty table.
    explicit QueueTableModel(QObject* parent = nullptr);

    /// Brings the rows in line with the queue, whose jobs are read on the GUI thread.
    void reload(const std::vector<std::shared_ptr<AudioFile>>& queue);

    /// Marks the row the context menu was opened on, or none.
    void setContextRow(std::optional<int> row);

    /// The identifier of a column: the name of the job text it shows.
    static std::string_view columnIdentifier(int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        std::shared_ptr<const AudioFile> job;
        RowTexts texts;
        RowColour colour = RowColour::standard;
    };

    static Row snapshot(const std::shared_ptr<AudioFile>& job);
    void removeVanishedRows(const std::vector<std::shared_ptr<AudioFile>>& queue);
    void updateRow(int row, Row fresh);

    std::vector<Row> rows_;
    std::optional<int> contextRow_;
};

} // namespace aurelith
