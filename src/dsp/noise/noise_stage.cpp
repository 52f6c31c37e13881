#include "dsp/noise/noise_stage.h"

#include "job/catalogue.h"

#include <string>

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

std::optional<SlotBuffers> slotBuffers(AudioFile& job, unsigned slot, const char* routine) {
    if (slot == 1) {
        return SlotBuffers{job.filterType_1, job.audioBuf_0, slotOutput(job, 1), job.srcChannels,
                           job.dstChannels_1};
    }
    if (slot == 2) {
        return SlotBuffers{job.filterType_2, job.audioBuf_1, slotOutput(job, 2), job.dstChannels_1,
                           job.dstChannels_2};
    }
    reportInternalFault(job.error, "Unexpected enhancement number in %s", routine);
    return std::nullopt;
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

void beginRoutine(AudioFile& job, std::string_view title) {
    logLine("<Info>  " + std::string(title));
    job.setText(&RowTexts::stateTableText, std::string(title) + "...");
    job.postRefresh();
    job.updateProgressTableText(0);
}

ProgressCountdown phaseProgress(AudioFile& job, std::uint64_t elements, std::uint32_t index,
                                std::uint32_t phases) {
    // Rounding the step up keeps every phase within its share, so the percentage never steps back.
    const std::uint32_t share = 100 / phases;
    return ProgressCountdown(&job, (elements + share - 1) / share, index * share);
}

} // namespace aurelith
