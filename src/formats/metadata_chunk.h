#pragma once
// The metadata chunks that travel with converted files. The system's own "MORV" chunk records the converter
// version, both enhancements and the date of a conversion; reading it tells the job which enhancements a
// source has already been through. The builders append one finished chunk each (8-byte header included) for
// the writers: MORV, a Broadcast Wave "bext" chunk carrying the destination loudness, and the source's
// "iXML" and "ID3 " chunks.

#include "core/bytes.h"
#include "job/audio_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace aurelith {

/// The longest MORV layout (chunk version 2, header included); a reader needs no more of the chunk.
inline constexpr std::size_t kMetadataChunkMaxLayoutBytes = 66;

/// Bytes of the MORV chunk as written (chunk version 2, header included).
inline constexpr std::size_t kMetadataChunkBytes = kMetadataChunkMaxLayoutBytes;

/// Bytes of a bext chunk without coding history, header included.
inline constexpr std::size_t kBextChunkBytes = 610;

/// The chunk version, 1 (4-byte enhancement fields) or 2 (8-byte fields), that a MORV version text implies.
unsigned GetMetadataChunkVersion(std::string_view versionText);

/// Decodes a whole MORV chunk (8-byte header included) and records its enhancements through
/// MetadataWarning; false when the chunk is too short for its layout and was skipped undecoded.
bool DecodeMetadataChunk(AudioFile& job, std::span<const std::uint8_t> chunk, bool headerOnly);

/// Marks the recorded enhancements in warning_1 and warning_2, rejects unknown ones and, in the analysis
/// pass, tells the user that the source has already been processed.
void MetadataWarning(AudioFile& job, std::uint64_t type1, std::uint64_t type2, bool headerOnly,
                     unsigned chunkVersion);

/// Appends the MORV chunk (version, both enhancements, date), its size in the destination's value order.
void CreateMetadataChunk(AudioFile& job, ByteBuffer& buffer);

/// Appends a bext chunk of length bytes, the source's (or a new 610-byte one) with the destination loudness;
/// a length of 0 appends nothing.
void CreateBextChunk(AudioFile& job, ByteBuffer& buffer, std::size_t length);

/// Appends the source's iXML chunk of length bytes with its size in the destination's value order.
void CreateIXMLChunk(AudioFile& job, ByteBuffer& buffer, std::size_t length);

/// Appends the source's ID3 chunk of length bytes with its size in the destination's value order.
void CreateID3Chunk(AudioFile& job, ByteBuffer& buffer, std::size_t length);

} // namespace aurelith
