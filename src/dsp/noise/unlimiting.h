#pragma once
// Unlimiting: a 10 Hz first-order high-pass applied twice, which takes away the DC offset and the
// sub-sonic build-up that a limiter leaves in the signal.

#include "dsp/progress.h"
#include "job/audio_file.h"

#include <cstdint>
#include <span>

namespace aurelith {

namespace kernel {

/// Runs h[n] = b (x[n] - x[n-1]) + p h[n-1] over every channel from in into out, then again over out.
void unlimiting(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                std::uint32_t channels, double p, double b, ProgressCountdown& progress);

} // namespace kernel

/// Applies Unlimiting to every channel of the slot, frames of the slot's output channel count.
void Unlimiting(AudioFile& job, unsigned slot);

} // namespace aurelith
