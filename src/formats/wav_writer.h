#pragma once
// Writer of RIFF/WAVE destinations: the whole file image, built in memory for the pipeline to write. Also
// the 32-bit size limit that RIFF and FORM containers share, which both writers enforce by dropping whole
// frames from the end of the audio.

#include "core/bytes.h"
#include "job/audio_file.h"

#include <cstdint>
#include <optional>

namespace aurelith {

/// The largest container size (RIFF or FORM ckDataSize) that its 32-bit field holds.
inline constexpr std::uint64_t kMaxContainerSize = 0xFFFFFFFF;

/// Whole frames of frameSize bytes that a container of containerSize bytes must lose to fit; 0 when it fits
/// or when frameSize is 0.
std::uint64_t FramesToCutFor4GB(std::uint64_t containerSize, std::uint64_t frameSize);

/// dstFrames x dstChannelsData x dstSampleBytes, once the frame size fits the headers (1 to 65535 bytes) and
/// dstAudioData holds that many bytes; otherwise an internal fault of operation and no value.
std::optional<std::uint64_t> DestinationAudioBytes(AudioFile& job, const char* operation);

/// Shortens dstFrames so that a container of containerSize bytes (audio padded to even length) fits, and
/// tells the user; false, with an error bit, when the other chunks alone do not fit. Expects a frame size
/// that DestinationAudioBytes accepted.
bool TruncateTo4GB(AudioFile& job, std::uint64_t containerSize);

/// Appends the WAV image of the destination audio and its metadata chunks to buffer; the image is complete
/// only while the job's error word stays 0.
void CreateDestBufferWAV(AudioFile& job, ByteBuffer& buffer);

} // namespace aurelith
