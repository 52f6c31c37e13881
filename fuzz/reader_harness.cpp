// The body every reader harness shares: the input becomes the contents of a file, which the reader reads
// once for the analysis (headers only) and once for the conversion (with the samples), with the
// already-processed dialog enabled. Any crash, out-of-bounds access or undefined behaviour is a finding;
// errors reported through the job are expected.

#include "reader_harness.h"
#include "core/job_host.h"
#include "core/log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace aurelith;

class SilentHost final : public JobHost {
public:
    void postRefresh(const AudioFile&) override {}
    void showFileAlreadyProcessedWarning(const std::string&) override {}
    ClipAnswer showClippingGainWarning(double, double, double) override { return {}; }
    std::string readPreference(const std::string&) override { return "YES"; }
};

// One in-memory file, rewritten for every input, so the reader goes through its real file access.
int inputFile() {
    static const int fd = [] {
        setLogToSyslog(false);
        const int created = ::memfd_create("aurelith-reader-fuzz", MFD_CLOEXEC);
        if (created < 0) {
            std::abort();
        }
        return created;
    }();
    return fd;
}

bool replaceContents(int fd, const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

namespace aurelith {

int fuzzReader(const std::uint8_t* data, std::size_t size, void (*reader)(AudioFile&, bool)) {
    const int fd = inputFile();
    if (!replaceContents(fd, data, size)) {
        std::abort();
    }
    static SilentHost host;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (const bool headerOnly : {true, false}) {
        AudioFile job(path, true, true);
        job.host = &host;
        job.warnPreprocess = true;
        reader(job, headerOnly);
    }
    return 0;
}

} // namespace aurelith
