// The workhorse primitives and the final integer conversion over ten minutes of 44.1 kHz stereo.

#include "core/log.h"
#include "dsp/filter_primitives.h"
#include "dsp/sample_conversion.h"
#include "job/audio_file.h"
#include "job/catalogue.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace aurelith {
namespace {

// 10 × 60 × 44,100 = 26,460,000 frames, so with two channels each pass covers 52,920,000 samples.
constexpr std::uint64_t kFrames = 10ull * 60 * 44100;
constexpr std::uint32_t kChannels = 2;

// The signal is built on the first call and shared by every benchmark below. The fixed seed makes
// it the same on every run.
const std::vector<double>& music() {
    static const std::vector<double> samples = [] {
        std::mt19937 generator(1);
        std::normal_distribution<double> noise(0.0, 3000.0);
        std::vector<double> v(kFrames * kChannels);
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Integer division turns the sample index into a frame index, so both channels carry
            // the same 8000-amplitude tone in phase and differ only by their noise of deviation
            // 3000. At 0.0627 radians per frame, the tone sits near 440 Hz at 44.1 kHz.
            v[i] = 8000.0 * std::sin(static_cast<double>(i / kChannels) * 0.0627) + noise(generator);
        }
        return v;
    }();
    return samples;
}

void BM_BiQuadFilter(benchmark::State& state) {
    AudioFile job("/music/bench.wav", false, false);
    const bool reverse = state.range(0) != 0;
    std::vector<double> out(music().size());
    for (auto _ : state) {
        // A 100 Hz second-order high-pass at 44.1 kHz, the shape of a rumble filter section.
        BiQuadFilter(job, music(), out, kFrames, kChannels, 0.98997, -1.97994, 0.98997, 1.97984, -0.98004,
                     reverse, kFrames * kChannels / 100, 0);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are samples, not frames, so one iteration counts 52,920,000 items and the
    // items-per-second figure is a sample rate.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kChannels));
}
BENCHMARK(BM_BiQuadFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FiniteImpulseResponse(benchmark::State& state) {
    AudioFile job("/music/bench.wav", false, false);
    // The argument gives the tap count, 31 or 119.
    const auto tapCount = static_cast<std::uint64_t>(state.range(0));
    std::vector<double> taps(tapCount);
    // The taps form a raised-cosine window over k + 1 of tapCount + 1, so neither end tap is zero.
    // For 31 taps, k = 15 gives the peak of 1. The taps are not normalised: they sum to (tapCount
    // + 1) / 2, which is 16 for 31 taps.
    for (std::uint64_t k = 0; k < tapCount; ++k) {
        taps[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k + 1) /
                                       static_cast<double>(tapCount + 1));
    }
    std::vector<double> out(music().size());
    for (auto _ : state) {
        FiniteImpulseResponse(job, music(), out, kFrames, kChannels, taps, tapCount,
                              kFrames * kChannels / 100, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kChannels));
}
BENCHMARK(BM_FiniteImpulseResponse)->Arg(31)->Arg(119)->Unit(benchmark::kMillisecond);

void BM_CreateDstAudioData(benchmark::State& state) {
    setLogToSyslog(false);
    AudioFile job("/music/bench.wav", false, false);
    job.audioBuf_2.assign(music().begin(), music().end());
    job.dstFrames = static_cast<std::uint32_t>(kFrames);
    job.dstChannels_2 = kChannels;
    job.dstChannelsData = kChannels;
    // The argument is bytes per sample. A value of 2 selects 16 bits; any other value, here 3,
    // selects 24 bits.
    job.dstSampleBytes = static_cast<std::uint32_t>(state.range(0));
    job.dstSampleBits = job.dstSampleBytes == 2 ? 16 : 24;
    // The value 2 is the one the source-conversion benchmark below uses for little endian.
    job.dstEndianessData = 2;
    for (auto _ : state) {
        CreateDstAudioData(job);
        benchmark::DoNotOptimize(job.dstAudioData.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kChannels));
}
// The conversion stages split their frames between the processors, so they are timed by the clock.
BENCHMARK(BM_CreateDstAudioData)->Arg(2)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The source's integers into doubles: 16 or 24 bits (argument 0), big or little endian (argument 1).
void BM_ConvertSrcAudioData(benchmark::State& state) {
    setLogToSyslog(false);
    const auto bytes = static_cast<std::uint32_t>(state.range(0));
    const bool bigEndian = state.range(1) != 0;
    // For 3 bytes the buffer holds 52,920,000 × 3 = 158,760,000 bytes. The cast keeps only the low
    // byte of each 32-bit draw from the generator.
    ByteBuffer source(kFrames * kChannels * bytes);
    std::mt19937 generator(2);
    for (std::uint8_t& byte : source) {
        byte = static_cast<std::uint8_t>(generator());
    }
    AudioFile job("/music/bench.wav", false, false);
    job.srcFrames = static_cast<std::uint32_t>(kFrames);
    job.srcChannels = kChannels;
    job.srcSampleBytes = bytes;
    job.srcSampleBits = 8 * bytes;
    job.srcEndianessData = bigEndian ? 1 : 2;
    for (auto _ : state) {
        // The bytes are copied back with the clock paused, so each timed conversion starts from
        // the same data and the copy is not counted.
        state.PauseTiming();
        job.srcAudioData = source;
        state.ResumeTiming();
        ConvertSrcAudioData(job);
        benchmark::DoNotOptimize(job.audioIn.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kChannels));
}
BENCHMARK(BM_ConvertSrcAudioData)
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({3, 0})
    ->Args({3, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The scan of the clip management, and with argument 1 the attenuating repair of a buffer that clips.
void BM_ClippingManagement(benchmark::State& state) {
    setLogToSyslog(false);
    const bool clips = state.range(0) != 0;
    AudioFile job("/music/bench.wav", false, false);
    job.dstFrames = static_cast<std::uint32_t>(kFrames);
    job.dstChannels_2 = kChannels;
    // The signal's peaks, 8000 plus noise of deviation 3000, often pass 2^13 = 8192, the 14-bit
    // full scale. They stay far below 2^15 = 32768, so only argument 1 gives a buffer that clips.
    job.dstSampleBits = clips ? 14 : 16;
    for (auto _ : state) {
        state.PauseTiming();
        // The buffer is refilled with the clock paused, because the repair attenuates it. Without
        // the refill, later passes would see a buffer that no longer clips and would time the scan
        // alone.
        job.audioBuf_2.assign(music().begin(), music().end());
        state.ResumeTiming();
        ClippingManagement(job, 4);
        benchmark::DoNotOptimize(job.audioBuf_2.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kChannels));
}
BENCHMARK(BM_ClippingManagement)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AddDither(benchmark::State& state) {
    setLogToSyslog(false);
    AudioFile job("/music/bench.wav", false, false);
    job.dstFrames = static_cast<std::uint32_t>(kFrames);
    job.dstChannels_2 = kChannels;
    job.ditherType = 1;
    job.filterType_1 = findEnhancementByCode("MV")->flag;
    // The buffer is filled once, before the loop, so each pass after the first works on what the
    // previous pass left.
    job.audioBuf_2.assign(music().begin(), music().end());
    for (auto _ : state) {
        AddDither(job, systemRandomSource());
        benchmark::DoNotOptimize(job.audioBuf_2.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kChannels));
}
BENCHMARK(BM_AddDither)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace aurelith
