#include "dsp/noise/hum_removal.h"

#include "dsp/noise/noise_stage.h"
#include "dsp/sample_pair.h"
#include "job/catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace aurelith {
namespace {

constexpr std::uint64_t kFlagHum = flagsOf({"HUM"});
constexpr std::uint64_t kFlagHumBass = flagsOf({"HUMB"});
constexpr std::uint64_t kFlagCD4 = flagsOf({"CD4", "CD4HQ"});

constexpr double kNotchQ = 30.0;
constexpr std::array<double, 10> kHumFrequencies{50.0, 100.0, 150.0, 200.0, 250.0,
                                                 60.0, 120.0, 180.0, 240.0, 300.0};

struct ShelfRow {
    double rate;
    BiquadCoefficients shelf;
};

// clang-format off

// The bass compensation: a low shelf of +1.5 dB at 160 Hz, Q 0.5.
constexpr std::array<ShelfRow, 4> kBassShelf{{
    {44100.0, {1.00194875794518, -1.9567599279397, 0.955365577637668, 1.95680389381256, -0.957270369709995}},
    {48000.0, {1.00179191154953, -1.96024181430595, 0.958918695153463, 1.96027899068181, -0.960673430327128}},
    {88200.0, {1.00097939994447, -1.97827428588954, 0.97743498778018, 1.97828539630539, -0.978403277308796}},
    {96000.0, {1.00090020144335, -1.98003155129283, 0.97924971402281, 1.9800409378593, -0.980140528899684}},
}};

// clang-format on

// Frames between two countdown updates, so that the countdown stays out of the inner loop.
constexpr std::uint64_t kBlock = 1024;

// One pass of the whole cascade over channels 0 and 1, every section in one loop so that a sample passes
// all of them while it is in registers, and both channels as one pair. The sections are evaluated in
// transposed direct form (two state values per section and channel); a notch needs three products instead
// of five there.
template <bool Shelf>
void cascadePass(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                 std::uint64_t frames, const HumFilter& filter, bool reverse, ProgressCountdown& progress) {
    constexpr std::size_t kSections = kHumFrequencies.size();
    Pair b0[kSections];
    Pair b1[kSections];
    Pair c2[kSections];
    for (std::size_t s = 0; s < kSections; ++s) {
        b0[s] = splat(filter.notches[s].b0);
        b1[s] = splat(filter.notches[s].b1);
        c2[s] = splat(filter.notches[s].c2);
    }
    Pair s1[kSections] = {};
    Pair s2[kSections] = {};
    const BiquadCoefficients shelf = filter.shelf.value_or(BiquadCoefficients{});
    const Pair sb0 = splat(shelf.b0), sb1 = splat(shelf.b1), sb2 = splat(shelf.b2);
    const Pair sc1 = splat(shelf.c1), sc2 = splat(shelf.c2);
    Pair shelf1 = {};
    Pair shelf2 = {};
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t block = std::min(kBlock, frames - done);
        for (std::uint64_t i = done; i < done + block; ++i) {
            const std::uint64_t f = reverse ? frames - 1 - i : i;
            Pair x = loadPair(in + f * inStride);
#pragma GCC unroll 10
            for (std::size_t s = 0; s < kSections; ++s) {
                const Pair b0x = b0[s] * x;
                const Pair y = b0x + s1[s];
                s1[s] = b1[s] * (x - y) + s2[s];
                s2[s] = b0x + c2[s] * y;
                x = y;
            }
            if constexpr (Shelf) {
                const Pair y = sb0 * x + shelf1;
                shelf1 = sb1 * x + sc1 * y + shelf2;
                shelf2 = sb2 * x + sc2 * y;
                x = y;
            }
            storePair(out + f * outStride, x);
        }
        done += block;
        progress.tick(block);
    }
}

// Where the routine runs: the buffers, the channel count both must have, and the shelf choice.
struct HumTarget {
    std::span<const double> in;
    std::span<double> out;
    std::uint32_t inChannels = 0;
    std::uint32_t outChannels = 0;
    std::uint32_t requiredChannels = 2;
    bool bassCompensation = false;
};

// Resolves the slot; a call no valid job makes is an internal fault and gives nothing.
std::optional<HumTarget> humTarget(AudioFile& job, unsigned slot, const char* routine) {
    if (slot == 101 || slot == 102) {
        // Inside the phonograph chain the filter runs in place on the chain's output, after the curve; a CD-4
        // decode has six channels there, of which the front pair is filtered.
        const bool first = slot == 101;
        const std::uint64_t flag = first ? job.filterType_1 : job.filterType_2;
        const bool cd4 = first && isOneOf(flag, kFlagCD4);
        if (!isOneOf(flag, kPhonographEQFlags) && !cd4) {
            reportInternalFault(job.error, "Unknown enhancement type %lu in %s",
                                static_cast<unsigned long>(flag), routine);
            return std::nullopt;
        }
        SampleBuffer& buffer = slotOutput(job, first ? 1 : 2);
        const std::uint32_t channels = first ? job.dstChannels_1 : job.dstChannels_2;
        return HumTarget{
            buffer,        buffer,
            channels,      channels,
            cd4 ? 6u : 2u, cd4 ? job.useHumFilterBassCompensationCD4 : job.useHumFilterBassCompensation};
    }
    const auto buffers = enhancementSlot(job, slot, routine);
    if (!buffers) {
        return std::nullopt;
    }
    if (buffers->flag != kFlagHum && buffers->flag != kFlagHumBass) {
        reportInternalFault(job.error, "Unknown enhancement type %lu in %s",
                            static_cast<unsigned long>(buffers->flag), routine);
        return std::nullopt;
    }
    return HumTarget{buffers->in,
                     buffers->out,
                     buffers->inChannels,
                     buffers->outChannels,
                     2,
                     buffers->flag == kFlagHumBass};
}

} // namespace

NotchCoefficients humNotch(double f0, double rate) {
    const double w0 = 2.0 * std::numbers::pi * f0 / rate;
    const double alpha = std::sin(w0) / (2.0 * kNotchQ);
    return {1.0 / (1.0 + alpha), -2.0 * std::cos(w0) / (1.0 + alpha), -(1.0 - alpha) / (1.0 + alpha)};
}

std::optional<HumFilter> humFilter(double rate, bool bassCompensation) {
    const ShelfRow* row = rowForRate(kBassShelf, rate);
    if (row == nullptr) {
        return std::nullopt;
    }
    HumFilter filter;
    for (std::size_t s = 0; s < kHumFrequencies.size(); ++s) {
        filter.notches[s] = humNotch(kHumFrequencies[s], rate);
    }
    if (bassCompensation) {
        filter.shelf = row->shelf;
    }
    return filter;
}

namespace kernel {

void humRemoval(std::span<const double> in, std::uint32_t inChannels, std::span<double> out,
                std::uint32_t outChannels, std::uint64_t frames, const HumFilter& filter,
                ProgressCountdown& progress) {
    const auto pass = filter.shelf ? cascadePass<true> : cascadePass<false>;
    pass(in.data(), inChannels, out.data(), outChannels, frames, filter, false, progress);
    pass(out.data(), outChannels, out.data(), outChannels, frames, filter, true, progress);
}

} // namespace kernel

void HumRemoval(AudioFile& job, unsigned slot) {
    const auto target = humTarget(job, slot, __func__);
    if (!target) {
        return;
    }
    if (target->inChannels != target->requiredChannels) {
        reportInternalFault(job.error, "The number of channels_in must be %u in %s", target->requiredChannels,
                            __func__);
        return;
    }
    if (target->outChannels != target->requiredChannels) {
        reportInternalFault(job.error, "The number of channels_out must be %u in %s",
                            target->requiredChannels, __func__);
        return;
    }
    const std::optional<HumFilter> filter = humFilter(job.dstFrameRate, target->bassCompensation);
    if (!filter) {
        reportInternalFault(job.error, "Destination frame rate %f is unknown in %s", job.dstFrameRate,
                            __func__);
        return;
    }
    if (!checkBufferSizes(job, target->in, target->inChannels, target->out, target->outChannels, __func__)) {
        return;
    }
    beginRoutine(job, target->bassCompensation ? "Hum Removal Bass Compensation" : "Hum Removal");
    ProgressCountdown progress(&job, progressStep(2 * std::uint64_t{job.dstFrames}), 0);
    kernel::humRemoval(target->in, target->inChannels, target->out, target->outChannels, job.dstFrames,
                       *filter, progress);
    job.updateProgressTableText(100);
}

} // namespace aurelith
