#pragma once
// The rows as JSON, for scripts: what the window's table shows and what "Copy Audio Metrics" copies.

#include "job/audio_file.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace aurelith {

/// A JSON array with one object per row: the source path and job state, the row texts by column
/// identifier, the three metric reports as lists of lines, and the loudness and channel figures (null when
/// not measured or not a finite number). Text that is not valid UTF-8 shows U+FFFD in place of the bad bytes
/// and is given again, byte for byte with %XX escapes, under its name with "Bytes" added ("inputFileBytes").
std::string rowsJson(const std::vector<std::shared_ptr<AudioFile>>& rows);

/// The object rowsJson gives for this row, on one line that ends in a line end (a JSON line).
std::string rowJsonLine(const AudioFile& job);

/// Appends text as a JSON string; bytes that are not valid UTF-8 become U+FFFD.
void appendJsonString(std::string& json, std::string_view text);

/// Appends value as a JSON number, or null when it is not finite (JSON has no infinity or NaN).
void appendJsonNumber(std::string& json, double value);

} // namespace aurelith
