#include "dsp/noise/kestrin_one.h"

#include "dsp/filter_primitives.h"
#include "dsp/noise/noise_stage.h"
#include "job/catalogue.h"

#include <optional>

namespace aurelith {
namespace {

constexpr std::uint64_t kFlagKestrinOne = flagsOf({"KO"});
constexpr std::uint64_t kFlagCD4 = flagsOf({"CD4", "CD4HQ"});

// clang-format off

// The side-signal low-pass, first order at 150 Hz.
constexpr std::array<FirstOrderRow, 4> kKestrinLowPass{{
    {44100.0, 0.978853778498, 0.010573110751},
    {48000.0, 0.98055531891, 0.009722340545},
    {88200.0, 0.989370998666, 0.005314500667},
    {96000.0, 0.990230400896, 0.004884799552},
}};

// clang-format on

struct KestrinTarget {
    std::span<const double> in;
    std::span<double> out;
    std::uint32_t inChannels = 0;
    std::uint32_t outChannels = 0;
};

// Resolves the slot; a call no valid job makes is an internal fault and gives nothing.
std::optional<KestrinTarget> kestrinTarget(AudioFile& job, unsigned slot, const char* routine) {
    if (slot == 101 || slot == 102) {
        // Inside the phonograph chain the filter runs in place on the chain's input, before the curve.
        const bool first = slot == 101;
        const std::uint64_t flag = first ? job.filterType_1 : job.filterType_2;
        if (!isOneOf(flag, kPhonographEQFlags) && !(first && isOneOf(flag, kFlagCD4))) {
            reportInternalFault(job.error, "Unknown enhancement type %lu in %s",
                                static_cast<unsigned long>(flag), routine);
            return std::nullopt;
        }
        std::vector<double>& buffer = first ? job.audioBuf_0 : job.audioBuf_1;
        const std::uint32_t channels = first ? job.srcChannels : job.dstChannels_1;
        return KestrinTarget{buffer, buffer, channels, channels};
    }
    const auto buffers = slotBuffers(job, slot, routine);
    if (!buffers) {
        return std::nullopt;
    }
    if (buffers->flag != kFlagKestrinOne) {
        reportInternalFault(job.error, "Unknown enhancement type %lu in %s",
                            static_cast<unsigned long>(buffers->flag), routine);
        return std::nullopt;
    }
    return KestrinTarget{buffers->in, buffers->out, buffers->inChannels, buffers->outChannels};
}

} // namespace

namespace kernel {

void kestrinOne(std::span<const double> in, std::span<double> work, std::span<double> out,
                std::uint64_t frames, double p, double b, ProgressCountdown& progress) {
    const BiquadCoefficients lowPass{b, b, 0.0, p, 0.0};
    biQuad(in, work, frames, 2, lowPass, false, progress);
    biQuad(work, work, frames, 2, lowPass, true, progress);
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            const double side = 0.5 * (work[2 * f] - work[2 * f + 1]);
            out[2 * f] = in[2 * f] - side;
            out[2 * f + 1] = in[2 * f + 1] + side;
        }
    });
}

} // namespace kernel

void KestrinOneFilter(AudioFile& job, unsigned slot) {
    const auto target = kestrinTarget(job, slot, __func__);
    if (!target) {
        return;
    }
    if (target->inChannels != 2) {
        reportInternalFault(job.error, "The number of channels_in must be 2 in %s", __func__);
        return;
    }
    if (target->outChannels != 2) {
        reportInternalFault(job.error, "The number of channels_out must be 2 in %s", __func__);
        return;
    }
    const FirstOrderRow* lowPass = rowForJobRate(job, kKestrinLowPass, __func__);
    if (lowPass == nullptr || !checkBufferSizes(job, target->in, 2, target->out, 2, __func__)) {
        return;
    }
    beginRoutine(job, "Kestrin ONE");
    const std::uint64_t samples = 2 * std::uint64_t{job.dstFrames};
    // As an enhancement the filtered pair is built where the result goes; in place, inside the phonograph
    // chain, the input must survive until the end and the pair needs memory of its own.
    std::vector<double> ownWork;
    std::span<double> work = target->out;
    if (target->in.data() == target->out.data()) {
        if (!allocateBuffer(job, ownWork, samples)) {
            return;
        }
        work = ownWork;
    }
    ProgressCountdown progress(&job, progressStep(2 * samples + job.dstFrames), 0);
    kernel::kestrinOne(target->in, work, target->out, job.dstFrames, lowPass->p, lowPass->b, progress);
    job.updateProgressTableText(100);
}

} // namespace aurelith
