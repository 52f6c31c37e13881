#include "dsp/noise/unlimiting.h"

#include "dsp/filter_primitives.h"
#include "dsp/noise/noise_stage.h"
#include "job/catalogue.h"

namespace aurelith {
namespace {

constexpr std::uint64_t kFlagUnlimiting = flagsOf({"UNL"});

// clang-format off

// The high-pass, first order at 10 Hz.
constexpr std::array<FirstOrderRow, 4> kUnlimitingHighPass{{
    {44100.0, 0.998576255432, 0.999288127716},
    {48000.0, 0.99869185905, 0.999345929525},
    {88200.0, 0.999287874335, 0.999643937168},
    {96000.0, 0.999345715621, 0.999672857811},
}};

// clang-format on

} // namespace

namespace kernel {

void unlimiting(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                std::uint32_t channels, double p, double b, ProgressCountdown& progress) {
    // The second pass runs in place on the first one's output, so no work buffer is needed.
    const BiquadCoefficients highPass{b, -b, 0.0, p, 0.0};
    biQuad(in, out, frames, channels, highPass, false, progress);
    biQuad(out, out, frames, channels, highPass, false, progress);
}

} // namespace kernel

void Unlimiting(AudioFile& job, unsigned slot) {
    const auto buffers = enhancementSlot(job, slot, __func__);
    if (!buffers) {
        return;
    }
    if (buffers->flag != kFlagUnlimiting) {
        reportInternalFault(job.error, "Unknown enhancement type %lu in %s",
                            static_cast<unsigned long>(buffers->flag), __func__);
        return;
    }
    // After a six-channel enhancement 1 both buffers of slot 2 have six channels, and all of them are
    // filtered.
    const std::uint32_t channels = buffers->outChannels;
    const FirstOrderRow* highPass = rowForJobRate(job, kUnlimitingHighPass, __func__);
    if (highPass == nullptr ||
        !checkBufferSizes(job, buffers->in, channels, buffers->out, channels, __func__)) {
        return;
    }
    beginRoutine(job, "Unlimiting");
    const std::uint64_t samples = std::uint64_t{job.dstFrames} * channels;
    ProgressCountdown progress(&job, progressStep(2 * samples), 0);
    kernel::unlimiting(buffers->in, buffers->out, job.dstFrames, channels, highPass->p, highPass->b,
                       progress);
    job.updateProgressTableText(100);
}

} // namespace aurelith
