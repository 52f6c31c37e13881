#pragma once
// Icons by their freedesktop names from the user's icon theme, with fallbacks down to one drawn here, so
// that no button or toolbar item is left without its icon on a desktop whose theme lacks the name, or
// whose platform style takes its own icons from such a theme.

#include <QChar>
#include <QIcon>
#include <QStyle>

namespace aurelith {

/// The theme's icon named name, else the style's own icon, else glyph drawn white on a round badge.
QIcon themedIcon(const char* name, QStyle::StandardPixmap fallback, QChar glyph, const QStyle* style);

} // namespace aurelith
