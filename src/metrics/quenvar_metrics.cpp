/*
 * Computes the Quenvar block for one stage. viewOf picks the stage's samples, frame count, channel
 * count, bit depth and report. AnalyseAudioMetricsQuenvar checks them and calls measure, which
 * sums squares and peaks over progress steps in parallel. The per-channel, stereo and 5.1 figures
 * are then derived from those sums and appended to the report. Samples are interleaved doubles on
 * the integer scale of the bit depth, so full scale is 2^(bits-1). Stereo measurement also writes
 * rmsRatio and ccc onto the job.
 */
#include "metrics/quenvar_metrics.h"

#include "dsp/progress.h"
#include "dsp/split_frames.h"
#include "metrics/basic_metrics.h"
#include "metrics/report_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace aurelith {
namespace {

// Bounds both the Sums arrays and the accumulator table; AnalyseAudioMetricsQuenvar refuses zero
// or more channels than this before indexing either.
constexpr unsigned kMaxChannels = 6;

// The surround channels of a 5.1 mix count 1.41 times in its RMS; the LFE channel does not count.
constexpr double kSurroundWeight = 1.41;

// What one stage measures and where its block goes.
struct StageView {
    const char* name;
    const char* stateText;
    std::vector<std::string>* report;
    // Interleaved, channels values per frame; checked to hold at least frames × channels values
    // before any summing.
    std::span<const double> samples;
    std::uint32_t frames;
    std::uint32_t channels;
    std::uint32_t bits;
};

// Maps the source, mid-enhancement and destination stages to their buffers and reports; any other
// stage yields nullopt and the caller returns without a fault.
std::optional<StageView> viewOf(AudioFile& job, unsigned stage) {
    switch (stage) {
    case kStageSource:
        return StageView{
            .name = "source",
            .stateText = "Analysing source Quenvar metrics...",
            .report = &job.srcMetrics,
            .samples = job.audioIn,
            .frames = job.srcFrames,
            .channels = job.srcChannels,
            .bits = job.srcSampleBits,
        };
    // The mid and destination stages share the destination frame count and bit depth but each has
    // its own buffer and channel count.
    case kStageMid:
        return StageView{
            .name = "mid-enhancement",
            .stateText = "Analysing mid-enhancement Quenvar metrics...",
            .report = &job.midMetrics,
            .samples = job.audioBuf_1,
            .frames = job.dstFrames,
            .channels = job.dstChannels_1,
            .bits = job.dstSampleBits,
        };
    case kStageDestination:
        return StageView{
            .name = "destination",
            .stateText = "Analysing converted Quenvar metrics...",
            .report = &job.dstMetrics,
            .samples = job.audioBuf_2,
            .frames = job.dstFrames,
            .channels = job.dstChannels_2,
            .bits = job.dstSampleBits,
        };
    default:
        return std::nullopt;
    }
}

// Sums of squares and peaks per channel, and of the mid and side signals of a stereo pair.
struct Sums {
    // Entries past the stage's channel count stay zero and are never read.
    std::array<double, kMaxChannels> squares{};
    std::array<double, kMaxChannels> peaks{};
    // Filled only by the two-channel accumulator; zero for every other channel count.
    double midSquares = 0.0;
    double sideSquares = 0.0;
    double midPeak = 0.0;
    double sidePeak = 0.0;
};

// Four frames at a time into four partial sums: a single running sum would wait for each addition to
// finish before starting the next.
template <unsigned K> void accumulate(const double* x, std::size_t frames, Sums& s) {
    constexpr std::size_t kLanes = 4;
    // Peaks need no lanes: a maximum gives the same result whatever order the frames come in.
    double squares[kLanes][K] = {};
    double peaks[K] = {};
    double midSquares[kLanes] = {};
    double sideSquares[kLanes] = {};
    double midPeak = 0.0;
    double sidePeak = 0.0;
    const auto add = [&](const double* frame, std::size_t lane) {
        for (unsigned c = 0; c < K; ++c) {
            squares[lane][c] += frame[c] * frame[c];
            peaks[c] = std::max(peaks[c], std::fabs(frame[c]));
        }
        if constexpr (K == 2) {
            // Both halved: a full-scale anti-phase pair (L = 1000, R = -1000) gives mid 0 and side
            // 1000, so side peaks at the channels' own scale.
            const double mid = (frame[0] + frame[1]) * 0.5;
            const double side = (frame[0] - frame[1]) * 0.5;
            midSquares[lane] += mid * mid;
            sideSquares[lane] += side * side;
            midPeak = std::max(midPeak, std::fabs(mid));
            sidePeak = std::max(sidePeak, std::fabs(side));
        }
    };
    std::size_t f = 0;
    // Whole groups of four frames; with 10 frames this covers frames 0 to 7, and the tail loop
    // adds frames 8 and 9 into lane 0.
    for (; f + kLanes <= frames; f += kLanes, x += kLanes * K) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            add(x + lane * K, lane);
        }
    }
    for (; f < frames; ++f, x += K) {
        add(x, 0);
    }
    for (unsigned c = 0; c < K; ++c) {
        // Lanes are combined in a fixed pairing, so the result depends only on this call's
        // samples.
        s.squares[c] += (squares[0][c] + squares[1][c]) + (squares[2][c] + squares[3][c]);
        s.peaks[c] = std::max(s.peaks[c], peaks[c]);
    }
    if constexpr (K == 2) {
        s.midSquares += (midSquares[0] + midSquares[1]) + (midSquares[2] + midSquares[3]);
        s.sideSquares += (sideSquares[0] + sideSquares[1]) + (sideSquares[2] + sideSquares[3]);
        s.midPeak = std::max(s.midPeak, midPeak);
        s.sidePeak = std::max(s.sidePeak, sidePeak);
    }
}

using Accumulator = void (*)(const double*, std::size_t, Sums&);

// Indexed by channel count; slot 0 is never used because zero channels are refused first.
constexpr std::array<Accumulator, kMaxChannels + 1> kAccumulators = {
    nullptr, accumulate<1>, accumulate<2>, accumulate<3>, accumulate<4>, accumulate<5>, accumulate<6>,
};

// Each progress step of frames is summed on its own and the steps are added in order, so the result is
// the same whichever processor summed a step; the steps are shared out between the processors.
Sums measure(AudioFile& job, const StageView& view) {
    const std::uint64_t step = progressStep(view.frames);
    // Ceiling division: 10 frames with a step of 4 give three steps of 4, 4 and 2 frames.
    const std::uint64_t steps = (view.frames + step - 1) / step;
    // One Sums per step, so parallel parts write disjoint elements and need no lock.
    std::vector<Sums> stepSums(steps);
    const Accumulator accumulator = kAccumulators[view.channels];
    const unsigned parts = partsFor(view.frames);
    ProgressCountdown countdown(&job, step, 0);
    runParallel(parts, [&](unsigned part) {
        PartProgress progress(part == 0 ? &countdown : nullptr, parts, view.frames);
        // Part p takes steps steps·p/parts up to steps·(p+1)/parts; with 10 steps and 3 parts that
        // is 0–2, 3–5 and 6–9, so each step is summed exactly once.
        for (std::uint64_t i = steps * part / parts; i < steps * (part + 1) / parts; ++i) {
            const std::uint64_t first = i * step;
            // Only the last step can be shorter than step.
            const std::uint64_t n = std::min<std::uint64_t>(step, view.frames - first);
            // The step's first sample sits at frame index times channels in the interleaved
            // buffer.
            accumulator(view.samples.data() + first * view.channels, n, stepSums[i]);
            progress.count(n);
        }
        progress.finish();
    });
    Sums sums;
    // Merged in step order after all parts finish, which keeps the floating-point sum the same
    // from run to run.
    for (const Sums& s : stepSums) {
        for (unsigned c = 0; c < kMaxChannels; ++c) {
            sums.squares[c] += s.squares[c];
            sums.peaks[c] = std::max(sums.peaks[c], s.peaks[c]);
        }
        sums.midSquares += s.midSquares;
        sums.sideSquares += s.sideSquares;
        sums.midPeak = std::max(sums.midPeak, s.midPeak);
        sums.sidePeak = std::max(sums.sidePeak, s.sidePeak);
    }
    return sums;
}

// A peak one step short of full scale is a full-scale peak: the positive side of the integer scale ends
// one step early.
double fullScalePeak(double peak, double fullScale) {
    // For 16 bits full scale is 32768 while the largest positive sample is 32767; a peak of 32767
    // is reported as 32768, so it reads 0 dBFS like a full negative peak.
    return peak == fullScale - 1.0 ? fullScale : peak;
}

} // namespace

// Appends the Quenvar block for the given stage; an unknown stage does nothing, and a bad channel
// count or short buffer reports an internal fault and appends nothing.
void AnalyseAudioMetricsQuenvar(AudioFile& job, unsigned stage) {
    const std::optional<StageView> view = viewOf(job, stage);
    if (!view) {
        return;
    }
    if (view->channels == 0 || view->channels > kMaxChannels) {
        reportInternalFault(job.error, "Unexpected number of channels %u in %s", view->channels, __func__);
        return;
    }
    // Comparing against size divided by channels avoids overflowing frames × channels.
    if (view->frames > view->samples.size() / view->channels) {
        reportInternalFault(job.error, "Sample buffer is shorter than its frames in %s", __func__);
        return;
    }
    logFormat("<Info> Analysing the %s audio Quenvar metrics", view->name);
    job.setText(&RowTexts::stateTableText, view->stateText);
    job.postRefresh();
    job.updateProgressTableText(0);

    Sums sums = measure(job, *view);
    const unsigned channels = view->channels;
    // 2^(bits-1): 24 bits gives 8388608, 16 bits gives 32768.
    const double fullScale = std::ldexp(1.0, static_cast<int>(view->bits) - 1);
    const double frames = view->frames;
    for (unsigned c = 0; c < channels; ++c) {
        sums.peaks[c] = fullScalePeak(sums.peaks[c], fullScale);
    }
    sums.midPeak = fullScalePeak(sums.midPeak, fullScale);
    sums.sidePeak = fullScalePeak(sums.sidePeak, fullScale);

    // The 5.1 figures are logged before the channels and reported after them.
    double rms51 = 0.0;
    double leq51 = 0.0;
    if (channels == 6) {
        const auto& s = sums.squares;
        // Mean weighted square per frame over channels 0, 1 and 2 plus channels 4 and 5 times
        // kSurroundWeight; channel 3 is left out.
        rms51 = std::sqrt((s[0] + s[1] + s[2] + kSurroundWeight * (s[4] + s[5])) / frames);
        // Level of the weighted RMS relative to full scale, in dB.
        leq51 = 20.0 * std::log10(rms51 / fullScale);
        logFormat("<Info>  RMS 5.1 = %.3f", rms51);
        logFormat("<Info>  Equivalent Continuous Sound Level (Leq 5.1) = %.3f dB", leq51);
    }
    std::vector<std::string> lines = {"---- Quenvar Metrics ----"};
    std::array<double, kMaxChannels> rms{};
    for (unsigned c = 0; c < channels; ++c) {
        rms[c] = std::sqrt(sums.squares[c] / frames);
        const double peak = sums.peaks[c];
        // Peak over RMS in dB: a peak of 32768 with an RMS of 3276.8 gives 20 dB.
        const double crest = 20.0 * std::log10(peak / rms[c]);
        const double level = 20.0 * std::log10(peak / fullScale);
        // The log numbers channels from 0 and the report from 1.
        logFormat("<Info>  Ch%u: Peak = %.1f (%.3f dBFS), RMS = %.3f, Crest = %.3f", c, peak, level, rms[c],
                  crest);
        lines.push_back(formatText("Ch %u: Peak = %.1f (%.3f dBFS), RMS = %.3f, Crest = %.3f", c + 1, peak,
                                   level, rms[c], crest));
    }
    if (channels == 2) {
        // Left RMS over right RMS; 1.0 (0 dB) when both channels carry the same energy.
        const double ratio = rms[0] / rms[1];
        const double rmsMid = std::sqrt(sums.midSquares / frames);
        const double rmsSide = std::sqrt(sums.sideSquares / frames);
        const double midLevel = 20.0 * std::log10(sums.midPeak / fullScale);
        const double sideLevel = 20.0 * std::log10(sums.sidePeak / fullScale);
        const double leq = 20.0 * std::log10(rmsMid / fullScale);
        // The 0.01 cross terms keep the ratio finite at the extremes: mono audio (side 0) gives
        // 20·log10(100) = 40 dB, and a pure anti-phase pair gives -40 dB.
        const double ccc = 20.0 * std::log10((rmsMid + 0.01 * rmsSide) / (rmsSide + 0.01 * rmsMid));
        // Written by whichever stereo stage is measured, so a later stage overwrites an earlier
        // one's values.
        job.rmsRatio = ratio;
        job.ccc = ccc;
        logFormat("<Info>  (L+R)/2: Peak = %.1f (%.3f dBFS), RMS = %.3f", sums.midPeak, midLevel, rmsMid);
        logFormat("<Info>  (L-R)/2: Peak = %.1f (%.3f dBFS), RMS = %.3f", sums.sidePeak, sideLevel, rmsSide);
        logFormat("<Info>  Equivalent Continuous Sound Level (Leq) = %.3f dB", leq);
        logFormat("<Info>  Channel correlation coefficient (CCC) = %.3f dB", ccc);
        lines.push_back(formatText("L/R RMS Ratio = %.5f (%.3f dBFS)", ratio, 20.0 * std::log10(ratio)));
        lines.push_back(
            formatText("(L+R)/2: Peak = %.1f (%.3f dBFS), RMS = %.3f", sums.midPeak, midLevel, rmsMid));
        lines.push_back(
            formatText("(L-R)/2: Peak = %.1f (%.3f dBFS), RMS = %.3f", sums.sidePeak, sideLevel, rmsSide));
        lines.push_back(formatText("Equivalent Continuous Sound Level (Leq) = %.3f dB", leq));
        lines.push_back(formatText("Channel Correlation Coefficient (CCC) = %.3f dB", ccc));
    }
    if (channels == 6) {
        lines.push_back(formatText("RMS 5.1 = %.3f", rms51));
        lines.push_back(formatText("Equivalent Continuous Sound Level (Leq 5.1) = %.3f dB", leq51));
    }
    // Appended after any block already in the stage's report, never replacing it.
    view->report->insert(view->report->end(), lines.begin(), lines.end());
}

} // namespace aurelith
