#pragma once
// The queue table: takes local audio files dropped onto it, shows the welcome prompt over its empty
// area, and reports context clicks without moving the selection, so that a menu can act either on the
// selection or on one unselected row.

#include <QString>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <optional>

namespace aurelith {

class QueueTableView final : public QTableView {
    Q_OBJECT

public:
    /// An empty table that accepts file drops.
    explicit QueueTableView(QWidget* parent = nullptr);

    /// Called with the local paths of a drop, in the dragged order.
    std::function<void(const QStringList& paths)> onFilesDropped;

    /// Called for a context click with the row under it (none below the last row) and the screen position.
    std::function<void(std::optional<int> row, const QPoint& globalPos)> onContextMenu;

    /// Shows text over the table, centred.
    void showPrompt(const QString& text);

    /// Hides the prompt.
    void hidePrompt();

    /// Whether the prompt is shown.
    bool isPromptVisible() const { return promptVisible_; }

    /// The paths of the local files a drag carries, in its order; empty when it carries none.
    static QStringList localFiles(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString prompt_;
    bool promptVisible_ = false;
};

} // namespace aurelith
