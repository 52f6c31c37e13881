#pragma once
// The system's own "MORV" chunk, which records the converter version, both enhancements and the date of a
// conversion. Reading it tells the job which enhancements a source has already been through.

#include "job/audio_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace aurelith {

/// The longest MORV layout (chunk version 2, header included); a reader needs no more of the chunk.
inline constexpr std::size_t kMetadataChunkMaxLayoutBytes = 66;

/// The chunk version, 1 (4-byte enhancement fields) or 2 (8-byte fields), that a MORV version text implies.
unsigned GetMetadataChunkVersion(std::string_view versionText);

/// Decodes a whole MORV chunk (8-byte header included) and records its enhancements through
/// MetadataWarning; false when the chunk is too short for its layout and was skipped undecoded.
bool DecodeMetadataChunk(AudioFile& job, std::span<const std::uint8_t> chunk, bool headerOnly);

/// Marks the recorded enhancements in warning_1 and warning_2, rejects unknown ones and, in the analysis
/// pass, tells the user that the source has already been processed.
void MetadataWarning(AudioFile& job, std::uint64_t type1, std::uint64_t type2, bool headerOnly,
                     unsigned chunkVersion);

} // namespace aurelith
