#pragma once
// The sample buffers of a conversion: the source's raw sample bytes and their conversion to doubles.

#include "job/audio_file.h"

#include <span>

namespace aurelith {

/// Keeps a copy of the source's sample bytes; their count must be srcFrames x srcChannels x srcSampleBytes.
void CreateSrcAudioData(AudioFile& job, std::span<const std::uint8_t> data);

} // namespace aurelith
