#pragma once
// Starts the passes of jobs on worker threads. Each pass gets a detached thread of its own; the passes
// of one kind serialise themselves on the lock their settings carry.

#include "core/job_host.h"
#include "job/audio_file.h"

#include <functional>
#include <memory>

namespace aurelith {

/// A pass run on the calling thread: the analysis or the conversion of one job.
using PassFunction = std::function<void(AudioFile&, const PassSettings&)>;

class PassLauncher {
public:
    virtual ~PassLauncher() = default;

    /// Starts the analysis of job; host (owner of the pass lock) lives until the pass ends. False when no
    /// worker could be started.
    virtual bool startAnalysis(std::shared_ptr<AudioFile> job, PassSettings settings,
                               std::shared_ptr<JobHost> host) = 0;

    /// Starts the conversion of job, as startAnalysis does.
    virtual bool startConversion(std::shared_ptr<AudioFile> job, PassSettings settings,
                                 std::shared_ptr<JobHost> host) = 0;
};

/// Runs the given pass functions on detached std::threads.
class ThreadPassLauncher final : public PassLauncher {
public:
    /// The two passes the threads run.
    ThreadPassLauncher(PassFunction analysis, PassFunction conversion);

    bool startAnalysis(std::shared_ptr<AudioFile> job, PassSettings settings,
                       std::shared_ptr<JobHost> host) override;
    bool startConversion(std::shared_ptr<AudioFile> job, PassSettings settings,
                         std::shared_ptr<JobHost> host) override;

private:
    PassFunction analysis_;
    PassFunction conversion_;
};

} // namespace aurelith
