#pragma once
// The groove model imitates a disc transfer of a 24-bit signal: a quadratic stylus distortion and a
// low-frequency surface noise. Its tap-off replaces the signal by the distortion product alone.

#include "core/random_source.h"
#include "dsp/progress.h"
#include "job/audio_file.h"

#include <cstdint>
#include <span>

namespace aurelith {

/// What the stylus model does to each sample v (on a full scale of 1).
enum class StylusModel {
    none,   ///< v unchanged
    add,    ///< v (1 - r) + r v^2
    tapOff, ///< v^2, the distortion product alone
};

namespace kernel {

/// Applies the stylus model with amount r to each of samples samples of in on the 24-bit scale, into out.
void grooveStylus(std::span<const double> in, std::span<double> out, std::uint64_t samples, StylusModel model,
                  double r, ProgressCountdown& progress);

/// Replaces each sample x in order by signalGain x + noiseGain B, B being uniform 24-bit noise from random
/// through a unity-gain one-pole low-pass, one process over the interleaved samples.
void grooveSurfaceNoise(std::span<double> buffer, std::uint64_t samples, double signalGain, double noiseGain,
                        RandomSource& random, ProgressCountdown& progress);

} // namespace kernel

/// Applies the groove model to every channel of the slot (the destination must be 24-bit), its surface noise
/// drawn from random.
void Groove24(AudioFile& job, unsigned slot, RandomSource& random);

/// Applies the groove model with the system's random generator.
void Groove24(AudioFile& job, unsigned slot);

} // namespace aurelith
