#include "formats/flac_reader.h"

#include "dsp/sample_conversion.h"
#include "formats/chunk_walk.h"
#include "formats/metadata_chunk.h"
#include "formats/source_samples.h"

#include <FLAC/format.h>
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aurelith {
namespace {

// Decoded music is a few times larger than its FLAC stream. The sample buffer is reserved up to this
// multiple of the file's length at once and grows beyond it only with frames that really decode, so stream
// information that claims more audio than the file can hold costs no memory.
constexpr std::uint64_t kReserveRatio = 16;

// An APPLICATION block carries a whole chunk after its application ID: chunk ID, size and payload.
constexpr std::size_t kApplicationIdBytes = 4;
constexpr std::size_t kEmbeddedHeaderBytes = 8;

// Why a callback stopped the decoder.
enum class DecodeFault { none, memory, frameFormat, sampleDepth, tooManyFrames, tooLong };

enum ApplicationChunk : std::size_t { kMorv, kID3, kBext, kIXML, kListInfo, kApplicationChunkCount };

struct KnownApplicationChunk {
    std::string_view id;
    const char* duplicateLine;
};

constexpr KnownApplicationChunk kApplicationChunks[kApplicationChunkCount] = {
    {"MORV", "<ERROR> There can only be one MORV chunk"},
    {"ID3 ", "<ERROR> There can only be one ID3v2 chunk"},
    {"bext", "<ERROR> There can only be one BEXT chunk"},
    {"iXML", "<ERROR> There can only be one IXML chunk"},
    {"LIST", "<WARNING> Only the first LIST INFO chunk is kept"},
};

// The chunk carried by an APPLICATION block. The application ID "riff" says its size is little-endian,
// any other big-endian; the size is only logged, the block's length decides how much is kept.
struct KeptChunk {
    bool littleEndianSize = false;
    ByteBuffer chunk;
};

// The stream information; bits are the stream's own, readingBits the depth its samples are kept at (20 bits
// are kept as 24-bit samples with four zero bits), bytes hold one kept sample.
struct StreamInfo {
    bool seen = false;
    std::uint64_t totalSamples = 0;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::uint32_t readingBits = 0;
    std::uint32_t bytes = 0;
    std::uint32_t rate = 0;
    std::uint32_t maxFrameBytes = 0;
};

// The first decoding error the library reported, and where in the audio it came.
struct Damage {
    FLAC__StreamDecoderErrorStatus status;
    std::uint64_t atFrame = 0;
    std::uint64_t framesAfter = 0;
};

// What one call shares with the decoder's callbacks.
struct DecoderClient {
    SourceFile file;
    std::uint64_t position = 0;
    bool keepSamples = false;
    StreamInfo info;
    ByteBuffer samples;
    std::uint64_t decodedFrames = 0;
    // The frames the file holds whole, when they are fewer than the stream information states.
    std::optional<std::uint64_t> wholeFrames;
    std::optional<Damage> damage;
    DecodeFault fault = DecodeFault::none;
    std::array<std::optional<KeptChunk>, kApplicationChunkCount> chunks;
    std::optional<std::vector<std::string>> comments;
    std::optional<PictureBlock> picture;
};

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};
using DecoderPtr = std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter>;

DecoderClient& clientOf(void* data) {
    return *static_cast<DecoderClient*>(data);
}

FLAC__StreamDecoderReadStatus readCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                           std::size_t* bytes, void* data) {
    DecoderClient& client = clientOf(data);
    if (*bytes == 0) {
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    const std::uint64_t remaining = client.file.length() - client.position;
    if (remaining == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(*bytes, remaining));
    if (!client.file.readAt(client.position, {buffer, count})) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    client.position += count;
    *bytes = count;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Checks a frame against the stream information before anything of it is counted or kept, so that the
// sample bytes always hold whole frames of the stated channels and depth.
DecodeFault frameFault(const DecoderClient& client, const FLAC__FrameHeader& header) {
    const StreamInfo& info = client.info;
    if (!info.seen || header.channels != info.channels || header.bits_per_sample != info.bits) {
        logFormat("<ERROR> FLAC frame of %u channels and %u bits differs from the stream information",
                  header.channels, header.bits_per_sample);
        return DecodeFault::frameFormat;
    }
    if (client.keepSamples && info.readingBits != 16 && info.readingBits != 24) {
        return DecodeFault::sampleDepth;
    }
    const std::uint64_t frames = client.decodedFrames + header.blocksize;
    if (info.totalSamples != 0 && frames > info.totalSamples) {
        logFormat("<ERROR> FLAC stream holds more than its %llu sample frames",
                  static_cast<unsigned long long>(info.totalSamples));
        return DecodeFault::tooManyFrames;
    }
    if (frames > std::numeric_limits<std::uint32_t>::max()) {
        logLine("<ERROR> FLAC stream is too long");
        return DecodeFault::tooLong;
    }
    return DecodeFault::none;
}

// Appends one frame as interleaved little-endian samples of 2 or 3 bytes, raised to the reading depth.
void appendFrame(DecoderClient& client, const FLAC__Frame& frame, const FLAC__int32* const channels[]) {
    const std::uint32_t bytes = client.info.bytes;
    const std::uint32_t shift = client.info.readingBits - client.info.bits;
    const std::uint32_t count = frame.header.channels;
    const std::size_t used = client.samples.size();
    client.samples.resize(used + static_cast<std::size_t>(frame.header.blocksize) * count * bytes);
    std::uint8_t* out = client.samples.data() + used;
    for (std::uint32_t i = 0; i < frame.header.blocksize; ++i) {
        for (std::uint32_t c = 0; c < count; ++c) {
            const auto v = static_cast<std::uint32_t>(channels[c][i]) << shift;
            for (std::uint32_t b = 0; b < bytes; ++b) {
                *out++ = static_cast<std::uint8_t>(v >> (8 * b));
            }
        }
    }
}

FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* data) {
    DecoderClient& client = clientOf(data);
    // Nothing may unwind through the library: running out of memory stops the decoder instead.
    try {
        if (client.fault == DecodeFault::none) {
            client.fault = frameFault(client, frame->header);
        }
        if (client.fault == DecodeFault::none && client.keepSamples) {
            appendFrame(client, *frame, buffer);
        }
    } catch (...) {
        client.fault = DecodeFault::memory;
    }
    if (client.fault != DecodeFault::none) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    client.decodedFrames += frame->header.blocksize;
    if (client.damage) {
        client.damage->framesAfter += frame->header.blocksize;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Steps over a 32-bit count at `at` and the bytes it counts; false when they run past the block.
bool skipCounted(std::span<const std::uint8_t> block, std::size_t& at, bool bigEndian) {
    if (block.size() - at < 4) {
        return false;
    }
    const std::uint64_t count = bigEndian ? readBE32(&block[at]) : readLE32(&block[at]);
    at += 4;
    if (count > block.size() - at) {
        return false;
    }
    at += static_cast<std::size_t>(count);
    return true;
}

// A picture block: type, MIME type and description with their lengths, four numbers, then the data with
// its length, all inside the block.
bool isWellFormedPicture(std::span<const std::uint8_t> block) {
    constexpr std::size_t kNumberBytes = 16;
    std::size_t at = 4;
    if (block.size() < at || !skipCounted(block, at, true) || !skipCounted(block, at, true) ||
        block.size() - at < kNumberBytes) {
        return false;
    }
    at += kNumberBytes;
    return skipCounted(block, at, true);
}

// A comment block: the vendor text and every comment with their little-endian lengths, inside the block.
bool isWellFormedComments(std::span<const std::uint8_t> block) {
    std::size_t at = 0;
    if (!skipCounted(block, at, false) || block.size() - at < 4) {
        return false;
    }
    const std::uint32_t count = readLE32(&block[at]);
    at += 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!skipCounted(block, at, false)) {
            return false;
        }
    }
    return true;
}

// Blocks whose own lengths run past the block: libFLAC cannot step over such a block once it reads it,
// and the whole analysis would fail, so the analysis leaves blocks of that type unread instead.
struct MalformedBlocks {
    bool comments = false;
    bool picture = false;
};

MalformedBlocks findMalformedBlocks(const SourceFile& file) {
    MalformedBlocks found;
    std::uint64_t at = 0;
    // An ID3v2 tag may stand before the stream; libFLAC steps over it too.
    std::array<std::uint8_t, 10> tag{};
    if (file.readAt(0, tag) && std::memcmp(tag.data(), "ID3", 3) == 0) {
        at = 10 +
             (std::uint64_t{tag[6] & 0x7Fu} << 21 | std::uint64_t{tag[7] & 0x7Fu} << 14 |
              std::uint64_t{tag[8] & 0x7Fu} << 7 | (tag[9] & 0x7Fu)) +
             ((tag[5] & 0x10) != 0 ? 10 : 0);
    }
    std::array<std::uint8_t, 4> header{};
    if (!file.readAt(at, header) || std::memcmp(header.data(), "fLaC", 4) != 0) {
        return found;
    }
    at += header.size();
    for (bool last = false; !last && file.readAt(at, header);) {
        last = (header[0] & 0x80) != 0;
        const unsigned type = header[0] & 0x7Fu;
        const std::size_t length = std::size_t{header[1]} << 16 | std::size_t{header[2]} << 8 | header[3];
        at += header.size();
        if (type == FLAC__METADATA_TYPE_PICTURE || type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            ByteBuffer block(length);
            if (!file.readAt(at, block)) {
                break;
            }
            if (type == FLAC__METADATA_TYPE_PICTURE) {
                found.picture = found.picture || !isWellFormedPicture(block);
            } else {
                found.comments = found.comments || !isWellFormedComments(block);
            }
        }
        at += length;
    }
    return found;
}

void keepStreamInfo(DecoderClient& client, const FLAC__StreamMetadata_StreamInfo& info) {
    logLine("<Info> Analysing FLAC metadata stream info");
    // Only the first stream information counts; the frames are checked against it.
    if (client.info.seen) {
        return;
    }
    client.info.seen = true;
    client.info.totalSamples = info.total_samples;
    client.info.channels = info.channels;
    client.info.bits = info.bits_per_sample;
    client.info.readingBits = ReadingSampleBits(info.bits_per_sample);
    client.info.bytes = BytesForBits(client.info.readingBits);
    client.info.rate = info.sample_rate;
    client.info.maxFrameBytes = info.max_framesize;
}

void keepApplication(DecoderClient& client, const FLAC__StreamMetadata& block) {
    const FLAC__StreamMetadata_Application& application = block.data.application;
    const std::size_t length = block.length > kApplicationIdBytes ? block.length - kApplicationIdBytes : 0;
    char id[5] = {};
    if (length != 0) {
        std::memcpy(id, application.data, std::min<std::size_t>(length, 4));
    }
    // Too short for a chunk header: there is no chunk ID and size to go by.
    if (length < kEmbeddedHeaderBytes) {
        logFormat("<Info>  Discarding application chunk: %4.4s", id);
        return;
    }
    // Only a list of tags is kept; a LIST chunk of another list type carries nothing the writers know.
    const bool listOfTags = length >= kEmbeddedHeaderBytes + 4 &&
                            std::memcmp(application.data + kEmbeddedHeaderBytes, "INFO", 4) == 0;
    for (std::size_t k = 0; k < kApplicationChunkCount; ++k) {
        if (std::string_view(id, 4) != kApplicationChunks[k].id || (k == kListInfo && !listOfTags)) {
            continue;
        }
        if (client.chunks[k]) {
            logLine(kApplicationChunks[k].duplicateLine);
            return;
        }
        client.chunks[k] = KeptChunk{std::memcmp(application.id, "riff", kApplicationIdBytes) == 0,
                                     ByteBuffer(application.data, application.data + length)};
        return;
    }
    logFormat("<Info>  Discarding application chunk: %4.4s", id);
}

void keepComments(DecoderClient& client, const FLAC__StreamMetadata_VorbisComment& block) {
    if (block.num_comments == 0) {
        return;
    }
    if (client.comments) {
        logLine("<ERROR> There can only be one Vorbis Comment with multiple comments'");
        return;
    }
    std::vector<std::string> entries;
    entries.reserve(block.num_comments);
    for (std::uint32_t i = 0; i < block.num_comments; ++i) {
        const FLAC__StreamMetadata_VorbisComment_Entry& entry = block.comments[i];
        entries.emplace_back(entry.length == 0
                                 ? std::string()
                                 : std::string(reinterpret_cast<const char*>(entry.entry), entry.length));
    }
    client.comments = std::move(entries);
}

void keepPicture(DecoderClient& client, const FLAC__StreamMetadata_Picture& picture) {
    if (client.picture) {
        logLine("<ERROR> Only one FLAC picture is supported'");
        return;
    }
    // The picture travels into the output, where the encoder refuses a MIME type or description that the
    // format does not allow; such a picture is not kept at all.
    const char* violation = nullptr;
    if (!FLAC__format_picture_is_legal(&picture, &violation)) {
        logFormat("<WARNING> Picture metadata is not kept: %s", violation != nullptr ? violation : "");
        return;
    }
    PictureBlock kept;
    // The type is stored as read, which may lie outside the values the library's enumeration names.
    static_assert(sizeof picture.type == sizeof kept.type);
    std::memcpy(&kept.type, &picture.type, sizeof kept.type);
    kept.mime = picture.mime_type != nullptr ? picture.mime_type : "";
    kept.description =
        picture.description != nullptr ? reinterpret_cast<const char*>(picture.description) : "";
    kept.width = picture.width;
    kept.height = picture.height;
    kept.depth = picture.depth;
    kept.colors = picture.colors;
    if (picture.data_length != 0) {
        kept.data.assign(picture.data, picture.data + picture.data_length);
    }
    client.picture = std::move(kept);
}

void metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
    DecoderClient& client = clientOf(data);
    try {
        switch (block->type) {
        case FLAC__METADATA_TYPE_STREAMINFO:
            keepStreamInfo(client, block->data.stream_info);
            break;
        case FLAC__METADATA_TYPE_APPLICATION:
            keepApplication(client, *block);
            break;
        case FLAC__METADATA_TYPE_VORBIS_COMMENT:
            keepComments(client, block->data.vorbis_comment);
            break;
        case FLAC__METADATA_TYPE_PICTURE:
            keepPicture(client, block->data.picture);
            break;
        default:
            break;
        }
    } catch (...) {
        // Nothing may unwind through the library; the block is lost and the read fails.
        client.fault = DecodeFault::memory;
    }
}

void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    // A damaged frame: decoding goes on, and the log (not standard error) keeps what libFLAC found.
    logFormat("<WARNING> Got error callback: %s", FLAC__StreamDecoderErrorStatusString[status]);
    DecoderClient& client = clientOf(data);
    if (!client.damage) {
        client.damage = Damage{status, client.decodedFrames, 0};
    }
}

// A failed or stopped decode: the libFLAC state is logged and the reason chooses the error bit.
void reportDecodeFailure(AudioFile& job, const DecoderClient& client, const FLAC__StreamDecoder* decoder,
                         const char* format) {
    logFormat(format, FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder)]);
    switch (client.fault) {
    case DecodeFault::memory:
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
        break;
    case DecodeFault::frameFormat:
    case DecodeFault::tooManyFrames:
    case DecodeFault::tooLong:
        job.error |= kErrorInvalidAudioData;
        break;
    case DecodeFault::none:
    case DecodeFault::sampleDepth:
        job.error |= kErrorCannotOpenFile;
        break;
    }
}

// Reserves the sample bytes the stream information promises, but no more than the file can justify.
void reserveSamples(DecoderClient& client) {
    const StreamInfo& info = client.info;
    const std::uint64_t promised = info.totalSamples * info.channels * info.bytes;
    const std::uint64_t justified = client.file.length() * kReserveRatio;
    client.samples.reserve(static_cast<std::size_t>(std::min(promised, justified)));
}

// Decodes the frames to the end of the stream. A stream that ends inside a frame stops the library with
// its end-of-stream state; that is the end of the audio, whose length is checked afterwards, not a failure
// to read the file.
bool decodeToEnd(FLAC__StreamDecoder* decoder) {
    return FLAC__stream_decoder_process_until_end_of_stream(decoder) ||
           FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
}

// Where the frames start: after an optional ID3v2 tag, "fLaC" and the metadata blocks; nullopt when the
// file does not have that shape.
std::optional<std::uint64_t> framesStart(const SourceFile& file) {
    std::array<std::uint8_t, 10> tag{};
    std::uint64_t at = 0;
    if (file.readAt(0, tag) && std::memcmp(tag.data(), "ID3", 3) == 0) {
        const std::uint64_t size = (std::uint64_t{tag[6] & 0x7Fu} << 21) |
                                   (std::uint64_t{tag[7] & 0x7Fu} << 14) |
                                   (std::uint64_t{tag[8] & 0x7Fu} << 7) | (tag[9] & 0x7Fu);
        at = tag.size() + size + ((tag[5] & 0x10) != 0 ? tag.size() : 0);
    }
    std::array<std::uint8_t, 4> header{};
    if (!file.readAt(at, header) || std::memcmp(header.data(), "fLaC", 4) != 0) {
        return std::nullopt;
    }
    at += header.size();
    bool last = false;
    while (!last) {
        if (!file.readAt(at, header)) {
            return std::nullopt;
        }
        last = (header[0] & 0x80) != 0;
        at +=
            header.size() + ((std::uint64_t{header[1]} << 16) | (std::uint64_t{header[2]} << 8) | header[3]);
    }
    return at <= file.length() ? std::optional(at) : std::nullopt;
}

// A decoder fed the stream's metadata followed directly by the last part of its frames. Each whole frame
// it decodes there states its first sample, so the last one tells where the audio ends without decoding
// all that comes before it.
struct TailClient {
    const SourceFile& file;
    std::uint64_t metadataEnd = 0;
    std::uint64_t tailStart = 0;
    std::uint64_t position = 0;
    bool suspect = false;
    std::optional<std::uint64_t> lastEnd;
};

FLAC__StreamDecoderReadStatus readTail(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                       void* data) {
    TailClient& tail = *static_cast<TailClient*>(data);
    if (tail.position == tail.metadataEnd) {
        tail.position = tail.tailStart;
    }
    const std::uint64_t end = tail.position < tail.metadataEnd ? tail.metadataEnd : tail.file.length();
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(*bytes, end - tail.position));
    if (count == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    if (!tail.file.readAt(tail.position, {buffer, count})) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    tail.position += count;
    *bytes = count;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus writeTail(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const[], void* data) {
    TailClient& tail = *static_cast<TailClient*>(data);
    // A frame that failed its checksum is handed over as silence; its header cannot be trusted.
    if (!tail.suspect && frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER) {
        tail.lastEnd = frame->header.number.sample_number + frame->header.blocksize;
    }
    tail.suspect = false;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void errorInTail(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    // Starting in the middle of the frames loses sync once by design; only a failed frame matters.
    static_cast<TailClient*>(data)->suspect = status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH;
}

// The end of the last whole frame in the file; nullopt when the tail examined holds no whole frame to go by
// (or the file's layout is not plain), and the frames must be counted from the start instead.
std::optional<std::uint64_t> lastFrameEnd(const SourceFile& file, std::uint32_t maxFrameBytes) {
    const std::optional<std::uint64_t> start = framesStart(file);
    if (!start) {
        return std::nullopt;
    }
    // Enough for the last frames of any stream whose largest frame is known, and for common ones otherwise.
    const std::uint64_t window = std::max<std::uint64_t>(std::uint64_t{1} << 20, 4ull * maxFrameBytes);
    const std::uint64_t length = file.length();
    TailClient tail{file, *start, std::max(*start, length > window ? length - window : 0), 0, false, {}};
    const DecoderPtr decoder(FLAC__stream_decoder_new());
    if (!decoder || FLAC__stream_decoder_init_stream(decoder.get(), readTail, nullptr, nullptr, nullptr,
                                                     nullptr, writeTail, nullptr, errorInTail,
                                                     &tail) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return std::nullopt;
    }
    FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    if (!tail.lastEnd && tail.tailStart == tail.metadataEnd) {
        return 0;
    }
    return tail.lastEnd;
}

// The analysis reads up to the first frame. A stream that states its length is checked for frames missing
// at its end through its tail alone; a stream that does not is counted through to its end without keeping
// any sample.
bool readMetadata(AudioFile& job, DecoderClient& client, FLAC__StreamDecoder* decoder) {
    bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    const std::uint64_t total = client.info.totalSamples;
    if (read && client.info.seen) {
        std::optional<std::uint64_t> end;
        if (total != 0) {
            end = lastFrameEnd(client.file, client.info.maxFrameBytes);
        }
        if (!end) {
            read = decodeToEnd(decoder);
            end = client.decodedFrames;
        }
        if (total != 0 && *end < total) {
            client.wholeFrames = *end;
        }
    }
    if (!read || client.fault != DecodeFault::none) {
        reportDecodeFailure(job, client, decoder, "<ERROR> FLAC metadata read failed: %s");
        return false;
    }
    return true;
}

// A decoding error followed by more audio is a gap (or silence) in the samples: the conversion is refused
// and the log says where. An error with nothing decoded after it is where the audio ends: data that trails
// the last frame, or a last frame cut short.
bool checkDamage(AudioFile& job, const DecoderClient& client) {
    if (!client.damage) {
        return true;
    }
    const Damage& damage = *client.damage;
    const char* status = FLAC__StreamDecoderErrorStatusString[damage.status];
    if (damage.framesAfter != 0) {
        const double seconds =
            client.info.rate != 0 ? static_cast<double>(damage.atFrame) / client.info.rate : 0.0;
        logFormat("<ERROR> FLAC audio data is damaged at %.3f seconds: %s", seconds, status);
        job.error |= kErrorInvalidAudioData;
        return false;
    }
    logFormat("<WARNING> Data after the last whole FLAC frame is ignored: %s", status);
    return true;
}

bool decodeSamples(AudioFile& job, DecoderClient& client, FLAC__StreamDecoder* decoder) {
    bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    if (read && client.info.seen) {
        reserveSamples(client);
    }
    read = read && decodeToEnd(decoder);
    if (!read || client.fault != DecodeFault::none) {
        reportDecodeFailure(job, client, decoder, "<ERROR> Metadata read failed: %s");
        return false;
    }
    if (!checkDamage(job, client)) {
        return false;
    }
    // A stream cut short keeps the frames that decoded whole; the row says how many are missing.
    const std::uint64_t total = client.info.totalSamples;
    if (total != 0 && client.decodedFrames < total) {
        client.wholeFrames = client.decodedFrames;
    }
    // The log says when the audio is not what was encoded; a stream cut short never is.
    if (!FLAC__stream_decoder_finish(decoder)) {
        logLine("<WARNING> FLAC audio data does not match its MD5 signature");
    }
    return true;
}

// Copies the stream information into the job; false, with an error bit, when it cannot describe the audio.
bool takeStreamInfo(AudioFile& job, const DecoderClient& client) {
    const StreamInfo& info = client.info;
    if (!info.seen) {
        logLine("<ERROR> FLAC stream information is missing");
        job.error |= kErrorInvalidFileHeader;
        return false;
    }
    // Without a stated length the frames counted while decoding are the length; a stream that ends early
    // has the frames it holds whole.
    const std::uint64_t frames =
        info.totalSamples == 0 ? client.decodedFrames : client.wholeFrames.value_or(info.totalSamples);
    if (frames > std::numeric_limits<std::uint32_t>::max()) {
        logLine("<ERROR> FLAC stream is too long");
        job.error |= kErrorInvalidAudioData;
        return false;
    }
    job.srcChannels = info.channels;
    job.srcSampleBits = info.readingBits;
    job.srcValidBits = info.bits;
    job.srcSampleBytes = info.bytes;
    job.srcFrames = static_cast<std::uint32_t>(frames);
    job.srcFrameRate = static_cast<double>(info.rate);
    if (info.bits < 1 || info.bits > 32) {
        logLine("<ERROR> Sample size must be in the range 1-32");
        job.error |= kErrorUnsupportedBitDepth;
        return false;
    }
    if (info.readingBits != info.bits) {
        logFormat("<Info>  Samples of %u bits are read as %u-bit samples", info.bits, info.readingBits);
    }
    if (info.totalSamples == 0) {
        NoteLengthUnknown(job);
    } else if (client.wholeFrames) {
        NoteAudioEndsEarly(job, info.totalSamples);
    }
    const std::uint64_t audioBytes = frames * info.channels * info.bytes;
    logFormat("<Info>  Channels = %x (hex) %u (dec)", job.srcChannels, job.srcChannels);
    logFormat("<Info>  Sample frames = %x (hex) %u (dec)", job.srcFrames, job.srcFrames);
    logFormat("<Info>  Sample bits = %x (hex) %u (dec)", job.srcSampleBits, job.srcSampleBits);
    logFormat("<Info>  Sample bytes = %x (hex) %u (dec)", job.srcSampleBytes, job.srcSampleBytes);
    logFormat("<Info>  Frame rate = %f", job.srcFrameRate);
    logFormat("<Info>  Audio data is %llu bytes", static_cast<unsigned long long>(audioBytes));
    return true;
}

void logChunkHeader(const KeptChunk& kept) {
    const std::uint8_t* header = kept.chunk.data();
    const std::uint32_t size = kept.littleEndianSize ? readLE32(header + 4) : readBE32(header + 4);
    logFormat("<Info>  ckID = %4.4s", reinterpret_cast<const char*>(header));
    logFormat("<Info>  ckDataSize = %x (hex) %i (dec)", size, static_cast<int>(size));
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) without NUL characters.
bool isWellFormedText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead == 0) {
            return false;
        }
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t lowest = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1Fu;
            lowest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0Fu;
            lowest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07u;
            lowest = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// A comment is kept when it is text, and when the library will accept it again as a comment value once
// it is written into an output.
bool isKeptComment(const std::string& entry) {
    return !entry.empty() && isWellFormedText(entry) &&
           FLAC__format_vorbiscomment_entry_value_is_legal(reinterpret_cast<const FLAC__byte*>(entry.c_str()),
                                                           static_cast<std::uint32_t>(entry.size()));
}

// The analysis keeps the metadata blocks for the output, in a fixed order whatever their order in the file.
void takeMetadata(AudioFile& job, DecoderClient& client) {
    if (const auto& morv = client.chunks[kMorv]) {
        logChunkHeader(*morv);
        const std::size_t payload = morv->chunk.size() - kEmbeddedHeaderBytes;
        logFormat("<Info>  metaLength = %zx (hex) %zu (dec)", payload, payload);
        const std::int32_t errorBefore = job.error;
        if (!DecodeMetadataChunk(job, morv->chunk, true) || job.error != errorBefore) {
            return;
        }
        logLine("<Info>  MORV chunk is good");
    }
    if (auto& id3 = client.chunks[kID3]) {
        logLine("<Info>  ID3v2 chunk is present");
        logChunkHeader(*id3);
        job.srcID3ChunkData = std::move(id3->chunk);
    }
    if (auto& bext = client.chunks[kBext]) {
        logLine("<Info>  BEXT chunk is present");
        job.srcBextChunkData = std::move(bext->chunk);
    }
    if (auto& ixml = client.chunks[kIXML]) {
        logLine("<Info>  iXML chunk is present");
        job.srcIXMLChunkData = std::move(ixml->chunk);
    }
    if (auto& list = client.chunks[kListInfo]) {
        logLine("<Info>  LIST INFO chunk is present");
        job.srcListInfoChunkData = std::move(list->chunk);
    }
    if (client.comments) {
        logLine("<Info>  Vorbis comment metadata is present");
        std::vector<std::string> kept;
        for (std::string& entry : *client.comments) {
            if (isKeptComment(entry)) {
                kept.push_back(std::move(entry));
            } else if (!entry.empty()) {
                logLine("<WARNING> Vorbis comment is not UTF-8 text and is skipped");
            }
        }
        job.srcVorbisComments = std::move(kept);
    }
    if (client.picture) {
        logLine("<Info>  Picture metadata is present");
        job.srcPictureChunkDict = std::move(client.picture);
    }
}

void analyse(AudioFile& job, bool headerOnly) {
    job.srcEndianessValues = 2;
    job.srcEndianessData = 2;
    DecoderClient client;
    client.keepSamples = !headerOnly;
    if (!client.file.open(job.inputFile)) {
        logFormat("<ERROR> Failed to open %s", job.inputFile.c_str());
        job.error |= kErrorCannotOpenFile;
        return;
    }
    const DecoderPtr decoder(FLAC__stream_decoder_new());
    if (!decoder) {
        logLine("<ERROR> Decode allocation failed");
        job.error |= kErrorMemoryAllocation;
        return;
    }
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    // Only the analysis keeps metadata; the conversion needs the stream information alone.
    if (headerOnly) {
        // One malformed tag block costs only its own kind of tag, never the file.
        const MalformedBlocks malformed = findMalformedBlocks(client.file);
        if (malformed.comments) {
            logLine("<WARNING> Vorbis comment metadata is malformed and is not kept");
        } else {
            FLAC__stream_decoder_set_metadata_respond(decoder.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT);
        }
        FLAC__stream_decoder_set_metadata_respond(decoder.get(), FLAC__METADATA_TYPE_APPLICATION);
        if (malformed.picture) {
            logLine("<WARNING> Picture metadata is malformed and is not kept");
        } else {
            FLAC__stream_decoder_set_metadata_respond(decoder.get(), FLAC__METADATA_TYPE_PICTURE);
        }
    }
    const FLAC__StreamDecoderInitStatus init =
        FLAC__stream_decoder_init_stream(decoder.get(), readCallback, nullptr, nullptr, nullptr, nullptr,
                                         writeCallback, metadataCallback, errorCallback, &client);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        logFormat("<ERROR> Decode initialisation failure: %s", FLAC__StreamDecoderInitStatusString[init]);
        return;
    }
    const bool read =
        headerOnly ? readMetadata(job, client, decoder.get()) : decodeSamples(job, client, decoder.get());
    if (!read || !takeStreamInfo(job, client)) {
        return;
    }
    if (headerOnly) {
        takeMetadata(job, client);
    } else {
        CreateSrcAudioData(job, std::move(client.samples));
    }
}

} // namespace

void AnalyseFLAC(AudioFile& job, bool headerOnly) {
    try {
        analyse(job, headerOnly);
    } catch (const std::bad_alloc&) {
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
    }
}

} // namespace aurelith
