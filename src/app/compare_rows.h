#pragma once
// Which rows of the queue the Compare window can open: a row whose conversion completed and whose output
// is still where the conversion wrote it, and the row a Compare action acts on.

#include "app/main_window_view.h"
#include "app/table_view_controller.h"
#include "job/audio_file.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace aurelith {

/// The two files of a compared row: the source and the output its conversion wrote.
struct ComparedFiles {
    std::string source;
    std::string result;
};

/// The files of a converted row whose output still exists; nothing for any other row.
std::optional<ComparedFiles> comparedFiles(const AudioFile& job);

/// The row Compare opens: the row the context menu was opened on, else the first selected row that can be
/// compared; nothing when there is no such row.
std::optional<std::size_t> rowToCompare(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                        ActionSender sender, const MainWindowView& view);

} // namespace aurelith
