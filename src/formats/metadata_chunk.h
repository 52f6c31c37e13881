#pragma once
// The metadata chunks that travel with converted files. The system's own "MORV" chunk records the converter
// version, both enhancements and the date of a conversion; reading it tells the job which enhancements a
// source has already been through. The builders append one finished chunk each (8-byte header included) for
// the writers: MORV, a Broadcast Wave "bext" chunk that keeps the source's description and adds this
// conversion to its coding history, and the source's "iXML", LIST/INFO and "ID3 " chunks. A tag that cannot
// be read is left out with a log line rather than failing the conversion.

#include "core/bytes.h"
#include "job/audio_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

/// Whether the destination has a bext chunk: the source had one, or the Broadcast Wave preferences ask for
/// one with the loudness.
bool CarriesBextChunk(const AudioFile& job);

/// The end of a coding-history line when the Standard or the Transparent resampler changed the rate.
inline constexpr std::string_view kStandardResamplerHistory = "; Standard resampler";
inline constexpr std::string_view kTransparentResamplerHistory = "; Transparent resampler (libsoxr VHQ)";

/// This conversion's coding-history line: rate, sample bits, mode, converter and enhancements, ending in CR
/// LF.
std::string CodingHistoryLine(const AudioFile& job);

/// Appends the destination's bext chunk: the source's fields (zeros without one) with its time reference
/// rescaled to the destination rate, the loudness when both preferences are on (else "not set"), and the
/// coding history with this conversion's line added.
void CreateBextChunk(AudioFile& job, ByteBuffer& buffer);

/// Appends the source's iXML chunk of length bytes with its size in the destination's value order.
void CreateIXMLChunk(AudioFile& job, ByteBuffer& buffer, std::size_t length);

/// Appends the source's LIST/INFO chunk of length bytes with its size in the destination's value order.
void CreateListInfoChunk(AudioFile& job, ByteBuffer& buffer, std::size_t length);

/// Appends the source's ID3 chunk of length bytes with its size in the destination's value order.
void CreateID3Chunk(AudioFile& job, ByteBuffer& buffer, std::size_t length);

/// The finished chunks (header included) that carry the source's descriptive metadata into a destination,
/// in the order the writers put them; an empty one does not travel.
struct CarriedChunks {
    ByteBuffer bext;
    ByteBuffer ixml;
    ByteBuffer listInfo;
    ByteBuffer id3;

    /// The chunks in their order in the destination.
    std::array<const ByteBuffer*, 4> inOrder() const { return {&bext, &ixml, &listInfo, &id3}; }
};

/// Builds the chunks the destination carries; an unreadable ID3 frame or LIST/INFO entry is left out with
/// a log line. False when building set an error bit.
bool BuildCarriedChunks(AudioFile& job, CarriedChunks& chunks);

/// The bytes the carried chunks take in a RIFF or FORM container, each padded to even length.
std::uint64_t CarriedChunksLength(const CarriedChunks& chunks);

/// Appends every carried chunk, each followed by its pad byte when its length is odd.
void AppendCarriedChunks(ByteBuffer& buffer, const CarriedChunks& chunks);

} // namespace aurelith
