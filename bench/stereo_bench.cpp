// Stereo and surround enhancements as a conversion runs them: the whole routine on ten minutes of 44.1 kHz
// stereo. The realtime counter is how many times faster than playback one routine runs on one core.

#include "core/log.h"
#include "dsp/stereo/hilbert.h"
#include "dsp/stereo/moravell.h"
#include "dsp/stereo/olvani_surround.h"
#include "job/audio_file.h"
#include "job/catalogue.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace aurelith {
namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 600.0;
constexpr auto kFrames = static_cast<std::uint32_t>(kRate * kSeconds);

// Two different tones under independent noise, so that mid, side and every filter carry signal.
const std::vector<double>& stereoMusic() {
    static const std::vector<double> samples = [] {
        std::mt19937 generator(1);
        std::normal_distribution<double> noise(0.0, 3000.0);
        std::vector<double> v(2 * std::size_t{kFrames});
        for (std::size_t f = 0; f < kFrames; ++f) {
            const auto t = static_cast<double>(f);
            v[2 * f] = 8000.0 * std::sin(t * 0.0627) + noise(generator);
            v[2 * f + 1] = 6000.0 * std::sin(t * 0.0141) + noise(generator);
        }
        return v;
    }();
    return samples;
}

using Routine = void (*)(AudioFile&, unsigned);

void BM_Enhancement(benchmark::State& state, Routine routine, const char* code) {
    setLogToSyslog(false);
    const Enhancement* enhancement = findEnhancementByCode(code);
    const std::uint32_t channels = (enhancement->flag & kMultichannelFlags) != 0 ? 6 : 2;
    AudioFile job("/music/bench.wav", false, false);
    job.filterType_1 = enhancement->flag;
    job.srcChannels = 2;
    job.dstChannels_1 = channels;
    job.dstFrames = kFrames;
    job.dstFrameRate = kRate;
    job.ccc = 4.5;
    job.audioBuf_0.assign(stereoMusic().begin(), stereoMusic().end());
    job.audioBuf_1.assign(std::size_t{kFrames} * channels, 0.0);
    for (auto _ : state) {
        routine(job, 1);
        benchmark::DoNotOptimize(job.audioBuf_1.data());
        benchmark::ClobberMemory();
    }
    if (job.error != 0) {
        state.SkipWithError("the routine failed the job");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
    state.counters["realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Enhancement, MORAVELL, Moravell, "MV")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Enhancement, Olvani51, OlvaniSurround, "OV51")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Enhancement, QS, Hilbert, "QS")->Unit(benchmark::kMillisecond);

} // namespace
} // namespace aurelith
