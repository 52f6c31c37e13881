#pragma once
// The walk over the chunk list of a RIFF/WAVE or FORM/AIFF container. Both readers share it: every chunk
// after the 12-byte container header is visited once, the first chunk of each known ID is located, unknown
// chunks are counted as discarded bytes, and a chunk that runs past the end of the file stops the walk.
// The chunk of sample data may be cut short by the end of the file (a recording that stopped) and is then
// located as far as it goes; a damaged chunk after it ends the walk without failing it. Every location the
// walk reports lies wholly inside the file, so a reader may size buffers from it.

#include "core/bytes.h"
#include "job/audio_file.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace aurelith {

/// A source file read at absolute 64-bit positions; closed when the object goes.
class SourceFile {
public:
    SourceFile() = default;
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    /// Opens a regular file for reading; false when it cannot be opened or is not a regular file.
    bool open(const std::string& path);

    /// The file's length in bytes, taken when it was opened.
    std::uint64_t length() const { return length_; }

    /// Fills out with the bytes at position; false when the file ends first or cannot be read.
    bool readAt(std::uint64_t position, std::span<std::uint8_t> out) const;

private:
    int fd_ = -1;
    std::uint64_t length_ = 0;
};

/// Byte order of the ckDataSize fields: little-endian in RIFF, big-endian in FORM.
enum class ChunkSizeOrder { littleEndian, bigEndian };

/// A chunk ID that a reader decodes (exactly four bytes, case-sensitive), the line logged for a second
/// one, and whether it is the chunk of sample data, which is read as far as the file holds it.
struct KnownChunk {
    std::string_view id;
    std::string_view duplicateLine;
    bool audio = false;
    // For a list chunk ("LIST"): the list type it must hold to count, such as "INFO"; empty for others.
    std::string_view listType = {};
};

/// How much of a chunk the file holds: all of it, the start of it (the file ends inside it), or all that
/// follows its header because an unfinished header left its size unknown (zero or 0xFFFFFFFF).
enum class ChunkEnd { whole, cutShort, lengthUnknown };

/// Where the walk found a known chunk: the position of its 8-byte header, the payload bytes the file
/// holds, the ckDataSize it states and how the two relate.
struct ChunkLocation {
    bool seen = false;
    std::uint64_t position = 0;
    std::uint64_t size = 0;
    std::uint32_t statedSize = 0;
    ChunkEnd end = ChunkEnd::whole;
};

/// Position of the first chunk, after the 12-byte container header.
inline constexpr std::uint64_t kFirstChunkPosition = 12;

/// Bytes of a chunk header: the 4-byte ID and the 4-byte ckDataSize.
inline constexpr std::uint64_t kChunkHeaderBytes = 8;

/// Walks every chunk, fills found (one entry per known ID) and job.discardBytes; false, with an error
/// bit set, after a duplicate known chunk, a chunk before the audio that overruns the file, or a read
/// failure. formSize is the container's own ckDataSize, which tells an unfinished header.
bool WalkChunks(AudioFile& job, const SourceFile& file, ChunkSizeOrder order,
                std::span<const KnownChunk> known, std::span<ChunkLocation> found, std::uint32_t formSize);

/// Reads count bytes at position, which must lie inside the file, into out; false with an error bit set
/// when memory runs out or the file cannot be read.
bool ReadChunkBytes(AudioFile& job, const SourceFile& file, std::uint64_t position, std::uint64_t count,
                    ByteBuffer& out);

/// Reads and decodes the system's own metadata chunk; false when reading or decoding set an error.
bool ReadMetadataChunk(AudioFile& job, const SourceFile& file, const ChunkLocation& chunk, bool headerOnly);

/// Keeps a chunk as stored (header included) in field unless a first read already filled it.
bool KeepChunk(AudioFile& job, const SourceFile& file, const ChunkLocation& chunk, ByteBuffer& field,
               const char* analysingLine, const char* goodLine);

/// Where the walk found the descriptive chunks that travel into the output.
struct SourceTagChunks {
    const ChunkLocation& bext;
    const ChunkLocation& iXML;
    const ChunkLocation& id3;
    const ChunkLocation& listInfo;
};

/// Keeps every found descriptive chunk (bext, iXML, ID3, LIST/INFO) in its job field; false when reading one
/// set an error.
bool KeepSourceTagChunks(AudioFile& job, const SourceFile& file, const SourceTagChunks& chunks);

} // namespace aurelith
