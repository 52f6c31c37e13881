#include "gui/themed_icon.h"

namespace aurelith {

QIcon themedIcon(const char* name, QStyle::StandardPixmap fallback, const QStyle* style) {
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(name));
    if (!themed.isNull()) {
        return themed;
    }
    const QIcon own = style->standardIcon(fallback);
    return own.isNull() ? style->standardIcon(QStyle::SP_MessageBoxQuestion) : own;
}

} // namespace aurelith
