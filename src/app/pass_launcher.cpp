/*
 * Each start call moves the job, settings and host into a lambda run by a detached thread. The
 * shared pointers keep the job and the host alive until the pass returns. An exception derived
 * from std::exception becomes a failed job: the fault is recorded, the error text composed, the
 * given state set and a refresh posted for the job. A start returns false only when the thread
 * cannot be created, and then the pass never runs.
 */
#include "app/pass_launcher.h"

#include "core/internal_fault.h"

#include <exception>
#include <system_error>
#include <thread>

namespace aurelith {
namespace {

// An exception escaping a pass would end the whole application; it ends the job instead, as failed.
void runPass(const PassFunction& pass, AudioFile& job, const PassSettings& settings, JobHost& host,
             JobState failedState) {
    try {
        pass(job, settings);
    } catch (const std::exception& e) {
        // Here __func__ names this function, runPass.
        reportInternalFault(job.error, "Unexpected exception (%s) in %s", e.what(), __func__);
        job.composeErrorText();
        // The state is set before the refresh, so the view refreshed by the post sees the final
        // state.
        job.state = failedState;
        host.postRefresh(job);
    }
}

bool startThread(const PassFunction& pass, std::shared_ptr<AudioFile> job, PassSettings settings,
                 std::shared_ptr<JobHost> host, JobState failedState) {
    try {
        std::thread([pass, job = std::move(job), settings = std::move(settings), host = std::move(host),
                     failedState] {
            runPass(pass, *job, settings, *host, failedState);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        // The thread constructor reports a failure to start as std::system_error. No thread then
        // exists to run the pass.
        return false;
    }
}

} // namespace

ThreadPassLauncher::ThreadPassLauncher(PassFunction analysis, PassFunction conversion)
    : analysis_(std::move(analysis)), conversion_(std::move(conversion)) {}

bool ThreadPassLauncher::startAnalysis(std::shared_ptr<AudioFile> job, PassSettings settings,
                                       std::shared_ptr<JobHost> host) {
    return startThread(analysis_, std::move(job), std::move(settings), std::move(host), kStateAnalysed);
}

bool ThreadPassLauncher::startConversion(std::shared_ptr<AudioFile> job, PassSettings settings,
                                         std::shared_ptr<JobHost> host) {
    return startThread(conversion_, std::move(job), std::move(settings), std::move(host),
                       kStateConversionFailed);
}

} // namespace aurelith
