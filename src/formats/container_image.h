#pragma once
// The rules that the WAV and AIFF writers share while they build a whole file image in memory: chunks of
// even length, the 32-bit size limit of RIFF and FORM containers (enforced by dropping whole frames from the
// end of the audio), which stored chunks travel, and the one reservation that keeps the image from
// reallocating.

#include "core/bytes.h"
#include "job/audio_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace aurelith {

/// The largest container size (RIFF or FORM ckDataSize) that its 32-bit field holds.
inline constexpr std::uint64_t kMaxContainerSize = 0xFFFFFFFF;

/// The bytes that a chunk part of length bytes takes once padded to even length.
inline constexpr std::uint64_t PaddedLength(std::uint64_t length) {
    return length + length % 2;
}

/// Appends the pad byte that follows a chunk part of odd length; nothing after an even one.
inline void PadToEven(ByteBuffer& buffer, std::uint64_t length) {
    if (length % 2 == 1) {
        buffer.push_back(0);
    }
}

/// The length of a stored source chunk as it travels: all of it when it holds more than its header, else 0.
std::size_t StoredChunkLength(const ByteBuffer& stored);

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

/// Makes room for an image of count bytes in buffer, so that appending them cannot fail; false, with the
/// memory allocation error logged and set, when memory runs out. Reserves only room for the header when
/// dstAudioData can hold the whole image, for AppendDestinationAudio to build it there.
bool ReserveImageBytes(AudioFile& job, ByteBuffer& buffer, std::uint64_t count);

/// Appends the first n bytes of dstAudioData to the header in buffer. When dstAudioData has room for the
/// image of count bytes, its memory becomes the image (the header moves in front of the samples, and
/// dstAudioData is left empty), which spares a copy of the samples into fresh memory.
void AppendDestinationAudio(AudioFile& job, ByteBuffer& buffer, std::uint64_t n, std::uint64_t count);

} // namespace aurelith
