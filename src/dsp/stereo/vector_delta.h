#pragma once
// The Vector Delta family of bass-width processors: the side signal is raised about fourfold below a
// 160 Hz low-pass corner and left alone above it.

#include "dsp/progress.h"
#include "dsp/stereo/sections.h"
#include "job/audio_file.h"

#include <cstdint>
#include <span>

namespace aurelith {

/// The share of the processed signal and of the untouched input in each output channel.
struct VectorDeltaMix {
    double processed = 1.0;
    double dry = 0.0;
};

namespace kernel {

/// Stereo to stereo: A = D + 2.981 LP(D) with M = (L + R) / 2 and D = (L - R) / 2, then
/// out = processed x (M +/- A) + dry x in.
void vectorDelta(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                 const FirstOrderCoefficients& sideLowPass, const VectorDeltaMix& mix,
                 ProgressCountdown& progress);

} // namespace kernel

/// MORAVELL MS1, Vector Delta and Twin-Quads on the slot's stereo buffers.
void VectorDelta(AudioFile& job, unsigned slot);

} // namespace aurelith
