#pragma once
// What the readers share about the sample data of a source: the depth its samples are read at, the
// narrowing of wide containers to that depth, and the remarks on audio that ends before its header says.

#include "core/bytes.h"
#include "job/audio_file.h"

#include <cstdint>

namespace aurelith {

/// The depth samples of validBits are read at: 16 for 9 to 16 bits, 24 for 17 to 24, else validBits.
std::uint32_t ReadingSampleBits(std::uint32_t validBits);

/// Bytes that hold a sample of bits: bits / 8 rounded up.
std::uint32_t BytesForBits(std::uint32_t bits);

/// Keeps the top width bytes of every little-endian container of containerBytes, in place.
void NarrowSamples(ByteBuffer& bytes, std::uint32_t containerBytes, std::uint32_t width);

/// Records that the audio ends after job.srcFrames of stated frames: warning 0x400 and a log line.
void NoteAudioEndsEarly(AudioFile& job, std::uint64_t stated);

/// Records that the source states no length and was read to the end of the file: warning 0x800.
void NoteLengthUnknown(AudioFile& job);

} // namespace aurelith
