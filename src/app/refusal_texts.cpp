#include "app/refusal_texts.h"

#include "app/row_actions.h"

#include <filesystem>
#include <system_error>

namespace aurelith {
namespace {

// The same file under any spelling of its path (relative, through "..", through a link).
std::filesystem::path sameFileKey(const std::string& path) {
    std::error_code error;
    std::filesystem::path key = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path(path).lexically_normal() : key;
}

// A row that will convert its file when Convert is pressed, or is doing so now. Rows that ended (converted,
// failed) may be joined by the same file again, to convert it anew.
bool willConvert(const AudioFile& job) {
    const std::int32_t state = job.state;
    switch (state) {
    case kStateCreating:
    case kStateAdded:
    case kStateAnalysing:
    case kStateQueued:
    case kStateConverting:
        return true;
    case kStateAnalysed:
        return job.error == 0;
    default:
        return false;
    }
}

std::string quotedName(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string name = p.has_filename() ? p.filename().string() : p.parent_path().filename().string();
    return "\u201c" + (name.empty() ? path : name) + "\u201d";
}

// "1 row is ..." or "3 rows are ...".
std::string rowsAre(std::size_t n, const char* rest) {
    return std::to_string(n) + (n == 1 ? " row is " : " rows are ") + rest;
}

} // namespace

std::optional<std::string> whyFileCannotBeAdded(const std::string& path,
                                                const std::vector<std::shared_ptr<AudioFile>>& queue) {
    std::error_code error;
    const std::string name = quotedName(path);
    if (std::filesystem::is_directory(path, error)) {
        return name + " was not added: it is a folder. Add the audio files in it instead.";
    }
    if (fileTypeOfPath(path) == kFileTypeUnsupported) {
        return name + " was not added: only WAV, AIFF, AIFF-C and FLAC files can be converted.";
    }
    const std::filesystem::path key = sameFileKey(path);
    for (const std::shared_ptr<AudioFile>& job : queue) {
        if (willConvert(*job) && sameFileKey(job->inputFile) == key) {
            return name + " was not added: it is already in the table, waiting to be converted.";
        }
    }
    return std::nullopt;
}

std::string whyNothingWasConverted(const std::vector<std::shared_ptr<AudioFile>>& queue, ActionSender sender,
                                   const MainWindowView& view) {
    if (queue.empty()) {
        return "Nothing to convert: the table is empty. Drop audio files into it first.";
    }
    std::size_t analysing = 0;
    std::size_t unreadable = 0;
    std::size_t converting = 0;
    std::size_t converted = 0;
    std::size_t failed = 0;
    for (std::size_t row = 0; row < queue.size(); ++row) {
        const AudioFile& job = *queue[row];
        const bool target =
            sender == ActionSender::convertButton ||
            (sender == ActionSender::contextMenuItem ? (job.contextAction & kContextActionConvert) != 0
                                                     : view.isRowSelected(row));
        if (!target) {
            continue;
        }
        switch (job.state.load()) {
        case kStateAnalysed:
            unreadable += job.error != 0 ? 1 : 0;
            break;
        case kStateQueued:
        case kStateConverting:
            ++converting;
            break;
        case kStateConverted:
            ++converted;
            break;
        case kStateConversionFailed:
            ++failed;
            break;
        default:
            ++analysing;
            break;
        }
    }
    std::vector<std::string> reasons;
    if (analysing > 0) {
        reasons.push_back(rowsAre(analysing, "still being analysed"));
    }
    if (unreadable > 0) {
        reasons.push_back(std::to_string(unreadable) + (unreadable == 1 ? " row" : " rows") +
                          " could not be analysed (the State column says why)");
    }
    if (converting > 0) {
        reasons.push_back(rowsAre(converting, "already being converted"));
    }
    if (converted > 0) {
        reasons.push_back(rowsAre(converted, "already converted"));
    }
    if (failed > 0) {
        reasons.push_back(std::to_string(failed) + (failed == 1 ? " row" : " rows") +
                          " failed to convert; add the file again to retry");
    }
    if (reasons.empty()) {
        return sender == ActionSender::other ? "Nothing to convert: no row is selected."
                                             : "Nothing to convert: no row is ready.";
    }
    std::string text = "Nothing to convert: ";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        text += (i == 0 ? "" : "; ") + reasons[i];
    }
    return text + ".";
}

std::string whyRowsWereKept(std::size_t kept) {
    return kept == 1 ? "1 row was not deleted: it is still being analysed or converted. Cancel it first."
                     : std::to_string(kept) +
                           " rows were not deleted: they are still being analysed or converted. Cancel "
                           "them first.";
}

} // namespace aurelith
