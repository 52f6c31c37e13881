#pragma once
// Why an action on the queue did nothing, in words for the user. A beep alone says nothing on desktops
// that mute it, so every refusal also names its reason where the user is looking.

#include "app/main_window_view.h"
#include "app/table_view_controller.h"
#include "job/audio_file.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace aurelith {

/// Why the file at path cannot join the queue (a folder, an unsupported type, a row already waiting to
/// convert it), or nothing when it can.
std::optional<std::string> whyFileCannotBeAdded(const std::string& path,
                                                const std::vector<std::shared_ptr<AudioFile>>& queue);

/// Why Convert started no conversion among the rows the sender acts on.
std::string whyNothingWasConverted(const std::vector<std::shared_ptr<AudioFile>>& queue, ActionSender sender,
                                   const MainWindowView& view);

/// Why a delete kept this many rows: they are still being analysed or converted.
std::string whyRowsWereKept(std::size_t kept);

} // namespace aurelith
