#include "dsp/rate_conversion.h"

#include "dsp/progress.h"
#include "dsp/resampler_kernels.h"
#include "dsp/split_frames.h"

#include <soxr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

namespace aurelith {
namespace {

// Frames of one channel filtered per pass: the windows and results of a pass stay in the first-level cache.
constexpr std::size_t kBlockFrames = 1024;

// Frames handed to a processor between two progress counts; even, so that the decimator's pairs never
// straddle two calls.
constexpr std::uint64_t kChunkFrames = 16384;

// result[t] = sum over k of reversed[k] * window[t + k], for t < frames. Tiles of 4 x Lanes outputs keep
// their accumulators in vector registers while the taps run over contiguous memory; each accumulator adds
// its products in tap order, as the scalar tail does.
template <std::size_t Lanes>
[[gnu::always_inline]] inline void convolveTiles(const double* reversed, std::size_t taps,
                                                 const double* window, std::size_t frames, double* result) {
    // The alias form of this declaration would drop the attribute; the typedef form keeps it.
    typedef double Vec __attribute__((vector_size(Lanes * sizeof(double))));
    constexpr std::size_t kTile = 4 * Lanes;
    std::size_t t = 0;
    for (; t + kTile <= frames; t += kTile) {
        Vec a0 = {};
        Vec a1 = {};
        Vec a2 = {};
        Vec a3 = {};
        for (std::size_t k = 0; k < taps; ++k) {
            const double c = reversed[k];
            const double* x = window + t + k;
            Vec x0;
            Vec x1;
            Vec x2;
            Vec x3;
            std::memcpy(&x0, x, sizeof(Vec));
            std::memcpy(&x1, x + Lanes, sizeof(Vec));
            std::memcpy(&x2, x + 2 * Lanes, sizeof(Vec));
            std::memcpy(&x3, x + 3 * Lanes, sizeof(Vec));
            a0 += c * x0;
            a1 += c * x1;
            a2 += c * x2;
            a3 += c * x3;
        }
        std::memcpy(result + t, &a0, sizeof(Vec));
        std::memcpy(result + t + Lanes, &a1, sizeof(Vec));
        std::memcpy(result + t + 2 * Lanes, &a2, sizeof(Vec));
        std::memcpy(result + t + 3 * Lanes, &a3, sizeof(Vec));
    }
    for (; t < frames; ++t) {
        double sum = 0.0;
        for (std::size_t k = 0; k < taps; ++k) {
            sum += reversed[k] * window[t + k];
        }
        result[t] = sum;
    }
}

using ConvolveFunction = void (*)(const double*, std::size_t, const double*, std::size_t, double*);

void convolveGeneric(const double* reversed, std::size_t taps, const double* window, std::size_t frames,
                     double* result) {
    convolveTiles<2>(reversed, taps, window, frames, result);
}

#if defined(__x86_64__)
// Wider registers, and fused multiply-adds, where the processor has them.
[[gnu::target("avx2,fma")]] void convolveAvx2(const double* reversed, std::size_t taps, const double* window,
                                              std::size_t frames, double* result) {
    convolveTiles<4>(reversed, taps, window, frames, result);
}

[[gnu::target("avx512f")]] void convolveAvx512(const double* reversed, std::size_t taps, const double* window,
                                               std::size_t frames, double* result) {
    convolveTiles<8>(reversed, taps, window, frames, result);
}
#endif

ConvolveFunction chooseConvolve() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        return convolveAvx512;
    }
    // The AVX2 variant is also built for fused multiply-adds, which a processor may lack beside AVX2.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        return convolveAvx2;
    }
#endif
    return convolveGeneric;
}

void convolve(std::span<const double> reversed, const double* window, std::size_t frames, double* result) {
    static const ConvolveFunction chosen = chooseConvolve();
    chosen(reversed.data(), reversed.size(), window, frames, result);
}

// The taps kernel[first], kernel[first + 2], ... times gain, last one first.
std::vector<double> reversedPhase(std::span<const double> kernel, std::size_t first, double gain) {
    std::vector<double> phase;
    for (std::size_t i = first; i < kernel.size(); i += 2) {
        phase.push_back(gain * kernel[i]);
    }
    std::reverse(phase.begin(), phase.end());
    return phase;
}

// Builds a processor; a failed allocation is the job's memory error, never an exception.
template <class Processor>
std::optional<Processor> prepare(AudioFile& job, std::span<const double> kernel, std::size_t channels) {
    try {
        return std::optional<Processor>(std::in_place, kernel, channels);
    } catch (const std::bad_alloc&) {
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
        return std::nullopt;
    }
}

// Whether buffer has room for frames of channels, without a product that could overflow.
bool holds(const SampleBuffer& buffer, std::uint64_t frames, std::uint64_t channels) {
    return channels == 0 || frames <= buffer.size() / channels;
}

void reportBufferSize(AudioFile& job, const char* operation) {
    reportInternalFault(job.error, "Unexpected buffer size in %s", operation);
}

// Doubles the rate of frames of channels from in into out, the frames split between the processors. The
// interpolator is causal and keeps fewer earlier frames than a lead-in, so a part that first runs through
// the lead-in before its own frames holds the same history as one pass over everything: the result is the
// same to the bit.
void interpolate(AudioFile& job, std::span<const double> kernel, std::span<const double> in,
                 std::span<double> out, std::uint64_t frames, std::uint64_t channels) {
    const unsigned parts = partsFor(frames);
    const std::uint64_t leadIn = kernel.size() / 2 + 1;
    std::vector<TwoTimesInterpolator> interpolators;
    std::vector<std::vector<double>> leadOuts;
    try {
        interpolators.reserve(parts);
        for (unsigned part = 0; part < parts; ++part) {
            interpolators.emplace_back(kernel, channels);
            leadOuts.emplace_back(2 * leadIn * channels);
        }
    } catch (const std::bad_alloc&) {
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
        return;
    }
    ProgressCountdown countdown(&job, progressStep(frames), 0);
    splitFrames(parts, frames, 1, countdown,
                [&](unsigned part, std::uint64_t first, std::uint64_t last, PartProgress& progress) {
                    TwoTimesInterpolator& interpolator = interpolators[part];
                    if (first > 0) {
                        const std::uint64_t lead = std::min(leadIn, first);
                        interpolator.process(in.subspan((first - lead) * channels, lead * channels),
                                             leadOuts[part]);
                    }
                    for (std::uint64_t chunk = first; chunk < last; chunk += kChunkFrames) {
                        const std::uint64_t n = std::min(kChunkFrames, last - chunk);
                        interpolator.process(in.subspan(chunk * channels, n * channels),
                                             out.subspan(2 * chunk * channels, 2 * n * channels));
                        progress.count(n);
                    }
                });
}

bool transparent(const AudioFile& job) {
    return job.resamplerQuality == kResamplerTransparent;
}

// A rate change has run: the report names the resampler that ran it.
void recordResampler(AudioFile& job) {
    job.resamplerUsed = transparent(job) ? kResamplerTransparent : kResamplerStandard;
}

struct SoxrDelete {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using SoxrResampler = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDelete>;

// Changes the rate of inFrames frames of channels at in by ratio (2 or 1/2) into exactly outFrames frames
// at out with libsoxr, at very high quality and linear phase, counting the input frames on progress.
// libsoxr compensates its filter's delay, so output frame 0 is input frame 0, and flushing it at the end
// gives the tail. Its threads take the channels between them.
//
// The input reaches libsoxr through a copy of one chunk at a time, and an output frame never comes before
// the input frames it is made from have been read: out may therefore lie over in where each output frame
// is written no later than the input at its place is read, as when halving in place, or doubling into a
// buffer that holds the input in its second half.
void soxrResample(AudioFile& job, const double* in, std::uint64_t inFrames, double* out,
                  std::uint64_t outFrames, std::uint64_t channels, double ratio,
                  ProgressCountdown& progress) {
    if (channels == 0) {
        return;
    }
    std::vector<double> chunk;
    soxr_error_t error = nullptr;
    SoxrResampler resampler;
    try {
        chunk.resize(kChunkFrames * channels);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(parallelParts());
        resampler.reset(
            soxr_create(1.0, ratio, static_cast<unsigned>(channels), &error, &io, &quality, &runtime));
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    // With its fixed settings, libsoxr can only fail to be created for want of memory.
    if (error != nullptr) {
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
        return;
    }

    std::uint64_t produced = 0;
    const auto run = [&](const double* frames, std::uint64_t n) {
        std::size_t written = 0;
        error = soxr_process(resampler.get(), frames, n, nullptr, out + produced * channels,
                             outFrames - produced, &written);
        produced += written;
        return written;
    };
    for (std::uint64_t first = 0; first < inFrames && error == nullptr; first += kChunkFrames) {
        const std::uint64_t n = std::min(kChunkFrames, inFrames - first);
        std::copy_n(in + first * channels, n * channels, chunk.begin());
        run(chunk.data(), n);
        progress.tick(n);
    }
    // The frames still in the filter come out as it is flushed.
    while (error == nullptr && produced < outFrames) {
        if (run(nullptr, 0) == 0) {
            break;
        }
    }
    if (error != nullptr) {
        reportInternalFault(job.error, "libsoxr failed in %s: %s", __func__, error);
        return;
    }
    std::fill(out + produced * channels, out + outFrames * channels, 0.0);
}

} // namespace

HalfRateDecimator::HalfRateDecimator(std::span<const double> kernel, std::size_t channels)
    : channels_(channels), evenReversed_(reversedPhase(kernel, 0, 1.0)),
      oddReversed_(reversedPhase(kernel, 1, 1.0)) {
    // Output i reads the even-indexed input frames of pairs i - evenTaps + 1 ... i and the odd-indexed ones
    // of pairs i - oddTaps ... i - 1; with an odd kernel evenTaps - 1 = oddTaps, so both streams keep
    // oddTaps earlier frames.
    const std::size_t kept = oddReversed_.size();
    history_.assign(channels_ * 2 * kept, 0.0);
    evenWindow_.assign(kept + kBlockFrames, 0.0);
    oddWindow_.assign(kept + kBlockFrames, 0.0);
    evenResult_.assign(kBlockFrames, 0.0);
    oddResult_.assign(kBlockFrames, 0.0);
}

void HalfRateDecimator::process(std::span<const double> in, std::span<double> out) {
    if (channels_ == 0) {
        return;
    }
    const std::size_t kept = oddReversed_.size();
    const std::size_t pairs = std::min(in.size() / channels_ / 2, out.size() / channels_);
    for (std::size_t first = 0; first < pairs; first += kBlockFrames) {
        const std::size_t n = std::min(kBlockFrames, pairs - first);
        for (std::size_t c = 0; c < channels_; ++c) {
            double* evenHistory = history_.data() + c * 2 * kept;
            double* oddHistory = evenHistory + kept;
            std::copy_n(evenHistory, kept, evenWindow_.begin());
            std::copy_n(oddHistory, kept, oddWindow_.begin());
            const double* x = in.data() + 2 * first * channels_ + c;
            for (std::size_t t = 0; t < n; ++t) {
                evenWindow_[kept + t] = x[2 * t * channels_];
                oddWindow_[kept + t] = x[(2 * t + 1) * channels_];
            }
            convolve(evenReversed_, evenWindow_.data(), n, evenResult_.data());
            convolve(oddReversed_, oddWindow_.data(), n, oddResult_.data());
            double* y = out.data() + first * channels_ + c;
            for (std::size_t t = 0; t < n; ++t) {
                y[t * channels_] = evenResult_[t] + oddResult_[t];
            }
            std::copy_n(evenWindow_.begin() + static_cast<std::ptrdiff_t>(n), kept, evenHistory);
            std::copy_n(oddWindow_.begin() + static_cast<std::ptrdiff_t>(n), kept, oddHistory);
        }
    }
}

void HalfRateDecimator::reset() {
    std::fill(history_.begin(), history_.end(), 0.0);
}

TwoTimesInterpolator::TwoTimesInterpolator(std::span<const double> kernel, std::size_t channels)
    : channels_(channels), evenReversed_(reversedPhase(kernel, 0, 2.0)),
      oddReversed_(reversedPhase(kernel, 1, 2.0)) {
    // The odd phase is one tap shorter (its last tap would fall beyond the kernel), so it starts one
    // frame later in the window and no zero tap is ever multiplied; the window keeps as many earlier
    // frames as the odd phase has taps.
    const std::size_t kept = oddReversed_.size();
    history_.assign(channels_ * kept, 0.0);
    window_.assign(kept + kBlockFrames, 0.0);
    evenResult_.assign(kBlockFrames, 0.0);
    oddResult_.assign(kBlockFrames, 0.0);
}

void TwoTimesInterpolator::process(std::span<const double> in, std::span<double> out) {
    if (channels_ == 0) {
        return;
    }
    const std::size_t kept = oddReversed_.size();
    const std::size_t frames = std::min(in.size() / channels_, out.size() / channels_ / 2);
    for (std::size_t first = 0; first < frames; first += kBlockFrames) {
        const std::size_t n = std::min(kBlockFrames, frames - first);
        for (std::size_t c = 0; c < channels_; ++c) {
            double* history = history_.data() + c * kept;
            std::copy_n(history, kept, window_.begin());
            const double* x = in.data() + first * channels_ + c;
            for (std::size_t t = 0; t < n; ++t) {
                window_[kept + t] = x[t * channels_];
            }
            convolve(evenReversed_, window_.data(), n, evenResult_.data());
            convolve(oddReversed_, window_.data() + 1, n, oddResult_.data());
            double* y = out.data() + 2 * first * channels_ + c;
            for (std::size_t t = 0; t < n; ++t) {
                y[2 * t * channels_] = evenResult_[t];
                y[(2 * t + 1) * channels_] = oddResult_[t];
            }
            std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(n), kept, history);
        }
    }
}

void TwoTimesInterpolator::reset() {
    std::fill(history_.begin(), history_.end(), 0.0);
}

void QuadDownSample(AudioFile& job) {
    if (job.upsampleType != 4 && job.upsampleType != 8) {
        return;
    }
    if (job.srcFrameRate != 176400.0 && job.srcFrameRate != 192000.0) {
        reportInternalFault(job.error, "Unexpected frame rate in %s", __func__);
        return;
    }
    const std::uint64_t channels = job.srcChannels;
    const std::uint64_t frames = job.srcFrames;
    if (!holds(job.audioIn, frames, channels)) {
        reportBufferSize(job, __func__);
        return;
    }

    logLine("<Info>  High sample rate processing (1/2)");
    job.setText(&RowTexts::stateTableText, "High sample rate processing...");
    job.postRefresh();
    job.updateProgressTableText(0);

    const std::uint64_t halfFrames = frames / 2;
    if (transparent(job)) {
        ProgressCountdown progress(&job, progressStep(frames), 0);
        soxrResample(job, job.audioIn.data(), frames, job.audioIn.data(), halfFrames, channels, 0.5,
                     progress);
        if (job.error != 0) {
            return;
        }
    } else {
        // Only the kept outputs are computed and held: the odd-indexed ones would be thrown away.
        SampleBuffer work;
        if (!allocateBuffer(job, work, halfFrames * channels)) {
            return;
        }
        std::optional<HalfRateDecimator> decimator =
            prepare<HalfRateDecimator>(job, kQuadDownSampleKernel, channels);
        if (!decimator) {
            return;
        }

        // The filter loop counts the input frames, the copy loop the kept ones.
        ProgressCountdown progress(&job, progressStep(frames * 3 / 2), 0);
        const std::span<const double> in(job.audioIn.data(), frames * channels);
        for (std::uint64_t first = 0; first < frames; first += kChunkFrames) {
            const std::uint64_t n = std::min(kChunkFrames, frames - first);
            decimator->process(in.subspan(first * channels, n * channels),
                               std::span<double>(work).subspan(first / 2 * channels));
            progress.tick(n);
        }
        for (std::uint64_t first = 0; first < halfFrames; first += kChunkFrames) {
            const std::uint64_t n = std::min(kChunkFrames, halfFrames - first);
            std::copy_n(work.begin() + static_cast<std::ptrdiff_t>(first * channels), n * channels,
                        job.audioIn.begin() + static_cast<std::ptrdiff_t>(first * channels));
            progress.tick(n);
        }
    }
    std::fill(job.audioIn.begin() + static_cast<std::ptrdiff_t>(halfFrames * channels), job.audioIn.end(),
              0.0);

    job.srcFrames /= 2;
    job.dstFrames /= 2;
    job.srcFrameRate /= 2.0;
    job.dstFrameRate /= 2.0;
    recordResampler(job);
}

void DualUpSample(AudioFile& job) {
    if (job.srcChannels != 2) {
        reportInternalFault(job.error, "The number of channels must be 2 in %s", __func__);
        return;
    }
    const std::uint64_t srcFrames = job.srcFrames;
    const std::uint64_t dstFrames = job.dstFrames;
    if (job.upsampleType != 2 && srcFrames != dstFrames) {
        reportInternalFault(job.error, "Source and destination frames do not match in %s", __func__);
        return;
    }
    if (job.upsampleType != 2 && job.audioBuf_0.empty() && holds(job.audioIn, srcFrames, 2)) {
        // The source buffer is released after this stage anyway: handing it on spares a copy.
        job.audioBuf_0.swap(job.audioIn);
        job.audioBuf_0.resize(dstFrames * 2);
        return;
    }
    if (!holds(job.audioIn, srcFrames, 2) || !holds(job.audioBuf_0, dstFrames, 2)) {
        reportBufferSize(job, __func__);
        return;
    }
    if (job.upsampleType != 2) {
        std::copy_n(job.audioIn.begin(), srcFrames * 2, job.audioBuf_0.begin());
        return;
    }
    if (srcFrames == dstFrames) {
        reportInternalFault(job.error, "Source and destination frames match in %s", __func__);
        return;
    }
    if (dstFrames != srcFrames * 2) {
        reportBufferSize(job, __func__);
        return;
    }

    logFormat("<Info>  Hi-Res upconversion to %.1f Hz", job.dstFrameRate);
    job.setText(&RowTexts::stateTableText, "Hi-Res upconversion...");
    char rates[64];
    std::snprintf(rates, sizeof rates, "%.0f > %.0f", job.srcFrameRate, job.dstFrameRate);
    job.setText(&RowTexts::frameRateTableText, rates);
    job.postRefresh();
    job.updateProgressTableText(0);

    if (transparent(job)) {
        ProgressCountdown progress(&job, progressStep(srcFrames), 0);
        soxrResample(job, job.audioIn.data(), srcFrames, job.audioBuf_0.data(), dstFrames, 2, 2.0, progress);
    } else {
        interpolate(job, kDualUpSampleKernel, std::span<const double>(job.audioIn.data(), srcFrames * 2),
                    std::span<double>(job.audioBuf_0.data(), dstFrames * 2), srcFrames, 2);
    }
    if (job.error == 0) {
        recordResampler(job);
    }
}

void QuadUpSample(AudioFile& job) {
    if (job.upsampleType != 4) {
        return;
    }
    if (job.dstFrameRate != 88200.0 && job.dstFrameRate != 96000.0) {
        reportInternalFault(job.error, "Unexpected frame rate in %s", __func__);
        return;
    }
    const std::uint64_t channels = job.dstChannels_2;
    const std::uint64_t inFrames = job.dstFrames;
    const std::uint64_t outFrames = inFrames * 2;
    constexpr std::uint64_t kMaxFrames = std::numeric_limits<std::uint32_t>::max();
    if (outFrames > kMaxFrames || std::uint64_t{job.srcFrames} * 2 > kMaxFrames ||
        !holds(job.audioBuf_2, outFrames, channels)) {
        reportBufferSize(job, __func__);
        return;
    }

    job.srcFrames *= 2;
    job.dstFrames *= 2;
    job.srcFrameRate *= 2.0;
    job.dstFrameRate *= 2.0;
    logLine("<Info>  Hi-Res processing (2/2)");
    job.setText(&RowTexts::stateTableText, "Hi-Res processing...");
    job.postRefresh();
    job.updateProgressTableText(0);

    if (transparent(job)) {
        // The input moves to the second half of its buffer, and the doubled frames fill it from the start:
        // output frame j lands on input frame j - inFrames, which is read before output frame j is made
        // (from the input up to about frame j / 2, never earlier than j - inFrames).
        double* buffer = job.audioBuf_2.data();
        std::copy_backward(buffer, buffer + inFrames * channels, buffer + outFrames * channels);
        ProgressCountdown progress(&job, progressStep(inFrames), 0);
        soxrResample(job, buffer + inFrames * channels, inFrames, buffer, outFrames, channels, 2.0, progress);
    } else {
        SampleBuffer work;
        if (!allocateBuffer(job, work, outFrames * channels)) {
            return;
        }
        interpolate(job, kQuadUpSampleKernel,
                    std::span<const double>(job.audioBuf_2.data(), inFrames * channels), work, inFrames,
                    channels);
        if (job.error != 0) {
            return;
        }
        std::copy(work.begin(), work.end(), job.audioBuf_2.begin());
    }
    if (job.error == 0) {
        recordResampler(job);
    }
}

} // namespace aurelith
