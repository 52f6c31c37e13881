#pragma once
// The actions on rows of the queue table besides converting: the context menu, prepared for the rows
// under the mouse when it opens, and the rows that play, show and copy metrics act on.

#include "app/main_window_view.h"
#include "app/table_view_controller.h"
#include "job/audio_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aurelith {

/// Bits of a job's contextAction: what the open context menu applies to that row.
inline constexpr std::int32_t kContextActionPlay = 0x01;
inline constexpr std::int32_t kContextActionShow = 0x02;
inline constexpr std::int32_t kContextActionDelete = 0x04;
inline constexpr std::int32_t kContextActionMetrics = 0x08;
inline constexpr std::int32_t kContextActionConvert = 0x10;
inline constexpr std::int32_t kContextActionCancel = 0x20;

/// The items of the table's context menu by their index; indices 1 and 5 are separators.
enum class ContextMenuItem : int { convert = 0, show = 2, play = 3, metrics = 4, remove = 6, cancel = 7 };

/// Number of entries of the context menu, separators included.
inline constexpr int kContextMenuEntries = 8;

/// Enablement and title of each context item, as computed when the menu opens.
struct ContextMenuState {
    bool contextMenuItemConvert = false;
    bool contextMenuItemShow = false;
    bool contextMenuItemPlay = false;
    bool contextMenuItemMetrics = false;
    bool contextMenuItemDelete = false;
    bool contextMenuItemCancel = false;
    std::string convertTitle;
    std::string showTitle;
    std::string playTitle;
    std::string metricsTitle;
    std::string deleteTitle;
    std::string cancelTitle;
};

/// Marks the contextAction of every row for the clicked row (or the selection it belongs to) and
/// returns what the menu offers; with no clicked row every item is disabled.
ContextMenuState menuNeedsUpdate(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                 const MainWindowView& view);

/// The converted files Play opens, last row first: rows the context menu marked, else selected rows.
std::vector<std::string> filesToPlay(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                     ActionSender sender, const MainWindowView& view);

/// The converted files Show reveals, last row first, collected as for filesToPlay.
std::vector<std::string> filesToShow(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                     ActionSender sender, const MainWindowView& view);

/// The report lines Copy Metrics puts on the clipboard, first row first; empty when no row qualifies.
std::vector<std::string> metricsToCopy(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                       ActionSender sender, const MainWindowView& view);

/// The jobs Cancel stops: analysing, queued or converting rows the context menu marked, else selected.
std::vector<std::shared_ptr<AudioFile>> jobsToCancel(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                                     ActionSender sender, const MainWindowView& view);

} // namespace aurelith
