#pragma once
// printf-style text for report and log lines, with the format checked by the compiler.

#include <string>

namespace aurelith {

/// The text printf makes of format and its values.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace aurelith
