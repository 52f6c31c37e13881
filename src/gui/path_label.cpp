#include "gui/path_label.h"

namespace aurelith {

PathLabel::PathLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void PathLabel::setPath(const QString& path) {
    path_ = path;
    setToolTip(path);
    elide();
}

// Both hints follow the whole path, not the shortened text, so that shortening never asks for a new layout.
QSize PathLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(path_) + margins.left() + margins.right(),
                 QLabel::minimumSizeHint().height());
}

QSize PathLabel::minimumSizeHint() const {
    return QSize(fontMetrics().averageCharWidth() * 12, QLabel::minimumSizeHint().height());
}

void PathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void PathLabel::elide() {
    setText(fontMetrics().elidedText(path_, Qt::ElideMiddle, contentsRect().width()));
}

} // namespace aurelith
