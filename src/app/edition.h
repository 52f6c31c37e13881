#pragma once
// The edition label of this build, shown in the window title and the welcome prompt.

#include <string_view>

namespace aurelith {

inline constexpr std::string_view kEditionLabel = "for Linux";

} // namespace aurelith
