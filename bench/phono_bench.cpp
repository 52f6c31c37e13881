// The wind-up speed change over ten minutes of 44.1 kHz stereo, for each D, beside the plain way of doing
// it: filter the whole zero-stuffed signal into a buffer three times the file and keep every D-th sample; and
// pop/click removal over ten minutes of a needle drop. The "realtime" counter is seconds of audio processed
// per second: of processor time on one core for the wind-up, of wall time for pop/click removal, which splits
// its frames between the processors.

#include "core/log.h"
#include "dsp/phono/pop_click.h"
#include "dsp/phono/wind_up.h"
#include "job/audio_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace aurelith {
namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 600.0;
constexpr std::uint64_t kFrames = static_cast<std::uint64_t>(kSeconds * kRate);

const std::vector<double>& programme() {
    static const std::vector<double> samples = [] {
        std::mt19937 generator(1);
        std::normal_distribution<double> noise(0.0, 3.0e5);
        std::vector<double> v(2 * kFrames);
        for (double& x : v) {
            x = noise(generator);
        }
        return v;
    }();
    return samples;
}

void countRealtime(benchmark::State& state) {
    state.counters["realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WindUp(benchmark::State& state) {
    const auto d = static_cast<unsigned>(state.range(0));
    const std::array<double, 31>& taps = *kernel::windUpTaps(kRate, d);
    std::vector<double> buffer = programme();
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(programme().begin(), programme().end(), buffer.begin());
        state.ResumeTiming();
        ProgressCountdown progress(nullptr, kFrames, 0);
        kernel::windUp(buffer, kFrames, d, taps, progress);
        benchmark::DoNotOptimize(buffer.data());
    }
    countRealtime(state);
}
BENCHMARK(BM_WindUp)->Arg(4)->Arg(6)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_WindUpZeroStuffed(benchmark::State& state) {
    const auto d = static_cast<unsigned>(state.range(0));
    const std::array<double, 31>& taps = *kernel::windUpTaps(kRate, d);
    std::vector<double> output(2 * kernel::windUpFrames(kFrames, d));
    for (auto _ : state) {
        std::vector<double> stuffed(6 * kFrames, 0.0);
        std::vector<double> filtered(6 * kFrames, 0.0);
        for (std::uint64_t i = 0; i < kFrames; ++i) {
            stuffed[6 * i] = programme()[2 * i];
            stuffed[6 * i + 1] = programme()[2 * i + 1];
        }
        for (std::uint64_t m = 0; m < 3 * kFrames; ++m) {
            for (std::uint64_t c = 0; c < 2; ++c) {
                double sum = 0.0;
                for (std::uint64_t k = 0; k <= std::min<std::uint64_t>(m, 30); ++k) {
                    sum += 3.0 * taps[k] * stuffed[2 * (m - k) + c];
                }
                filtered[2 * m + c] = sum;
            }
        }
        for (std::uint64_t i = 0; 2 * i < output.size(); ++i) {
            output[2 * i] = filtered[2 * i * d];
            output[2 * i + 1] = filtered[2 * i * d + 1];
        }
        benchmark::DoNotOptimize(output.data());
    }
    countRealtime(state);
}
BENCHMARK(BM_WindUpZeroStuffed)->Arg(7)->Unit(benchmark::kMillisecond);

// Pop/click removal over ten minutes of an 88.2 kHz needle drop: music-like noise with a click every 20 ms
// or so, in one channel or in both with opposite signs. Argument 0 runs both detection passes (weakly
// correlated channels), argument 1 crackle mode, which adds the band split around them.
constexpr double kDropRate = 88200.0;
constexpr std::uint64_t kDropFrames = static_cast<std::uint64_t>(kSeconds * kDropRate);

const std::vector<double>& needleDrop() {
    static const std::vector<double> samples = [] {
        std::mt19937 generator(2);
        std::normal_distribution<double> noise(0.0, 1.0);
        std::vector<double> v(2 * kDropFrames);
        double low[2] = {0.0, 0.0};
        for (std::uint64_t n = 0; n < kDropFrames; ++n) {
            for (std::size_t c = 0; c < 2; ++c) {
                low[c] = 0.995 * low[c] + 3.0e4 * noise(generator);
                v[2 * n + c] = low[c] + 0.5 * low[1 - c] + 2.0e4 * noise(generator);
            }
        }
        std::uniform_int_distribution<std::uint64_t> gap(1, 3528);
        std::uniform_real_distribution<double> size(2.0e6, 6.0e6);
        for (std::uint64_t n = gap(generator), i = 0; n + 3 < kDropFrames; n += gap(generator), ++i) {
            const double peak = size(generator);
            for (std::uint64_t k = 0; k < 1 + i % 3; ++k) {
                v[2 * (n + k) + i % 2] += peak;
                if (i % 3 == 0) {
                    v[2 * (n + k) + 1 - i % 2] -= peak;
                }
            }
        }
        return v;
    }();
    return samples;
}

void BM_PopClick(benchmark::State& state) {
    setLogToSyslog(false);
    const bool crackle = state.range(0) != 0;
    AudioFile job("/music/bench.wav", false, false);
    job.dstFrameRate = kDropRate;
    job.dstFrames = static_cast<std::uint32_t>(kDropFrames);
    job.ccc = 10.0;
    std::vector<double> buffer(needleDrop().size());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(needleDrop().begin(), needleDrop().end(), buffer.begin());
        state.ResumeTiming();
        PopClick_Crackle(job, buffer, !crackle, crackle);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PopClick)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace aurelith
