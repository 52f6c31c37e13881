/*
 * A table view that turns drags of local files into copy drops handed to onFilesDropped. It passes
 * context clicks to onContextMenu with either the row under the pointer or the current row, and it
 * paints an optional centred prompt over its viewport. Drag enter, drag move and drop all filter
 * through localFiles, so a drag that carries no local-file URLs is refused at every step. Right
 * presses never reach QTableView, so a context click leaves the selection as it was.
 */
#include "gui/queue_table_view.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace aurelith {

QueueTableView::QueueTableView(QWidget* parent) : QTableView(parent) {
    setAcceptDrops(true);
    // The drop lands on the table as a whole, so no indicator between rows is drawn.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
}

QStringList QueueTableView::localFiles(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths.push_back(url.toLocalFile());
        }
    }
    return paths;
}

void QueueTableView::dragEnterEvent(QDragEnterEvent* event) {
    // Both local files and the source's allowance of a copy are required; a drag that offers only
    // move or link is ignored.
    if (!localFiles(event->mimeData()).isEmpty() && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QueueTableView::dragMoveEvent(QDragMoveEvent* event) {
    // The same test is made on every move, so the drop stays accepted wherever the pointer goes
    // over the viewport.
    if (!localFiles(event->mimeData()).isEmpty() && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QueueTableView::dropEvent(QDropEvent* event) {
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The drop is accepted even when no callback is set.
    if (onFilesDropped) {
        onFilesDropped(paths);
    }
}

void QueueTableView::mousePressEvent(QMouseEvent* event) {
    // A right click opens the context menu only; the menu decides from the selection as it stands.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void QueueTableView::contextMenuEvent(QContextMenuEvent* event) {
    if (!onContextMenu) {
        return;
    }
    std::optional<int> row;
    // A mouse click names the row under the pointer, and none below the last row; a keyboard or
    // other trigger uses the current row, if there is one.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex index = indexAt(event->pos());
        if (index.isValid()) {
            row = index.row();
        }
    } else if (currentIndex().isValid()) {
        row = currentIndex().row();
    }
    onContextMenu(row, event->globalPos());
    event->accept();
}

void QueueTableView::showPrompt(const QString& text) {
    prompt_ = text;
    promptVisible_ = true;
    // Only a repaint is asked for; paintEvent draws the prompt.
    viewport()->update();
}

void QueueTableView::hidePrompt() {
    promptVisible_ = false;
    viewport()->update();
}

void QueueTableView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (!promptVisible_) {
        return;
    }
    // The prompt is painted after the table so it lies over the grid: 1.3 times the font size (a
    // 10 pt font draws at 13 pt), inset 24 px from each edge.
    QPainter painter(viewport());
    QFont font = painter.font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                     prompt_);
}

} // namespace aurelith
