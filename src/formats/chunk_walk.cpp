#include "formats/chunk_walk.h"

#include "formats/metadata_chunk.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace aurelith {
namespace {

// A file that shrinks between the walk and a later read, or a failing disk, leaves the header unreadable.
void reportUnreadable(AudioFile& job) {
    logLine("<ERROR> Unexpected end of file");
    job.error |= kErrorInvalidFileHeader;
}

// Discarded bytes are a 32-bit count; a file of several huge unknown chunks saturates it rather than
// wrapping.
std::uint32_t saturatedCount(std::uint64_t count) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// A known list chunk counts only while none was found before and its payload starts with its list type;
// other lists, and later ones of the same type, are discarded like unknown chunks.
bool isWantedList(const SourceFile& file, const KnownChunk& known, const ChunkLocation& found,
                  std::uint64_t payload, std::uint32_t size) {
    std::array<std::uint8_t, 4> type{};
    return !found.seen && size >= type.size() && known.listType.size() == type.size() &&
           file.readAt(payload, type) && std::memcmp(type.data(), known.listType.data(), type.size()) == 0;
}

} // namespace

SourceFile::~SourceFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool SourceFile::open(const std::string& path) {
    // Non-blocking so that a FIFO given as a source cannot hang the worker; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return false;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    length_ = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool SourceFile::readAt(std::uint64_t position, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = position + done;
        if (fd_ < 0 || at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return false;
        }
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Chunk headers are read through a window of the file, so that a file of many small chunks costs a few
// reads instead of one per chunk.
class HeaderWindow {
public:
    explicit HeaderWindow(const SourceFile& file) : file_(file) {}

    /// The 8 header bytes at position, which must end inside the file; nullptr when they cannot be read.
    const std::uint8_t* at(std::uint64_t position) {
        if (position < start_ || position + kChunkHeaderBytes > start_ + filled_) {
            const std::uint64_t count = std::min<std::uint64_t>(bytes_.size(), file_.length() - position);
            if (!file_.readAt(position, std::span(bytes_.data(), static_cast<std::size_t>(count)))) {
                return nullptr;
            }
            start_ = position;
            filled_ = count;
        }
        return bytes_.data() + (position - start_);
    }

private:
    const SourceFile& file_;
    std::array<std::uint8_t, 64 * 1024> bytes_{};
    std::uint64_t start_ = 0;
    std::uint64_t filled_ = 0;
};

// Every chunk is listed in the log up to this many; beyond it only known chunks are, and one line sums up
// the rest, so that a file of countless empty chunks cannot flood the log.
constexpr std::uint64_t kListedChunks = 64;

// Whether the audio chunk's size was never filled in: a streaming writer leaves 0xFFFFFFFF, or zero in a
// container whose own size ends at this chunk (or is a placeholder itself), with the audio following.
bool sizeLeftUnfinished(std::uint32_t size, std::uint64_t position, std::uint64_t length,
                        std::uint32_t formSize) {
    const std::uint64_t payload = position + kChunkHeaderBytes;
    if (size == 0xFFFFFFFF) {
        return payload + size > length;
    }
    const bool formEndsHere = formSize == 0 || formSize == 0xFFFFFFFF || formSize + 8ull <= payload;
    return size == 0 && formEndsHere && payload < length;
}

} // namespace

bool WalkChunks(AudioFile& job, const SourceFile& file, ChunkSizeOrder order,
                std::span<const KnownChunk> known, std::span<ChunkLocation> found, std::uint32_t formSize) {
    if (found.size() != known.size()) {
        reportInternalFault(job.error, "Unexpected chunk table size in %s", __func__);
        return false;
    }
    std::fill(found.begin(), found.end(), ChunkLocation{});
    const std::uint64_t length = file.length();
    std::uint64_t position = kFirstChunkPosition;
    std::uint64_t discarded = 0;
    std::uint64_t walked = 0;
    std::uint64_t unlisted = 0;
    bool audioSeen = false;
    HeaderWindow window(file);
    logLine("<Info> Eumerating remaining chunks");
    job.discardBytes = 0;

    // A header that ends exactly at the end of the file still counts: an empty chunk may be the last one.
    while (position + kChunkHeaderBytes <= length) {
        const std::uint8_t* header = window.at(position);
        if (header == nullptr) {
            reportUnreadable(job);
            return false;
        }
        const std::uint32_t size =
            order == ChunkSizeOrder::littleEndian ? readLE32(header + 4) : readBE32(header + 4);
        const auto match = std::find_if(known.begin(), known.end(), [&](const KnownChunk& k) {
            return k.id.size() == 4 && std::memcmp(k.id.data(), header, 4) == 0 &&
                   (k.listType.empty() ||
                    isWantedList(file, k, found[static_cast<std::size_t>(&k - known.data())],
                                 position + kChunkHeaderBytes, size));
        });
        const bool listed = ++walked <= kListedChunks || match != known.end();
        unlisted += listed ? 0 : 1;
        if (listed) {
            logFormat("<Info>  ckID = %4.4s", reinterpret_cast<const char*>(header));
            logFormat("<Info>  ckDataSize = %x (hex) %i (dec)", size, static_cast<int>(size));
        }
        const std::uint64_t payload = position + kChunkHeaderBytes;
        const std::uint64_t next = payload + size;

        if (match != known.end()) {
            ChunkLocation& location = found[static_cast<std::size_t>(match - known.begin())];
            if (location.seen) {
                logLine(match->duplicateLine);
                job.error |= kErrorInvalidFileHeader;
                return false;
            }
            location = ChunkLocation{true, position, size, size, ChunkEnd::whole};
            if (match->audio) {
                audioSeen = true;
                // The rest of the file is this chunk's audio; no chunk after it can be found.
                if (sizeLeftUnfinished(size, position, length, formSize)) {
                    location.size = length - payload;
                    location.end = ChunkEnd::lengthUnknown;
                    logFormat("<WARNING> Size of the %4.4s chunk is unknown: reading to the end of the file",
                              reinterpret_cast<const char*>(header));
                    break;
                }
                if (next > length) {
                    location.size = length - payload;
                    location.end = ChunkEnd::cutShort;
                    logFormat("<WARNING> The file ends inside the %4.4s chunk: %llu of %u bytes are there",
                              reinterpret_cast<const char*>(header),
                              static_cast<unsigned long long>(location.size), size);
                    break;
                }
            }
        }
        if (next > length) {
            // After the audio a broken chunk costs only itself; before it nothing can be trusted.
            if (!audioSeen) {
                logLine("<ERROR> Chunk length overruns the file length");
                job.error |= kErrorInvalidFileHeader;
                return false;
            }
            logFormat("<WARNING> The file ends inside the %4.4s chunk, which is ignored",
                      reinterpret_cast<const char*>(header));
            if (match != known.end()) {
                found[static_cast<std::size_t>(match - known.begin())] = ChunkLocation{};
            }
            break;
        }
        if (match == known.end()) {
            if (listed) {
                logLine("<Info>  Discarding chunk");
            }
            discarded += kChunkHeaderBytes + size;
            job.discardBytes = saturatedCount(discarded);
        }
        position = next;
        // Odd chunks are followed by a pad byte, except a last chunk that ends exactly at the end of the
        // file.
        if ((size & 1) != 0 && position != length) {
            if (listed) {
                logLine("<WARNING> Chunk has an odd number of bytes");
            }
            ++position;
        }
        if (listed) {
            logFormat("<Info>  %lli bytes remaining", static_cast<long long>(length - position));
        }
    }
    if (unlisted != 0) {
        logFormat("<Info>  %llu more chunks walked without listing them",
                  static_cast<unsigned long long>(unlisted));
    }
    logFormat("<Info>  Bytes from unknown chunks = %x (hex) %u (dec)", job.discardBytes, job.discardBytes);
    return true;
}

bool ReadChunkBytes(AudioFile& job, const SourceFile& file, std::uint64_t position, std::uint64_t count,
                    ByteBuffer& out) {
    if (position > file.length() || count > file.length() - position) {
        reportInternalFault(job.error, "Read beyond the end of the file in %s", __func__);
        return false;
    }
    if (!allocateBuffer(job, out, static_cast<std::size_t>(count))) {
        return false;
    }
    if (!file.readAt(position, out)) {
        ByteBuffer().swap(out);
        reportUnreadable(job);
        return false;
    }
    return true;
}

bool ReadMetadataChunk(AudioFile& job, const SourceFile& file, const ChunkLocation& chunk, bool headerOnly) {
    logLine("<Info> Analysing MORV chunk");
    // Only the fixed layout is decoded, so an oversized chunk is read no further than that.
    const std::uint64_t count =
        std::min<std::uint64_t>(kChunkHeaderBytes + chunk.size, kMetadataChunkMaxLayoutBytes);
    ByteBuffer bytes;
    if (!ReadChunkBytes(job, file, chunk.position, count, bytes)) {
        return false;
    }
    const std::int32_t errorBefore = job.error;
    if (DecodeMetadataChunk(job, bytes, headerOnly)) {
        if (job.error != errorBefore) {
            return false;
        }
        logLine("<Info>  MORV chunk is good");
    }
    return true;
}

// Keeps a metadata chunk exactly as stored (header included, pad byte excluded) for the writers; the
// first call's copy is kept when the file is read again.
bool KeepChunk(AudioFile& job, const SourceFile& file, const ChunkLocation& chunk, ByteBuffer& field,
               const char* analysingLine, const char* goodLine) {
    logLine(analysingLine);
    if (field.empty()) {
        ByteBuffer bytes;
        if (!ReadChunkBytes(job, file, chunk.position, kChunkHeaderBytes + chunk.size, bytes)) {
            return false;
        }
        field = std::move(bytes);
    }
    logLine(goodLine);
    return true;
}

bool KeepSourceTagChunks(AudioFile& job, const SourceFile& file, const SourceTagChunks& chunks) {
    const struct {
        const ChunkLocation& chunk;
        ByteBuffer& field;
        const char* analysingLine;
        const char* goodLine;
    } kept[] = {
        {chunks.bext, job.srcBextChunkData, "<Info> Analysing Broadcast Wave chunk",
         "<Info>  BEXT chunk is good"},
        {chunks.iXML, job.srcIXMLChunkData, "<Info> Analysing iXML chunk", "<Info>  iXML chunk is good"},
        {chunks.id3, job.srcID3ChunkData, "<Info> Analysing ID3v2 chunk", "<Info>  ID3v2 chunk is good"},
        {chunks.listInfo, job.srcListInfoChunkData, "<Info> Analysing LIST INFO chunk",
         "<Info>  LIST INFO chunk is good"},
    };
    for (const auto& k : kept) {
        if (k.chunk.seen && !KeepChunk(job, file, k.chunk, k.field, k.analysingLine, k.goodLine)) {
            return false;
        }
    }
    return true;
}

} // namespace aurelith
