#pragma once
// Icons by their freedesktop names from the user's icon theme, with a built-in fallback, so that no button
// or toolbar item is left without its icon on a desktop whose theme lacks the name (or has no theme).

#include <QIcon>
#include <QStyle>

namespace aurelith {

/// The theme's icon named name when it has one, else the style's own icon, else a question-mark icon
/// that every style draws.
QIcon themedIcon(const char* name, QStyle::StandardPixmap fallback, const QStyle* style);

} // namespace aurelith
