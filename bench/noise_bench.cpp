// The tape noise reducers, hum removal, Unlimiting, Kestrin ONE and the groove model over ten minutes of
// 44.1 kHz stereo, and Kestrin ONE in place as the phonograph chain runs it over ten minutes of 88.2 kHz
// stereo. The "realtime" counter is seconds of audio processed per second of processor time on one core, or
// per second of wall time for the in-place run, which shares its work between the processors.

#include "core/log.h"
#include "dsp/noise/groove_model.h"
#include "dsp/noise/hum_removal.h"
#include "dsp/noise/kestrin_one.h"
#include "dsp/noise/tape_noise_reduction.h"
#include "dsp/noise/unlimiting.h"
#include "job/audio_file.h"
#include "job/catalogue.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace aurelith {
namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 600.0;
constexpr std::uint32_t kFrames = static_cast<std::uint32_t>(kSeconds * kRate);

// A 24-bit programme with mains hum under it, frames of stereo.
SampleBuffer programme(std::uint64_t frames) {
    std::mt19937 generator(1);
    std::normal_distribution<double> noise(0.0, 3000.0);
    SampleBuffer v(2 * frames);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto n = static_cast<double>(i / 2);
        v[i] = 256.0 * (8000.0 * std::sin(n * 0.0627) + 500.0 * std::sin(n * 0.00712379) + noise(generator));
    }
    return v;
}

const SampleBuffer& music() {
    static const SampleBuffer samples = programme(kFrames);
    return samples;
}

// A job whose enhancement 1 is code, over the programme, writing a stereo audioBuf_1.
std::unique_ptr<AudioFile> benchJob(const char* code) {
    setLogToSyslog(false);
    auto job = std::make_unique<AudioFile>("/music/bench.wav", false, false);
    job->filterType_1 = findEnhancementByCode(code)->flag;
    job->dstFrameRate = kRate;
    job->dstSampleBits = 24;
    job->srcChannels = 2;
    job->dstChannels_1 = 2;
    job->dstFrames = kFrames;
    job->audioBuf_0 = music();
    job->audioBuf_1.assign(music().size(), 0.0);
    return job;
}

void run(benchmark::State& state, const char* code, void (*routine)(AudioFile&, unsigned)) {
    auto job = benchJob(code);
    for (auto _ : state) {
        routine(*job, 1);
        benchmark::DoNotOptimize(job->audioBuf_1.data());
    }
    if (job->error != 0) {
        state.SkipWithError("the routine failed");
    }
    state.counters["realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HumRemoval(benchmark::State& state) {
    run(state, state.range(0) != 0 ? "HUMB" : "HUM", HumRemoval);
}
BENCHMARK(BM_HumRemoval)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CassetteNoiseReduction(benchmark::State& state) {
    run(state, "CNR", CassetteNoiseReduction);
}
BENCHMARK(BM_CassetteNoiseReduction)->Unit(benchmark::kMillisecond);

void BM_Vad22NoiseReduction(benchmark::State& state) {
    run(state, "C22", Vad22NoiseReduction);
}
BENCHMARK(BM_Vad22NoiseReduction)->Unit(benchmark::kMillisecond);

void BM_Unlimiting(benchmark::State& state) {
    run(state, "UNL", Unlimiting);
}
BENCHMARK(BM_Unlimiting)->Unit(benchmark::kMillisecond);

void BM_KestrinOneFilter(benchmark::State& state) {
    run(state, "KO", KestrinOneFilter);
}
BENCHMARK(BM_KestrinOneFilter)->Unit(benchmark::kMillisecond);

// Inside the phonograph chain of slot 1 the filter writes over the chain's input, ten minutes at 88.2 kHz
// as a needle drop is processed. Each pass filters the previous result: the work is the same.
void BM_KestrinOneInPlace(benchmark::State& state) {
    constexpr double kHiResRate = 88200.0;
    const auto frames = static_cast<std::uint32_t>(kSeconds * kHiResRate);
    setLogToSyslog(false);
    auto job = std::make_unique<AudioFile>("/music/bench.wav", false, false);
    job->filterType_1 = findEnhancementByCode("PA1")->flag;
    job->dstFrameRate = kHiResRate;
    job->dstSampleBits = 24;
    job->srcChannels = 2;
    job->dstFrames = frames;
    job->audioBuf_0 = programme(frames);
    for (auto _ : state) {
        KestrinOneFilter(*job, 101);
        benchmark::DoNotOptimize(job->audioBuf_0.data());
    }
    if (job->error != 0) {
        state.SkipWithError("the routine failed");
    }
    state.counters["realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KestrinOneInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Groove24(benchmark::State& state) {
    run(state, "GR", [](AudioFile& job, unsigned slot) { Groove24(job, slot); });
}
BENCHMARK(BM_Groove24)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace aurelith
