/*
 * Tests the CD-4 quadraphonic decoder at three levels: its kernels on synthetic signals, its two
 * routines on hand-built jobs, and a whole conversion through the analysis and conversion passes.
 * cd4Job makes a 96 kHz job whose interleaved stereo input sits in audioBuf_0, with a zeroed
 * two-channel subcarrier buffer and a zeroed six-channel output. decode runs routine 1, then
 * riaaCurve, then routine 2, the order the pipeline uses, because routine 2 reads the equalised
 * baseband that riaaCurve writes into audioBuf_1. Results are judged with a Hann-windowed
 * single-frequency amplitude and a per-channel RMS. melodySeparation turns these into front and
 * back separations in dB.
 */
#include "dsp/quad/cd4.h"

#include "cli/demo.h"
#include "formats/wav_reader.h"
#include "job/catalogue.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/sample_buffers.h"
#include "support/signals.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace aurelith {
namespace {

using test::flag;
using test::interleave;
using test::sine;

// The only rate the routines accept; the fault cases expect both source and destination to be 96
// kHz.
constexpr double kRate = 96000.0;
// 2^23, the magnitude of full scale for signed 24-bit samples, in the units the decoder works in.
constexpr double kFullScale = 8388608.0;
// The -26 dBFS level the AGC test refers to, in 24-bit sample units.
constexpr double kAgcThreshold = 0.05011872336272722 * kFullScale;
// The factor the AGC expectations apply to every output sample after its gain, whether or not the
// chunk was levelled.
constexpr double kMakeUp = 7.079457843841379;

using Routine = void (*)(AudioFile&, unsigned);

// A 96 kHz slot-1 CD-4 job over a stereo needle drop, with its subcarrier buffer and six-channel output
// allocated (and zeroed, as the pipeline leaves them).
std::unique_ptr<AudioFile> cd4Job(const char* code, std::vector<double> stereo, std::uint32_t bits = 24) {
    auto job = std::make_unique<AudioFile>("/music/quad.wav", false, false);
    const auto frames = static_cast<std::uint32_t>(stereo.size() / 2);
    job->filterType_1 = flag(code);
    job->outputFormatType = kFileTypeWAV;
    job->srcChannels = 2;
    job->dstChannels_1 = 6;
    // Equal source and destination frame counts are a precondition; the "frame counts differ"
    // fault case breaks it.
    job->srcFrames = job->dstFrames = frames;
    job->srcFrameRate = job->dstFrameRate = kRate;
    job->srcSampleBits = job->dstSampleBits = bits;
    job->rmsRatio = 1.0;
    job->audioBuf_0.assign(stereo.begin(), stereo.end());
    // Two subcarrier samples and six output samples per frame, both zeroed, the sizes the routines
    // check for.
    job->audioBuf_0_sub.assign(2 * std::size_t{frames}, 0.0);
    job->audioBuf_1.assign(6 * std::size_t{frames}, 0.0);
    return job;
}

// Curve A1 at 96 kHz as the phonograph equaliser applies it between the two routines, without its
// restoration stages so that these tests see the decoder alone: channels 0 and 1 of audioBuf_0 through the
// 50 Hz bass shelf and the 2122 Hz treble low-pass into channels 0 and 1 of audioBuf_1.
void riaaCurve(AudioFile& job) {
    // The five constants are used exactly as given and are not derived here.
    constexpr double kShelfPole = 0.996732850598;
    constexpr double kShelfGain = 0.00201059753529;
    constexpr double kShelfK = 7.55;
    constexpr double kTreblePole = 0.869938091144;
    constexpr double kTrebleGain = 0.0650403245620;
    // Each channel starts with zero filter state and reads audioBuf_0 with stride 2. It writes
    // only channels 0 and 1 of the stride-6 output and leaves channels 2 to 5 as they were.
    for (std::size_t c = 0; c < 2; ++c) {
        double x1 = 0.0;
        double v1 = 0.0;
        double y1 = 0.0;
        double w1 = 0.0;
        for (std::size_t f = 0; f < job.dstFrames; ++f) {
            const double x = job.audioBuf_0[2 * f + c];
            // v is a first-order low-pass of x with its zero at z = -1. y adds kShelfK times v
            // back to x as the shelf, and w passes y through a second section of the same form.
            const double v = kShelfGain * (x + x1) + kShelfPole * v1;
            const double y = x + kShelfK * v;
            const double w = kTrebleGain * (y + y1) + kTreblePole * w1;
            x1 = x;
            v1 = v;
            y1 = y;
            w1 = w;
            // The output keeps 5% of the shelved signal y beside 95% of its low-passed form w.
            job.audioBuf_1[6 * f + c] = 0.05 * y + 0.95 * w;
        }
    }
}

// The whole CD-4 decode of enhancement 1, with the curve standing in for the phonograph equaliser.
void decode(AudioFile& job) {
    // ASSERT_EQ in this helper returns only from decode. A failing routine 1 skips the rest of the
    // decode, but the calling test goes on to its own checks.
    CD4_Quadraphonic_1_InputSubFM(job, 1);
    ASSERT_EQ(job.error, 0);
    riaaCurve(job);
    CD4_Quadraphonic_2_LevelCompOutput(job, 1);
    ASSERT_EQ(job.error, 0);
}

// The samples of 24-bit little-endian PCM bytes.
std::vector<double> samples24(const std::uint8_t* bytes, std::size_t count) {
    std::vector<double> v(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = bytes + 3 * i;
        // Assembles three little-endian bytes into the low 24 bits of an unsigned word.
        const auto u = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        // Shifting left 8 puts bit 23 in the sign bit, and the arithmetic right shift sign-extends
        // it back. Bytes FF FF FF give 0xFFFFFF00, which is -256 as int32 and -1 after the shift.
        v[i] = static_cast<double>(static_cast<std::int32_t>(u << 8) >> 8);
    }
    return v;
}

// The samples of the CD-4 test record, checked to be a 96 kHz 24-bit stereo WAV image.
std::vector<double> demoRecord(double seconds) {
    const ByteBuffer wav = demoCD4RecordWav(seconds);
    // These are the offsets of the canonical 44-byte WAV header: channels at 22, sample rate at
    // 24, bits per sample at 34 and the data size at 40. The last check confirms the data starts
    // right at byte 44.
    EXPECT_EQ(readLE16(&wav[22]), 2);
    EXPECT_EQ(readLE32(&wav[24]), 96000u);
    EXPECT_EQ(readLE16(&wav[34]), 24);
    EXPECT_EQ(readLE32(&wav[40]), wav.size() - 44);
    return samples24(wav.data() + 44, (wav.size() - 44) / 3);
}

// The amplitude of the freq component of one channel over count frames from first, through a Hann window.
double amplitude(std::span<const double> v, std::size_t channels, std::size_t channel, double freq,
                 std::size_t first, std::size_t count) {
    // This is a single-bin DFT at freq, which need not fall on a bin. Its phase counts from frame
    // first + n, so windows can start anywhere. Dividing 2|sum| by the sum of window weights gives
    // a sine's peak amplitude: a sine of amplitude A leaves sum near A/2 times weights, so the
    // result is A.
    std::complex<double> sum;
    double weights = 0.0;
    for (std::size_t n = 0; n < count; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / count);
        const double phase = -2.0 * std::numbers::pi * freq * static_cast<double>(first + n) / kRate;
        sum += w * v[(first + n) * channels + channel] * std::polar(1.0, phase);
        weights += w;
    }
    return 2.0 * std::abs(sum) / weights;
}

double rms(std::span<const double> v, std::size_t channels, std::size_t channel) {
    double sum = 0.0;
    for (std::size_t i = channel; i < v.size(); i += channels) {
        sum += v[i] * v[i];
    }
    // Divides by the frame count, v.size() / channels, not by the sample count.
    return std::sqrt(sum / static_cast<double>(v.size() / channels));
}

// How far (dB) the test record's melody stands above the other pair of channels in a decoded six-channel
// buffer of a record of the given seconds: in front during the first half, at the back in the second.
struct Separation {
    double front;
    double back;
};

Separation melodySeparation(std::span<const double> six, double seconds) {
    constexpr double kMelody = 1046.5;
    // Each window starts at a fraction of the record and spans 30% of it. For 4 s that is 115200
    // frames, starting at frame 46080 for the front window (0.12) and at 238080 for the back
    // window (0.62).
    const auto level = [&](std::size_t channel, double from) {
        const auto first = static_cast<std::size_t>(from * seconds * kRate);
        return amplitude(six, 6, channel, kMelody, first, static_cast<std::size_t>(0.3 * seconds * kRate));
    };
    const auto separation = [&](double from, std::size_t loud, std::size_t quiet) {
        // This is the worst case: the weaker of the loud pair against the stronger of the quiet
        // pair, with channels 0/1 as front and 4/5 as back.
        const double wanted = std::min(level(loud, from), level(loud + 1, from));
        const double unwanted = std::max(level(quiet, from), level(quiet + 1, from));
        return 20.0 * std::log10(wanted / unwanted);
    };
    return {separation(0.12, 0, 4), separation(0.62, 4, 0)};
}

// ---- Preconditions ----

TEST(CD4Decoder, ACallNoValidJobMakesIsAnInternalFaultAndLeavesTheBuffersAlone) {
    // setUp breaks exactly one precondition of an otherwise valid job. message is a printf format
    // whose %s takes the routine's name.
    struct FaultCase {
        const char* name;
        unsigned slot;
        std::function<void(AudioFile&)> setUp;
        const char* message;
    };
    const FaultCase cases[] = {
        {"slot 2", 2, [](AudioFile&) {}, "The enhancement number must be 1 in %s"},
        {"not a CD-4 flag", 1, [](AudioFile& j) { j.filterType_1 = flag("QS"); },
         "Filter type is unknown in %s"},
        {"stereo output", 1, [](AudioFile& j) { j.dstChannels_1 = 2; },
         "The number of channels must be 6 in %s"},
        {"six-channel input", 1, [](AudioFile& j) { j.srcChannels = 6; },
         "The number of channels must be 2 in %s"},
        {"48 kHz source", 1, [](AudioFile& j) { j.srcFrameRate = 48000.0; },
         "Source and destination frame rates must be 96kHz in %s"},
        {"88.2 kHz destination", 1, [](AudioFile& j) { j.dstFrameRate = 88200.0; },
         "Source and destination frame rates must be 96kHz in %s"},
        {"frame counts differ", 1, [](AudioFile& j) { j.srcFrames = j.dstFrames + 1; },
         "_srcFrames does not equal _dstFrames in %s"},
        {"no subcarrier buffer", 1, [](AudioFile& j) { j.audioBuf_0_sub.clear(); },
         "_audioBuf_0_sub is not allocated in %s"},
        {"short output", 1, [](AudioFile& j) { j.audioBuf_1.pop_back(); }, "Unexpected buffer size in %s"},
    };
    // Every fault case runs against both routines, so each must check the same preconditions
    // before touching a buffer.
    const std::pair<const char*, Routine> routines[] = {
        {"CD4_Quadraphonic_1_InputSubFM", CD4_Quadraphonic_1_InputSubFM},
        {"CD4_Quadraphonic_2_LevelCompOutput", CD4_Quadraphonic_2_LevelCompOutput},
    };
    // Here are 1000 frames of a 1 kHz left and a 31 kHz right, each of amplitude 1e6.
    const std::vector<double> input =
        interleave(sine(1000, kRate, 1000.0, 1e6), sine(1000, kRate, 31000.0, 1e6));
    for (const auto& [name, routine] : routines) {
        for (const FaultCase& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.name);
            auto job = cd4Job("CD4", input);
            // Filling the output with 7 makes any write by a failing routine visible in the
            // comparison below.
            std::fill(job->audioBuf_1.begin(), job->audioBuf_1.end(), 7.0);
            c.setUp(*job);
            const SampleBuffer output = job->audioBuf_1;
            test::LogCapture log;
            routine(*job, c.slot);
            EXPECT_EQ(job->error, kErrorUnknown);
            char expected[160];
            // 160 bytes is enough for the longest message with the longer routine name in it.
            std::snprintf(expected, sizeof expected, c.message, name);
            EXPECT_TRUE(log.contains(std::string("<ERROR> ") + expected));
            EXPECT_EQ(test::toVector(job->audioBuf_0), input);
            EXPECT_EQ(job->audioBuf_1, output);
            EXPECT_EQ(job->warning, 0);
        }
    }
}

// ---- The kernels ----

TEST(CD4Kernels, TheInputMatrixSplitsTheGrooveAtFifteenKilohertz) {
    // The zero-phase baseband low-pass: unity in the audio band, -6 dB at 15 kHz, -36 dB at the carrier.
    const struct {
        double freq;
        double baseband;
        double tolerance;
    } cases[] = {{1000.0, 1.0, 1e-4}, {15000.0, 0.5, 1e-3}, {30000.0, 0.0160, 1e-4}};
    // Here are 9600 frames, 0.1 s. The amplitude is measured over frames 2400 to 7199, clear of
    // both ends of the zero-phase filter.
    constexpr std::size_t kFrames = 9600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freq);
        const std::vector<double> left = sine(kFrames, kRate, c.freq, 1000.0);
        std::vector<double> stereo = interleave(left, std::vector<double>(kFrames, 0.0));
        // Filling the subcarrier buffer with -1 makes the identities below fail unless the kernel
        // writes every sample.
        std::vector<double> sub(2 * kFrames, -1.0);
        ProgressCountdown progress(nullptr, 1, 0);
        const std::array<double, 2> meanSquares = kernel::cd4InputMatrix(stereo, sub, kFrames, progress);

        // A left-only groove gives equal sum and difference, half the baseband each.
        EXPECT_NEAR(amplitude(stereo, 2, 0, c.freq, 2400, 4800) / 500.0, c.baseband, c.tolerance);
        for (std::size_t f = 0; f < kFrames; ++f) {
            ASSERT_EQ(stereo[2 * f], stereo[2 * f + 1]) << "frame " << f;
            // The high band is what the baseband leaves of each wall.
            ASSERT_NEAR(sub[2 * f] + stereo[2 * f] + stereo[2 * f + 1], left[f], 1e-9) << "frame " << f;
            ASSERT_NEAR(sub[2 * f + 1] + stereo[2 * f] - stereo[2 * f + 1], 0.0, 1e-9) << "frame " << f;
        }
        // The kernel's returned mean squares are those of the subcarrier channels it wrote.
        EXPECT_DOUBLE_EQ(meanSquares[0], rms(sub, 2, 0) * rms(sub, 2, 0));
        EXPECT_DOUBLE_EQ(meanSquares[1], rms(sub, 2, 1) * rms(sub, 2, 1));
    }
}

TEST(CD4Kernels, TheAgcBringsAChunkMostlyAboveMinus26dBFSToItAndRecovers) {
    // Channel 0: in the first chunk 51 of 100 samples lie above the threshold, the largest at 3 T; every
    // later chunk is quiet, so the gain of 1/3 recovers by 1.011645 a chunk until it is back at 1. Channel 1:
    // exactly 50 above in the first chunk (not enough), then 26 of the 50 frames of the short last chunk
    // (enough).
    constexpr std::size_t kFrames = 10050;
    std::vector<double> sub(2 * kFrames);
    for (std::size_t f = 0; f < kFrames; ++f) {
        // Background samples alternate at ±0.1 T and stay below the threshold T everywhere.
        sub[2 * f] = f % 2 == 0 ? 0.1 * kAgcThreshold : -0.1 * kAgcThreshold;
        sub[2 * f + 1] = 0.2 * kAgcThreshold;
    }
    for (std::size_t f = 0; f < 51; ++f) {
        // Frame 0 at 3 T and frames 1 to 50 at -2 T give 51 of the first 100 above T.
        sub[2 * f] = f == 0 ? 3.0 * kAgcThreshold : -2.0 * kAgcThreshold;
    }
    for (std::size_t f = 0; f < 50; ++f) {
        sub[2 * f + 1] = 1.5 * kAgcThreshold;
    }
    for (std::size_t f = 10000; f < 10026; ++f) {
        // Frame 10000 at -4 T and frames 10001 to 10025 at 2 T give 26 of the last 50. The peak of
        // 4 T sets that chunk's right gain to 1/4.
        sub[2 * f + 1] = f == 10000 ? -4.0 * kAgcThreshold : 2.0 * kAgcThreshold;
    }
    const std::vector<double> input = sub;
    ProgressCountdown progress(nullptr, 1, 0);
    const auto counts = kernel::cd4SubcarrierAgc(sub, kFrames, kFullScale, false, progress);
    EXPECT_EQ(counts[0].limited, 1u);
    EXPECT_EQ(counts[0].chunks, 101u);
    EXPECT_EQ(counts[1].limited, 1u);
    EXPECT_EQ(counts[1].chunks, 101u);

    // This models channel 0: the gain starts at 1/3, and from the second chunk each chunk start
    // multiplies it by 1.011645, capped at 1.
    double gain = 1.0 / 3.0;
    for (std::size_t f = 0; f < kFrames; ++f) {
        if (f > 0 && f % 100 == 0) {
            gain = std::min(1.0, gain * 1.011645);
        }
        // The tolerance is 1e-9 of full scale, about 0.0084 in sample units.
        ASSERT_NEAR(sub[2 * f], input[2 * f] * gain * kMakeUp, 1e-9 * kFullScale) << "frame " << f;
        const double right = f >= 10000 ? 0.25 : 1.0;
        ASSERT_NEAR(sub[2 * f + 1], input[2 * f + 1] * right * kMakeUp, 1e-9 * kFullScale) << "frame " << f;
    }
    // 3 T times the gain of 1/3 times kMakeUp.
    EXPECT_DOUBLE_EQ(std::abs(sub[0]), kAgcThreshold * kMakeUp) << "the peak is brought to -26 dBFS";
    // 1/3 x 1.011645^94 is 0.990, x 1.011645^95 above 1: the last chunk of recovery is the 95th.
    EXPECT_LT(std::abs(sub[2 * 9499]), std::abs(input[2 * 9499]) * kMakeUp);
    EXPECT_EQ(sub[2 * 9500], input[2 * 9500] * kMakeUp);

    // The VUZID-II compensation takes a fifth of each channel out of the other before the levelling.
    std::vector<double> pair{0.1 * kAgcThreshold, 0.0, 0.0, 0.1 * kAgcThreshold};
    kernel::cd4SubcarrierAgc(pair, 2, kFullScale, true, progress);
    const double a = 0.1 * kAgcThreshold * kMakeUp;
    const std::vector<double> expected{a, -0.2 * a, -0.2 * a, a};
    for (std::size_t i = 0; i < pair.size(); ++i) {
        EXPECT_NEAR(pair[i], expected[i], 1e-9) << "sample " << i;
    }
}

// At 30 kHz w is 5π/8. 9w and 7w then lie 4π away from 13π/8 and 3π/8, whose cosines are equal, so
// d is 0.
TEST(CD4Kernels, TheDiscriminatorTurnsTheCarrierFrequencyIntoALevel) {
    // A steady carrier of amplitude A in both walls gives d = A^2 (cos 9w - cos 7w) / FS: zero at 30 kHz,
    // rising with the frequency. The high-quality post-filter passes a steady level whole; the standard
    // band-pass takes it away.
    constexpr std::size_t kFrames = 40000;
    constexpr double kAmplitude = 0.3 * kFullScale;
    const auto steady = [](double freq) {
        const double w = 2.0 * std::numbers::pi * freq / kRate;
        return kAmplitude * kAmplitude * (std::cos(9.0 * w) - std::cos(7.0 * w)) / kFullScale;
    };
    const struct {
        CD4Decoder decoder;
        double freq;
        double level;
    } cases[] = {
        {CD4Decoder::highQuality, 29000.0, steady(29000.0)},
        {CD4Decoder::highQuality, 30000.0, 0.0},
        {CD4Decoder::highQuality, 31000.0, steady(31000.0)},
        {CD4Decoder::standard, 31000.0, 0.0},
    };
    // Both reference levels must lie beyond 8% of full scale, far outside the 1e-4 tolerance, or
    // the zero cases could not be told from them.
    ASSERT_LT(steady(29000.0), -0.08 * kFullScale);
    ASSERT_GT(steady(31000.0), 0.08 * kFullScale);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.freq) + (c.decoder == CD4Decoder::standard ? " standard" : " HQ"));
        const std::vector<double> carrier = sine(kFrames, kRate, c.freq, kAmplitude);
        std::vector<double> sub = interleave(carrier, carrier);
        ProgressCountdown progress(nullptr, 1, 0);
        kernel::cd4Discriminator(sub, kFrames, kFullScale, c.decoder, progress);
        double sum = 0.0;
        // Only the second half is averaged, so the post-filter's start-up does not enter the mean.
        for (std::size_t f = kFrames / 2; f < kFrames; ++f) {
            ASSERT_EQ(sub[2 * f], sub[2 * f + 1]) << "one signal in both channels";
            sum += sub[2 * f];
        }
        EXPECT_NEAR(sum / (kFrames / 2), c.level, 1e-4 * kFullScale);
    }
}

// ---- The routines ----

TEST(CD4Decoder, AStereoRecordWithoutSubcarrierDecodesFromTheBasebandAlone) {
    const struct {
        const char* code;
        double front0, front1, back0, back1;
    } cases[] = {{"CD4", 1.0, 0.75, 0.75, 1.0}, {"CD4HQ", 0.8, 0.6, 0.8, 0.6}};
    constexpr std::size_t kFrames = 48000;
    // The left is 440 Hz plus 3 kHz and the right 660 Hz, all well below 15 kHz, so the subcarrier
    // band is left without signal.
    std::vector<double> left = sine(kFrames, kRate, 440.0, 0.3 * kFullScale);
    const std::vector<double> treble = sine(kFrames, kRate, 3000.0, 0.05 * kFullScale);
    std::transform(left.begin(), left.end(), treble.begin(), left.begin(), std::plus<>());
    const std::vector<double> lp = interleave(left, sine(kFrames, kRate, 660.0, 0.2 * kFullScale));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto job = cd4Job(c.code, lp);
        test::LogCapture log;
        CD4_Quadraphonic_1_InputSubFM(*job, 1);
        ASSERT_EQ(job->error, 0);
        EXPECT_EQ(job->warning, kWarningNoRadar);
        EXPECT_NE(job->warningTexts(true).find("No RADAR detected for CD-4 quadraphonic decode. "),
                  std::string::npos);
        for (unsigned channel : {0u, 1u}) {
            // The RMS figure in the middle of the line varies, so each channel's warning is
            // matched by its start and its end.
            const std::string prefix =
                "<WARNING> No RADAR. Subcarrier RMS for ch" + std::to_string(channel) + " is ";
            const std::vector<std::string> lines = log.lines();
            const auto line = std::find_if(lines.begin(), lines.end(),
                                           [&](const std::string& l) { return l.starts_with(prefix); });
            ASSERT_NE(line, lines.end());
            EXPECT_TRUE(
                line->ends_with(" (less than -30.0dBFS). Either the disc is ruined, or the needle-drop "
                                "set-up is inadequate, or the user is attempting to decode a standard "
                                "stereo disc"));
        }
        // With no subcarrier detected, the subcarrier buffer is left all zero and the
        // discriminator is skipped.
        EXPECT_EQ(job->audioBuf_0_sub, SampleBuffer(2 * kFrames, 0.0));
        EXPECT_EQ(log.countStartingWith("<Info>  CD-4 Quadraphonic FM Discriminator"), 0u);
        EXPECT_EQ(job->rowTexts().progressTableText, "100%");

        riaaCurve(*job);
        // The equalised sum and difference, saved so the output matrix can be checked exactly
        // against them.
        const SampleBuffer baseband = job->audioBuf_1;
        CD4_Quadraphonic_2_LevelCompOutput(*job, 1);
        ASSERT_EQ(job->error, 0);
        EXPECT_EQ(log.countStartingWith("<Info>  CD-4 Quadraphonic Level Matcher"), 0u);
        for (std::size_t f = 0; f < kFrames; ++f) {
            const double b0 = baseband[6 * f];
            const double b1 = baseband[6 * f + 1];
            const double* out = &job->audioBuf_1[6 * f];
            ASSERT_EQ(out[0], c.front0 * b0 + c.front1 * b1) << "frame " << f;
            ASSERT_EQ(out[1], c.front0 * b0 - c.front1 * b1) << "frame " << f;
            ASSERT_EQ(out[2], 0.0) << "frame " << f;
            ASSERT_EQ(out[3], 0.0) << "frame " << f;
            ASSERT_EQ(out[4], c.back0 * b0 + c.back1 * b1) << "frame " << f;
            ASSERT_EQ(out[5], c.back0 * b0 - c.back1 * b1) << "frame " << f;
        }
    }
}

TEST(CD4Decoder, CartridgeBalanceEqualisesTheWallsBeforeTheSplit) {
    // A steady level of 1000 in both walls: the baseband is the level itself away from the ends.
    const struct {
        bool balance;
        double ratio;
        double sum;
        double difference;
        double ratioAfter;
    } cases[] = {
        {true, 4.0, 1250.0, -750.0, 1.0}, // left halved, right doubled
        {false, 4.0, 1000.0, 0.0, 4.0},
        {true, 0.0, 1000.0, 0.0, 0.0}, // a silent channel gives no ratio to balance by
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.balance) + " " + std::to_string(c.ratio));
        // 4000 samples make 2000 frames; frame 1000 lies in the middle, away from both ends.
        auto job = cd4Job("CD4", std::vector<double>(4000, 1000.0));
        job->useCartridgeBalanceCD4 = c.balance;
        job->rmsRatio = c.ratio;
        test::LogCapture log;
        CD4_Quadraphonic_1_InputSubFM(*job, 1);
        ASSERT_EQ(job->error, 0);
        // The channels are the half-sum and half-difference of the walls. With balance, 500 and
        // 2000 give 1250 and -750; without it, 1000 and 1000 give 1000 and 0.
        EXPECT_NEAR(job->audioBuf_0[2 * 1000], c.sum, 1e-6);
        EXPECT_NEAR(job->audioBuf_0[2 * 1000 + 1], c.difference, 1e-6);
        // Applying the balance resets the ratio to 1. Without balance, or with a zero ratio, it is
        // left unchanged.
        EXPECT_EQ(job->rmsRatio, c.ratioAfter);
        // The log line appears only when balance is applied, showing the ratio and 20 log10 4,
        // about 12.041 dB.
        EXPECT_EQ(log.contains("<Info>  Cartridge Balance & Azimuth: L/R RMS Ratio = 4.00000 (12.041 dBFS)"),
                  c.balance && c.ratio == 4.0);
    }
}

TEST(CD4Decoder, TheTestRecordDecodesIntoFrontAndBackProgrammeApart) {
    constexpr double kSeconds = 4.0;
    // 4 s at 96 kHz is 384000 frames, the 3840 chunks of 100 named in the AGC log lines below.
    auto job = cd4Job("CD4", demoRecord(kSeconds));
    test::LogCapture log;
    decode(*job);
    EXPECT_EQ(job->warning, 0);
    for (const char* line : {
             "<Info>  CD-4 Quadraphonic Input Matrix",
             "<Info>  CD-4 Quadraphonic Subcarrier Processing",
             "<Info>  Ch0: AGC applied to 0 of 3840 chunks of 100 samples",
             "<Info>  Ch1: AGC applied to 0 of 3840 chunks of 100 samples",
             "<Info>  CD-4 Quadraphonic FM Discriminator",
             "<Info>  CD-4 Quadraphonic Level Matcher",
         }) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    EXPECT_EQ(job->rowTexts().channelsTableText, "2 > 4.0");
    EXPECT_EQ(job->rowTexts().stateTableText, "CD-4 Quadraphonic Level Matcher...");
    EXPECT_EQ(job->rowTexts().progressTableText, "100%");
    const Separation separation = melodySeparation(job->audioBuf_1, kSeconds);
    EXPECT_GT(separation.front, 15.0);
    EXPECT_GT(separation.back, 15.0);
    // Channels 2 and 3 are never written by the decode and stay as cd4Job zeroed them.
    for (std::size_t f = 0; f < job->dstFrames; ++f) {
        ASSERT_EQ(job->audioBuf_1[6 * f + 2], 0.0);
        ASSERT_EQ(job->audioBuf_1[6 * f + 3], 0.0);
    }
}

TEST(CD4Decoder, TheSubcarrierMonitorPutsTheMatchedDemodulatedSignalOnTheBacks) {
    constexpr double kSeconds = 2.0;
    auto quad = cd4Job("CD4", demoRecord(kSeconds));
    // A full normal decode of the same record, kept for comparing the front channels.
    decode(*quad);
    auto monitor = cd4Job("CD4", demoRecord(kSeconds));
    // With outputCD4 set to 2, routine 2 puts subcarrier channel 0 on both back channels and
    // leaves the front decode unchanged.
    monitor->outputCD4 = 2;
    CD4_Quadraphonic_1_InputSubFM(*monitor, 1);
    riaaCurve(*monitor);
    // The equalised sum channel's RMS, taken before routine 2 overwrites the output.
    const double baseband = rms(monitor->audioBuf_1, 6, 0);
    CD4_Quadraphonic_2_LevelCompOutput(*monitor, 1);
    ASSERT_EQ(monitor->error, 0);
    for (std::size_t f = 0; f < monitor->dstFrames; ++f) {
        const double* out = &monitor->audioBuf_1[6 * f];
        ASSERT_EQ(out[4], monitor->audioBuf_0_sub[2 * f]) << "frame " << f;
        ASSERT_EQ(out[5], monitor->audioBuf_0_sub[2 * f]) << "frame " << f;
        ASSERT_EQ(out[0], quad->audioBuf_1[6 * f]) << "frame " << f;
        ASSERT_EQ(out[1], quad->audioBuf_1[6 * f + 1]) << "frame " << f;
    }
    // The level matcher gives the demodulated signal the RMS of the sum channel raised by 4 dB.
    EXPECT_NEAR(rms(monitor->audioBuf_1, 6, 4) / baseband, 1.5848931924611136, 1e-9);
}

TEST(CD4Decoder, ASixteenBitRecordRaisedToTwentyFourBitsDecodesLikeItsOwnDepth) {
    // The levels the decoder judges (the subcarrier check, the AGC threshold, the discriminator's scale) are
    // taken against the full scale of the samples it is given, so raising the depth only scales the result.
    constexpr double kSeconds = 1.0;
    std::vector<double> sixteen = demoRecord(kSeconds);
    for (double& x : sixteen) {
        // Quantises the record to 16-bit steps. raised is the same steps scaled back into the
        // 24-bit range.
        x = std::round(x / 256.0);
    }
    std::vector<double> raised = sixteen;
    for (double& x : raised) {
        x *= 256.0;
    }
    auto own = cd4Job("CD4", sixteen, 16);
    decode(*own);
    // Both jobs declare a 16-bit source; only this one asks for 24-bit output. Every output sample
    // must then be 256 times the other's.
    auto deeper = cd4Job("CD4", raised, 16);
    deeper->dstSampleBits = 24;
    decode(*deeper);
    EXPECT_EQ(own->warning, 0);
    EXPECT_EQ(deeper->warning, 0);
    for (std::size_t i = 0; i < own->audioBuf_1.size(); ++i) {
        ASSERT_NEAR(deeper->audioBuf_1[i], 256.0 * own->audioBuf_1[i], 1e-6) << "sample " << i;
    }
}

TEST(CD4Decoder, AnEmptyRecordHasNoSubcarrierAndDecodesToNothing) {
    // With no frames, the output buffer is sized 6 × 0 and stays empty. The subcarrier RMS is 0,
    // logged as -inf dBFS.
    auto job = cd4Job("CD4", {});
    test::LogCapture log;
    decode(*job);
    EXPECT_EQ(job->warning, kWarningNoRadar);
    EXPECT_TRUE(log.contains("<Info>  Subcarrier Ch0: RMS = 0.0 (-inf dBFS)"));
    EXPECT_TRUE(job->audioBuf_1.empty());
}

TEST(CD4Decoder, ACancelRequestedMeanwhileIsNotWipedOut) {
    // The routines leave the error word alone when they succeed: clearing it would lose a cancel the user
    // asked for while they ran.
    auto job = cd4Job("CD4", demoRecord(0.5));
    // The cancel is set before either routine runs, so any reset to 0 on success would show in the
    // checks below.
    ASSERT_TRUE(job->requestCancel());
    CD4_Quadraphonic_1_InputSubFM(*job, 1);
    EXPECT_EQ(job->error, kErrorCancelled);
    riaaCurve(*job);
    CD4_Quadraphonic_2_LevelCompOutput(*job, 1);
    EXPECT_EQ(job->error, kErrorCancelled);
    // Frame 24000 is the middle of the 48000 frames of 0.5 s. A non-zero back sample there shows
    // routine 2 wrote output despite the cancel.
    EXPECT_NE(job->audioBuf_1[6 * 24000 + 4], 0.0) << "the routines still ran";
}

// ---- Through the conversion pass ----

class CD4Conversion : public ::testing::Test {
protected:
    CD4Conversion() {
        host.setPreference("WarnPreprocess", "YES");
        host.setPreference("ClipManagement", "2");
    }

    // Analyses and converts the source with enhancement 1 JVC CD-4 into a WAV file beside it.
    std::unique_ptr<AudioFile> convert(const ByteBuffer& source) {
        // The output goes into the same folder, named from the source with the "-cd4" suffix, so
        // record.wav becomes record-cd4.wav.
        test::writeFile(dir / "record.wav", source);
        auto job = std::make_unique<AudioFile>((dir / "record.wav").string(), false, false);
        PassSettings pass;
        pass.destinationPath = dir.path().string();
        pass.destinationPathFollows = false;
        pass.destinationFileSuffix = "-cd4";
        pass.filterType_1 = flag("CD4");
        pass.outputFormatType = kFileTypeWAV;
        pass.ditherType = 0;
        pass.host = &host;
        pass.passLock = &analyseLock;
        AnalyseFileThread(*job, pass);
        // The conversion pass runs even if analysis failed, so the rejection tests can see its
        // final state.
        EXPECT_EQ(job->error, 0) << job->rowTexts().stateTableText;
        pass.passLock = &processLock;
        ProcessFileThread(*job, pass);
        return job;
    }

    test::TempDir dir;
    test::RecordingHost host;
    test::LogCapture log;
    std::mutex analyseLock;
    std::mutex processLock;
};

TEST_F(CD4Conversion, ASourceNotAt96kHzFailsBeforeProcessing) {
    // A 44.1 kHz source is rejected during analysis: no CD-4 routine logs anything and no output
    // file is made.
    auto job = convert(test::stereoWav(44100, 44100, 16));
    EXPECT_EQ(job->state, kStateConversionFailed);
    EXPECT_EQ(job->error, kErrorUnsupportedFrameRate);
    EXPECT_EQ(job->rowTexts().stateTableText, "Unsupported frame rate. ");
    EXPECT_TRUE(log.contains("<ERROR> Frame rate is not supported for CD-4 quadraphonic decode"));
    EXPECT_EQ(log.countStartingWith("<Info>  CD-4 Quadraphonic"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "record-cd4.wav"));
}

TEST_F(CD4Conversion, TheTestRecordBecomesFourChannelsWithFrontAndBackApart) {
    constexpr double kSeconds = 4.0;
    auto job = convert(demoCD4RecordWav(kSeconds));
    ASSERT_EQ(job->state, kStateConverted) << job->rowTexts().stateTableText;
    EXPECT_EQ(job->rowTexts().stateTableText, "Complete.");
    EXPECT_EQ(job->rowTexts().channelsTableText, "2 > 4.0");

    // The written file is read back through AnalyseWAV. It holds six 24-bit channels, although the
    // row text shows "2 > 4.0".
    AudioFile out(job->rowTexts().destinationNameTableText, false, false);
    AnalyseWAV(out, false);
    ASSERT_EQ(out.error, 0);
    ASSERT_EQ(out.srcChannels, 6u);
    ASSERT_EQ(out.srcSampleBits, 24u);
    // Three bytes per sample, decoded and checked as in the direct decode of the same record.
    const std::vector<double> six = samples24(out.srcAudioData.data(), out.srcAudioData.size() / 3);
    const Separation separation = melodySeparation(six, kSeconds);
    EXPECT_GT(separation.front, 15.0);
    EXPECT_GT(separation.back, 15.0);
}

} // namespace
} // namespace aurelith
