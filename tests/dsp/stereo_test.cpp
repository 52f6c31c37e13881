/*
 * Unit tests for the stereo enhancement routines (Moravell, MoravellTSym, VectorDelta, InnerRoom,
 * InnerRoomReverb, OlvaniSurround and Hilbert), plus one end-to-end WAV conversion. Most tests
 * build a job with slotJob, with the interleaved source in audioBuf_0 and an output audioBuf_1
 * that can be prefilled. They run one routine for slot 1, then read back the samples, the error
 * code, the captured log lines and the row texts. Measurements come from impulse responses:
 * sideGains sums the side signal into its DC and Nyquist gains, and phaseOf correlates a settled
 * tone to get its phase. The fixture at the end writes a real WAV, runs the analysis and process
 * passes on it and decodes the file that was written.
 */
#include "dsp/stereo/hilbert.h"
#include "dsp/stereo/inner_room.h"
#include "dsp/stereo/moravell.h"
#include "dsp/stereo/olvani_surround.h"
#include "dsp/stereo/vector_delta.h"
#include "formats/wav_reader.h"
#include "job/catalogue.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/sample_buffers.h"
#include "support/signals.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace aurelith {
namespace {

using Routine = void (*)(AudioFile&, unsigned);

// A job whose slot 1 holds the stereo input, with an output of outChannels channels filled with fill.
std::unique_ptr<AudioFile> slotJob(const char* code, double rate, std::uint32_t outChannels,
                                   std::vector<double> stereo, double fill = 0.0) {
    // Looks the code up in the enhancement catalogue and passes its flag to the shared helper; the
    // output gets outChannels interleaved channels per frame.
    return test::slotJob(findEnhancementByCode(code)->flag, rate, std::move(stereo), outChannels, fill);
}

// Silence with (left, right) at frame at.
std::vector<double> impulse(std::size_t frames, double left, double right, std::size_t at = 0) {
    // Interleaved stereo: frame f occupies sample 2f for left and 2f+1 for right, so a buffer of
    // frames frames holds twice that many doubles.
    std::vector<double> v(2 * frames, 0.0);
    v[2 * at] = left;
    v[2 * at + 1] = right;
    return v;
}

// Reproducible noise with identical left and right samples, so its side signal (L - R) / 2 is
// exactly zero in every frame; the same seed always yields the same buffer.
std::vector<double> monoNoise(std::size_t frames, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-30000.0, 30000.0);
    std::vector<double> v(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        v[2 * f] = v[2 * f + 1] = uniform(generator);
    }
    return v;
}

// The side signal (L - R) / 2 of a stereo buffer at DC and at half the rate, from its impulse response to a
// side impulse at frame at: the sum of the response and its sum with alternating signs.
struct SideGains {
    double dc = 0.0;
    double nyquist = 0.0;
};

// Worked case: an untouched pure side impulse (1, -1) at frame at gives side = (1 - (-1)) / 2 = 1
// there and 0 elsewhere, so dc = 1 and nyquist = 1; a routine's gains are read against that
// reference.
SideGains sideGains(std::span<const double> out, std::size_t at) {
    SideGains g;
    for (std::size_t f = 0; f < out.size() / 2; ++f) {
        const double side = (out[2 * f] - out[2 * f + 1]) * 0.5;
        g.dc += side;
        // For frames before at, the unsigned subtraction wraps modulo 2^64, which is even, so the
        // parity, and hence the sign, still matches the true distance from the impulse.
        g.nyquist += (f - at) % 2 == 0 ? side : -side;
    }
    return g;
}

// Mono noise has no side content, so the test expects each of these routines to return its input:
// audioBuf_1 is compared with the source audioBuf_0 sample by sample, allowing 1e-9 for filter
// rounding.
TEST(StereoEnhancements, MonoPassesTheMoravellFamilyUnchanged) {
    const struct {
        const char* code;
        Routine routine;
        double rate;
    } cases[] = {
        {"MV", Moravell, 44100.0},
        {"BM", Moravell, 96000.0},
        {"MVT", MoravellTSym, 48000.0},
        {"MVT", MoravellTSym, 88200.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " at " + std::to_string(c.rate));
        auto job = slotJob(c.code, c.rate, 2, monoNoise(3000, 7));
        c.routine(*job, 1);
        ASSERT_EQ(job->error, 0);
        for (std::size_t i = 0; i < job->audioBuf_1.size(); ++i) {
            ASSERT_NEAR(job->audioBuf_1[i], job->audioBuf_0[i], 1e-9) << "sample " << i;
        }
    }
}

// Each case pins the side gains: MV and BM keep DC at 1 and scale the Nyquist side to 0.68 and
// 0.76, while MVT gives 1.3 at DC and 1.3 * 0.88 * 0.88, about 1.007, at Nyquist, the same at both
// of its rates.
TEST(StereoEnhancements, MoravellScalesTheSideAboveItsCornerAndTSymHasNoPhaseShift) {
    // A side impulse in the middle, so that the backward pass of T-Sym has room before it.
    constexpr std::size_t kAt = 1500;
    const struct {
        const char* code;
        Routine routine;
        double rate;
        std::uint32_t channels;
        double dc;
        double nyquist;
    } cases[] = {
        {"MV", Moravell, 44100.0, 2, 1.0, 0.68},
        {"BM", Moravell, 48000.0, 2, 1.0, 0.76},
        {"MVT", MoravellTSym, 44100.0, 2, 1.3, 1.3 * 0.88 * 0.88},
        {"MVT", MoravellTSym, 96000.0, 2, 1.3, 1.3 * 0.88 * 0.88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " at " + std::to_string(c.rate));
        // The impulse (1, -1) has no mid part, so everything in the output comes from how the side
        // is treated.
        auto job = slotJob(c.code, c.rate, c.channels, impulse(3000, 1.0, -1.0, kAt));
        c.routine(*job, 1);
        ASSERT_EQ(job->error, 0);
        const SideGains g = sideGains(job->audioBuf_1, kAt);
        EXPECT_NEAR(g.dc, c.dc, 1e-9);
        EXPECT_NEAR(g.nyquist, c.nyquist, 1e-3);
        if (c.routine == MoravellTSym) {
            // A response with no phase shift is symmetric about the impulse, so each left sample k
            // frames after kAt must equal the one k frames before. k stops at kAt - 1, which keeps
            // both indices inside the 3000-frame buffer.
            for (std::size_t k = 1; k < kAt; ++k) {
                ASSERT_NEAR(job->audioBuf_1[2 * (kAt + k)], job->audioBuf_1[2 * (kAt - k)], 1e-12) << k;
            }
        }
    }
}

TEST(StereoEnhancements, MoravellBeforeASurroundWritesOnlyTheFronts) {
    // OV40 yields six output channels prefilled with 7, and Moravell must write only channels 0
    // and 1 of each six-sample frame.
    auto job = slotJob("OV40", 88200.0, 6, impulse(3000, 1.0, -1.0, 1500), 7.0);
    Moravell(*job, 1);
    ASSERT_EQ(job->error, 0);
    std::vector<double> fronts;
    for (std::size_t f = 0; f < 3000; ++f) {
        // The fronts are copied into a stereo buffer so that sideGains can read them with its
        // two-channel stride.
        fronts.push_back(job->audioBuf_1[6 * f]);
        fronts.push_back(job->audioBuf_1[6 * f + 1]);
        for (std::size_t c = 2; c < 6; ++c) {
            ASSERT_EQ(job->audioBuf_1[6 * f + c], 7.0);
        }
    }
    // The front pair at 88200 must show the 0.76 Nyquist side gain that BM shows at 48000 above.
    EXPECT_NEAR(sideGains(fronts, 1500).nyquist, 0.76, 1e-3);
}

TEST(StereoEnhancements, VectorDeltaRaisesTheBassOfTheSideSignal) {
    constexpr std::size_t kFrames = 8000;
    const struct {
        const char* code;
        double rate;
        double dc;
    } cases[] = {
        {"VD", 44100.0, 3.99},
        {"VD", 96000.0, 3.99},
        {"MS1", 48000.0, 0.4125 * 3.99 + 0.5875},
        {"TQ", 88200.0, 0.4125 * 3.99 + 0.5875},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " at " + std::to_string(c.rate));
        // A pure side impulse at frame 0. VD expects a DC gain of 3.99, while MS1 and TQ expect
        // 0.4125 * 3.99 + 0.5875 = 2.233. Since 0.4125 + 0.5875 = 1, that mixture keeps the
        // Nyquist gain at 1, the figure checked for every case.
        auto side = slotJob(c.code, c.rate, 2, impulse(kFrames, 1.0, -1.0));
        VectorDelta(*side, 1);
        ASSERT_EQ(side->error, 0);
        const SideGains g = sideGains(side->audioBuf_1, 0);
        EXPECT_NEAR(g.dc, c.dc, 0.01);
        EXPECT_NEAR(g.nyquist, 1.0, 1e-3);

        // (1, 1) is pure mid with zero side, and this check requires exact equality of the
        // buffers, not closeness.
        auto mid = slotJob(c.code, c.rate, 2, impulse(kFrames, 1.0, 1.0));
        VectorDelta(*mid, 1);
        EXPECT_EQ(mid->audioBuf_1, mid->audioBuf_0) << "the mid signal passes unchanged";
    }

    // A right-only 20 Hz tone comes out in opposite phase on the two sides.
    std::vector<double> tone(2 * kFrames, 0.0);
    for (std::size_t f = 0; f < kFrames; ++f) {
        tone[2 * f + 1] = std::sin(2.0 * std::numbers::pi * 20.0 * static_cast<double>(f) / 44100.0);
    }
    auto job = slotJob("VD", 44100.0, 2, tone);
    VectorDelta(*job, 1);
    // The first 2000 frames are not judged, so the start of the response is left out. Only frames
    // where the input exceeds 0.5 in magnitude are checked, away from its zero crossings.
    for (std::size_t f = 2000; f < kFrames; ++f) {
        if (std::fabs(tone[2 * f + 1]) > 0.5) {
            ASSERT_LT(job->audioBuf_1[2 * f] * job->audioBuf_1[2 * f + 1], 0.0) << "frame " << f;
        }
    }
}

// A left-only impulse: the right output must stay exactly zero for delay frames and turn positive
// at frame delay. The delay grows with the rate, from 18 frames at 44100 to 38 at 96000.
TEST(StereoEnhancements, InnerRoomFeedsEachChannelAcrossAfterItsDelay) {
    const struct {
        double rate;
        std::size_t delay;
    } cases[] = {{44100.0, 18}, {48000.0, 19}, {88200.0, 35}, {96000.0, 38}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto job = slotJob("IR", c.rate, 2, impulse(200, 1.0, 0.0));
        InnerRoom(*job, 1);
        ASSERT_EQ(job->error, 0);
        for (std::size_t f = 0; f < c.delay; ++f) {
            ASSERT_EQ(job->audioBuf_1[2 * f + 1], 0.0) << "frame " << f;
        }
        EXPECT_GT(job->audioBuf_1[2 * c.delay + 1], 0.0);
    }
    auto job = slotJob("IR", 44100.0, 2, impulse(200, 1.0, 0.0));
    InnerRoom(*job, 1);
    // The expected values are kept as gain products to 1e-15, so a change in any factor shows.
    // They are the left sample at frame 0 and the crossed right sample at frame 18, both at 44100.
    EXPECT_NEAR(job->audioBuf_1[0], 0.63 + 0.32 * 0.9633010892879788, 1e-15);
    EXPECT_NEAR(job->audioBuf_1[2 * 18 + 1], 0.45 * 0.06661340372007263, 1e-15);
}

TEST(StereoEnhancements, InnerRoomReverbReflectsEachChannelIntoTheOther) {
    const struct {
        double rate;
        std::size_t left;
        std::size_t right;
        double reflection;
    } cases[] = {
        {44100.0, 794, 882, 0.4 * 0.1659107 * 0.9883274},
        {96000.0, 1728, 1920, 0.4 * 0.0896606 * 0.9941298},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // The buffer runs ten frames past left + right, so the second reflection at frame left +
        // right lands inside it.
        const std::size_t frames = c.left + c.right + 10;
        auto job = slotJob("IR", c.rate, 2, impulse(frames, 0.0, 0.0));
        // The source is silent and the left impulse sits in audioBuf_1, so any output must come
        // from the reverb working on audioBuf_1 itself.
        job->audioBuf_1 = test::toSampleBuffer(impulse(frames, 1.0, 0.0));
        InnerRoomReverb(*job, 1);
        ASSERT_EQ(job->error, 0);
        const SampleBuffer& out = job->audioBuf_1;
        // The direct sample at frame 0 must stay exactly 1.0.
        EXPECT_EQ(out[0], 1.0);
        for (std::size_t f = 1; f < c.left; ++f) {
            ASSERT_EQ(out[2 * f], 0.0) << "frame " << f;
        }
        // Each rate has its own left and right delays in frames and its own reflection gain; the
        // delays at 96000 are longer than at 44100.
        EXPECT_NEAR(out[2 * c.left], c.reflection, 1e-15);
        // The left reflection enters the right copy at frame left and returns right frames later.
        for (std::size_t f = 0; f < c.left + c.right; ++f) {
            ASSERT_EQ(out[2 * f + 1], 0.0) << "frame " << f;
        }
        // The reflection crosses twice, so its gain applies twice, giving its square.
        EXPECT_NEAR(out[2 * (c.left + c.right) + 1], c.reflection * c.reflection, 1e-15);
    }
}

TEST(StereoEnhancements, OlvaniAndCinemaChannelsFromALeftImpulse) {
    // Each constant includes its trailing 0.5 factor. kCentre is about 0.2186, kLfe about
    // -3.41e-06 and kSurround about 0.1356, the rounded values checked at the end.
    constexpr double kCentre = 0.5 * 0.8745338513477726 * 0.5;
    constexpr double kLfe = -6.828590394e-06 * 0.5;
    constexpr double kSurround = 0.27116829175956925 * 0.5;
    const struct {
        const char* code;
        double ccc;
        double frame0[6];
        std::size_t delay;
        double left;
        double right;
    } cases[] = {
        {"OV51", 6.0, {1, 0, kCentre, kLfe, 0, 0}, 529, kSurround, -kSurround},
        {"OV50", 4.5, {1, 0, kCentre, 0, 0, 0}, 529, 0.675 * kSurround, -0.675 * kSurround},
        {"OV40", 3.0, {7, 7, 0, 0, 0, 0}, 529, 0.35 * kSurround, -0.35 * kSurround},
        {"CS51", -40.0, {1, 0, 0.25, kLfe, 0, 0}, 882, kSurround, kSurround},
        {"CS40", -40.0, {7, 7, 0, 0, 0, 0}, 882, kSurround, kSurround},
    };
    // The OV layouts scale kSurround by 1, 0.675 and 0.35 as ccc falls from 6 to 3, and give the
    // two surrounds opposite signs. The CS layouts keep the full level with equal signs even at
    // ccc -40, and use a delay of 882 frames instead of 529.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The fronts of the 4.0 layouts are MORAVELL's; 7 stands for what it wrote.
        auto job = slotJob(c.code, 44100.0, 6, impulse(1000, 1.0, 0.0), 7.0);
        // ccc is the correlation figure from which the surround coefficient is derived.
        job->ccc = c.ccc;
        OlvaniSurround(*job, 1);
        ASSERT_EQ(job->error, 0);
        const SampleBuffer& out = job->audioBuf_1;
        for (std::size_t ch = 0; ch < 6; ++ch) {
            // For the 4.0 layouts the fronts keep their fill of 7 while centre and LFE are written
            // as 0, so OlvaniSurround writes channels 2 to 5 and leaves the fronts alone.
            EXPECT_NEAR(out[ch], c.frame0[ch], 1e-15) << "channel " << ch;
        }
        // The surrounds are exactly zero one frame before the delay and take their value at it,
        // which pins the delay to the exact frame.
        EXPECT_EQ(out[6 * (c.delay - 1) + 4], 0.0);
        EXPECT_EQ(out[6 * (c.delay - 1) + 5], 0.0);
        EXPECT_NEAR(out[6 * c.delay + 4], c.left, 1e-15);
        EXPECT_NEAR(out[6 * c.delay + 5], c.right, 1e-15);
    }
    // The rounded values the surround is known by.
    auto job = slotJob("OV51", 44100.0, 6, impulse(1000, 1.0, 0.0));
    job->ccc = 6.0;
    OlvaniSurround(*job, 1);
    // With ccc 6 the coefficient is 1, so frame 0 shows kCentre and kLfe, and frame 529 shows plus
    // and minus kSurround.
    EXPECT_NEAR(job->audioBuf_1[2], 0.2186, 5e-5);
    EXPECT_NEAR(job->audioBuf_1[3], -3.41e-06, 5e-9);
    EXPECT_NEAR(job->audioBuf_1[6 * 529 + 4], 0.1356, 5e-5);
    EXPECT_NEAR(job->audioBuf_1[6 * 529 + 5], -0.1356, 5e-5);
}

TEST(StereoEnhancements, OlvaniHeadphonesFoldTheSurroundIntoTwoChannels) {
    // kGain scales both folded channels; kCentreAndLfe is kCentre + kLfe from the six-channel
    // test, and it appears on both sides.
    constexpr double kGain = 0.7079457843841379;
    constexpr double kCentreAndLfe = 0.5 * 0.8745338513477726 * 0.5 - 6.828590394e-06 * 0.5;
    auto job = slotJob("OV20", 44100.0, 2, impulse(1000, 1.0, 0.0));
    job->ccc = -40.0;
    OlvaniSurround(*job, 1);
    ASSERT_EQ(job->error, 0);
    const SampleBuffer& out = job->audioBuf_1;
    // Only the left carries the extra direct term 0.795, because the impulse is on the left only.
    EXPECT_NEAR(out[0], kGain * (0.795 + kCentreAndLfe), 1e-15);
    EXPECT_NEAR(out[1], kGain * kCentreAndLfe, 1e-15);
    // The surround has k = 1 whatever the correlation: it joins the left and leaves the right.
    EXPECT_EQ(out[2 * 528] - out[2 * 528 + 1], 0.0);
    EXPECT_NEAR(out[2 * 529] - out[2 * 529 + 1], 2.0 * kGain * 0.27116829175956925 * 0.5, 1e-15);
}

// Values of 3 and below give 0.35, values of 6 and above give 1.0, and NaN gives 0.35. 4.5,
// halfway between 3 and 6, gives 0.675, halfway between 0.35 and 1.0; -40 and 40 show that both
// ends are held.
TEST(StereoEnhancements, SurroundCoefficientFollowsTheChannelCorrelation) {
    const struct {
        double ccc;
        double k;
    } cases[] = {{-40.0, 0.35}, {3.0, 0.35}, {4.5, 0.675},
                 {6.0, 1.0},    {40.0, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 0.35}};
    for (const auto& c : cases) {
        EXPECT_NEAR(olvaniSurroundCoefficient(c.ccc), c.k, 1e-15) << c.ccc;
    }
    // LogCapture records the log lines written while it exists, so the Info line from
    // OlvaniSurround can be checked.
    test::LogCapture capture;
    auto job = slotJob("OV51", 48000.0, 6, monoNoise(1000, 3));
    job->ccc = 4.5;
    OlvaniSurround(*job, 1);
    EXPECT_TRUE(capture.contains("<Info>  Surround coefficient = 0.675"));
    // With no side in the input, the surrounds must be exactly zero, not merely small.
    for (std::size_t f = 0; f < 1000; ++f) {
        ASSERT_EQ(job->audioBuf_1[6 * f + 4], 0.0) << "a mono input leaves the surrounds silent";
        ASSERT_EQ(job->audioBuf_1[6 * f + 5], 0.0);
    }
}

// Channels 2 and 3 come out as 0 over the fill of 7, so these decoders write all six channels. MH,
// given a right impulse, yields QS's channel 4 and 5 values swapped and negated: -0.006779 and
// -0.016413.
TEST(StereoEnhancements, MatrixDecodersFirstFrameOfAnImpulse) {
    // The in-phase network starts at a2 = 0.697873..., the quadrature network at q2 = -0.017839...
    const struct {
        const char* code;
        double left;
        double right;
        double frame0[6];
    } cases[] = {
        {"QS", 1, 0, {0.642043396796449, 0.265191837807229, 0, 0, 0.016412732793597, 0.006779172240834}},
        {"SQ", 1, 0, {0.628085931648701, 0.069787325738745, 0, 0, 0.130654688002708, 0.345368643303810}},
        {"MH", 0, 1, {0.148062527867966, 0.358467172732970, 0, 0, -0.006779172240834, -0.016412732793597}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto job = slotJob(c.code, 44100.0, 6, impulse(100, c.left, c.right), 7.0);
        Hilbert(*job, 1);
        ASSERT_EQ(job->error, 0);
        for (std::size_t ch = 0; ch < 6; ++ch) {
            EXPECT_NEAR(job->audioBuf_1[ch], c.frame0[ch], 1e-12) << "channel " << ch;
        }
    }
    auto job = slotJob("QS", 44100.0, 6, impulse(100, 1.0, 0.0));
    Hilbert(*job, 1);
    // The rounded forms of the QS row: 0.642, 0.265 and 0.0164.
    EXPECT_NEAR(job->audioBuf_1[0], 0.642, 5e-4);
    EXPECT_NEAR(job->audioBuf_1[1], 0.265, 5e-4);
    EXPECT_NEAR(job->audioBuf_1[4], 0.0164, 5e-5);
}

// The phase of a settled sine of frequency f in channel ch of a stereo buffer, from frame from on.
double phaseOf(std::span<const double> out, std::size_t ch, double f, double rate, std::size_t from) {
    // Correlates the channel with a cosine and a sine of frequency f from frame from on, and atan2
    // of the two sums gives the phase against that reference. The test uses only the difference of
    // two calls, which cancels the reference.
    double re = 0.0;
    double im = 0.0;
    for (std::size_t n = from; n < out.size() / 2; ++n) {
        const double w = 2.0 * std::numbers::pi * f * static_cast<double>(n) / rate;
        re += out[2 * n + ch] * std::cos(w);
        im += out[2 * n + ch] * std::sin(w);
    }
    return std::atan2(im, re);
}

TEST(StereoEnhancements, PhaseSplitterKeepsNinetyDegreesAtEveryRate) {
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        for (const double f : {300.0, 1000.0, 3000.0, 10000.0}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz rate, tone " + std::to_string(f));
            // One second of tone at each rate, with the same sine in both channels.
            const auto frames = static_cast<std::size_t>(rate);
            std::vector<double> tone(2 * frames);
            for (std::size_t n = 0; n < frames; ++n) {
                tone[2 * n] = tone[2 * n + 1] =
                    std::sin(2.0 * std::numbers::pi * f * static_cast<double>(n) / rate);
            }
            auto job = slotJob("VL", rate, 2, tone);
            Hilbert(*job, 1);
            ASSERT_EQ(job->error, 0);
            // Only the second half is measured, which leaves the splitter's start-up response out.
            const std::size_t settled = frames / 2;
            double difference = (phaseOf(job->audioBuf_1, 1, f, rate, settled) -
                                 phaseOf(job->audioBuf_1, 0, f, rate, settled)) *
                                180.0 / std::numbers::pi;
            // std::remainder folds the difference into [-180, 180], and fabs accepts either sign,
            // so 90 plus or minus 15 degrees passes whether right leads or lags.
            difference = std::remainder(difference, 360.0);
            EXPECT_NEAR(std::fabs(difference), 90.0, 15.0);
        }
    }
    // VL and VH run on the same noise: the headphone form must give an identical left and a right
    // scaled by 0.66.
    auto loudspeakers = slotJob("VL", 48000.0, 2, monoNoise(500, 5));
    auto headphones = slotJob("VH", 48000.0, 2, monoNoise(500, 5));
    Hilbert(*loudspeakers, 1);
    Hilbert(*headphones, 1);
    for (std::size_t f = 0; f < 500; ++f) {
        ASSERT_EQ(headphones->audioBuf_1[2 * f], loudspeakers->audioBuf_1[2 * f]);
        ASSERT_NEAR(headphones->audioBuf_1[2 * f + 1], 0.66 * loudspeakers->audioBuf_1[2 * f + 1], 1e-9);
    }
}

// In regime 1 with 600 frames, channels 4 and 5 stay zero until frame 529. With only 300 frames
// firstBack equals the length, so they must stay silent throughout. Regimes 2 and 5 require no
// silent frames. Channels 2 and 3 are zero everywhere, overwriting the fill of 7.
TEST(StereoEnhancements, AmbisonicUhjDelaysTheBackFeedsOnlyInRegimeOne) {
    const struct {
        std::int32_t regime;
        std::size_t frames;
        std::size_t firstBack;
    } cases[] = {{1, 600, 529}, {1, 300, 300}, {2, 600, 0}, {5, 600, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.regime) + ", " + std::to_string(c.frames) + " frames");
        auto job = slotJob("UHJ", 44100.0, 6, impulse(c.frames, 1.0, 0.0), 7.0);
        job->ambisonicUhjRegime = c.regime;
        Hilbert(*job, 1);
        ASSERT_EQ(job->error, 0);
        const SampleBuffer& out = job->audioBuf_1;
        EXPECT_NE(out[0], 0.0);
        for (std::size_t f = 0; f < c.frames; ++f) {
            ASSERT_EQ(out[6 * f + 2], 0.0);
            ASSERT_EQ(out[6 * f + 3], 0.0);
            if (f < c.firstBack) {
                ASSERT_EQ(out[6 * f + 4], 0.0) << "frame " << f;
                ASSERT_EQ(out[6 * f + 5], 0.0) << "frame " << f;
            }
        }
        // The first back sample is checked only when the delay falls inside the buffer.
        if (c.firstBack < c.frames) {
            EXPECT_NE(out[6 * c.firstBack + 4], 0.0);
        }
    }
}

// Each case is a call that is not accepted: a wrong output channel count for the code, a code
// meant for another routine, or an unknown slot. The job must end with kErrorUnknown, log the
// given ERROR message and leave every sample of both outputs at the fill value 7.
TEST(StereoEnhancements, CallsNoValidJobMakesFailTheJob) {
    const struct {
        Routine routine;
        const char* code;
        std::uint32_t outChannels;
        unsigned slot;
        const char* message;
    } cases[] = {
        {Moravell, "MV", 6, 1, "The number of channels must be 2 in Moravell"},
        {MoravellTSym, "MVT", 6, 1, "The number of channels must be 2 in MoravellTSym"},
        {VectorDelta, "VD", 1, 1, "The number of channels must be 2 in VectorDelta"},
        {InnerRoom, "IR", 6, 1, "The number of channels must be 2 in InnerRoom"},
        {OlvaniSurround, "OV51", 2, 1, "The number of channels must be 6 in OlvaniSurround"},
        {OlvaniSurround, "OV20", 6, 1, "The number of channels must be 2 in OlvaniSurround"},
        {Moravell, "CS40", 2, 1, "The number of channels must be 6 in Moravell"},
        {Hilbert, "QS", 2, 1, "The number of channels must be 6 in Hilbert"},
        {Hilbert, "VL", 6, 1, "The number of channels must be 2 in Hilbert"},
        // Slot 2 reading the six channels of a surround result as stereo.
        {VectorDelta, "VD", 2, 2, "The number of channels must be 2 in VectorDelta"},
        {InnerRoom, "IR", 2, 3, "Unexpected enhancement number in InnerRoom"},
        {Hilbert, "MV", 2, 1, "Filter type is unknown in Hilbert"},
        {OlvaniSurround, "QS", 6, 1, "Unexpected enhancement type in OlvaniSurround"},
        {Moravell, "VD", 2, 1, "Unexpected enhancement type in Moravell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        test::LogCapture capture;
        auto job = slotJob(c.code, 44100.0, c.outChannels, impulse(100, 1.0, 0.0), 7.0);
        // For slot 2 the input is audioBuf_1, so it becomes a six-channel result of 100 frames
        // (600 samples of 7) that the stereo routine must refuse.
        if (c.slot == 2) {
            job->filterType_2 = job->filterType_1;
            job->dstChannels_1 = 6;
            job->audioBuf_1.assign(600, 7.0);
            job->dstChannels_2 = c.outChannels;
            job->audioBuf_2.assign(100 * c.outChannels, 7.0);
        }
        c.routine(*job, c.slot);
        EXPECT_EQ(job->error, kErrorUnknown);
        EXPECT_TRUE(capture.contains(std::string("<ERROR> ") + c.message));
        EXPECT_EQ(job->audioBuf_1, SampleBuffer(job->audioBuf_1.size(), 7.0));
        EXPECT_EQ(job->audioBuf_2, SampleBuffer(job->audioBuf_2.size(), 7.0));
    }

    // Settings that are not accepted: a source rate these routines reject, a UHJ regime of 0 or 6
    // where 1, 2 and 5 work above, and an output of 99 frames for a 100-frame source.
    const struct {
        const char* code;
        Routine routine;
        double rate;
        std::int32_t regime;
        std::size_t outputFrames;
        const char* message;
    } others[] = {
        {"IR", InnerRoomReverb, 22050.0, 1, 100, "Unknown source frame rate in InnerRoomReverb"},
        {"OV51", OlvaniSurround, 176400.0, 1, 100, "Unknown source frame rate in OlvaniSurround"},
        {"UHJ", Hilbert, 44100.0, 0, 100, "Ambisonic UHJ regime is not known in Hilbert"},
        {"UHJ", Hilbert, 44100.0, 6, 100, "Ambisonic UHJ regime is not known in Hilbert"},
        {"SQ", Hilbert, 44100.0, 1, 99, "Unexpected buffer size in Hilbert"},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.message);
        test::LogCapture capture;
        // The reverb is stereo, while the other two routines write six channels.
        const std::uint32_t channels = c.routine == InnerRoomReverb ? 2 : 6;
        auto job = slotJob(c.code, c.rate, channels, impulse(100, 1.0, 0.0));
        job->ambisonicUhjRegime = c.regime;
        // Resizing the output gives the SQ case its 99 frames; the other cases keep 100.
        job->audioBuf_1.resize(c.outputFrames * channels);
        c.routine(*job, 1);
        EXPECT_EQ(job->error, kErrorUnknown);
        EXPECT_TRUE(capture.contains(std::string("<ERROR> ") + c.message));
    }
}

// The channel text starts as "2" and is rewritten from outputFormatType and the code. The same
// format 2 gives "2 > 5.1" for OV51 but "2 > 4.0" for QS and UHJ, and formats 64 and 128 leave it
// as "2".
TEST(StereoEnhancements, SixChannelResultsShowHowTheyAreWritten) {
    const struct {
        const char* code;
        Routine routine;
        std::int32_t outputFormatType;
        const char* text;
    } cases[] = {
        {"OV51", OlvaniSurround, 2, "2 > 5.1"},
        {"CS51", OlvaniSurround, 1, "2 > 5.1"},
        {"OV50", OlvaniSurround, 16, "2 > 5.0"},
        {"OV40", OlvaniSurround, 4, "2 > 4.0"},
        {"CS40", OlvaniSurround, 8, "2 > 4.0"},
        {"QS", Hilbert, 2, "2 > 4.0"},
        {"UHJ", Hilbert, 2, "2 > 4.0"},
        {"OV51", OlvaniSurround, 256, "2 > 1"},
        {"MH", Hilbert, 8192, "2 > 1"},
        {"OV51", OlvaniSurround, 64, "2"},
        {"SQ", Hilbert, 128, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " to " + std::to_string(c.outputFormatType));
        auto job = slotJob(c.code, 44100.0, 6, impulse(10, 1.0, 0.0));
        job->outputFormatType = c.outputFormatType;
        job->setText(&RowTexts::channelsTableText, "2");
        c.routine(*job, 1);
        ASSERT_EQ(job->error, 0);
        EXPECT_EQ(job->rowTexts().channelsTableText, c.text);
    }
    // OV20 writes two channels, so its text stays "2".
    auto job = slotJob("OV20", 44100.0, 2, impulse(10, 1.0, 0.0));
    job->setText(&RowTexts::channelsTableText, "2");
    OlvaniSurround(*job, 1);
    EXPECT_EQ(job->rowTexts().channelsTableText, "2") << "a two-channel result keeps its text";
}

TEST(StereoEnhancements, EachRoutineShowsItsTitleAndWorksTheSameInEitherSlot) {
    const struct {
        Routine routine;
        const char* code;
        std::uint32_t channels;
        const char* title;
    } cases[] = {
        {Moravell, "BM", 2, "Bride of MORAVELL"},
        {MoravellTSym, "MVT", 2, "MORAVELL T-Sym"},
        {VectorDelta, "TQ", 2, "Twin-Quads"},
        {InnerRoom, "IR", 2, "Inner Room"},
        {InnerRoomReverb, "IR", 2, "Inner Room Reverb"},
        {OlvaniSurround, "CS51", 6, "Cinema Surround 5.1"},
        {Hilbert, "UHJ", 6, "Ambisonic UHJ Quadraphonic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The reverb works on the output buffer in place; the others overwrite it.
        const SampleBuffer output =
            c.channels == 2 ? test::toSampleBuffer(impulse(1000, 0.0, 1.0)) : SampleBuffer(6000, 0.0);
        auto first = slotJob(c.code, 44100.0, c.channels, impulse(1000, 1.0, 0.0));
        first->audioBuf_1 = output;
        c.routine(*first, 1);
        ASSERT_EQ(first->error, 0);

        // Slot 2 reads audioBuf_1 and writes audioBuf_2 under filterType_2 with dstChannels_2.
        test::LogCapture capture;
        // The NO code and the noise in the slot 1 source must have no effect, because slot 2 takes
        // its input from audioBuf_1 (the same left impulse) and its code from filterType_2.
        auto second = slotJob("NO", 44100.0, 2, monoNoise(1000, 1));
        second->filterType_2 = findEnhancementByCode(c.code)->flag;
        second->audioBuf_1 = test::toSampleBuffer(impulse(1000, 1.0, 0.0));
        second->dstChannels_2 = c.channels;
        second->audioBuf_2 = output;
        c.routine(*second, 2);
        ASSERT_EQ(second->error, 0);
        // Both slots must give identical samples, and the result must differ from the preload,
        // which shows that the routine wrote its output.
        EXPECT_EQ(second->audioBuf_2, first->audioBuf_1);
        EXPECT_NE(second->audioBuf_2, output);
        EXPECT_TRUE(capture.contains(std::string("<Info>  ") + c.title));
        // Slot 2 also sets the state text to the title plus "..." and the progress text to "100%".
        EXPECT_EQ(second->rowTexts().stateTableText, std::string(c.title) + "...");
        EXPECT_EQ(second->rowTexts().progressTableText, "100%");
    }
}

// Each test gets a temporary directory with an out folder, a host whose preferences are set before
// any conversion, a log capture and one mutex per pass.
class StereoConversion : public ::testing::Test {
protected:
    StereoConversion() {
        host.setPreference("WarnPreprocess", "YES");
        host.setPreference("ClipManagement", "2");
        std::filesystem::create_directory(dir / "out");
    }

    // Converts a 2000-frame 16-bit source with a left impulse of 16384 at frame 0 to outputFormatType.
    std::unique_ptr<AudioFile> convert(std::int32_t outputFormatType, const std::string& suffix) {
        // 2000 frames of two 16-bit channels take 8000 bytes; byte 1 set to 0x40 makes the first
        // little-endian left sample 0x4000 = 16384, and everything else is silence.
        ByteBuffer samples(2000 * 4, 0);
        samples[1] = 0x40;
        test::writeFile(dir / "take.wav",
                        test::WavBuilder().fmtPCM(2, 44100, 16).chunk("data", samples).bytes());
        auto job = std::make_unique<AudioFile>((dir / "take.wav").string(), false, false);
        PassSettings pass;
        pass.destinationPath = (dir / "out").string();
        pass.destinationPathFollows = false;
        pass.destinationFileSuffix = suffix;
        // OV51 is always the slot 1 enhancement; only the output format and the file suffix vary
        // between calls.
        pass.filterType_1 = findEnhancementByCode("OV51")->flag;
        pass.outputFormatType = outputFormatType;
        pass.hiResType = 0;
        pass.ditherType = 0;
        pass.host = &host;
        pass.passLock = &analyseLock;
        // Analysis must succeed before the process pass, and each pass gets its own lock through
        // PassSettings.
        AnalyseFileThread(*job, pass);
        EXPECT_EQ(job->error, 0) << job->rowTexts().stateTableText;
        pass.passLock = &processLock;
        ProcessFileThread(*job, pass);
        return job;
    }

    // The 16-bit samples of a written WAV with its channel count.
    static std::vector<int> samplesOf(const AudioFile& converted, std::uint32_t& channels) {
        // Reopens the written file by the destination name recorded in the row texts.
        AudioFile out(converted.rowTexts().destinationNameTableText, false, false);
        AnalyseWAV(out, false);
        EXPECT_EQ(out.error, 0);
        channels = out.srcChannels;
        std::vector<int> v;
        for (std::size_t i = 0; i + 1 < out.srcAudioData.size(); i += 2) {
            // Each pair of bytes is combined low byte first, and the int16 cast turns values at or
            // above 0x8000 negative: 0xFCF7 becomes -777.
            v.push_back(static_cast<std::int16_t>(out.srcAudioData[i] | out.srcAudioData[i + 1] << 8));
        }
        return v;
    }

    test::TempDir dir;
    test::RecordingHost host;
    test::LogCapture capture;
    std::mutex analyseLock;
    std::mutex processLock;
};

TEST_F(StereoConversion, Olvani51WritesSixChannelsOrTheCentreAndLfePair) {
    auto six = convert(kFileTypeWAV, "-ov51");
    ASSERT_EQ(six->state, kStateConverted) << six->rowTexts().stateTableText;
    EXPECT_EQ(six->rowTexts().channelsTableText, "2 > 5.1");
    std::uint32_t channels = 0;
    const std::vector<int> all = samplesOf(*six, channels);
    ASSERT_EQ(channels, 6u);
    ASSERT_EQ(all.size(), 6u * 2000);
    // A left-only source measures 0 dB of correlation: the surround coefficient is 0.35. Samples are
    // written rounded to the nearest integer.
    const auto written = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
    // surround = 0.35 * 0.1355841 * 16384, about 777.49, so written gives 777 and -777. The
    // centre, 0.2186335 * 16384 or about 3582.09, is written as 3582, and the LFE's -0.056 rounds
    // to 0.
    const double surround = 0.35 * 0.27116829175956925 * 0.5 * 16384.0;
    const std::vector<int> frame0(all.begin(), all.begin() + 6);
    EXPECT_EQ(frame0,
              (std::vector<int>{16384, 0, written(0.5 * 0.8745338513477726 * 0.5 * 16384.0), 0, 0, 0}));
    EXPECT_EQ(all[6 * 529 + 4], written(surround));
    EXPECT_EQ(all[6 * 529 + 5], written(-surround));

    // Format 64 writes a two-channel file whose frames must match channels 2 and 3, the centre and
    // LFE, of the six-channel conversion.
    auto pair = convert(64, "-cl");
    ASSERT_EQ(pair->state, kStateConverted) << pair->rowTexts().stateTableText;
    EXPECT_EQ(pair->rowTexts().channelsTableText, "2") << "a channel pair leaves the text alone";
    const std::vector<int> centreAndLfe = samplesOf(*pair, channels);
    ASSERT_EQ(channels, 2u);
    ASSERT_EQ(centreAndLfe.size(), 2u * 2000);
    for (std::size_t f = 0; f < 2000; ++f) {
        ASSERT_EQ(centreAndLfe[2 * f], all[6 * f + 2]) << "frame " << f;
        ASSERT_EQ(centreAndLfe[2 * f + 1], all[6 * f + 3]) << "frame " << f;
    }
}

} // namespace
} // namespace aurelith
