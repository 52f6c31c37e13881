/*
 * Decides which queue rows the Compare window can open. comparedFiles admits only converted rows
 * whose output file still exists, and rowToCompare applies that test either to the context-menu
 * row alone or to the selected rows in queue order.
 */
#include "app/compare_rows.h"

#include <filesystem>
#include <system_error>

namespace aurelith {

std::optional<ComparedFiles> comparedFiles(const AudioFile& job) {
    if (job.state != kStateConverted) {
        return std::nullopt;
    }
    // The result path is the destination text shown in the row.
    ComparedFiles files{job.inputFile, job.rowTexts().destinationNameTableText};
    // The output may have been moved or deleted since; a row then offers nothing to compare.
    std::error_code error;
    // The error_code overload returns false for a missing or unreadable path instead of throwing.
    if (!std::filesystem::is_regular_file(files.result, error)) {
        return std::nullopt;
    }
    return files;
}

std::optional<std::size_t> rowToCompare(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                        ActionSender sender, const MainWindowView& view) {
    if (sender == ActionSender::contextMenuItem) {
        const std::optional<std::size_t> clicked = view.clickedRow();
        // The clicked row is checked against the queue size before it is used as an index.
        if (clicked && *clicked < queue.size() && comparedFiles(*queue[*clicked])) {
            return clicked;
        }
        return std::nullopt;
    }
    for (std::size_t row = 0; row < queue.size(); ++row) {
        if (view.isRowSelected(row) && comparedFiles(*queue[row])) {
            return row;
        }
    }
    return std::nullopt;
}

} // namespace aurelith
