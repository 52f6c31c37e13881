#include "dsp/phono/restoration.h"

#include "dsp/noise/noise_stage.h"
#include "dsp/sample_pair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <string_view>
#include <utility>

namespace aurelith {
namespace {

constexpr std::array<double, 4> kProcessingRates{44100.0, 48000.0, 88200.0, 96000.0};

// -65 dBFS: the level below which a whole chunk counts as the groove's own noise floor.
constexpr double kGainRangingThreshold = 0.0005623413251903491;
constexpr double kGainRangingChunkSeconds = 0.1;
// -60 dBFS and the 192 dB per second at which the echo gain recovers after a loud sample.
constexpr double kDiscEchoThreshold = 0.001;
constexpr double kDiscEchoRecoveryDbPerSecond = 192.0;
// -1.5 dB per direction, so that both passes together take 3 dB.
constexpr double kGradientGain = 0.8413951416451951;
constexpr double kExciterMix = 0.25;

struct SectionRow {
    double rate;
    kernel::SymmetricBiquad section;
};

constexpr SectionRow lowPassRow(double rate, double b0, double c1, double c2) {
    return {rate, {b0, 2.0 * b0, c1, c2}};
}

constexpr SectionRow highPassRow(double rate, double b0, double c1, double c2) {
    return {rate, {b0, -2.0 * b0, c1, c2}};
}

// clang-format off

// VUZID-II: the first-order low-pass at 1 kHz whose 0.16 is taken off the signal.
constexpr std::array<FirstOrderRow, 4> kVuzidLowPass{{
    {44100.0, 0.8667884395, 0.06660578025},
    {48000.0, 0.876976462993, 0.061511768504},
    {88200.0, 0.93118411689, 0.034407941555},
    {96000.0, 0.936602207992, 0.031698896004},
}};

// Needle-scratch removal: low-pass at 10 kHz, Q 0.707.
constexpr std::array<SectionRow, 4> kNeedleScratch{{
    lowPassRow(44100.0, 0.251364366857874, 0.171230745208854, -0.17668821264035),
    lowPassRow(48000.0, 0.220181204525015, 0.307547509029395, -0.188272327129454),
    lowPassRow(88200.0, 0.083155899975269, 1.03512179187915, -0.36774539178023),
    lowPassRow(96000.0, 0.072227592596372, 1.1091783806868, -0.398088751072289),
}};

// Gradient needle-scratch removal: low-pass at 8400, 8500, 8900 and 9000 Hz, Q 0.707.
constexpr std::array<SectionRow, 4> kGradientNeedleScratch{{
    lowPassRow(44100.0, 0.191355247177976, 0.4406140916992, -0.206035080411104),
    lowPassRow(48000.0, 0.170628996105448, 0.541264083244042, -0.223780067665832),
    lowPassRow(88200.0, 0.068482612423853, 1.13556880942401, -0.409499259119423),
    lowPassRow(96000.0, 0.060495930586556, 1.19386251080095, -0.435846233147175),
}};

// Exciter, before the rectifier: high-pass at 2450 Hz, Q 0.707.
constexpr std::array<SectionRow, 4> kExciterFirst{{
    highPassRow(44100.0, 0.780949289282331, 1.51333727103477, -0.610459886094555),
    highPassRow(48000.0, 0.796856797717006, 1.55202192205648, -0.635405268811546),
    highPassRow(88200.0, 0.883860228682238, 1.7541898543361, -0.781251060392853),
    highPassRow(96000.0, 0.892775303278677, 1.77402336051358, -0.797077852601131),
}};

// Exciter, after the rectifier: high-pass at 4200 Hz, Q 0.707 (the 88.2 kHz row computed by
// kernel::bilinearSection).
constexpr std::array<SectionRow, 4> kExciterSecond{{
    highPassRow(44100.0, 0.652980183039171, 1.18170209432552, -0.430218637831168),
    highPassRow(48000.0, 0.676383974697379, 1.24516817555559, -0.460367723233928),
    highPassRow(88200.0, 0.809121162818103, 1.58147869000300, -0.655005961269412),
    highPassRow(96000.0, 0.823200755792825, 1.61490333812079, -0.677899685050511),
}};

// clang-format on

constexpr std::array<const std::array<SectionRow, 4>*, 4> kSectionTables{
    &kNeedleScratch, &kGradientNeedleScratch, &kExciterFirst, &kExciterSecond};

// The history of Sections identical biquads in cascade: h1 and h2 hold x[n-1] and x[n-2] of the first
// section at index 0 and y[n-1] and y[n-2] of section j at index j + 1, which are also the next one's input.
template <std::size_t Sections> struct CascadeHistory {
    Pair h1[Sections + 1] = {};
    Pair h2[Sections + 1] = {};
};

// A section's coefficients, each in both lanes.
struct PairSection {
    Pair b0;
    Pair b1;
    Pair c1;
    Pair c2;
};

// Section J of the cascade on v; the y[n-1] term comes last, so that one product and one sum stand between
// consecutive outputs.
template <std::size_t J, std::size_t Sections>
[[gnu::always_inline]] inline Pair sectionStep(CascadeHistory<Sections>& s, Pair v, const PairSection& k) {
    const Pair y = k.b0 * (v + s.h2[J]) + k.b1 * s.h1[J] + k.c2 * s.h2[J + 1] + k.c1 * s.h1[J + 1];
    s.h2[J] = s.h1[J];
    s.h1[J] = v;
    return y;
}

// One frame through every section, unrolled at compile time so that each history value has a register.
template <std::size_t Sections, std::size_t... J>
[[gnu::always_inline]] inline Pair cascadeStep(CascadeHistory<Sections>& s, Pair v, const PairSection& k,
                                               std::index_sequence<J...>) {
    ((v = sectionStep<J>(s, v, k)), ...);
    s.h2[Sections] = s.h1[Sections];
    s.h1[Sections] = v;
    return v;
}

// One pass of the cascade over both channels of source, forwards or backwards in time; emit(f, y) takes the
// cascade's output of frame f. Coefficients and history are copied into locals for each block, where
// nothing the loop stores can alias them.
template <std::size_t Sections, bool Backwards, class Emit>
void cascadePass(const double* source, std::uint64_t frames, const kernel::SymmetricBiquad& section,
                 ProgressCountdown& progress, Emit emit) {
    const PairSection k{Pair{section.b0, section.b0}, Pair{section.b1, section.b1},
                        Pair{section.c1, section.c1}, Pair{section.c2, section.c2}};
    CascadeHistory<Sections> history;
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        const PairSection kb = k;
        CascadeHistory<Sections> s = history;
        for (std::uint64_t i = begin; i < end; ++i) {
            const std::uint64_t f = Backwards ? frames - 1 - i : i;
            emit(f, cascadeStep(s, loadPair(source + 2 * f), kb, std::make_index_sequence<Sections>{}));
        }
        history = s;
    });
}

// Sections in cascade times gain forwards from stereo into scratch, then the same backwards into stereo.
template <std::size_t Sections>
void zeroPhaseCascade(std::span<double> stereo, std::span<double> scratch, std::uint64_t frames,
                      const kernel::SymmetricBiquad& section, double gain, ProgressCountdown& progress) {
    double* const x = stereo.data();
    double* const work = scratch.data();
    cascadePass<Sections, false>(x, frames, section, progress, [work, gain](std::uint64_t f, Pair y) {
        storePair(work + 2 * f, gain * y);
    });
    cascadePass<Sections, true>(work, frames, section, progress,
                                [x, gain](std::uint64_t f, Pair y) { storePair(x + 2 * f, gain * y); });
}

// One frame of disc echo removal with the gains g of both channels. The gain recovers by recovery, drops at
// once to the level that holds a louder sample at threshold and never exceeds 1, and the frame keeps
// 1 - 0.7 g of its value. Written as g := min(g recovery, threshold / max(|x|, threshold)), which gives the
// same value as recovering only below 1, lowering only above the threshold and clamping at 1 afterwards
// (g never exceeds 1 between frames), but without branches and with both channels in one vector.
Pair removeEcho(Pair x, Pair& g, double threshold, double recovery) {
    const Pair magnitude = x < 0.0 ? -x : x;
    const Pair limited = magnitude > threshold ? magnitude : threshold;
    const Pair hold = threshold / limited;
    const Pair recovered = g * recovery;
    g = recovered < hold ? recovered : hold;
    return x - 0.7 * (g * x);
}

// Whether no sample of n exceeds threshold in magnitude.
bool allWithin(const double* x, std::size_t n, double threshold) {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::abs(x[i]) > threshold) {
            return false;
        }
    }
    return true;
}

double fullScale(const AudioFile& job) {
    return std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - 1);
}

// Whether the job runs at a processing rate; an internal fault of routine otherwise.
bool knownRate(AudioFile& job, const char* routine) {
    if (std::ranges::find(kProcessingRates, job.dstFrameRate) != kProcessingRates.end()) {
        return true;
    }
    reportInternalFault(job.error, "Destination frame rate %f is unknown in %s", job.dstFrameRate, routine);
    return false;
}

// Whether stereo holds the job's dstFrames frames; an internal fault of routine otherwise.
bool holdsTrack(AudioFile& job, std::span<const double> stereo, const char* routine) {
    return checkBufferSizes(job, stereo, 2, stereo, 2, routine);
}

// The section row of table for the job's rate, when stereo and scratch both hold the track.
const kernel::SymmetricBiquad* scratchStageSection(AudioFile& job, const std::array<SectionRow, 4>& table,
                                                   std::span<const double> stereo,
                                                   std::span<const double> scratch, const char* routine) {
    const SectionRow* row = rowForJobRate(job, table, routine);
    if (row == nullptr || !checkBufferSizes(job, stereo, 2, scratch, 2, routine)) {
        return nullptr;
    }
    return &row->section;
}

// The countdown of a stage over passes passes of the job's frames.
ProgressCountdown stageProgress(AudioFile& job, std::uint64_t passes) {
    return ProgressCountdown(&job, progressStep(passes * job.dstFrames), 0);
}

using ScratchKernel = void (*)(std::span<double>, std::span<double>, std::uint64_t,
                               const kernel::SymmetricBiquad&, ProgressCountdown&);

// A needle-scratch stage: run over the track with the section of table for the job's rate; its progress
// counts the two passes of a zero-phase filter.
void scratchStage(AudioFile& job, std::span<double> stereo, std::span<double> scratch,
                  const std::array<SectionRow, 4>& table, std::string_view title, ScratchKernel run,
                  const char* routine) {
    const kernel::SymmetricBiquad* section = scratchStageSection(job, table, stereo, scratch, routine);
    if (section == nullptr) {
        return;
    }
    beginRoutine(job, title);
    ProgressCountdown progress = stageProgress(job, 2);
    run(stereo, scratch, job.dstFrames, *section, progress);
    job.updateProgressTableText(100);
}

} // namespace

namespace kernel {

SymmetricBiquad bilinearSection(bool highPass, double corner, double rate, double q) {
    const double k = std::tan(std::numbers::pi * corner / rate);
    const double norm = 1.0 / (1.0 + k / q + k * k);
    const double b0 = (highPass ? 1.0 : k * k) * norm;
    return {b0, highPass ? -2.0 * b0 : 2.0 * b0, 2.0 * (1.0 - k * k) * norm, -(1.0 - k / q + k * k) * norm};
}

std::uint64_t gainRanging(std::span<double> stereo, std::uint64_t frames, std::uint64_t chunkFrames,
                          double threshold, ProgressCountdown& progress) {
    std::uint64_t attenuated = 0;
    for (std::uint64_t begin = 0; begin < frames; begin += chunkFrames) {
        double* const x = stereo.data() + 2 * begin;
        const std::size_t n = 2 * (std::min(frames, begin + chunkFrames) - begin);
        if (allWithin(x, n, threshold)) {
            for (std::size_t i = 0; i < n; ++i) {
                x[i] *= 0.1;
            }
            ++attenuated;
        }
        progress.tick();
    }
    return attenuated;
}

void channelBalance(std::span<double> stereo, std::uint64_t frames, double leftGain, double rightGain,
                    ProgressCountdown& progress) {
    const Pair gain{leftGain, rightGain};
    double* const x = stereo.data();
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            storePair(x + 2 * f, gain * loadPair(x + 2 * f));
        }
    });
}

void discEchoRemoval(std::span<double> stereo, std::uint64_t frames, double threshold, double recovery,
                     ProgressCountdown& progress) {
    Pair gain{1.0, 1.0};
    double* const x = stereo.data();
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        Pair g = gain;
        for (std::uint64_t f = begin; f < end; ++f) {
            storePair(x + 2 * f, removeEcho(loadPair(x + 2 * f), g, threshold, recovery));
        }
        gain = g;
    });
}

void vuzid2ResponseCorrection(std::span<double> stereo, std::uint64_t frames, double p, double b,
                              ProgressCountdown& progress) {
    // The low-pass reads the uncorrected previous sample, which is kept here rather than in a second buffer.
    Pair previous{};
    Pair low{};
    double* const x = stereo.data();
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        Pair xp = previous;
        Pair y = low;
        for (std::uint64_t f = begin; f < end; ++f) {
            const Pair v = loadPair(x + 2 * f);
            y = b * (v + xp) + p * y;
            xp = v;
            storePair(x + 2 * f, v - 0.16 * y);
        }
        previous = xp;
        low = y;
    });
}

void lpDistortionCancellation(std::span<double> stereo, std::uint64_t frames, double factor, double fullScale,
                              ProgressCountdown& progress) {
    // fullScale is a power of two, so dividing it into the factor first changes no bit of the result.
    const double scale = factor / fullScale;
    double* const x = stereo.data();
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            const double sum = x[2 * f] + x[2 * f + 1];
            const double k = sum * sum * scale;
            x[2 * f] += k;
            x[2 * f + 1] -= k;
        }
    });
}

void needleScratchRemoval(std::span<double> stereo, std::span<double> scratch, std::uint64_t frames,
                          const SymmetricBiquad& section, ProgressCountdown& progress) {
    zeroPhaseCascade<2>(stereo, scratch, frames, section, 1.0, progress);
}

void gradientNeedleScratchRemoval(std::span<double> stereo, std::span<double> scratch, std::uint64_t frames,
                                  const SymmetricBiquad& section, ProgressCountdown& progress) {
    zeroPhaseCascade<4>(stereo, scratch, frames, section, kGradientGain, progress);
}

void exciter(std::span<double> stereo, std::span<double> scratch, std::uint64_t frames,
             const SymmetricBiquad& first, const SymmetricBiquad& second, ProgressCountdown& progress) {
    double* const x = stereo.data();
    double* const work = scratch.data();
    cascadePass<2, false>(x, frames, first, progress,
                          [work](std::uint64_t f, Pair y) { storePair(work + 2 * f, y < 0.0 ? -y : y); });
    cascadePass<2, true>(work, frames, second, progress, [x](std::uint64_t f, Pair y) {
        storePair(x + 2 * f, loadPair(x + 2 * f) + kExciterMix * y);
    });
}

} // namespace kernel

std::optional<kernel::SymmetricBiquad> restorationSection(RestorationFilter filter, double rate) {
    const auto index = static_cast<std::size_t>(filter);
    if (index >= kSectionTables.size()) {
        return std::nullopt;
    }
    const SectionRow* row = rowForRate(*kSectionTables[index], rate);
    if (row == nullptr) {
        return std::nullopt;
    }
    return row->section;
}

void GainRanging(AudioFile& job, std::span<double> stereo) {
    if (!knownRate(job, __func__) || !holdsTrack(job, stereo, __func__)) {
        return;
    }
    beginRoutine(job, "Gain Ranging");
    const auto chunk = static_cast<std::uint64_t>(job.dstFrameRate * kGainRangingChunkSeconds);
    const std::uint64_t chunks = (std::uint64_t{job.dstFrames} + chunk - 1) / chunk;
    ProgressCountdown progress(&job, progressStep(chunks), 0);
    const std::uint64_t attenuated =
        kernel::gainRanging(stereo, job.dstFrames, chunk, fullScale(job) * kGainRangingThreshold, progress);
    logFormat("<Info>  Gain Ranging applied to %lu x 100mS chunks", static_cast<unsigned long>(attenuated));
    job.updateProgressTableText(100);
}

void CartridgeChannelBalance(AudioFile& job, std::span<double> stereo) {
    if (!holdsTrack(job, stereo, __func__)) {
        return;
    }
    const double ratio = job.rmsRatio;
    // A silent channel has no level to match: scaling by a ratio of zero or infinity would wipe both.
    if (!(ratio > 0.0) || !std::isfinite(ratio)) {
        logLine("<WARNING>  Cartridge Channel Balance skipped: a channel is silent");
        return;
    }
    logFormat("<Info>  Cartridge Channel Balance: L/R RMS Ratio = %.5f (%.3f dBFS)", ratio,
              20.0 * std::log10(ratio));
    job.setText(&RowTexts::stateTableText, "Cartridge Channel Balance...");
    job.postRefresh();
    job.updateProgressTableText(0);
    const double g = std::sqrt(ratio);
    ProgressCountdown progress = stageProgress(job, 1);
    kernel::channelBalance(stereo, job.dstFrames, 1.0 / g, g, progress);
    job.updateProgressTableText(100);
}

void DiscEchoRemoval(AudioFile& job, std::span<double> stereo) {
    if (!knownRate(job, __func__) || !holdsTrack(job, stereo, __func__)) {
        return;
    }
    beginRoutine(job, "Disc Echo Removal");
    const double recovery = std::pow(10.0, kDiscEchoRecoveryDbPerSecond / job.dstFrameRate / 20.0);
    ProgressCountdown progress = stageProgress(job, 1);
    kernel::discEchoRemoval(stereo, job.dstFrames, fullScale(job) * kDiscEchoThreshold, recovery, progress);
    job.updateProgressTableText(100);
}

bool Vuzid2ResponseCorrection(AudioFile& job, std::span<double> stereo) {
    const FirstOrderRow* row = rowForJobRate(job, kVuzidLowPass, __func__);
    if (row == nullptr || !holdsTrack(job, stereo, __func__)) {
        return false;
    }
    beginRoutine(job, "VUZID-II Response Correction");
    ProgressCountdown progress = stageProgress(job, 1);
    kernel::vuzid2ResponseCorrection(stereo, job.dstFrames, row->p, row->b, progress);
    job.updateProgressTableText(100);
    return true;
}

void LpDistortionCancellation(AudioFile& job, std::span<double> stereo) {
    if (!holdsTrack(job, stereo, __func__)) {
        return;
    }
    beginRoutine(job, "LP Distortion Cancellation");
    const double fs = fullScale(job);
    const double td = (job.lpDistortionStylusRadius - 2.0) * 0.03;
    const double factor = 0.25 * td;
    logFormat("<Info> highClamp = %f", fs);
    logFormat("<Info> Td = %lf", td);
    logFormat("<Info> factor = %15.10f", factor);
    ProgressCountdown progress = stageProgress(job, 1);
    kernel::lpDistortionCancellation(stereo, job.dstFrames, factor, fs, progress);
    job.updateProgressTableText(100);
}

void NeedleScratchRemoval(AudioFile& job, std::span<double> stereo, std::span<double> scratch) {
    scratchStage(job, stereo, scratch, kNeedleScratch, "Needle-Scratch Removal", kernel::needleScratchRemoval,
                 __func__);
}

void GradientNeedleScratchRemoval(AudioFile& job, std::span<double> stereo, std::span<double> scratch) {
    scratchStage(job, stereo, scratch, kGradientNeedleScratch, "Gradient Needle-Scratch Removal",
                 kernel::gradientNeedleScratchRemoval, __func__);
}

void ExciterChain(AudioFile& job, std::span<double> stereo, std::span<double> scratch) {
    const kernel::SymmetricBiquad* first = scratchStageSection(job, kExciterFirst, stereo, scratch, __func__);
    // Both tables have the same rates, so the second row is there whenever the first is.
    const SectionRow* second = rowForRate(kExciterSecond, job.dstFrameRate);
    if (first == nullptr || second == nullptr) {
        return;
    }
    beginRoutine(job, "Exciter chain");
    ProgressCountdown progress = stageProgress(job, 2);
    kernel::exciter(stereo, scratch, job.dstFrames, *first, second->section, progress);
    job.updateProgressTableText(100);
}

} // namespace aurelith
