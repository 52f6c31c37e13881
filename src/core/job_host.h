#pragma once
// What a job needs from the front end that runs it: the main thread, its dialogs and the preference store.
// The window implements it with Qt, the command line with its run loop, tests with immediate calls.

#include <string>

namespace aurelith {

class AudioFile;

class JobHost {
public:
    virtual ~JobHost() = default;

    /// Queues a redraw of the job's row on the main thread; never waits.
    virtual void postRefresh(const AudioFile& job) = 0;

    /// Shows the already-processed warning on the main thread and returns once it is dismissed.
    virtual void showFileAlreadyProcessedWarning(const std::string& titles) = 0;

    /// Reads a preference as stored (or its registered default); safe from any thread.
    virtual std::string readPreference(const std::string& key) = 0;
};

} // namespace aurelith
