#pragma once
// The check Convert makes of every row's destination before any processing starts, so that a folder that
// cannot take the outputs fails its rows at once instead of after all their work.

#include "job/audio_file.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace aurelith {

/// Checks the destinations of the rows one Convert starts, in row order.
class DestinationCheck {
public:
    /// Why the output of job under settings cannot be written, e.g. "Not a directory: /x" or "Needs 1.2 GB,
    /// 0.4 GB free."; nothing when it can, and its space is then counted as taken for later rows. The
    /// configured folder is created when it is missing.
    std::optional<std::string> refuse(const AudioFile& job, const JobSettings& settings);

private:
    // What was found of each folder: the reason it cannot be written, if any.
    std::map<std::filesystem::path, std::optional<std::string>> folders_;
    // The bytes still free on each file system, after the outputs of earlier rows.
    std::map<std::uint64_t, std::uint64_t> free_;
};

/// Ends a row that Convert refused as a failed conversion: "Cannot save file. " and the reason in the row and
/// the log.
void failSaveAtOnce(AudioFile& job, const std::string& reason);

} // namespace aurelith
