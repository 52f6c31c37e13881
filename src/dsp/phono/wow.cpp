#include "dsp/phono/wow.h"

#include "dsp/biquad_section.h"
#include "dsp/filter_primitives.h"
#include "dsp/noise/noise_stage.h"
#include "dsp/phono/restoration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <vector>

namespace aurelith {
namespace {

constexpr std::uint32_t kStereo = 2;

// The filters of the detection that depend on the speed: the 78 rpm chain sits higher, because its
// revolution is more than twice as fast and its grooves carry coarser noise.
struct DetectionFilters {
    // Keeps the groove noise above fs/8 (0.0521 fs at 78 rpm) and drops the music below it.
    BiquadCoefficients noiseHighPass;
    // A first-order high-pass that tilts the noise band further towards its top.
    BiquadCoefficients noiseTilt;
    // Gain of the noise envelopes before their difference is taken.
    double envelopeGain;
    // Removes the drift below the revolution at the first decimated rate.
    BiquadCoefficients driftHighPass;
};

// clang-format off

constexpr DetectionFilters kDetection33And45{
    {0.569006947223909, -1.13801389444782, 0.569006947223909, 0.94276157849862, -0.333266210397016},
    {0.40054381631, -0.40054381631, 0.0, 0.19891236738, 0.0},
    100.0,
    {0.99964365346804, -1.99928730693608, 0.99964365346804, 1.99928717999156, -0.9992874338806},
};

constexpr DetectionFilters kDetection78{
    {0.793159098357017, -1.58631819671403, 0.793159098357017, 1.54307796944352, -0.629558423984544},
    {0.565826248794, -0.565826248794, 0.0, 0.131652497587, 0.0},
    20.0,
    {0.99911168411239, -1.99822336822478, 0.99911168411239, 1.99822257935761, -0.998224157091953},
};

// The envelope of the rectified noise: unity gain at DC, corner 0.000525 fs.
constexpr BiquadCoefficients kEnvelopeLowPass{2.67111726e-06, 5.34223452e-06, 2.67111726e-06, 1.99537130941332,
                                              -0.995381993882358};

// After the first decimation: corner 0.00125 of the decimated rate.
constexpr BiquadCoefficients kTrackLowPass{1.5335995576e-05, 3.0671991152e-05, 1.5335995576e-05,
                                           1.98889124687981, -0.98895259086211};

// After the second decimation (33 1/3 and 45 rpm only).
constexpr BiquadCoefficients kRevolutionLowPass{0.001832574276561, 0.003665148553122, 0.001832574276561,
                                                1.88857143080641, -0.895901727912657};

// A symmetric 63-tap kernel from its first 32 taps (the last of them the centre).
constexpr std::array<double, 63> symmetricTaps(const std::array<double, 32>& half) {
    std::array<double, 63> taps{};
    for (std::size_t k = 0; k < half.size(); ++k) {
        taps[k] = half[k];
        taps[62 - k] = half[k];
    }
    return taps;
}

// The anti-alias low-pass before the decimation by 48: -3 dB at 0.0084 fs.
constexpr std::array<double, 63> kFirstDecimationTaps = symmetricTaps({
    0.006699365516731748, 0.007347107607759471, 0.008006363031916024, 0.008675168608114216,
    0.009351458797139346, 0.010033073381170298, 0.010717765966651159, 0.01140321329183338,
    0.012087025314391783, 0.012766756048431294, 0.013439915113952964, 0.014103979955499413,
    0.014756408680355994, 0.015394653460455553, 0.01601617443626003,  0.016618454055706326,
    0.017199011777372365, 0.017755419065279665, 0.01828531460483972,  0.01878641967824088,
    0.01925655365847393,  0.01969364962462191,  0.020095770188415327, 0.020461123799864585,
    0.020788082176540615, 0.02107520035238839,  0.02132124294536209,  0.021525226107056424,
    0.021686503928930984, 0.02180500932944109,  0.021882274776744166, 0.021932629440117923,
});

// The anti-alias low-pass before the decimation by 32: -3 dB at 0.0091 of its input rate.
constexpr std::array<double, 63> kSecondDecimationTaps = symmetricTaps({
    0.003544687396639519, 0.004294036996623897, 0.005075318578574627, 0.005886013301876119,
    0.006723320987313506, 0.0075841689201054975, 0.008465223159091602, 0.009362902378893893,
    0.010273394253024124, 0.01119267436591963,  0.012116527620658095, 0.013040572086523953,
    0.013960285206548946, 0.014871032259465448, 0.015768096943080546, 0.016646713916770896,
    0.01750210310963586,  0.018329505567927472, 0.019124220581103198, 0.019881643790954917,
    0.0205973059542171,   0.021266911998447314, 0.02188637998886283,  0.022451879620391958,
    0.022959869887179372, 0.023407135717077778, 0.023790823746636193, 0.024108478550946503,
    0.024358084454341615, 0.024538134161683673, 0.024647847878079394, 0.024689413242809127,
});

// clang-format on

constexpr double dcGain(const std::array<double, 63>& taps) {
    double sum = 0.0;
    for (const double t : taps) {
        sum += t;
    }
    return sum;
}
static_assert(dcGain(kFirstDecimationTaps) > 0.999999 && dcGain(kFirstDecimationTaps) < 1.000001);
static_assert(dcGain(kSecondDecimationTaps) > 0.999999 && dcGain(kSecondDecimationTaps) < 1.000001);

constexpr std::uint32_t kFirstDecimation = 48;
constexpr std::uint32_t kSecondDecimation = 32;

// Primitive calls of the detection over both channels, and over the channel difference alone; each counts
// one element per sample.
constexpr std::uint64_t kDetectionStereoPasses = 12;
constexpr std::uint64_t kDetectionMonoPasses33And45 = 20;
constexpr std::uint64_t kDetectionMonoPasses78 = 12;

// The correction works in 10 ms blocks.
struct BlockRow {
    double rate;
    std::uint64_t blockLength;
};
constexpr std::array<BlockRow, 4> kBlocks{{{44100.0, 441}, {48000.0, 480}, {88200.0, 882}, {96000.0, 960}}};

// The fit: windows of up to 21 crossings, starting every 10, whose spacing must lie within 10 % of the
// rotational speed's.
constexpr std::uint64_t kWindowStep = 10;
constexpr std::uint64_t kWindowSpan = 20;
constexpr double kSpacingTolerance = 0.9;

// Zero crossings per minute (two per revolution) of rotationalSpeedWow 1, 2 and 3.
std::optional<double> crossingsPerMinute(std::int32_t rotationalSpeed) {
    switch (rotationalSpeed) {
    case 1:
        return 66.66666666666667;
    case 2:
        return 90.0;
    case 3:
        return 156.0;
    default:
        return std::nullopt;
    }
}

bool isFast78(const AudioFile& job) {
    return job.rotationalSpeedWow == 3;
}

// Whether every block keeps some of its frames: finite positive diameters, a sway smaller than the smaller
// of them (at equal sizes a whole block would be dropped or doubled), and a known speed.
bool settingsUsable(const AudioFile& job) {
    const double smaller = std::min(job.startDiameterWow, job.stopDiameterWow);
    return std::isfinite(job.startDiameterWow) && std::isfinite(job.stopDiameterWow) && smaller > 0.0 &&
           std::fabs(job.tonearmSwayWow) < smaller && crossingsPerMinute(job.rotationalSpeedWow).has_value();
}

// Settings the correction cannot work with are the user's to mend, so the row says so rather than claiming
// that no wow was found.
void refuseSettings(AudioFile& job, const char* routine) {
    logFormat(
        "<WARNING> Wow! settings out of range (rotational speed %d, tonearm sway %f mm, diameters %f to "
        "%f mm) in %s",
        job.rotationalSpeedWow, job.tonearmSwayWow, job.startDiameterWow, job.stopDiameterWow, routine);
    job.warning |= kWarningWowSettingsOutOfRange;
}

void cannotDetect(AudioFile& job, const char* routine) {
    logFormat("<WARNING> Cannot detect any Wow! to correct in %s", routine);
    job.warning |= kWarningWowNotDetected;
}

// Whether a buffer of size samples holds frames frames of channels channels (without overflowing).
bool holds(std::size_t size, std::uint64_t frames, std::uint32_t channels) {
    return channels != 0 && frames <= size / channels;
}

// Calls crossing(j, positive) at every frame j at which channel 0 of signal changes sides: from >= 0 to < 0
// or back; positive tells the side it is on from j.
template <class Crossing>
void forEachCrossing(std::span<const double> signal, std::uint64_t frames, std::uint32_t channels,
                     ProgressCountdown& progress, Crossing crossing) {
    if (frames == 0) {
        return;
    }
    bool positive = signal[0] >= 0.0;
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t j = begin; j < end; ++j) {
            const bool now = signal[j * channels] >= 0.0;
            if (now != positive) {
                positive = now;
                crossing(j, now);
            }
        }
    });
}

// The arrays of the lock, one entry per zero crossing.
struct Crossings {
    SampleBuffer zeroCrossArray;
    SpillVector<std::uint8_t> isPositiveArray;
    SampleBuffer zeroCrossDiffArray;
    SampleBuffer zeroCrossDiffPercentArray;
    SpillVector<std::uint8_t> zeroCrossRogueArray;
    SampleBuffer zeroCrossFitArray;

    bool allocate(AudioFile& job, std::size_t n) {
        return allocateBuffer(job, zeroCrossArray, n) && allocateBuffer(job, isPositiveArray, n) &&
               allocateBuffer(job, zeroCrossDiffArray, n) &&
               allocateBuffer(job, zeroCrossDiffPercentArray, n) &&
               allocateBuffer(job, zeroCrossRogueArray, n) && allocateBuffer(job, zeroCrossFitArray, n);
    }

    // Drops the crossings still flagged rogue from every array; returns how many are left.
    std::size_t removeRogue() {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < zeroCrossArray.size(); ++k) {
            if (zeroCrossRogueArray[k] == 0) {
                zeroCrossArray[kept] = zeroCrossArray[k];
                isPositiveArray[kept] = isPositiveArray[k];
                zeroCrossDiffArray[kept] = zeroCrossDiffArray[k];
                zeroCrossDiffPercentArray[kept] = zeroCrossDiffPercentArray[k];
                zeroCrossRogueArray[kept] = 0;
                ++kept;
            }
        }
        for (auto* v :
             {&zeroCrossArray, &zeroCrossDiffArray, &zeroCrossDiffPercentArray, &zeroCrossFitArray}) {
            v->resize(kept);
        }
        isPositiveArray.resize(kept);
        zeroCrossRogueArray.resize(kept);
        return kept;
    }
};

// Fits the crossings Z[k] by straight lines over overlapping windows and blends the overlaps, into fit;
// false when a window's spacing is 10 % or more off the expected spacing.
bool fitCrossings(std::span<const double> z, std::span<double> fit, double expected, std::uint64_t frames) {
    const std::size_t n = z.size();
    const double lastFrame = static_cast<double>(frames - 1);
    std::size_t fitted = 0;
    for (std::size_t w = 0; w < n; w += kWindowStep) {
        const std::size_t last = std::min(w + kWindowSpan, n - 1);
        // A window of one point has no slope; that point was placed by the window before, which reaches it.
        if (last == w) {
            continue;
        }
        const double count = static_cast<double>(last - w + 1);
        const double meanK = 0.5 * static_cast<double>(w + last);
        double meanZ = 0.0;
        for (std::size_t k = w; k <= last; ++k) {
            meanZ += z[k];
        }
        meanZ /= count;
        double sxx = 0.0;
        double sxz = 0.0;
        for (std::size_t k = w; k <= last; ++k) {
            const double dk = static_cast<double>(k) - meanK;
            sxx += dk * dk;
            sxz += dk * (z[k] - meanZ);
        }
        const double slope = sxz / sxx;
        if (slope <= kSpacingTolerance * expected || slope >= expected / kSpacingTolerance) {
            // The last few crossings of a track lie where the zero-phase filters have not settled. A last
            // window holding only crossings that the window before has placed adds nothing but a blend, so
            // its bad slope leaves those places alone instead of throwing the whole lock away.
            if (w > 0 && last < fitted) {
                logFormat("<Info> Wow! last %lu zero crossings keep the fit of the window before",
                          static_cast<unsigned long>(last - w + 1));
                continue;
            }
            return false;
        }
        const double intercept = meanZ - slope * meanK;
        for (std::size_t k = w; k <= last; ++k) {
            const double f = std::clamp(slope * static_cast<double>(k) + intercept, 0.0, lastFrame);
            if (k < fitted) {
                const double weight = static_cast<double>(k - w) / static_cast<double>(kWindowStep);
                fit[k] = (1.0 - weight) * fit[k] + weight * f;
                if (weight != 0.0) {
                    logFormat("<Info> Wow! zero origin change (mod) %-7lu: %-10f",
                              static_cast<unsigned long>(k), fit[k]);
                }
            } else {
                fit[k] = f;
                fitted = k + 1;
                if (k <= kWindowStep) {
                    logFormat("<Info> Wow! zero origin change (add) %-7lu: %-10f",
                              static_cast<unsigned long>(k), f);
                }
            }
        }
    }
    return true;
}

// Writes sign x sin((n - a) pi / halfPeriod) to channels 0 and 1 of control for the frames n in
// [begin, end). The sine advances by rotation and is taken afresh every block, so that its error stays at
// rounding level over any length.
void writeHalfWave(std::span<double> control, std::uint32_t channels, std::uint64_t begin, std::uint64_t end,
                   std::int64_t a, double halfPeriod, double sign, ProgressCountdown& progress) {
    const double step = std::numbers::pi / halfPeriod;
    const double cosStep = std::cos(step);
    const double sinStep = std::sin(step);
    inBlocks(end - begin, progress, [&](std::uint64_t first, std::uint64_t last) {
        const double phase = static_cast<double>(static_cast<std::int64_t>(begin + first) - a) * step;
        double s = sign * std::sin(phase);
        double c = sign * std::cos(phase);
        for (std::uint64_t n = begin + first; n < begin + last; ++n) {
            control[n * channels] = s;
            control[n * channels + 1] = s;
            const double next = s * cosStep + c * sinStep;
            c = c * cosStep - s * sinStep;
            s = next;
        }
    });
}

// The control sine: half a period between consecutive fitted crossings, negative where the detection
// signal is positive, and carried on before the first and after the last crossing.
void synthesise(const Crossings& crossings, std::span<double> control, std::uint64_t frames,
                std::uint32_t channels, ProgressCountdown& progress) {
    const std::span<const double> fit = crossings.zeroCrossFitArray;
    const std::size_t n = fit.size();
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const auto a = static_cast<std::int64_t>(fit[k]);
        const auto b = static_cast<std::int64_t>(fit[k + 1]);
        const std::uint64_t begin = k == 0 ? 0 : static_cast<std::uint64_t>(a);
        const std::uint64_t end = k + 2 == n ? frames : static_cast<std::uint64_t>(b);
        if (begin >= end) {
            continue;
        }
        // Fitted crossings only meet where the ends of the track clamp them; a half period of one frame
        // keeps the sine defined there.
        const double halfPeriod = b > a ? static_cast<double>(b - a) : 1.0;
        writeHalfWave(control, channels, begin, end, a, halfPeriod,
                      crossings.isPositiveArray[k] != 0 ? -1.0 : 1.0, progress);
    }
}

// The frames each block of the correction drops (negative) or repeats (positive): the control sine at the
// block's first frame, scaled by the sway over the groove diameter, which moves evenly from the start
// diameter towards the stop diameter block by block. The last block, when it is partial, is left alone.
class BlockShifts {
public:
    BlockShifts(std::span<const double> control, std::uint64_t frames, const WowCorrectionSettings& settings)
        : control_(control), frames_(frames), settings_(settings),
          blocks_((frames + settings.blockLength - 1) / settings.blockLength),
          diameterStep_((settings.startDiameter - settings.stopDiameter) / static_cast<double>(blocks_)) {}

    std::uint64_t blocks() const { return blocks_; }

    std::int64_t shift(std::uint64_t block) const {
        const std::uint64_t begin = block * settings_.blockLength;
        if (frames_ - begin < settings_.blockLength) {
            return 0;
        }
        const double diameter = settings_.startDiameter - static_cast<double>(block) * diameterStep_;
        return std::llround(static_cast<double>(settings_.blockLength) * settings_.tonearmSway *
                            control_[begin * kStereo] / diameter);
    }

private:
    std::span<const double> control_;
    std::uint64_t frames_;
    WowCorrectionSettings settings_;
    std::uint64_t blocks_;
    double diameterStep_;
};

// ---- The speed meter that judges a correction ----

// The steadiest tone is sought between 200 Hz and 16 kHz (below 45 % of the rate), in up to 64 stretches
// of about 93 ms spread over the track.
constexpr double kToneLowest = 200.0;
constexpr double kToneHighest = 16000.0;
constexpr std::uint64_t kToneStretches = 64;
// The centre of the tone's power is sought three times within 4 % of the last estimate (at least 3 bins).
constexpr int kCentreSearches = 3;
constexpr double kCentreReach = 0.04;
constexpr double kCentreReachBins = 3.0;

// The tone is taken down to 0 Hz and kept within a low-pass whose corner follows it (3 % of the tone,
// from 20 to 300 Hz: wide enough for the speed errors the tonearm sway can describe, narrow enough to
// shut out most of the music beside it); its phase is read eight times per corner period.
constexpr double kBandShare = 0.03;
constexpr double kBandLowest = 20.0;
constexpr double kBandHighest = 300.0;
constexpr double kReadingsPerCorner = 8.0;
// The fourth-order Butterworth low-pass as two sections, and the corner periods it takes to settle.
constexpr double kButterworthQ1 = 0.5411961001461970;
constexpr double kButterworthQ2 = 1.3065629648763766;
constexpr double kSettlingPeriods = 4.0;

std::size_t meterFftLength(double rate) {
    return rate > 50000.0 ? 8192 : 4096;
}

double bandCorner(double tone) {
    return std::clamp(kBandShare * tone, kBandLowest, kBandHighest);
}

// Frames between two readings of the tone's phase.
std::uint64_t readingFrames(double rate, double corner) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate / (kReadingsPerCorner * corner)));
}

// In-place radix-2 transform of n complex values (n a power of two), held as interleaved real and imaginary
// parts.
void fft(std::span<double> z, std::size_t n) {
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(z[2 * i], z[2 * j]);
            std::swap(z[2 * i + 1], z[2 * j + 1]);
        }
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::size_t half = length / 2;
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
        for (std::size_t k = 0; k < half; ++k) {
            const double wr = std::cos(angle * static_cast<double>(k));
            const double wi = std::sin(angle * static_cast<double>(k));
            for (std::size_t a = k; a < n; a += length) {
                const std::size_t b = a + half;
                const double xr = z[2 * b] * wr - z[2 * b + 1] * wi;
                const double xi = z[2 * b] * wi + z[2 * b + 1] * wr;
                z[2 * b] = z[2 * a] - xr;
                z[2 * b + 1] = z[2 * a + 1] - xi;
                z[2 * a] += xr;
                z[2 * a + 1] += xi;
            }
        }
    }
}

// A sum of readings z[m] times the conjugate of z[m - 1]: its angle is the phase the tone advanced over
// them, its size how loud the tone was while it did.
struct PhaseStep {
    double re = 0.0;
    double im = 0.0;
};

// Whether the corrected track wavers less than the source. A detection can lock onto music that merely
// swings between the channels once in a while; a correction driven by it would add the wow it was meant to
// take away, so both tracks are measured alike, on the source's steadiest tone, over the frames both still
// hold. Without a lower figure for the corrected track the source stays as it was.
bool correctionHelps(AudioFile& job, std::span<const double> source, std::span<const double> corrected,
                     std::uint64_t frames, std::int64_t extra) {
    const std::uint64_t shifted = static_cast<std::uint64_t>(extra < 0 ? -extra : extra);
    const std::uint64_t common = frames > shifted ? frames - shifted : 0;
    SampleBuffer work;
    if (!allocateBuffer(job, work, kernel::wowMeterWork(common, job.dstFrameRate))) {
        return false;
    }
    const double revolution = 2.0 * job.dstFrameRate * 60.0 / *crossingsPerMinute(job.rotationalSpeedWow);
    const auto smoothing = static_cast<std::uint64_t>(revolution / 8.0);
    const std::optional<double> tone = kernel::wowSteadyTone(source, common, job.dstFrameRate, work);
    std::optional<double> before;
    std::optional<double> after;
    if (tone) {
        before = kernel::wowSpeedModulation(source, common, job.dstFrameRate, *tone, smoothing, work);
        after = kernel::wowSpeedModulation(corrected, common, job.dstFrameRate, *tone, smoothing, work);
    }
    if (!before || !after) {
        logLine("<WARNING> Wow! correction cannot be measured on this track, so it is not applied");
        job.warning |= kWarningWowNotDetected;
        return false;
    }
    logFormat("<Info>  Wow! speed modulation (RMS, tone at %.1f Hz): %.4f%% before correction, %.4f%% after",
              *tone, 100.0 * *before, 100.0 * *after);
    if (*after >= *before) {
        logLine("<WARNING> Wow! correction would not reduce the speed modulation, so it is not applied");
        job.warning |= kWarningWowNotDetected;
        return false;
    }
    return true;
}

} // namespace

namespace kernel {

std::uint64_t wowDetectionElements(std::uint64_t frames, bool fast78) {
    return (kDetectionStereoPasses * kStereo +
            (fast78 ? kDetectionMonoPasses78 : kDetectionMonoPasses33And45)) *
           frames;
}

void wowDetection(std::span<const double> in, std::span<double> a, std::span<double> b, std::uint64_t frames,
                  bool fast78, ProgressCountdown& progress) {
    const DetectionFilters& filters = fast78 ? kDetection78 : kDetection33And45;
    // Two passes forwards and two backwards, ending in b: zero phase with the section's magnitude to the
    // fourth.
    const auto fourPasses = [&](std::span<const double> from, std::uint32_t channels,
                                const BiquadCoefficients& k) {
        biQuad(from, a, frames, channels, k, false, progress);
        biQuad(a, b, frames, channels, k, false, progress);
        biQuad(b, a, frames, channels, k, true, progress);
        biQuad(a, b, frames, channels, k, true, progress);
    };
    // One pass forwards and one backwards, ending in b.
    const auto twoPasses = [&](const BiquadCoefficients& k) {
        biQuad(b, a, frames, kStereo, k, false, progress);
        biQuad(a, b, frames, kStereo, k, true, progress);
    };

    // The level of the groove noise in each channel.
    fourPasses(in, kStereo, filters.noiseHighPass);
    twoPasses(filters.noiseTilt);
    gainAdjust(b, frames, kStereo, 4.0, progress);
    rectifier(b, frames, kStereo, progress);
    twoPasses(kEnvelopeLowPass);

    // Their difference swings once per revolution; it is brought down to a few samples per revolution.
    gainAdjust(b, frames, kStereo, filters.envelopeGain, progress);
    leftMinusRight(b, frames, kStereo, progress);
    // Both channels now hold the same difference, so the rest of the chain runs on channel 0 alone, packed
    // at the front of the buffers: the same samples for half the work.
    for (std::uint64_t f = 1; f < frames; ++f) {
        b[f] = b[f * kStereo];
    }
    gainAdjust(b, frames, 1, 4.0, progress);
    finiteImpulseResponse(b, a, frames, 1, kFirstDecimationTaps, progress);
    shrinkTrack(a, b, frames, 1, kFirstDecimation, progress);
    fourPasses(b, 1, kTrackLowPass);
    fourPasses(b, 1, filters.driftHighPass);
    if (!fast78) {
        finiteImpulseResponse(b, a, frames, 1, kSecondDecimationTaps, progress);
        shrinkTrack(a, b, frames, 1, kSecondDecimation, progress);
        fourPasses(b, 1, kRevolutionLowPass);
        stretchTrack(b, a, frames, 1, kSecondDecimation, progress);
        copyBuffer(a, b, frames, 1, progress);
    }
    stretchTrack(b, a, frames, 1, kFirstDecimation, progress);
    // Back to both channels, from the last frame down so that no sample is overwritten before it is read.
    for (std::uint64_t f = frames; f-- > 0;) {
        a[f * kStereo + 1] = a[f];
        a[f * kStereo] = a[f];
    }
}

void wowCrossingPeriods(std::span<const double> crossings, std::span<double> periods,
                        std::span<double> deviations) {
    const std::size_t n = crossings.size();
    if (n < 2) {
        return;
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        double d = 0.0;
        if (k == 0) {
            d = 2.0 * (crossings[1] - crossings[0]);
        } else if (k + 1 == n) {
            d = 2.0 * (crossings[n - 1] - crossings[n - 2]);
        } else {
            d = crossings[k + 1] - crossings[k - 1];
        }
        periods[k] = d;
        sum += d;
    }
    const double mean = sum / static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) {
        deviations[k] = periods[k] / mean - 1.0;
    }
}

void wowFlagRogueCrossings(std::span<const double> deviations, std::span<std::uint8_t> rogue) {
    const std::size_t n = deviations.size();
    if (n < 2) {
        return;
    }
    const auto shortNeighbour = [&](std::size_t k) { return deviations[k] < -0.15; };
    const auto veryShort = [&](std::size_t k) { return deviations[k] < -0.4; };
    rogue[0] = veryShort(0) && shortNeighbour(1);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        rogue[k] = shortNeighbour(k - 1) && veryShort(k) && shortNeighbour(k + 1);
    }
    rogue[n - 1] = shortNeighbour(n - 2) && veryShort(n - 1);
}

void wowPairRogueCrossings(std::span<std::uint8_t> rogue) {
    const std::size_t n = rogue.size();
    std::size_t k = 0;
    // A run at the very start stays whole: nothing before it could pair with it.
    if (n > 0 && rogue[0] != 0) {
        while (k < n && rogue[k] != 0) {
            ++k;
        }
    }
    while (k + 1 < n) {
        if (rogue[k] == 0) {
            ++k;
        } else if (rogue[k + 1] != 0) {
            k += 2;
        } else {
            rogue[k] = 0;
            ++k;
        }
    }
}

std::int64_t wowExtraFrames(std::span<const double> control, std::uint64_t frames,
                            const WowCorrectionSettings& settings) {
    const BlockShifts shifts(control, frames, settings);
    std::int64_t extra = 0;
    for (std::uint64_t i = 0; i < shifts.blocks(); ++i) {
        extra += shifts.shift(i);
    }
    return extra;
}

void wowCorrect(std::span<const double> in, std::span<double> out, std::span<const double> control,
                std::uint64_t frames, const WowCorrectionSettings& settings, ProgressCountdown& progress) {
    const std::uint64_t length = settings.blockLength;
    const BlockShifts shifts(control, frames, settings);
    std::uint64_t written = 0;
    // Emits the input frames [first, last) once each, as far as the output reaches.
    const auto emit = [&](std::uint64_t first, std::uint64_t last) {
        const std::uint64_t count = std::min(last - first, frames - written);
        std::copy(in.data() + first * kStereo, in.data() + (first + count) * kStereo,
                  out.data() + written * kStereo);
        written += count;
    };
    for (std::uint64_t i = 0; i < shifts.blocks(); ++i) {
        const std::uint64_t begin = i * length;
        const std::int64_t shift = shifts.shift(i);
        const auto m = static_cast<std::uint64_t>(shift < 0 ? -shift : shift);
        std::uint64_t next = begin;
        for (std::uint64_t k = 0; k < m; ++k) {
            const std::uint64_t position = begin + k * length / m;
            emit(next, position);
            if (shift > 0) {
                emit(position, position + 1);
                emit(position, position + 1);
            }
            next = position + 1;
        }
        emit(next, std::min(frames, begin + length));
        progress.tick();
    }
    std::fill(out.data() + written * kStereo, out.data() + frames * kStereo, 0.0);
}

std::size_t wowMeterWork(std::uint64_t frames, double rate) {
    const std::size_t n = meterFftLength(rate);
    const std::uint64_t readings = frames / readingFrames(rate, kBandHighest) + 1;
    return std::max<std::size_t>(3 * n, 2 * static_cast<std::size_t>(readings));
}

std::optional<double> wowSteadyTone(std::span<const double> stereo, std::uint64_t frames, double rate,
                                    std::span<double> work) {
    const std::size_t n = meterFftLength(rate);
    if (frames < n) {
        return std::nullopt;
    }
    const std::span<double> spectrum = work.first(2 * n);
    const std::span<double> level = work.subspan(2 * n, n / 2);
    const std::span<double> power = work.subspan(2 * n + n / 2, n / 2);
    const auto lowest = static_cast<std::size_t>(std::ceil(kToneLowest * static_cast<double>(n) / rate));
    const auto highest = std::min(n / 2 - 2, static_cast<std::size_t>(std::min(kToneHighest, 0.45 * rate) *
                                                                      static_cast<double>(n) / rate));
    std::fill(level.begin(), level.end(), 0.0);
    std::fill(power.begin(), power.end(), 0.0);
    const std::uint64_t room = frames - n;
    const std::uint64_t stretches = std::min<std::uint64_t>(kToneStretches, room / (n / 2) + 1);
    for (std::uint64_t t = 0; t < stretches; ++t) {
        const std::uint64_t start = stretches == 1 ? 0 : t * room / (stretches - 1);
        for (std::size_t i = 0; i < n; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                     static_cast<double>(n));
            spectrum[2 * i] = hann * 0.5 * (stereo[2 * (start + i)] + stereo[2 * (start + i) + 1]);
            spectrum[2 * i + 1] = 0.0;
        }
        fft(spectrum, n);
        // Levels are averaged in decibels, so that a tone heard in every stretch outweighs louder notes
        // heard in only a few.
        for (std::size_t k = lowest; k <= highest; ++k) {
            const double p = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
            level[k] += std::log(p + 1e-9);
            power[k] += p;
        }
    }
    std::size_t best = lowest;
    for (std::size_t k = lowest; k <= highest; ++k) {
        if (level[k] > level[best]) {
            best = k;
        }
    }
    // A tone that wavers dwells longest at its fastest and slowest, so its strongest bin may lie at either
    // end of its swing; the centre of its power, sought a few times within a band of the speed errors a
    // record can have around the last estimate, is the nominal pitch.
    double centre = static_cast<double>(best);
    for (int pass = 0; pass < kCentreSearches; ++pass) {
        const double reach = std::max(kCentreReachBins, kCentreReach * centre);
        const auto first =
            static_cast<std::size_t>(std::max(static_cast<double>(lowest), std::ceil(centre - reach)));
        const auto last =
            static_cast<std::size_t>(std::min(static_cast<double>(highest), std::floor(centre + reach)));
        double weight = 0.0;
        double moment = 0.0;
        for (std::size_t k = first; k <= last; ++k) {
            weight += power[k];
            moment += power[k] * static_cast<double>(k);
        }
        if (weight == 0.0) {
            break;
        }
        centre = moment / weight;
    }
    return centre * rate / static_cast<double>(n);
}

std::optional<double> wowSpeedModulation(std::span<const double> stereo, std::uint64_t frames, double rate,
                                         double tone, std::uint64_t smoothing, std::span<double> work) {
    const double corner = bandCorner(tone);
    const std::uint64_t step = readingFrames(rate, corner);
    const std::uint64_t readings = frames / step;
    const std::uint64_t settled =
        static_cast<std::uint64_t>(std::ceil(kSettlingPeriods * rate / corner)) / step + 1;
    const std::uint64_t window = std::max<std::uint64_t>(1, smoothing / step);
    if (readings < settled + window + 1) {
        return std::nullopt;
    }

    // The tone taken down to 0 Hz (the mono sum times a phasor turning the other way, started afresh at
    // every reading so that its rounding never builds up), low-passed, and read every step frames.
    const double omega = 2.0 * std::numbers::pi * tone / rate;
    const Pair turn{std::cos(omega), -std::sin(omega)};
    const kernel::SymmetricBiquad first = kernel::bilinearSection(false, corner, rate, kButterworthQ1);
    const kernel::SymmetricBiquad second = kernel::bilinearSection(false, corner, rate, kButterworthQ2);
    BiquadSection<Pair> lowPass1({first.b0, first.b1, first.b0, first.c1, first.c2});
    BiquadSection<Pair> lowPass2({second.b0, second.b1, second.b0, second.c1, second.c2});
    Pair previous{};
    for (std::uint64_t r = 0; r < readings; ++r) {
        const std::uint64_t begin = r * step;
        const double phase = std::fmod(omega * static_cast<double>(begin), 2.0 * std::numbers::pi);
        double c = std::cos(phase);
        double s = -std::sin(phase);
        Pair z{};
        for (std::uint64_t f = begin; f < begin + step; ++f) {
            const double mono = 0.5 * (stereo[2 * f] + stereo[2 * f + 1]);
            z = lowPass2.step(lowPass1.step(Pair{mono * c, mono * s}));
            const double nextC = c * turn[0] - s * turn[1];
            s = c * turn[1] + s * turn[0];
            c = nextC;
        }
        work[2 * r] = z[0] * previous[0] + z[1] * previous[1];
        work[2 * r + 1] = z[1] * previous[0] - z[0] * previous[1];
        previous = z;
    }

    // The speed over each window of readings is the tone's mean phase advance there, weighted by its level,
    // so that stretches where the tone falls silent count for little; the figure is the level-weighted RMS
    // deviation of those speeds from their mean.
    PhaseStep sum;
    double weights = 0.0;
    double speeds = 0.0;
    double squares = 0.0;
    for (std::uint64_t r = settled; r < readings; ++r) {
        sum.re += work[2 * r];
        sum.im += work[2 * r + 1];
        if (r >= settled + window) {
            sum.re -= work[2 * (r - window)];
            sum.im -= work[2 * (r - window) + 1];
        }
        if (r + 1 < settled + window) {
            continue;
        }
        const double weight = std::hypot(sum.re, sum.im);
        if (weight == 0.0) {
            continue;
        }
        const double speed = std::atan2(sum.im, sum.re) / (omega * static_cast<double>(step));
        weights += weight;
        speeds += weight * speed;
        squares += weight * speed * speed;
    }
    if (weights == 0.0) {
        return std::nullopt;
    }
    const double mean = speeds / weights;
    return std::sqrt(std::max(0.0, squares / weights - mean * mean));
}

} // namespace kernel

bool ControlSinWaveFit(AudioFile& job, std::span<const double> detection, std::span<double> control,
                       std::uint64_t frames, std::uint32_t channels) {
    if (channels < kStereo || !holds(detection.size(), frames, channels) ||
        !holds(control.size(), frames, channels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return false;
    }
    const std::optional<double> perMinute = crossingsPerMinute(job.rotationalSpeedWow);
    if (!perMinute) {
        refuseSettings(job, __func__);
        return false;
    }
    beginRoutine(job, "Wow Detection Locking");
    // Three walks over the frames: counting the crossings, finding them, and writing the sine.
    ProgressCountdown progress(&job, progressStep(3 * frames), 0);

    std::size_t n = 0;
    forEachCrossing(detection, frames, channels, progress, [&](std::uint64_t, bool) { ++n; });
    Crossings crossings;
    if (!crossings.allocate(job, n)) {
        return false;
    }
    std::size_t found = 0;
    forEachCrossing(detection, frames, channels, progress, [&](std::uint64_t j, bool positive) {
        logFormat("<Info> Wow! zero origin change %-7lu: %-10lu: %f", static_cast<unsigned long>(found),
                  static_cast<unsigned long>(j), detection[j * channels]);
        crossings.zeroCrossArray[found] = static_cast<double>(j);
        crossings.isPositiveArray[found] = positive;
        ++found;
    });
    if (n < 2) {
        cannotDetect(job, __func__);
        return false;
    }

    kernel::wowCrossingPeriods(crossings.zeroCrossArray, crossings.zeroCrossDiffArray,
                               crossings.zeroCrossDiffPercentArray);
    kernel::wowFlagRogueCrossings(crossings.zeroCrossDiffPercentArray, crossings.zeroCrossRogueArray);
    for (std::size_t k = 0; k < n; ++k) {
        if (crossings.zeroCrossRogueArray[k] != 0) {
            logFormat("<Info> Wow! removed rogue point %-7lu: %-4hhd: %f", static_cast<unsigned long>(k), 1,
                      crossings.zeroCrossDiffPercentArray[k]);
        }
    }
    kernel::wowPairRogueCrossings(crossings.zeroCrossRogueArray);
    if (crossings.removeRogue() < 2) {
        cannotDetect(job, __func__);
        return false;
    }

    const double expected = job.dstFrameRate * 60.0 / *perMinute;
    if (!fitCrossings(crossings.zeroCrossArray, crossings.zeroCrossFitArray, expected, frames)) {
        cannotDetect(job, __func__);
        return false;
    }
    synthesise(crossings, control, frames, channels, progress);
    job.updateProgressTableText(100);
    return true;
}

void WowCorrection(AudioFile& job, std::span<double> stereo) {
    const std::uint64_t frames = job.dstFrames;
    const BlockRow* row = rowForJobRate(job, kBlocks, __func__);
    if (row == nullptr) {
        return;
    }
    if (!holds(stereo.size(), frames, kStereo)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    if (!settingsUsable(job)) {
        refuseSettings(job, __func__);
        return;
    }
    SampleBuffer a;
    SampleBuffer b;
    if (!allocateBuffer(job, a, frames * kStereo) || !allocateBuffer(job, b, frames * kStereo)) {
        return;
    }

    beginRoutine(job, "Wow Detection");
    const bool fast78 = isFast78(job);
    ProgressCountdown detectionProgress(&job, progressStep(kernel::wowDetectionElements(frames, fast78)), 0);
    kernel::wowDetection(stereo, a, b, frames, fast78, detectionProgress);
    job.updateProgressTableText(100);

    if (!ControlSinWaveFit(job, a, b, frames, kStereo)) {
        return;
    }

    beginRoutine(job, "Wow Correction");
    const WowCorrectionSettings settings{row->blockLength, job.tonearmSwayWow, job.startDiameterWow,
                                         job.stopDiameterWow};
    const std::int64_t extra = kernel::wowExtraFrames(b, frames, settings);
    logFormat("<Info>  Extra frames to add for wow correction = %ld", static_cast<long>(extra));
    // The detection signal is spent, so its buffer takes the corrected track.
    ProgressCountdown correctionProgress(&job,
                                         progressStep((frames + row->blockLength - 1) / row->blockLength), 0);
    kernel::wowCorrect(stereo, a, b, frames, settings, correctionProgress);
    SampleBuffer().swap(b);
    // Without a frame dropped or repeated (no sway) there is nothing to judge.
    const std::span<const double> corrected = a;
    if (!std::equal(corrected.begin(), corrected.end(), stereo.begin()) &&
        correctionHelps(job, stereo, a, frames, extra)) {
        std::copy(a.begin(), a.end(), stereo.begin());
    }
    job.updateProgressTableText(100);
}

} // namespace aurelith
