#include "dsp/quad/cd4.h"

#include "dsp/enhancement_slot.h"
#include "dsp/noise/noise_stage.h"
#include "dsp/stereo/sections.h"
#include "job/catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

namespace aurelith {
namespace {

constexpr std::uint64_t kFlagCD4 = flagsOf({"CD4"});
constexpr std::uint64_t kFlagCD4HighQuality = flagsOf({"CD4HQ"});

// Every coefficient of the decoder is for this rate.
constexpr double kRate = 96000.0;

// The baseband low-pass, -3 dB at 15 kHz per pass; run forwards and backwards it is -6 dB there.
constexpr BiquadCoefficients kBaseband =
    lowPass2(0.139931461790277, 0.279862923580554, 0.699698900564656, -0.259424747725763);

// A subcarrier quieter than this (dBFS RMS) is taken as absent.
constexpr double kNoSubcarrierLevel = -30.0;

// The automatic gain control: chunk length, threshold (-26 dBFS), recovery per chunk, make-up gain (+17 dB).
constexpr std::uint64_t kAgcChunk = 100;
constexpr double kAgcThreshold = 0.05011872336272722;
constexpr double kAgcRecovery = 1.011645;
constexpr double kAgcMakeUp = 7.079457843841379;

// What the VUZID-II preamp leaks from one subcarrier channel into the other.
constexpr double kVuzid2Crosstalk = 0.2;

// The discriminator multiplies each sample by the difference of the ones 9 and 7 frames back. A 30 kHz
// carrier has turned 2 13/16 and 2 3/16 cycles over those lags, which leave it at the same value, so the
// product averages to zero there and grows positive above 30 kHz and negative below.
constexpr std::uint64_t kNearLag = 7;
constexpr std::uint64_t kFarLag = 9;
constexpr std::uint64_t kHistory = 16;

// The standard decoder's band-pass, 0 dB at 1 kHz and -3 dB at 194 Hz and 5135 Hz per pass.
constexpr BiquadCoefficients kBandPass{0.140530059044362, 0.0, -0.140530059044362, 1.71525949967588,
                                       -0.718939881911275};

// The high-quality decoder keeps a tenth of the demodulated signal and a low-passed (800 Hz) rest, so that
// above about 1 kHz it falls towards -20 dB.
constexpr FirstOrderCoefficients kHighQualityLowPass = lowPass(0.025517716643, 0.948964566715);
constexpr double kHighQualityDirect = 0.1;
constexpr double kHighQualityLowPassed = 0.9;

// +4 dB on the baseband before the demodulated signal is matched to it.
constexpr double kLevelMatcherGain = 1.5848931924611136;

// How baseband sum (b0), difference (b1) and demodulated signal (s) make the four channels: each front is
// front0 b0 +/- front1 b1 + frontS s, each back back0 b0 +/- back1 b1 + backS s (+ on the left).
struct OutputMatrix {
    double front0;
    double front1;
    double frontS;
    double back0;
    double back1;
    double backS;
};

constexpr OutputMatrix kStandardMatrix{1.0, 0.75, 0.25, 0.75, 1.0, -0.25};
constexpr OutputMatrix kHighQualityMatrix{0.8, 0.6, 0.6, 0.8, 0.6, -0.6};

// What both routines work on once every precondition holds.
struct CD4Buffers {
    std::span<double> stereo;
    std::span<double> sub;
    std::span<double> six;
    std::uint64_t frames = 0;
    CD4Decoder decoder = CD4Decoder::standard;
    double fullScale = 1.0;
};

// The buffers of the decode; a call no valid job makes is an internal fault of routine and gives nothing.
std::optional<CD4Buffers> cd4Buffers(AudioFile& job, unsigned slot, const char* routine) {
    if (slot != 1) {
        reportInternalFault(job.error, "The enhancement number must be 1 in %s", routine);
        return std::nullopt;
    }
    const std::optional<EnhancementSlot> s = enhancementSlot(job, slot, routine);
    if (!s) {
        return std::nullopt;
    }
    if (s->flag != kFlagCD4 && s->flag != kFlagCD4HighQuality) {
        reportInternalFault(job.error, "Filter type is unknown in %s", routine);
        return std::nullopt;
    }
    if (!checkSlotChannels(job, *s, 6, routine)) {
        return std::nullopt;
    }
    if (job.srcFrameRate != kRate || job.dstFrameRate != kRate) {
        reportInternalFault(job.error, "Source and destination frame rates must be 96kHz in %s", routine);
        return std::nullopt;
    }
    if (job.srcFrames != job.dstFrames) {
        reportInternalFault(job.error, "_srcFrames does not equal _dstFrames in %s", routine);
        return std::nullopt;
    }
    if (job.audioBuf_0_sub.size() / 2 < s->frames) {
        reportInternalFault(job.error, "_audioBuf_0_sub is not allocated in %s", routine);
        return std::nullopt;
    }
    // The buffers hold samples on the scale of the destination depth: a 16-bit needle drop raised to 24 bits
    // has a full scale of 2^23 here, not 2^15.
    const double fullScale = std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - 1);
    return CD4Buffers{job.audioBuf_0,
                      job.audioBuf_0_sub,
                      job.audioBuf_1,
                      s->frames,
                      s->flag == kFlagCD4 ? CD4Decoder::standard : CD4Decoder::highQuality,
                      fullScale};
}

// One pass of the discriminator and the forward post-filter over sub, in place. The samples 7 and 9 frames
// back are kept in a short ring, since the pass overwrites them.
template <CD4Decoder Decoder>
void demodulate(double* s, std::uint64_t frames, double inverseFullScale, ProgressCountdown& progress) {
    double left[kHistory] = {};
    double right[kHistory] = {};
    BiquadState dip;
    BiquadState bandPass;
    FirstOrderState lowPassed;
    inBlocks(2 * frames, progress, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i < last; i += 2) {
            const std::uint64_t n = i / 2;
            const double l = s[i];
            const double r = s[i + 1];
            const std::uint64_t far = (n - kFarLag) % kHistory;
            const std::uint64_t near = (n - kNearLag) % kHistory;
            const double d =
                (l * (left[far] - left[near]) + r * (right[far] - right[near])) * inverseFullScale;
            left[n % kHistory] = l;
            right[n % kHistory] = r;
            double y = 0.0;
            if constexpr (Decoder == CD4Decoder::standard) {
                y = bandPass.step(kBandPass, dip.step(kernel::kCD4DemodulatorDip, d));
            } else {
                y = kHighQualityDirect * d + kHighQualityLowPassed * lowPassed.step(kHighQualityLowPass, d);
            }
            s[i] = y;
            s[i + 1] = y;
        }
    });
}

// Multiplies the left channel by leftGain and the right by rightGain, in place.
void balanceChannels(std::span<double> stereo, std::uint64_t frames, double leftGain, double rightGain,
                     ProgressCountdown& progress) {
    double* x = stereo.data();
    inBlocks(2 * frames, progress, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i < last; i += 2) {
            x[i] *= leftGain;
            x[i + 1] *= rightGain;
        }
    });
}

// The input matrix, with the cartridge balance first when it is on; returns the subcarrier mean squares.
std::array<double, 2> inputMatrix(AudioFile& job, const CD4Buffers& cd4) {
    beginRoutine(job, "CD-4 Quadraphonic Input Matrix");
    double leftGain = 1.0;
    double rightGain = 1.0;
    bool balance = false;
    if (job.useCartridgeBalanceCD4) {
        const double ratio = job.rmsRatio;
        logFormat("<Info>  Cartridge Balance & Azimuth: L/R RMS Ratio = %.5f (%.3f dBFS)", ratio,
                  20.0 * std::log10(ratio));
        // A silent channel leaves no ratio to balance by; the samples are left as they are.
        if (ratio > 0.0 && std::isfinite(ratio)) {
            balance = true;
            leftGain = 1.0 / std::sqrt(ratio);
            rightGain = std::sqrt(ratio);
            job.rmsRatio = 1.0;
        }
    }
    const std::uint64_t passes = balance ? 4 : 3;
    ProgressCountdown progress(&job, progressStep(2 * cd4.frames * passes), 0);
    if (balance) {
        balanceChannels(cd4.stereo, cd4.frames, leftGain, rightGain, progress);
    }
    return kernel::cd4InputMatrix(cd4.stereo, cd4.sub, cd4.frames, progress);
}

// Logs the level of each subcarrier channel and sets the no-subcarrier warning for one too quiet to decode.
void checkSubcarrier(AudioFile& job, const CD4Buffers& cd4, const std::array<double, 2>& meanSquares) {
    beginRoutine(job, "CD-4 Quadraphonic Subcarrier Processing");
    for (unsigned c = 0; c < 2; ++c) {
        const double rms = std::sqrt(meanSquares[c]);
        const double level = 20.0 * std::log10(rms / cd4.fullScale);
        logFormat("<Info>  Subcarrier Ch%u: RMS = %.1f (%.1f dBFS)", c, rms, level);
        if (level <= kNoSubcarrierLevel) {
            logFormat("<WARNING> No RADAR. Subcarrier RMS for ch%u is %.1f (less than -30.0dBFS). Either the "
                      "disc is ruined, or the needle-drop set-up is inadequate, or the user is attempting to "
                      "decode a standard stereo disc",
                      c, rms);
            job.warning |= kWarningNoRadar;
        }
    }
}

} // namespace

namespace kernel {

std::array<double, 2> cd4InputMatrix(std::span<double> stereo, std::span<double> sub, std::uint64_t frames,
                                     ProgressCountdown& progress) {
    biQuad(stereo, sub, frames, 2, kBaseband, false, progress);
    biQuad(sub, sub, frames, 2, kBaseband, true, progress);
    double* x = stereo.data();
    double* s = sub.data();
    double squares[2] = {0.0, 0.0};
    inBlocks(2 * frames, progress, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i < last; i += 2) {
            const double baseL = s[i];
            const double baseR = s[i + 1];
            const double highL = x[i] - baseL;
            const double highR = x[i + 1] - baseR;
            s[i] = highL;
            s[i + 1] = highR;
            squares[0] += highL * highL;
            squares[1] += highR * highR;
            x[i] = (baseL + baseR) * 0.5;
            x[i + 1] = (baseL - baseR) * 0.5;
        }
    });
    if (frames == 0) {
        return {0.0, 0.0};
    }
    const auto n = static_cast<double>(frames);
    return {squares[0] / n, squares[1] / n};
}

std::array<CD4AgcCount, 2> cd4SubcarrierAgc(std::span<double> sub, std::uint64_t frames, double fullScale,
                                            bool crosstalk, ProgressCountdown& progress) {
    const double threshold = kAgcThreshold * fullScale;
    std::array<CD4AgcCount, 2> counts{};
    double gains[2] = {1.0, 1.0};
    for (std::uint64_t begin = 0; begin < frames; begin += kAgcChunk) {
        const std::uint64_t length = std::min(kAgcChunk, frames - begin);
        double* chunk = sub.data() + 2 * begin;
        if (crosstalk) {
            for (std::uint64_t f = 0; f < length; ++f) {
                const double l = chunk[2 * f];
                const double r = chunk[2 * f + 1];
                chunk[2 * f] = l - kVuzid2Crosstalk * r;
                chunk[2 * f + 1] = r - kVuzid2Crosstalk * l;
            }
        }
        for (std::size_t c = 0; c < 2; ++c) {
            double g = gains[c];
            if (g < 1.0) {
                g *= kAgcRecovery;
            }
            std::uint64_t above = 0;
            double peak = 0.0;
            for (std::uint64_t f = 0; f < length; ++f) {
                const double a = std::abs(chunk[2 * f + c]);
                above += a > threshold ? 1 : 0;
                peak = std::max(peak, a);
            }
            // More than half the chunk above the threshold: bring its peak down to the threshold.
            if (2 * above > length) {
                g = std::min(threshold / peak, g);
                ++counts[c].limited;
            }
            g = std::min(g, 1.0);
            if (g < 1.0) {
                for (std::uint64_t f = 0; f < length; ++f) {
                    chunk[2 * f + c] = chunk[2 * f + c] * g * kAgcMakeUp;
                }
            } else {
                for (std::uint64_t f = 0; f < length; ++f) {
                    chunk[2 * f + c] *= kAgcMakeUp;
                }
            }
            gains[c] = g;
            ++counts[c].chunks;
        }
        progress.tick(2 * length);
    }
    return counts;
}

void cd4Discriminator(std::span<double> sub, std::uint64_t frames, double fullScale, CD4Decoder decoder,
                      ProgressCountdown& progress) {
    // The full scale is a power of two, so multiplying by its inverse divides exactly.
    const double inverseFullScale = 1.0 / fullScale;
    if (decoder == CD4Decoder::highQuality) {
        demodulate<CD4Decoder::highQuality>(sub.data(), frames, inverseFullScale, progress);
        return;
    }
    // The band-pass runs twice with zero phase: forwards (with the dip, in the discriminator's pass) and
    // backwards, then forwards and backwards again.
    demodulate<CD4Decoder::standard>(sub.data(), frames, inverseFullScale, progress);
    biQuad(sub, sub, frames, 2, kBandPass, true, progress);
    biQuad(sub, sub, frames, 2, kBandPass, false, progress);
    biQuad(sub, sub, frames, 2, kBandPass, true, progress);
}

double cd4LevelMatch(std::span<double> six, std::span<const double> sub, std::uint64_t frames,
                     ProgressCountdown& progress) {
    double* b = six.data();
    const double* s = sub.data();
    double sumBaseband = 0.0;
    double sumDemodulated = 0.0;
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            const double b0 = b[6 * f] * kLevelMatcherGain;
            b[6 * f] = b0;
            b[6 * f + 1] *= kLevelMatcherGain;
            sumBaseband += b0 * b0;
            sumDemodulated += s[2 * f] * s[2 * f];
        }
    });
    if (sumDemodulated == 0.0) {
        return 1.0;
    }
    const auto n = static_cast<double>(frames);
    return std::sqrt(sumBaseband / n) / std::sqrt(sumDemodulated / n);
}

void cd4OutputMatrix(std::span<double> six, std::span<double> sub, std::uint64_t frames, double subGain,
                     CD4Decoder decoder, bool monitor, ProgressCountdown& progress) {
    const OutputMatrix m = decoder == CD4Decoder::standard ? kStandardMatrix : kHighQualityMatrix;
    double* out = six.data();
    double* s = sub.data();
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            const double b0 = out[6 * f];
            const double b1 = out[6 * f + 1];
            const double demodulated = s[2 * f] * subGain;
            s[2 * f] = demodulated;
            s[2 * f + 1] = demodulated;
            double* frame = out + 6 * f;
            frame[0] = m.front0 * b0 + m.front1 * b1 + m.frontS * demodulated;
            frame[1] = m.front0 * b0 - m.front1 * b1 + m.frontS * demodulated;
            frame[2] = 0.0;
            frame[3] = 0.0;
            frame[4] = monitor ? demodulated : m.back0 * b0 + m.back1 * b1 + m.backS * demodulated;
            frame[5] = monitor ? demodulated : m.back0 * b0 - m.back1 * b1 + m.backS * demodulated;
        }
    });
}

} // namespace kernel

void CD4_Quadraphonic_1_InputSubFM(AudioFile& job, unsigned slot) {
    const std::optional<CD4Buffers> cd4 = cd4Buffers(job, slot, __func__);
    if (!cd4) {
        return;
    }
    setSixChannelText(job, "4.0");
    const std::array<double, 2> meanSquares = inputMatrix(job, *cd4);

    checkSubcarrier(job, *cd4, meanSquares);
    if ((job.warning & kWarningNoRadar) != 0) {
        // Without a subcarrier the backs are formed from the baseband alone.
        std::fill(cd4->sub.begin(), cd4->sub.begin() + static_cast<std::ptrdiff_t>(2 * cd4->frames), 0.0);
        job.updateProgressTableText(100);
        return;
    }
    ProgressCountdown levelling(&job, progressStep(2 * cd4->frames), 0);
    const std::array<kernel::CD4AgcCount, 2> agc =
        kernel::cd4SubcarrierAgc(cd4->sub, cd4->frames, cd4->fullScale, job.useVuzid2CrosstalkCD4, levelling);
    for (unsigned c = 0; c < 2; ++c) {
        logFormat("<Info>  Ch%u: AGC applied to %lu of %lu chunks of 100 samples", c,
                  static_cast<unsigned long>(agc[c].limited), static_cast<unsigned long>(agc[c].chunks));
    }

    beginRoutine(job, "CD-4 Quadraphonic FM Discriminator");
    const std::uint64_t passes = cd4->decoder == CD4Decoder::standard ? 4 : 1;
    ProgressCountdown demodulation(&job, progressStep(2 * cd4->frames * passes), 0);
    kernel::cd4Discriminator(cd4->sub, cd4->frames, cd4->fullScale, cd4->decoder, demodulation);
}

void CD4_Quadraphonic_2_LevelCompOutput(AudioFile& job, unsigned slot) {
    const std::optional<CD4Buffers> cd4 = cd4Buffers(job, slot, __func__);
    if (!cd4) {
        return;
    }
    // Without a subcarrier there is nothing to match: the baseband keeps its level.
    const bool matchLevels = (job.warning & kWarningNoRadar) == 0;
    if (matchLevels) {
        beginRoutine(job, "CD-4 Quadraphonic Level Matcher");
    } else {
        job.updateProgressTableText(0);
    }
    ProgressCountdown progress(&job, progressStep(cd4->frames * (matchLevels ? 2 : 1)), 0);
    const double subGain =
        matchLevels ? kernel::cd4LevelMatch(cd4->six, cd4->sub, cd4->frames, progress) : 1.0;
    kernel::cd4OutputMatrix(cd4->six, cd4->sub, cd4->frames, subGain, cd4->decoder, job.outputCD4 == 2,
                            progress);
}

} // namespace aurelith
