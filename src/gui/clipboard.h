#pragma once
// The general clipboard, as the metric reports use it.

#include <string>
#include <vector>

namespace aurelith {

/// Replaces the clipboard's contents with the lines as one plain text, joined by newlines; false when the
/// clipboard did not take it.
bool writeToPasteBoard(const std::vector<std::string>& lines);

} // namespace aurelith
