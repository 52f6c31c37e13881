// The loudness meter against libebur128, an independent meter, on three minutes of music-like audio.
// Both see the same samples; libebur128 is fed 100 ms at a time and read at the block ends this meter uses,
// so the maxima compare the same blocks. The meters differ in their filters (libebur128 designs its
// K-weighting per rate and interpolates with its own filter, 4x below 96 kHz), which is what the
// tolerances allow for.

#include "metrics/loudness_meter.h"
#include "music_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <memory>

namespace aurelith {
namespace {

struct PeerLoudness {
    double integrated = 0.0;
    double range = 0.0;
    double maxMomentary = -HUGE_VAL;
    double maxShortTerm = -HUGE_VAL;
    double truePeakLevel = 0.0;
};

PeerLoudness libebur128Loudness(const std::vector<double>& x, unsigned rate) {
    const int mode =
        EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK;
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(2, rate, mode), [](ebur128_state* s) { ebur128_destroy(&s); });
    EXPECT_NE(state, nullptr);
    PeerLoudness peer;
    const std::size_t frames = x.size() / 2;
    const std::size_t hop = rate / 10;
    std::vector<double> chunk(2 * hop);
    for (std::size_t first = 0, hops = 1; first + hop <= frames; first += hop, ++hops) {
        std::transform(x.begin() + 2 * first, x.begin() + 2 * (first + hop), chunk.begin(),
                       [](double v) { return v / 32768.0; });
        EXPECT_EQ(ebur128_add_frames_double(state.get(), chunk.data(), hop), EBUR128_SUCCESS);
        double value = 0.0;
        if (hops >= 4 && ebur128_loudness_momentary(state.get(), &value) == EBUR128_SUCCESS) {
            peer.maxMomentary = std::max(peer.maxMomentary, value);
        }
        if (hops >= 30 && hops % 10 == 0 &&
            ebur128_loudness_shortterm(state.get(), &value) == EBUR128_SUCCESS) {
            peer.maxShortTerm = std::max(peer.maxShortTerm, value);
        }
    }
    EXPECT_EQ(ebur128_loudness_global(state.get(), &peer.integrated), EBUR128_SUCCESS);
    EXPECT_EQ(ebur128_loudness_range(state.get(), &peer.range), EBUR128_SUCCESS);
    double peak = 0.0;
    for (unsigned c = 0; c < 2; ++c) {
        double channelPeak = 0.0;
        EXPECT_EQ(ebur128_true_peak(state.get(), c, &channelPeak), EBUR128_SUCCESS);
        peak = std::max(peak, channelPeak);
    }
    peer.truePeakLevel = 20 * std::log10(peak);
    return peer;
}

TEST(R128Interop, AgreesWithLibebur128OnMusicAtEveryProcessingRate) {
    for (const unsigned rate : {44100u, 48000u, 88200u, 96000u}) {
        SCOPED_TRACE(rate);
        const std::vector<double> x = test::musicLikeSignal(rate, 180.0, 7);
        LoudnessMeasurement ours;
        ASSERT_EQ(measureLoudness(x, x.size() / 2, 2, rate, 32768.0, ours), LoudnessStatus::measured);
        const PeerLoudness peer = libebur128Loudness(x, rate);
        std::printf("%6u Hz  integrated %.3f / %.3f LUFS  range %.3f / %.3f LU  momentary %.3f / %.3f LUFS  "
                    "short-term %.3f / %.3f LUFS  true peak %.3f / %.3f dBTP\n",
                    rate, ours.integratedLoudness, peer.integrated, ours.loudnessRange, peer.range,
                    ours.maxMomentaryLoudness, peer.maxMomentary, ours.maxShortTermLoudness,
                    peer.maxShortTerm, ours.maxTruePeakLevel, peer.truePeakLevel);
        EXPECT_NEAR(ours.integratedLoudness, peer.integrated, 0.05);
        EXPECT_NEAR(ours.loudnessRange, peer.range, 0.3);
        EXPECT_NEAR(ours.maxMomentaryLoudness, peer.maxMomentary, 0.05);
        EXPECT_NEAR(ours.maxShortTermLoudness, peer.maxShortTerm, 0.05);
        EXPECT_NEAR(ours.maxTruePeakLevel, peer.truePeakLevel, 0.3);
        EXPECT_GT(ours.loudnessRange, 3.0) << "the signal should have a range worth comparing";
    }
}

} // namespace
} // namespace aurelith
