#include "dsp/phono/wind_up.h"

#include "dsp/noise/noise_stage.h"
#include "job/catalogue.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace aurelith {
namespace {

using Taps = std::array<double, 31>;

// The kernels are symmetric: tap k equals tap 30 - k.
constexpr Taps mirrored(const std::array<double, 16>& half) {
    Taps taps{};
    for (std::size_t k = 0; k < half.size(); ++k) {
        taps[k] = half[k];
        taps[taps.size() - 1 - k] = half[k];
    }
    return taps;
}

// clang-format off

// 44.1/48 kHz for D = 7, 6, 8: -3 dB at 0.1725 fs of the input rate.
constexpr Taps kTapsLowRate = mirrored({
    -0.008953345114526199, -0.017731788241382163, -0.02495831119627491, -0.029275113646764415,
    -0.0295140050031274, -0.024854507823303847, -0.014949306208513952, -7.408e-17,
    0.019228265807839543, 0.04145750440594752, 0.06500918645069688, 0.08796673419497249,
    0.1083704089197731, 0.12442248822183287, 0.13467900152375276, 0.13820557541815492,
});

// 44.1/48 kHz for D = 4: -3 dB at 0.336 fs.
constexpr Taps kTapsLowRateD4 = mirrored({
    -0.012812695225711023, -0.012134138923570336, -0.004068885192626169, 0.008826250005775516,
    0.0203677825616332, 0.02318501632655073, 0.012603577375957442, -0.009740500987703467,
    -0.034610193593417216, -0.04755928896534657, -0.034732110935633075, 0.010118120714993866,
    0.08076845776360451, 0.15878311971484085, 0.2196701145619877, 0.2426707495973281,
});

// 88.2/96 kHz for D = 7, 6, 8: -3 dB at 0.06 fs.
constexpr Taps kTapsHighRate = mirrored({
    0.0035054094338314067, 0.007369950240138274, 0.011526466148518714, 0.015897943635324308,
    0.02039936005136447, 0.02493979459655853, 0.029424742942570175, 0.03375856942394515,
    0.03784702585761923, 0.04159976337977701, 0.04493276330723471, 0.0477706149629176,
    0.05004857260139214, 0.05171432990661689, 0.05272945881583481, 0.05307046939271317,
});

// 88.2/96 kHz for D = 4: -3 dB at 0.15 fs.
constexpr Taps kTapsHighRateD4 = mirrored({
    -0.016687982247368675, -0.02031879187455205, -0.02199134501197089, -0.021084298081081452,
    -0.017133967283288528, -0.009900642270414513, 0.000581440660319751, 0.013977760352448252,
    0.029656152159360304, 0.04672093380895522, 0.06407753331860062, 0.08052287059011583,
    0.09485317051621066, 0.10597802945959568, 0.11302793036562471, 0.11544241107489024,
});

// clang-format on

struct KernelRow {
    double rate;
    const Taps* taps;
    const Taps* tapsD4;
};

constexpr std::array<KernelRow, 4> kKernels{{
    {44100.0, &kTapsLowRate, &kTapsLowRateD4},
    {48000.0, &kTapsLowRate, &kTapsLowRateD4},
    {88200.0, &kTapsHighRate, &kTapsHighRateD4},
    {96000.0, &kTapsHighRate, &kTapsHighRateD4},
}};

// What each capture-speed setting plays back: the record is sped up D/3 times.
struct Speed {
    std::int32_t captureSpeed;
    unsigned d;
    std::string_view name;
};

constexpr std::array<Speed, 4> kSpeeds{{
    {3, 7, "33.3 to 78 RPM"},
    {4, 6, "33.3 to 68 RPM"},
    {5, 8, "33.3 to 89 RPM"},
    {6, 4, "25 to 33.3 RPM"},
}};

const Speed* speedOf(std::int32_t captureSpeed) {
    const auto found = std::find_if(kSpeeds.begin(), kSpeeds.end(), [captureSpeed](const Speed& s) {
        return s.captureSpeed == captureSpeed;
    });
    return found == kSpeeds.end() ? nullptr : &*found;
}

// Of the zero-stuffed signal only every third sample is non-zero, so an output at phase p (its index
// modulo 3) meets only the taps p, p + 3, ... Each phase holds those taps times the stuffing gain of 3,
// in the order they meet the newest input frame first; the two shorter phases end in a zero tap.
constexpr std::size_t kPhaseTaps = 11;
constexpr std::size_t kHistory = kPhaseTaps - 1;
using Phases = std::array<std::array<double, kPhaseTaps>, 3>;

Phases splitPhases(const Taps& taps) {
    Phases phases{};
    for (std::size_t p = 0; p < 3; ++p) {
        for (std::size_t t = 0; p + 3 * t < taps.size(); ++t) {
            phases[p][t] = 3.0 * taps[p + 3 * t];
        }
    }
    return phases;
}

// One output frame from the input frames newest, newest - 1, ... newest - 10 (interleaved stereo). The
// taps are summed in ascending order, as a direct filter of the stuffed signal would.
inline void filterFrame(const double* newest, const std::array<double, kPhaseTaps>& phase, double* out) {
    double left = 0.0;
    double right = 0.0;
    for (std::size_t t = 0; t < kPhaseTaps; ++t) {
        left += phase[t] * newest[-2 * static_cast<std::ptrdiff_t>(t)];
        right += phase[t] * newest[1 - 2 * static_cast<std::ptrdiff_t>(t)];
    }
    out[0] = left;
    out[1] = right;
}

} // namespace

namespace kernel {

const std::array<double, 31>* windUpTaps(double rate, unsigned d) {
    const KernelRow* row = rowForRate(kKernels, rate);
    if (row == nullptr) {
        return nullptr;
    }
    return d == 4 ? row->tapsD4 : row->taps;
}

void windUp(std::span<double> stereo, std::uint64_t frames, unsigned d, const std::array<double, 31>& taps,
            ProgressCountdown& progress) {
    const std::uint64_t outFrames = windUpFrames(frames, d);
    const Phases phases = splitPhases(taps);

    // Output i reads input frames up to q = floor(i d / 3) and is written over frame i. Because d is at
    // least 4, q runs ahead of i, and from the first output with q - 10 >= i on every frame read is still
    // the input. The outputs before it (at most 30, reading no further than frame 38) come from a copy of
    // the first frames, preceded by the silence before the start.
    constexpr std::uint64_t kHeadFrames = 40;
    std::array<double, 2 * (kHistory + kHeadFrames)> head{};
    std::copy_n(stereo.begin(), 2 * std::min(frames, kHeadFrames), head.begin() + 2 * kHistory);
    std::uint64_t first = 0;
    for (; first < outFrames; ++first) {
        const std::uint64_t m = first * d;
        const std::uint64_t q = m / 3;
        if (q >= first + kHistory) {
            break;
        }
        filterFrame(&head[2 * (kHistory + q)], phases[m % 3], &stereo[2 * first]);
    }
    progress.tick(first);

    double* samples = stereo.data();
    inBlocks(outFrames - first, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = first + begin; i < first + end; ++i) {
            const std::uint64_t m = i * d;
            filterFrame(samples + 2 * (m / 3), phases[m % 3], samples + 2 * i);
        }
    });
}

} // namespace kernel

void WindUpSpeedChange(AudioFile& job) {
    const Speed* speed = speedOf(job.captureSpeed);
    if (speed == nullptr || !isOneOf(job.filterType_1, kPhonographEQFlags)) {
        return;
    }
    if (job.srcChannels != 2) {
        reportInternalFault(job.error, "The number of channels must be 2 in %s", __func__);
        return;
    }
    const std::array<double, 31>* taps = kernel::windUpTaps(job.dstFrameRate, speed->d);
    if (taps == nullptr) {
        reportInternalFault(job.error, "Invalid frame rate in %s", __func__);
        return;
    }
    if (!checkBufferSizes(job, job.audioBuf_0, 2, job.audioBuf_0, 2, __func__)) {
        return;
    }
    logLine("<Info>  Wind-up processing");
    job.setText(&RowTexts::stateTableText, "Wind-up processing from " + std::string(speed->name) + "...");
    job.postRefresh();
    job.updateProgressTableText(0);
    const std::uint64_t frames = kernel::windUpFrames(job.dstFrames, speed->d);
    ProgressCountdown progress(&job, progressStep(frames), 0);
    kernel::windUp(job.audioBuf_0, job.dstFrames, speed->d, *taps, progress);
    // The buffer keeps its memory; only the shortened file stays in it.
    job.audioBuf_0.resize(static_cast<std::size_t>(frames) * 2);
    job.dstFrames = static_cast<std::uint32_t>(frames);
    job.updateProgressTableText(100);
}

} // namespace aurelith
