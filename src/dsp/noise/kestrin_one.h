#pragma once
// Kestrin ONE: the bass below about 150 Hz becomes mono. The side signal is low-passed without phase shift
// and taken away, so the mid signal and the high-frequency side signal stay untouched.

#include "dsp/progress.h"
#include "dsp/zero_phase_blocks.h"
#include "job/audio_file.h"

#include <cstdint>
#include <span>

namespace aurelith {

namespace kernel {

/// The elements kestrinOne counts on its countdown for frames, in place or into another buffer.
std::uint64_t kestrinOneElements(std::uint64_t frames, bool inPlace);

/// Removes the side signal under the zero-phase low-pass y[n] = b (x[n] + x[n-1]) + p y[n-1] from stereo in
/// into stereo out; in place (out is in) the forward pass is split into parts, with checkpoints
/// (zeroPhaseBlocks(frames) x 2) and blocks (4 x kZeroPhaseBlockFrames) as scratch, unused otherwise.
void kestrinOne(std::span<const double> in, std::span<double> out, std::uint64_t frames, double p, double b,
                std::span<BiquadCheckpoint> checkpoints, std::span<double> blocks, unsigned parts,
                ProgressCountdown& progress);

} // namespace kernel

/// Makes the bass mono as an enhancement (slot 1 or 2) or, in place before the curve, as a step of the
/// phonograph chain of slot 1 or 2 (101 or 102).
void KestrinOneFilter(AudioFile& job, unsigned slot);

} // namespace aurelith
