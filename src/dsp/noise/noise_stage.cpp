#include "dsp/noise/noise_stage.h"

#include "job/catalogue.h"

namespace aurelith {
namespace {

// Whether a buffer of size samples holds frames frames of channels channels (without overflowing).
bool holdsFrames(std::size_t size, std::uint64_t frames, std::uint32_t channels) {
    return channels != 0 && frames <= size / channels;
}

} // namespace

bool isOneOf(std::uint64_t flag, std::uint64_t mask) {
    return (flag & mask) != 0 && findEnhancement(flag) != nullptr;
}

bool checkBufferSizes(AudioFile& job, std::span<const double> in, std::uint32_t inChannels,
                      std::span<const double> out, std::uint32_t outChannels, const char* routine) {
    if (!holdsFrames(in.size(), job.dstFrames, inChannels) ||
        !holdsFrames(out.size(), job.dstFrames, outChannels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", routine);
        return false;
    }
    return true;
}

ProgressCountdown phaseProgress(AudioFile& job, std::uint64_t elements, std::uint32_t index,
                                std::uint32_t phases) {
    // Rounding the step up keeps every phase within its share, so the percentage never steps back.
    const std::uint32_t share = 100 / phases;
    return ProgressCountdown(&job, (elements + share - 1) / share, index * share);
}

} // namespace aurelith
