#include "dsp/noise/kestrin_one.h"

#include "dsp/filter_primitives.h"
#include "dsp/noise/noise_stage.h"
#include "dsp/split_frames.h"
#include "job/catalogue.h"

#include <optional>
#include <vector>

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
        SampleBuffer& buffer = first ? job.audioBuf_0 : job.audioBuf_1;
        const std::uint32_t channels = first ? job.srcChannels : job.dstChannels_1;
        return KestrinTarget{buffer, buffer, channels, channels};
    }
    const auto buffers = enhancementSlot(job, slot, routine);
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

std::uint64_t kestrinOneElements(std::uint64_t frames, bool inPlace) {
    // Two passes over both channels and the output; in place, the forward pass runs twice.
    return (inPlace ? 7 : 5) * frames;
}

void kestrinOne(std::span<const double> in, std::span<double> out, std::uint64_t frames, double p, double b,
                std::span<BiquadCheckpoint> checkpoints, std::span<double> blocks, unsigned parts,
                ProgressCountdown& progress) {
    const BiquadCoefficients lowPass{b, b, 0.0, p, 0.0};
    const auto write = [&](std::uint64_t f, const double* filtered) {
        const double side = 0.5 * (filtered[0] - filtered[1]);
        out[2 * f] = in[2 * f] - side;
        out[2 * f + 1] = in[2 * f + 1] + side;
    };
    if (in.data() != out.data()) {
        // Into a buffer of its own the filtered pair is built where the result goes, in whole passes.
        biQuad(in, out, frames, 2, lowPass, false, progress);
        biQuad(out, out, frames, 2, lowPass, true, progress);
        inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t f = begin; f < end; ++f) {
                write(f, out.data() + 2 * f);
            }
        });
        return;
    }
    // In place the input must survive until the filtered pair is done, and a whole-buffer pair would cost a
    // second buffer. The walk finishes the blocks from the last to the first instead, and reads a block's
    // input only before its output is written.
    zeroPhaseCheckpoints(in, frames, 2, lowPass, checkpoints, parts, progress);
    ZeroPhaseWalk walk(in, frames, 2, lowPass, checkpoints, blocks, progress);
    while (walk.previous()) {
        const double* filtered = walk.filtered().data();
        const std::uint64_t first = walk.first();
        const std::uint64_t n = walk.size();
        for (std::uint64_t i = 0; i < n; ++i) {
            write(first + i, filtered + 2 * i);
        }
        progress.tick(n);
    }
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
    const std::uint64_t frames = job.dstFrames;
    const bool inPlace = target->in.data() == target->out.data();
    std::vector<BiquadCheckpoint> checkpoints;
    std::vector<double> blocks;
    if (inPlace && (!allocateBuffer(job, checkpoints, 2 * kernel::zeroPhaseBlocks(frames)) ||
                    !allocateBuffer(job, blocks, 4 * kernel::kZeroPhaseBlockFrames))) {
        return;
    }
    ProgressCountdown progress(&job, progressStep(kernel::kestrinOneElements(frames, inPlace)), 0);
    kernel::kestrinOne(target->in, target->out, frames, lowPass->p, lowPass->b, checkpoints, blocks,
                       partsFor(frames), progress);
    job.updateProgressTableText(100);
}

} // namespace aurelith
