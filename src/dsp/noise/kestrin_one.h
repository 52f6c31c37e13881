#pragma once
// Kestrin ONE: the bass below about 150 Hz becomes mono. The side signal is low-passed without phase shift
// and taken away, so the mid signal and the high-frequency side signal stay untouched.

#include "dsp/progress.h"
#include "job/audio_file.h"

#include <cstdint>
#include <span>

namespace aurelith {

namespace kernel {

/// Removes the side signal under the zero-phase low-pass y[n] = b (x[n] + x[n-1]) + p y[n-1] from stereo in
/// into stereo out (which may be in); work holds the filtered pair and may be out unless out is in.
void kestrinOne(std::span<const double> in, std::span<double> work, std::span<double> out,
                std::uint64_t frames, double p, double b, ProgressCountdown& progress);

} // namespace kernel

/// Makes the bass mono as an enhancement (slot 1 or 2) or, in place before the curve, as a step of the
/// phonograph chain of slot 1 or 2 (101 or 102).
void KestrinOneFilter(AudioFile& job, unsigned slot);

} // namespace aurelith
