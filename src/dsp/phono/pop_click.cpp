#include "dsp/phono/pop_click.h"

#include "dsp/filter_primitives.h"
#include "dsp/noise/noise_stage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace aurelith {
namespace {

// The 2 kHz crossover of crackle mode: Butterworth low-pass and high-pass sections (Q 0.707, prewarped
// bilinear transform) that share one denominator; b1 is 2 b0 for the low-pass and -2 b0 for the high-pass.
struct CrossoverRow {
    double rate;
    double c1;
    double c2;
    double lowB0;
    double highB0;
};

// clang-format off
constexpr std::array<CrossoverRow, 4> kCrossover{{
    {44100.0, 1.60105229772851, -0.668327213336304, 0.016818728901948, 0.817344877766205},
    {48000.0, 1.63295500774148, -0.690559423196119, 0.014401103863659, 0.8308786077344},
    {88200.0, 1.79907161659565, -0.817487356709623, 0.004603935028493, 0.904139743326319},
    {96000.0, 1.81531791567421, -0.830982222409013, 0.003916076683699, 0.911575034520807},
}};
// clang-format on

// The first pass judges each channel alone and runs only when the channels correlate weakly, that is when
// a click in both channels cannot be told from the music by the side signal.
constexpr double kFirstPassBelowCorrelation = 20.0;
constexpr kernel::ClickPass kFirstPass{16.0, false, 0.0, -14.0};
constexpr kernel::ClickPass kSecondPass{14.0, true, 9.0, -16.0};

// A look-ahead this long would come from a frame rate no stage is built for; it is refused as a fault.
constexpr std::uint64_t kLookAheadLimit = 150;

// The frame flags of a pass: a hit bit and a mark (to be repaired) bit per channel.
constexpr std::uint8_t kHit[2] = {0x01, 0x02};
constexpr std::uint8_t kMark[2] = {0x04, 0x08};

// 20 log10(|v| / RMS) for an RMS window of window frames whose squares sum to sum: the ratio by which
// samples are judged and repaired.
double levelRatio(double v, double sum, double window) {
    return 20.0 * std::log10(std::abs(v) / std::sqrt(sum / window));
}

// Whether levelRatio(v, sum, window) > dB. The squares decide without a logarithm; only a sample within a
// hair of the threshold, where their rounding and that of the ratio could disagree, and a window that is
// not plainly positive, take the ratio itself, so that every decision is the ratio's.
class ThresholdTest {
public:
    ThresholdTest(double dB, std::uint64_t window)
        : dB_(dB), window_(static_cast<double>(window)), inverseWindow_(1.0 / window_),
          above_(std::pow(10.0, dB / 10.0) * (1.0 + kTolerance)),
          below_(std::pow(10.0, dB / 10.0) * (1.0 - kTolerance)) {}

    bool passes(double v, double sum) const {
        const double meanSquare = sum * inverseWindow_;
        if (meanSquare > 0.0) {
            const double square = v * v;
            if (square > meanSquare * above_) {
                return true;
            }
            if (square < meanSquare * below_) {
                return false;
            }
        } else if (sum == 0.0) {
            // Against an RMS of 0 any sound is infinitely loud and silence has no ratio at all.
            return v != 0.0;
        }
        return levelRatio(v, sum, window_) > dB_;
    }

private:
    static constexpr double kTolerance = 1e-9;
    double dB_;
    double window_;
    double inverseWindow_;
    double above_;
    double below_;
};

// Calls body(n, sums) for every frame n with sums[c] the sum of the squares of channel c over the RMS window
// of frame n: frames n - window/2 + 1 to n + window/2, held at the first and at the last window frames of
// the track. The sums run: each frame adds the square that enters and removes the one that leaves, which
// comes from a ring of the squares of the last window frames, so that body may change frame n (already
// inside the sums) without changing the sums of the frames after it. Needs frames > window.
template <class Body>
void windowSweep(const double* x, std::uint64_t frames, std::uint64_t window, std::span<double> ring,
                 ProgressCountdown& progress, Body body) {
    double* rings[2] = {ring.data(), ring.data() + window};
    double sums[2] = {0.0, 0.0};
    for (std::uint64_t k = 0; k < window; ++k) {
        for (std::size_t c = 0; c < 2; ++c) {
            const double square = x[2 * k + c] * x[2 * k + c];
            rings[c][k] = square;
            sums[c] += square;
        }
    }
    const std::uint64_t half = window / 2;
    const std::uint64_t moveEnd = frames - window + half;
    std::uint64_t slot = 0;
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t n = begin; n < end; ++n) {
            if (n >= half && n < moveEnd) {
                const std::uint64_t entering = n - half + window;
                for (std::size_t c = 0; c < 2; ++c) {
                    const double square = x[2 * entering + c] * x[2 * entering + c];
                    const double change = square - rings[c][slot];
                    rings[c][slot] = square;
                    sums[c] += change;
                }
                slot = slot + 1 == window ? 0 : slot + 1;
            }
            body(n, sums);
        }
    });
}

// Flags the hits of both channels and counts them.
template <bool UseSide>
std::array<std::uint64_t, 2> flagHits(const double* x, std::uint64_t window, const kernel::ClickPass& pass,
                                      std::span<std::uint8_t> flags, std::span<double> ring,
                                      ProgressCountdown& progress) {
    const ThresholdTest sampleTest(pass.sampleDb, window);
    const ThresholdTest sideTest(pass.sideDb, window);
    std::uint8_t* flag = flags.data();
    std::uint64_t counts[2] = {0, 0};
    windowSweep(x, flags.size(), window, ring, progress, [&](std::uint64_t n, const double* sums) {
        const double side = (x[2 * n] - x[2 * n + 1]) * 0.5;
        std::uint8_t bits = 0;
        for (std::size_t c = 0; c < 2; ++c) {
            if (sampleTest.passes(x[2 * n + c], sums[c]) && (!UseSide || sideTest.passes(side, sums[c]))) {
                bits |= kHit[c];
                ++counts[c];
            }
        }
        flag[n] = bits;
    });
    return {counts[0], counts[1]};
}

// Sets every marked sample that is louder than its local RMS to levelDb below it, sign kept.
void repairMarked(double* x, std::uint64_t window, double levelDb, std::span<const std::uint8_t> flags,
                  std::span<double> ring, ProgressCountdown& progress) {
    const double w = static_cast<double>(window);
    const std::uint8_t* flag = flags.data();
    windowSweep(x, flags.size(), window, ring, progress, [&](std::uint64_t n, const double* sums) {
        const std::uint8_t bits = flag[n];
        if ((bits & (kMark[0] | kMark[1])) == 0) {
            return;
        }
        for (std::size_t c = 0; c < 2; ++c) {
            if ((bits & kMark[c]) != 0) {
                double& v = x[2 * n + c];
                const double ratio = levelRatio(v, sums[c], w);
                if (ratio > 0.0) {
                    v *= std::pow(10.0, (levelDb - ratio) / 20.0);
                }
            }
        }
    });
}

double percentOf(std::uint64_t count, std::uint64_t frames) {
    return static_cast<double>(count) * 100.0 / static_cast<double>(frames);
}

} // namespace

namespace kernel {

PopClickLengths popClickLengths(double fs) {
    return {static_cast<std::uint64_t>(0.02 * fs), static_cast<std::uint64_t>(0.00057 * fs),
            static_cast<std::uint64_t>(0.00035 * fs)};
}

std::uint64_t markEvents(std::span<std::uint8_t> flags, std::uint8_t hit, std::uint8_t mark,
                         std::uint64_t lookAhead, std::uint64_t margin) {
    const std::uint64_t frames = flags.size();
    std::uint64_t marked = 0;
    // The first frame that no earlier event has marked: a frame is repaired once, with its own ratio.
    std::uint64_t unmarked = 0;
    std::uint64_t n = 0;
    while (n < frames) {
        if ((flags[n] & hit) == 0) {
            ++n;
            continue;
        }
        // The event stays open while the look-ahead of the next frame holds a hit. Every frame up to that
        // hit has it in its own look-ahead, so the scan resumes after it: each frame is scanned about once.
        const std::uint64_t start = n;
        std::uint64_t lastHit = n;
        for (;;) {
            const std::uint64_t from = lastHit + 1;
            if (from >= frames) {
                return marked;
            }
            const std::uint64_t to = std::min(from + lookAhead, frames);
            std::uint64_t k = from;
            while (k < to && (flags[k] & hit) == 0) {
                ++k;
            }
            if (k == to) {
                break;
            }
            lastHit = k;
        }
        const std::uint64_t first = std::max(start > margin ? start - margin : 0, unmarked);
        const std::uint64_t last = std::min(lastHit + margin, frames - 1);
        for (std::uint64_t k = first; k <= last; ++k) {
            flags[k] |= mark;
        }
        marked += last + 1 - first;
        unmarked = last + 1;
        n = last + 1;
    }
    return marked;
}

std::array<std::uint64_t, 2> clickPass(std::span<double> stereo, const PopClickLengths& lengths,
                                       const ClickPass& pass, std::span<std::uint8_t> flags,
                                       std::span<double> ring, ProgressCountdown& progress) {
    const std::uint64_t frames = flags.size();
    double* x = stereo.data();
    const auto counts = pass.useSide ? flagHits<true>(x, lengths.window, pass, flags, ring, progress)
                                     : flagHits<false>(x, lengths.window, pass, flags, ring, progress);
    // The sweep judges both channels and so counts for two passes over the frames, one per channel.
    progress.tick(frames);
    std::uint64_t marked = 0;
    for (std::size_t c = 0; c < 2; ++c) {
        if (counts[c] != 0) {
            marked += markEvents(flags, kHit[c], kMark[c], lengths.lookAhead, lengths.margin);
        }
        progress.tick(frames);
    }
    if (marked != 0) {
        repairMarked(x, lengths.window, pass.levelDb, flags, ring, progress);
    } else {
        progress.tick(frames);
    }
    return counts;
}

} // namespace kernel

void PopClick_Crackle(AudioFile& job, std::span<double> stereo, bool popClick, bool crackle) {
    if (!popClick && !crackle) {
        reportInternalFault(job.error, "bPopClickRemoval or bCrackleRemoval must be set in %s", __func__);
        return;
    }
    const CrossoverRow* crossover = rowForJobRate(job, kCrossover, __func__);
    if (crossover == nullptr) {
        return;
    }
    const std::uint64_t frames = job.dstFrames;
    if (stereo.size() / 2 < frames) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    const kernel::PopClickLengths lengths = kernel::popClickLengths(job.dstFrameRate);
    if (lengths.lookAhead >= kLookAheadLimit) {
        reportInternalFault(job.error, "Buffer overrun failure in %s", __func__);
        return;
    }
    if (lengths.window >= frames) {
        logLine("<WARNING>  Track is too short to perform Pop-Click Removal");
        job.error &= kErrorCancelled;
        return;
    }

    logLine("<Info>  Pop-Click Removal");
    job.setText(&RowTexts::stateTableText, "Pop-Click Removal: Allocating buffers...");
    job.postRefresh();
    std::vector<std::uint8_t> flags;
    std::vector<double> ring;
    std::vector<double> lowBand;
    if (!allocateBuffer(job, flags, frames) || !allocateBuffer(job, ring, 2 * lengths.window) ||
        (crackle && !allocateBuffer(job, lowBand, 2 * frames))) {
        return;
    }
    job.setText(&RowTexts::stateTableText, "Pop-Click Removal...");
    job.postRefresh();
    job.updateProgressTableText(0);

    const bool firstPass = job.ccc < kFirstPassBelowCorrelation;
    const std::uint64_t passes = 5 + (firstPass ? 5 : 0) + (crackle ? 8 : 0);
    ProgressCountdown progress = phaseProgress(job, passes * frames, 0, 1);
    const std::span<double> samples = stereo.first(2 * frames);
    const double c1 = crossover->c1;
    const double c2 = crossover->c2;

    if (crackle) {
        // The low band of the untouched input comes back unchanged; only the band above it is repaired.
        const BiquadCoefficients lowPass{crossover->lowB0, 2.0 * crossover->lowB0, crossover->lowB0, c1, c2};
        kernel::biQuad(samples, lowBand, frames, 2, lowPass, false, progress);
        kernel::biQuad(lowBand, lowBand, frames, 2, lowPass, true, progress);
    }
    if (firstPass) {
        const auto counts = kernel::clickPass(samples, lengths, kFirstPass, flags, ring, progress);
        for (unsigned long c = 0; c < 2; ++c) {
            logFormat("<Info>  Pop/click pass 1 : channel = %lu, samples over threshold = %lu (%.6f%%)", c,
                      static_cast<unsigned long>(counts[c]), percentOf(counts[c], frames));
        }
    }
    const auto counts = kernel::clickPass(samples, lengths, kSecondPass, flags, ring, progress);
    for (unsigned long c = 0; c < 2; ++c) {
        logFormat("<Info>  Pop/click pass 2 : channel = %lu, samples over threshold = %lu (%.3f%%)", c,
                  static_cast<unsigned long>(counts[c]), percentOf(counts[c], frames));
    }
    if (crackle) {
        const BiquadCoefficients highPass{crossover->highB0, -2.0 * crossover->highB0, crossover->highB0, c1,
                                          c2};
        kernel::biQuad(samples, samples, frames, 2, highPass, false, progress);
        kernel::biQuad(samples, samples, frames, 2, highPass, true, progress);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = lowBand[i] + samples[i];
        }
    }
    job.updateProgressTableText(100);
    job.error &= kErrorCancelled;
}

} // namespace aurelith
