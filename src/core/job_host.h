#pragma once
// What a job needs from the front end that runs it: the main thread, its dialogs and the preference store.
// The window implements it with Qt, the command line with its run loop, tests with immediate calls.

#include <cstdint>
#include <string>

namespace aurelith {

class AudioFile;

/// The buttons of the clipping question in their order; the job keeps the pressed one in clipOption.
enum class ClipChoice : std::int64_t { Attenuate = 1, Clamp = 2 };

/// The answer to the clipping question.
struct ClipAnswer {
    ClipChoice choice = ClipChoice::Attenuate;
    bool alwaysDoThis = false; ///< "Always do this from now on" was ticked.
};

/// The "ClipManagement" value that keeps an answer: 2 after Clamp, 4 after Attenuate, 0 when unticked.
constexpr std::uint32_t permanentClipManagement(const ClipAnswer& answer) {
    return !answer.alwaysDoThis ? 0 : answer.choice == ClipChoice::Clamp ? 2 : 4;
}

class JobHost {
public:
    virtual ~JobHost() = default;

    /// Queues a redraw of the job's row on the main thread; never waits.
    virtual void postRefresh(const AudioFile& job) = 0;

    /// Shows the already-processed warning on the main thread and returns once it is dismissed.
    virtual void showFileAlreadyProcessedWarning(const std::string& titles) = 0;

    /// Asks on the main thread whether to attenuate or clamp a clipping file and waits for the answer; a
    /// ticked "Always do this from now on" is stored by the host before it returns.
    virtual ClipAnswer showClippingGainWarning(double clipPercent, double clipdB, double clipThreshold) = 0;

    /// Reads a preference as stored (or its registered default); safe from any thread.
    virtual std::string readPreference(const std::string& key) = 0;
};

} // namespace aurelith
