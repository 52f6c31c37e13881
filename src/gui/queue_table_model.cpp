/*
 * Keeps a snapshot of each queued job (the job, its ten texts and its outcome colour) and turns
 * every reload into the narrowest notifications a Qt view needs. reload first drops rows whose
 * jobs left the queue. If the remaining rows then match the start of the queue, it compares them
 * cell by cell and appends the rest; otherwise it resets the whole model. data answers from the
 * snapshots only. contextRow_ is cleared on every removal or reset, because its index could then
 * point at another job.
 */
#include "gui/queue_table_model.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <array>
#include <set>

namespace aurelith {
namespace {

// kColumnTitles is indexed by the same column numbers, so it must give one title per name, in the
// same order as kRowTextNames.
constexpr int kColumns = static_cast<int>(std::size(kRowTextNames));

constexpr std::array<const char*, kColumns> kColumnTitles{
    "Source File", "Type",     "State", "Progress",    "Duration",
    "Rate",        "Channels", "Bits",  "Enhancement", "Destination File",
};

// Short facts read best centred under their titles.
bool isCentred(int column) {
    // Column 1 and columns 3 to 7 are centred: Type, Progress, Duration, Rate, Channels and Bits.
    // State, in column 2, stays left-aligned.
    return column == 1 || (column >= 3 && column <= 7);
}

// The outcome colours, lighter on a dark palette so that they stay readable there.
QColor outcomeColour(RowColour colour, const QPalette& palette) {
    // Lightness runs from 0 to 255, so a base colour below the midpoint counts as a dark palette.
    const bool dark = palette.color(QPalette::Base).lightness() < 128;
    switch (colour) {
    case RowColour::red:
        return dark ? QColor(0xff, 0x6e, 0x6e) : QColor(0xc6, 0x28, 0x28);
    case RowColour::green:
        return dark ? QColor(0x6f, 0xd3, 0x7a) : QColor(0x2e, 0x7d, 0x32);
    case RowColour::orange:
        return dark ? QColor(0xff, 0xb4, 0x54) : QColor(0xd9, 0x6a, 0x00);
    case RowColour::standard:
        break;
    }
    // RowColour::standard breaks out of the switch to here and uses the palette's ordinary text
    // colour.
    return palette.color(QPalette::Text);
}

const std::string& textOfColumn(const RowTexts& texts, int column) {
    // Callers must pass a column from 0 to kColumns - 1, and byName must find every name listed in
    // kRowTextNames.
    return *texts.byName(kRowTextNames[static_cast<std::size_t>(column)]);
}

} // namespace

QueueTableModel::QueueTableModel(QObject* parent) : QAbstractTableModel(parent) {}

std::string_view QueueTableModel::columnIdentifier(int column) {
    // Out-of-range columns yield an empty view.
    return column >= 0 && column < kColumns ? kRowTextNames[static_cast<std::size_t>(column)]
                                            : std::string_view();
}

QueueTableModel::Row QueueTableModel::snapshot(const std::shared_ptr<AudioFile>& job) {
    // The texts and colour are read once, here. A job that changes between reloads shows its
    // change only at the next reload.
    return Row{job, job->rowTexts(), rowColour(*job)};
}

void QueueTableModel::reload(const std::vector<std::shared_ptr<AudioFile>>& queue) {
    // Removal comes first, so the prefix test sees only surviving rows. For example, shown A,B,C
    // against queue A,C,D: B is removed, A,C is a prefix of A,C,D, A and C are compared, and D is
    // inserted at row 2.
    removeVanishedRows(queue);
    const bool samePrefix = rows_.size() <= queue.size() &&
                            std::equal(rows_.begin(), rows_.end(), queue.begin(),
                                       [](const Row& row, const auto& job) { return row.job == job; });
    if (!samePrefix) {
        // Rows moved or arrived between others: nothing the queue does today, but the table stays right.
        beginResetModel();
        rows_.clear();
        contextRow_.reset();
        for (const auto& job : queue) {
            rows_.push_back(snapshot(job));
        }
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        updateRow(static_cast<int>(i), snapshot(queue[i]));
    }
    if (queue.size() > rows_.size()) {
        // With 2 rows shown and 5 jobs queued, rows 2 to 4 are announced.
        beginInsertRows(QModelIndex(), static_cast<int>(rows_.size()), static_cast<int>(queue.size()) - 1);
        for (std::size_t i = rows_.size(); i < queue.size(); ++i) {
            rows_.push_back(snapshot(queue[i]));
        }
        endInsertRows();
    }
}

void QueueTableModel::removeVanishedRows(const std::vector<std::shared_ptr<AudioFile>>& queue) {
    const std::set<const AudioFile*> kept = [&queue] {
        std::set<const AudioFile*> jobs;
        for (const auto& job : queue) {
            jobs.insert(job.get());
        }
        return jobs;
    }();
    const auto vanished = [&](std::size_t i) { return kept.count(rows_[i].job.get()) == 0; };
    // The walk runs backwards, so an erase never shifts rows not yet visited. Each run of
    // neighbouring vanished rows becomes a single removal: with B and C vanished from A,B,C,D,
    // rows 1 to 2 go in one call.
    for (std::size_t last = rows_.size(); last-- > 0;) {
        if (!vanished(last)) {
            continue;
        }
        std::size_t first = last;
        while (first > 0 && vanished(first - 1)) {
            --first;
        }
        beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(last));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                    rows_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        endRemoveRows();
        contextRow_.reset();
        // The loop's post-decrement then resumes the walk at first - 1.
        last = first;
    }
}

void QueueTableModel::updateRow(int row, Row fresh) {
    Row& shown = rows_[static_cast<std::size_t>(row)];
    // first and last bound the changed columns, and one dataChanged covers that whole span. A
    // colour change marks every column, since the colour applies to the entire row.
    int first = kColumns;
    int last = -1;
    for (int column = 0; column < kColumns; ++column) {
        const bool changed = fresh.colour != shown.colour ||
                             textOfColumn(fresh.texts, column) != textOfColumn(shown.texts, column);
        if (changed) {
            first = std::min(first, column);
            last = column;
        }
    }
    shown = std::move(fresh);
    if (last >= 0) {
        emit dataChanged(index(row, first), index(row, last));
    }
}

void QueueTableModel::setContextRow(std::optional<int> row) {
    const std::optional<int> previous = contextRow_;
    // Negative or out-of-range rows clear the mark.
    contextRow_ = row && *row >= 0 && *row < rowCount() ? row : std::nullopt;
    // Both the previously marked row and the newly marked row are repainted.
    for (const std::optional<int>& changed : {previous, contextRow_}) {
        if (changed) {
            emit dataChanged(index(*changed, 0), index(*changed, kColumns - 1), {Qt::BackgroundRole});
        }
    }
}

int QueueTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int QueueTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant QueueTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return QVariant();
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(textOfColumn(row.texts, index.column()));
    case Qt::ToolTipRole: {
        // Paths and remarks are often wider than their column.
        const std::string& text = textOfColumn(row.texts, index.column());
        return text.empty() ? QVariant() : QVariant(QString::fromStdString(text));
    }
    case Qt::ForegroundRole:
        if (row.colour == RowColour::standard) {
            return QVariant();
        }
        return QBrush(outcomeColour(row.colour, QGuiApplication::palette()));
    case Qt::BackgroundRole: {
        // An empty contextRow_ never equals a row number.
        if (contextRow_ != index.row()) {
            return QVariant();
        }
        // A light tint marks the row a context menu acts on without changing the selection.
        QColor tint = QGuiApplication::palette().color(QPalette::Highlight);
        tint.setAlphaF(0.25f);
        return QBrush(tint);
    }
    case Qt::TextAlignmentRole: {
        const Qt::Alignment alignment =
            isCentred(index.column()) ? Qt::Alignment(Qt::AlignCenter) : (Qt::AlignLeft | Qt::AlignVCenter);
        return alignment.toInt();
    }
    default:
        return QVariant();
    }
}

QVariant QueueTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0) {
        return QVariant();
    }
    if (orientation == Qt::Vertical) {
        // Vertical headers show row numbers starting at 1.
        return section < rowCount() ? QVariant(section + 1) : QVariant();
    }
    return section < kColumns
               ? QVariant(QString::fromLatin1(kColumnTitles[static_cast<std::size_t>(section)]))
               : QVariant();
}

} // namespace aurelith
