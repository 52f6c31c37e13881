#pragma once
// Rate changes by exact factors of two. The enhancement stages only know 44.1, 48, 88.2 and 96 kHz, so
// 176.4/192 kHz material is halved before processing and doubled back afterwards, and 44.1/48 kHz
// material is doubled for hi-res output. The Standard resampler runs all three as polyphase FIR filters
// with fixed symmetric kernels (resampler_kernels.h), none of which compensates its kernel's delay. The
// Transparent one runs them through libsoxr at very high quality and linear phase: its output frame 0 is
// the source's frame 0, and it keeps every frame (2N doubled, N/2 halved), the tail included.
//
// The processors work on interleaved frames, keep the history of each channel between calls, and
// allocate only when they are constructed: process() never allocates.

#include "job/audio_file.h"

#include <cstddef>
#include <span>
#include <vector>

namespace aurelith {

/// Causal 2:1 decimator: output frame i is sum_k h[k] x[2i - k] over the kernel, earlier frames absent.
class HalfRateDecimator {
public:
    /// Prepares the polyphase halves of kernel (odd length, at the input rate) for frames of channels.
    HalfRateDecimator(std::span<const double> kernel, std::size_t channels);

    /// Consumes the whole pairs of frames of in (a trailing odd frame is ignored) and writes one frame per
    /// pair to out; stops early when out is full.
    void process(std::span<const double> in, std::span<double> out);

    /// Starts a new stream: the frames before the next call count as absent.
    void reset();

private:
    std::size_t channels_;
    std::vector<double> evenReversed_;
    std::vector<double> oddReversed_;
    std::vector<double> history_;
    std::vector<double> evenWindow_;
    std::vector<double> oddWindow_;
    std::vector<double> evenResult_;
    std::vector<double> oddResult_;
};

/// 1:2 polyphase interpolator: out[2i] = sum_j 2h[2j] x[i - j] and out[2i + 1] = sum_j 2h[2j + 1] x[i - j],
/// the zero-stuffed input convolved with 2h, earlier frames absent.
class TwoTimesInterpolator {
public:
    /// Prepares the polyphase halves of 2 x kernel (odd length, at the output rate) for frames of channels.
    TwoTimesInterpolator(std::span<const double> kernel, std::size_t channels);

    /// Consumes the frames of in and writes twice as many frames to out; stops early when out is full.
    void process(std::span<const double> in, std::span<double> out);

    /// Starts a new stream: the frames before the next call count as absent.
    void reset();

private:
    std::size_t channels_;
    std::vector<double> evenReversed_;
    std::vector<double> oddReversed_;
    std::vector<double> history_;
    std::vector<double> window_;
    std::vector<double> evenResult_;
    std::vector<double> oddResult_;
};

// Each of the three runs the resampler `resamplerQuality` chooses and, when it changes the rate, records
// which in `resamplerUsed`.

/// Halves 176.4/192 kHz `audioIn` in place when `upsampleType` is 4 or 8, with its counts and rates.
void QuadDownSample(AudioFile& job);

/// Fills `audioBuf_0` from `audioIn`: doubled in rate when `upsampleType` is 2, else copied (or, into an
/// `audioBuf_0` not yet allocated, handed on).
void DualUpSample(AudioFile& job);

/// Doubles 88.2/96 kHz `audioBuf_2` in place when `upsampleType` is 4, with its counts and rates.
void QuadUpSample(AudioFile& job);

} // namespace aurelith
