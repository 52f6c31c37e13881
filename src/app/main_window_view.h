#pragma once
// What the queue controller needs from the main window. The Qt window implements it with widgets; the
// command line implements it without a display.

#include "core/job_host.h"

#include <cstddef>
#include <optional>
#include <string>

namespace aurelith {

class MainWindowView {
public:
    virtual ~MainWindowView() = default;

    /// Redraws every row of the queue table from the jobs' current texts.
    virtual void reloadTable() = 0;

    /// Whether the table row is selected.
    virtual bool isRowSelected(std::size_t row) const = 0;

    /// The row last clicked for the context menu; nothing when the click fell below the last row.
    virtual std::optional<std::size_t> clickedRow() const = 0;

    /// Ends any editing in the table.
    virtual void endEditing() = 0;

    /// The system beep.
    virtual void beep() = 0;

    /// Shows the drag-and-drop prompt with this text over the empty table.
    virtual void showDropPrompt(const std::string& text) = 0;

    /// Hides the drag-and-drop prompt.
    virtual void hideDropPrompt() = 0;

    /// Enables or disables the toolbar's Convert button.
    virtual void setConvertEnabled(bool enabled) = 0;

    /// Destination label in the normal colour with Browse enabled, or greyed with Browse disabled.
    virtual void setDestinationFolderEnabled(bool enabled) = 0;

    /// Shows a modal warning with a suppression check box; returns whether the box was ticked.
    virtual bool showSuppressibleWarning(const std::string& message, const std::string& informativeText,
                                         const std::string& suppressionTitle) = 0;

    /// Shows the clipping question ("Attenuate" default, "Clamp") with "Always do this from now on".
    virtual ClipAnswer showClippingWarning(const std::string& informativeText) = 0;

    /// Tells the user why an action did nothing, where they are looking; a view without such a place
    /// leaves it to the beep and the log.
    virtual void showStatusText(const std::string& text) { static_cast<void>(text); }
};

} // namespace aurelith
