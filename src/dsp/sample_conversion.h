#pragma once
// The sample buffers of a conversion: the source's raw sample bytes and their conversion to doubles, the
// change of precision, dither, clip management and the conversion back into the destination's integers.

#include "core/job_host.h"
#include "core/random_source.h"
#include "job/audio_file.h"

#include <cstdint>

namespace aurelith {

/// Takes the source's sample bytes as read; their count must be srcFrames x srcChannels x srcSampleBytes.
void CreateSrcAudioData(AudioFile& job, ByteBuffer&& data);

/// Converts srcAudioData (16 or 24 bits, either byte order) into audioIn and releases srcAudioData.
void ConvertSrcAudioData(AudioFile& job);

/// Scales audioBuf_0 by 2^(dstSampleBits - srcSampleBits) when the two depths differ.
void ChangeSamplePrecision(AudioFile& job);

/// Adds first-difference triangular dither of at most +/-1 LSB to audioBuf_2 when the settings call for it.
void AddDither(AudioFile& job, RandomSource& random);

/// Measures and repairs out-of-range samples of audioBuf_2 (type must be 4); asks the job's host when the
/// stored "ClipManagement" says so.
void ClippingManagement(AudioFile& job, int type);

/// Writes channels dstChannelsStart ... + dstChannelsData of audioBuf_2 into dstAudioData as rounded,
/// saturated two's-complement integers of dstSampleBytes in dstEndianessData order.
void CreateDstAudioData(AudioFile& job);

} // namespace aurelith
