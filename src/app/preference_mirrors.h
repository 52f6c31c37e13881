#pragma once
// The controller's copy of every stored preference it or a job needs, kept up to date by the preferences
// window's notifications; the part a job needs is handed to each pass whole.

#include "job/job_settings.h"

#include <cstdint>

namespace aurelith {

struct PreferenceMirrors : PreferenceSettings {
    bool showFileExt = false;
    bool showFullPath = false;
    // Read again from the store by the clip step itself, so it is no setting of a pass.
    std::uint64_t clipManagement = 1;

    /// True when every value equals the other's.
    bool operator==(const PreferenceMirrors&) const = default;
};

} // namespace aurelith
