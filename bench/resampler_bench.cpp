// The three rate converters on realistic amounts of audio. Items are input frames (one sample per channel).

#include "core/log.h"
#include "dsp/rate_conversion.h"
#include "dsp/resampler_kernels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace aurelith {
namespace {

// A full-scale 24-bit noise-like signal, so that no input is trivially zero.
std::vector<double> signal(std::size_t samples) {
    std::vector<double> x(samples);
    std::uint32_t state = 12345;
    for (double& v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<double>(static_cast<std::int32_t>(state) >> 8);
    }
    return x;
}

// Decimating a 192 kHz stream: input frames of channels per iteration.
void BM_QuadDownSampleKernel(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    const auto channels = static_cast<std::size_t>(state.range(1));
    const std::vector<double> in = signal(frames * channels);
    std::vector<double> out(frames / 2 * channels);
    HalfRateDecimator decimator(kQuadDownSampleKernel, channels);
    for (auto _ : state) {
        decimator.process(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_QuadDownSampleKernel)->Args({1 << 20, 2})->Unit(benchmark::kMillisecond);

// Doubling a 44.1/48 kHz stream (253 taps) or restoring 176.4/192 kHz (119 taps), in input frames.
template <const auto& Kernel> void BM_InterpolatorKernel(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    const auto channels = static_cast<std::size_t>(state.range(1));
    const std::vector<double> in = signal(frames * channels);
    std::vector<double> out(2 * frames * channels);
    TwoTimesInterpolator interpolator(Kernel, channels);
    for (auto _ : state) {
        interpolator.process(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK_TEMPLATE(BM_InterpolatorKernel, kDualUpSampleKernel)
    ->Name("BM_DualUpSampleKernel")
    ->Args({1 << 20, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_InterpolatorKernel, kQuadUpSampleKernel)
    ->Name("BM_QuadUpSampleKernel")
    ->Args({1 << 20, 2})
    ->Args({1 << 20, 6})
    ->Unit(benchmark::kMillisecond);

// The job operation on a 10-minute 44.1 kHz stereo file: 26.46 M frames in, 52.92 M frames out.
void BM_DualUpSampleTenMinutes(benchmark::State& state) {
    setLogToSyslog(false);
    constexpr std::uint32_t kFrames = 44100 * 600;
    AudioFile job("/music/ten-minutes.wav", false, false);
    job.srcChannels = 2;
    job.upsampleType = 2;
    job.srcFrames = kFrames;
    job.dstFrames = 2 * kFrames;
    job.srcFrameRate = 44100.0;
    job.dstFrameRate = 88200.0;
    const std::vector<double> input = signal(2 * std::size_t{kFrames});
    job.audioIn.assign(input.begin(), input.end());
    job.audioBuf_0.assign(4 * std::size_t{kFrames}, 0.0);
    for (auto _ : state) {
        DualUpSample(job);
        benchmark::DoNotOptimize(job.audioBuf_0.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_DualUpSampleTenMinutes)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace aurelith
