#pragma once
// Wind-up speed change: a record captured too slowly is resampled by 3/D in place so that, kept at its
// frame rate, it plays D/3 times faster at the correct pitch.

#include "dsp/progress.h"
#include "job/audio_file.h"

#include <array>
#include <cstdint>
#include <span>

namespace aurelith {

namespace kernel {

/// The 31-tap interpolation kernel (sum 1) for a processing rate and D, or nullptr for any other rate.
const std::array<double, 31>* windUpTaps(double rate, unsigned d);

/// The frame count after the speed-up: floor(frames x 3 / d).
constexpr std::uint64_t windUpFrames(std::uint64_t frames, unsigned d) {
    return frames * 3 / d;
}

/// Replaces interleaved stereo frame i by sample i x d of the input zero-stuffed by 3 and filtered by
/// 3 x taps, for every i below windUpFrames (d at least 4); works in place and never allocates.
void windUp(std::span<double> stereo, std::uint64_t frames, unsigned d, const std::array<double, 31>& taps,
            ProgressCountdown& progress);

} // namespace kernel

/// Speeds audioBuf_0 up as captureSpeed says when enhancement 1 is a phonograph curve; sets dstFrames.
void WindUpSpeedChange(AudioFile& job);

} // namespace aurelith
