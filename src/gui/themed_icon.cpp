/*
 * Picks an icon in three steps: the desktop theme's icon by name, then the style's standard icon,
 * then a round badge painted here with the glyph at 16, 22, 32 and 48 px. A caller therefore gets
 * an icon that has pixmaps even when the theme and the style offer none.
 */
#include "gui/themed_icon.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace aurelith {
namespace {

QIcon drawnIcon(QChar glyph) {
    QIcon icon;
    for (const int size : {16, 22, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x38, 0x73, 0xb3));
        painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        QFont font = painter.font();
        font.setBold(true);
        // The glyph takes three quarters of the badge, so 12 px on the 16 px badge.
        font.setPixelSize(size * 3 / 4);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(glyph));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon themedIcon(const char* name, QStyle::StandardPixmap fallback, QChar glyph, const QStyle* style) {
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(name));
    if (!themed.isNull()) {
        return themed;
    }
    const QIcon own = style->standardIcon(fallback);
    // A style icon can exist yet render nothing, so a 16 px pixmap is tried before it is accepted.
    if (!own.pixmap(16, 16).isNull()) {
        return own;
    }
    return drawnIcon(glyph);
}

} // namespace aurelith
