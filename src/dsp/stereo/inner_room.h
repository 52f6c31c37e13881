#pragma once
// Inner Room, a headphone room: a cross-feed of each channel's delayed, low-passed sound into the other
// ear, then a pair of cross-coupled reflections that recirculate between the channels.

#include "dsp/progress.h"
#include "dsp/stereo/sections.h"
#include "job/audio_file.h"

#include <cstdint>
#include <span>

namespace aurelith {

namespace kernel {

/// Stereo to stereo: out = 0.63 x + 0.32 highPass(x) + 0.45 lowPass(the other channel delay frames back).
void innerRoom(std::span<const double> in, std::span<double> out, std::uint64_t frames,
               const FirstOrderCoefficients& sameSide, const FirstOrderCoefficients& crossFeed,
               std::uint64_t delay, ProgressCountdown& progress);

/// The reflections of a stereo buffer, in place. work (frames x 2 samples) holds the recirculating copy:
/// each channel reads itself leftDelay or rightDelay frames back through the reflection filters, and every
/// reflection is fed into the other channel's copy.
void innerRoomReverb(std::span<double> buffer, std::span<double> work, std::uint64_t frames,
                     const FirstOrderCoefficients& reflectionHighPass,
                     const FirstOrderCoefficients& reflectionLowPass, std::uint64_t leftDelay,
                     std::uint64_t rightDelay, ProgressCountdown& progress);

} // namespace kernel

/// Inner Room's cross-feed from the slot's stereo input into its stereo output.
void InnerRoom(AudioFile& job, unsigned slot);

/// Inner Room's reflections, in place on the slot's stereo output; allocates its work copy.
void InnerRoomReverb(AudioFile& job, unsigned slot);

} // namespace aurelith
