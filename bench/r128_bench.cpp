// Source-stage R128 loudness of ten minutes of stereo, through the job operation as the conversion runs it.
// Items are frames. Music keeps most chunks below the running true peak; steady full-scale noise never does,
// which is the meter's slowest case.

#include "core/log.h"
#include "metrics/basic_metrics.h"
#include "metrics/r128_loudness.h"
#include "music_signal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace aurelith {
namespace {

constexpr double kTenMinutes = 600.0;

std::vector<double> fullScaleNoise(double rate, double seconds) {
    std::vector<double> x(2 * static_cast<std::size_t>(rate * seconds));
    std::uint32_t state = 12345;
    for (double& v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<double>(static_cast<std::int32_t>(state) >> 16);
    }
    return x;
}

template <bool Music> void BM_SourceR128(benchmark::State& state) {
    setLogToSyslog(false);
    const auto rate = static_cast<double>(state.range(0));
    AudioFile job("/music/take.wav", false, false);
    job.calculateSrcR128 = true;
    const std::vector<double> signal =
        Music ? test::musicLikeSignal(rate, kTenMinutes) : fullScaleNoise(rate, kTenMinutes);
    job.audioIn.assign(signal.begin(), signal.end());
    job.srcFrames = static_cast<std::uint32_t>(job.audioIn.size() / 2);
    job.srcFrameRate = rate;
    job.srcChannels = 2;
    job.srcSampleBits = 16;
    for (auto _ : state) {
        job.srcMetrics.clear();
        AnalyseAudioMetricsR128(job, kStageSource);
        benchmark::DoNotOptimize(job.srcLoudnessValue);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * job.srcFrames));
}
BENCHMARK_TEMPLATE(BM_SourceR128, true)
    ->Name("BM_SourceR128/music")
    ->Arg(44100)
    ->Arg(88200)
    ->Arg(96000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_SourceR128, false)
    ->Name("BM_SourceR128/noise")
    ->Arg(44100)
    ->Arg(88200)
    ->Arg(96000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace aurelith
