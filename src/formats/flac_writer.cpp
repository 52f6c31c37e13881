#include "formats/flac_writer.h"

#include "core/atomic_write.h"
#include "core/bytes.h"
#include "core/huge_pages.h"
#include "core/md5.h"
#include "core/parallel.h"
#include "formats/container_image.h"
#include "formats/metadata_chunk.h"

#include <FLAC/format.h>
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace aurelith {
namespace {

// The name internal faults give for this writer.
constexpr const char* kOperation = "CreateDestBufferFLAC";
constexpr unsigned kCompressionLevel = 5;
// The block size the library chooses itself at this level. It is given explicitly because a stream encoded
// in parts splits on block boundaries.
constexpr unsigned kBlockSize = 4096;
constexpr unsigned kPaddingBytes = 8192;
constexpr std::uint32_t kEncoderSampleBytes = 4;
// The samples go to the encoder through a block of native integers of this many frames, so the audio is
// never copied whole.
constexpr std::uint64_t kEncodeBlockFrames = 4096;
// A long stream is encoded in parts at once, one encoder per processor, each part at least this long.
constexpr std::uint64_t kMinFramesPerEncoder = std::uint64_t{1} << 18;
// A metadata block's length is a 24-bit field; an APPLICATION block spends 4 bytes of it on its ID.
constexpr std::size_t kMaxBlockLength = std::size_t{1} << 24;
constexpr std::size_t kMaxApplicationData = kMaxBlockLength - 1 - 4;

struct MetadataDeleter {
    void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};
using MetadataPtr = std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter>;

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};
using EncoderPtr = std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter>;

using BlockList = std::vector<MetadataPtr>;

// The lines that say which block could not be made.
struct BlockFailureLines {
    const char* allocation;
    const char* copy;
};

constexpr BlockFailureLines kRiffLines{"<ERROR> FLAC metadata allocation", "<ERROR> FLAC metadata copy"};
constexpr BlockFailureLines kIXMLLines{"<ERROR> iXML metadata allocation", "<ERROR> iXML metadata copy"};
constexpr BlockFailureLines kID3Lines{"<ERROR> ID3v2 metadata allocation", "<ERROR> ID3v2 metadata copy"};

void failSave(AudioFile& job, const char* line) {
    logLine(line);
    job.error |= kErrorCannotSaveFile;
}

void failSaveWithSystemError(AudioFile& job, int error) {
    logFormat("<ERROR> %s", std::strerror(error));
    job.error |= kErrorCannotSaveFile;
}

// Adds one finished chunk as an APPLICATION block with the ID "riff".
bool addChunkBlock(AudioFile& job, BlockList& blocks, const BlockFailureLines& lines,
                   const ByteBuffer& chunk) {
    MetadataPtr block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_APPLICATION));
    if (!block) {
        failSave(job, lines.allocation);
        return false;
    }
    std::memcpy(block->data.application.id, "riff", 4);
    // The library copies the data (last argument), so the chunk is only read.
    if (!FLAC__metadata_object_application_set_data(block.get(), const_cast<FLAC__byte*>(chunk.data()),
                                                    static_cast<unsigned>(chunk.size()), true)) {
        failSave(job, lines.copy);
        return false;
    }
    blocks.push_back(std::move(block));
    return true;
}

// Adds a chunk carried from the source, unless it is empty. One larger than a metadata block can hold is left
// out with a log line: a tag never costs the conversion.
bool addCarriedChunk(AudioFile& job, BlockList& blocks, const BlockFailureLines& lines,
                     const ByteBuffer& chunk) {
    if (chunk.empty()) {
        return true;
    }
    if (chunk.size() > kMaxApplicationData) {
        logFormat(
            "<WARNING> %4.4s chunk of %zu bytes is too large for a FLAC metadata block and is not carried",
            reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    }
    return addChunkBlock(job, blocks, lines, chunk);
}

// A Vorbis comment field name is printable ASCII from 0x20 to 0x7D without "=", and not empty.
bool isLegalFieldName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7D && c != '=';
    });
}

// A value is UTF-8 text without NUL characters, which would cut it short.
bool isLegalFieldValue(std::string_view value) {
    return value.find('\0') == std::string_view::npos &&
           FLAC__format_vorbiscomment_entry_value_is_legal(reinterpret_cast<const FLAC__byte*>(value.data()),
                                                           static_cast<unsigned>(value.size()));
}

bool addPadding(AudioFile& job, BlockList& blocks, const char* allocationLine) {
    MetadataPtr padding(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING));
    if (!padding) {
        failSave(job, allocationLine);
        return false;
    }
    padding->length = kPaddingBytes;
    blocks.push_back(std::move(padding));
    return true;
}

// Each kept comment is "name=value"; the name ends at the first "=", and a text without one is no comment.
bool addComments(AudioFile& job, BlockList& blocks, const std::vector<std::string>& comments) {
    MetadataPtr block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
    if (!block) {
        failSave(job, "<ERROR> Vorbis comment metadata allocation");
        return false;
    }
    std::size_t number = 0;
    for (const std::string& comment : comments) {
        ++number;
        const std::size_t equals = comment.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = comment.substr(0, equals);
        const std::string value = comment.substr(equals + 1);
        // One bad comment is left out; the others and the audio still travel.
        if (!isLegalFieldName(name)) {
            logFormat("<WARNING> Vorbis comment %zu has an illegal field name and is not carried", number);
            continue;
        }
        if (!isLegalFieldValue(value)) {
            logFormat("<WARNING> Vorbis comment %zu is not UTF-8 text and is not carried", number);
            continue;
        }
        FLAC__StreamMetadata_VorbisComment_Entry entry{};
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                            value.c_str())) {
            failSave(job, "<ERROR> Vorbis comment metadata handling");
            return false;
        }
        // The block takes the entry over without a copy; an entry it refused is still ours to free.
        if (!FLAC__metadata_object_vorbiscomment_append_comment(block.get(), entry, false)) {
            std::free(entry.entry);
            failSave(job, "<ERROR> Vorbis comment metadata handling");
            return false;
        }
    }
    blocks.push_back(std::move(block));
    return addPadding(job, blocks, "<ERROR> Vorbis comment padding allocation");
}

bool addPicture(AudioFile& job, BlockList& blocks, const PictureBlock& picture) {
    MetadataPtr block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
    if (!block) {
        failSave(job, "<ERROR> Picture metadata allocation");
        return false;
    }
    FLAC__StreamMetadata_Picture& out = block->data.picture;
    // The type is written as it was read, which may lie outside the values the library's enumeration names.
    static_assert(sizeof out.type == sizeof picture.type);
    std::memcpy(&out.type, &picture.type, sizeof out.type);
    out.width = picture.width;
    out.height = picture.height;
    out.depth = picture.depth;
    out.colors = picture.colors;
    std::string mime = picture.mime;
    std::string description = picture.description;
    ByteBuffer data = picture.data;
    if (data.size() > std::numeric_limits<FLAC__uint32>::max() ||
        !FLAC__metadata_object_picture_set_mime_type(block.get(), mime.data(), true) ||
        !FLAC__metadata_object_picture_set_description(
            block.get(), reinterpret_cast<FLAC__byte*>(description.data()), true) ||
        !FLAC__metadata_object_picture_set_data(block.get(), data.data(),
                                                static_cast<FLAC__uint32>(data.size()), true)) {
        failSave(job, "<ERROR> Picture metadata copy");
        return false;
    }
    // A picture the format does not allow, or one too large for a metadata block, is left out: the
    // encoder would refuse the whole file for it.
    const char* violation = nullptr;
    if (!FLAC__format_picture_is_legal(&out, &violation)) {
        logFormat("<WARNING> Picture metadata is not carried: %s", violation != nullptr ? violation : "");
        return true;
    }
    if (block->length >= kMaxBlockLength) {
        logLine("<WARNING> Picture metadata is too large for a FLAC metadata block and is not carried");
        return true;
    }
    blocks.push_back(std::move(block));
    return true;
}

// The blocks in their order in the file: MORV, bext, iXML, LIST/INFO, ID3 and its padding, Vorbis comments
// and their padding, picture.
bool buildBlocks(AudioFile& job, BlockList& blocks) {
    const std::int32_t errorBefore = job.error;
    ByteBuffer morv;
    CreateMetadataChunk(job, morv);
    CarriedChunks carried;
    if (job.error != errorBefore || !BuildCarriedChunks(job, carried)) {
        return false;
    }
    if (!addChunkBlock(job, blocks, kRiffLines, morv) ||
        !addCarriedChunk(job, blocks, kRiffLines, carried.bext) ||
        !addCarriedChunk(job, blocks, kIXMLLines, carried.ixml) ||
        !addCarriedChunk(job, blocks, kRiffLines, carried.listInfo)) {
        return false;
    }
    const std::size_t beforeID3 = blocks.size();
    if (!addCarriedChunk(job, blocks, kID3Lines, carried.id3) ||
        (blocks.size() != beforeID3 && !addPadding(job, blocks, "<ERROR> ID3v2 padding allocation"))) {
        return false;
    }
    if (job.srcVorbisComments && !addComments(job, blocks, *job.srcVorbisComments)) {
        return false;
    }
    return !job.srcPictureChunkDict || addPicture(job, blocks, *job.srcPictureChunkDict);
}

bool applySettings(const AudioFile& job, FLAC__StreamEncoder* encoder, std::uint64_t frames) {
    const double rate = job.dstFrameRate;
    // A rate the encoder cannot take is given as 0, which its initialisation refuses.
    const unsigned wholeRate =
        rate >= 0.0 && rate <= std::numeric_limits<unsigned>::max() ? static_cast<unsigned>(rate) : 0;
    return FLAC__stream_encoder_set_verify(encoder, true) &&
           FLAC__stream_encoder_set_compression_level(encoder, kCompressionLevel) &&
           FLAC__stream_encoder_set_blocksize(encoder, kBlockSize) &&
           FLAC__stream_encoder_set_channels(encoder, job.dstChannelsData) &&
           FLAC__stream_encoder_set_bits_per_sample(encoder, job.dstSampleBits) &&
           FLAC__stream_encoder_set_sample_rate(encoder, wholeRate) &&
           FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
}

bool cancelled(const AudioFile& job) {
    return (job.error & kErrorCancelled) != 0;
}

// Hands frames [first, first + frames) of dstAudioData to the encoder; false when the encoder fails or the
// pass is cancelled, which is honoured between blocks.
bool encodeSamples(const AudioFile& job, FLAC__StreamEncoder* encoder, std::uint64_t first,
                   std::uint64_t frames) {
    const std::uint32_t channels = job.dstChannelsData;
    std::vector<FLAC__int32> block(static_cast<std::size_t>(std::min(frames, kEncodeBlockFrames) * channels));
    const std::uint8_t* in = job.dstAudioData.data() + first * channels * kEncoderSampleBytes;
    for (std::uint64_t done = 0; done < frames;) {
        if (cancelled(job)) {
            return false;
        }
        const std::uint64_t count = std::min(frames - done, kEncodeBlockFrames);
        const std::size_t samples = static_cast<std::size_t>(count * channels);
        for (std::size_t i = 0; i < samples; ++i, in += kEncoderSampleBytes) {
            block[i] = static_cast<FLAC__int32>(readLE32(in));
        }
        if (!FLAC__stream_encoder_process_interleaved(encoder, block.data(), static_cast<unsigned>(count))) {
            return false;
        }
        done += count;
    }
    return true;
}

// Hands the metadata blocks to the encoder, which writes them after the stream information.
bool setMetadata(FLAC__StreamEncoder* encoder, BlockList& blocks) {
    std::vector<FLAC__StreamMetadata*> list;
    list.reserve(blocks.size());
    for (const MetadataPtr& block : blocks) {
        list.push_back(block.get());
    }
    return FLAC__stream_encoder_set_metadata(encoder, list.data(), static_cast<unsigned>(list.size()));
}

void logInitFailure(FLAC__StreamEncoderInitStatus init) {
    logFormat("<ERROR> FLAC encoder initialisation: %s", FLAC__StreamEncoderInitStatusString[init]);
}

// Whether an encode succeeded and the encoder state that tells how it ended.
struct EncodeEnd {
    bool encoded;
    FLAC__StreamEncoderState state;
};

// Finishes the encoder after an encode that went as far as encoded says. After a failed step the state that
// says why is the one before the finish.
EncodeEnd finishEncoder(FLAC__StreamEncoder* encoder, bool encoded) {
    FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(encoder);
    const bool finished = FLAC__stream_encoder_finish(encoder);
    if (encoded) {
        state = FLAC__stream_encoder_get_state(encoder);
    }
    return {encoded && finished, state};
}

// A stream encoded in parts: every part's encoder starts numbering its frames at 0, so each frame of a later
// part is written with its number moved on by the frames before the part, which changes the frame's header
// and both of its checksums but nothing else.

constexpr std::uint8_t kFrameSync = 0xFF;
// The second byte of a frame of a fixed-blocksize stream, whose frames are numbered.
constexpr std::uint8_t kFixedBlocksizeFrame = 0xF8;
// Sync, codes, the longest coded number, a 16-bit block size and a 16-bit rate, and the CRC-8.
constexpr std::size_t kMaxFrameHeader = 2 + 2 + 7 + 2 + 2 + 1;
// The stream information block follows the stream marker; its 4-byte header gives type 0 and length 34.
constexpr std::size_t kStreamInfoOffset = 4;
constexpr std::size_t kStreamInfoBlock = 4 + 34;

std::uint8_t crc8(const std::uint8_t* data, std::size_t bytes) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// The frame checksum: CRC-16 with polynomial x^16 + x^15 + x^2 + 1, no reflection, starting from 0.
constexpr std::uint32_t kCrc16Polynomial = 0x18005;

std::uint16_t crc16(const std::uint8_t* data, std::size_t bytes) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        crc ^= std::uint32_t{data[i]} << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            if (crc & 0x10000) {
                crc ^= kCrc16Polynomial;
            }
        }
    }
    return static_cast<std::uint16_t>(crc);
}

// a times b modulo the checksum polynomial.
std::uint16_t crc16Product(std::uint16_t a, std::uint16_t b) {
    std::uint32_t product = 0;
    for (int bit = 15; bit >= 0; --bit) {
        product <<= 1;
        if (product & 0x10000) {
            product ^= kCrc16Polynomial;
        }
        if ((b >> bit) & 1) {
            product ^= a;
        }
    }
    return static_cast<std::uint16_t>(product);
}

// The checksum a prefix whose own checksum is crc contributes once bytes more bytes follow it: crc times
// x^(8 bytes). With a start value of 0 the checksum is linear, so the checksum of a frame whose header
// changed is the old one plus the change of the header's contribution.
std::uint16_t crc16Carried(std::uint16_t crc, std::uint64_t bytes) {
    std::uint16_t power = 0x0100;
    for (; bytes != 0; bytes >>= 1) {
        if (bytes & 1) {
            crc = crc16Product(crc, power);
        }
        power = crc16Product(power, power);
    }
    return crc;
}

// The length of the coded number that starts with first; 0 when no number starts so.
std::size_t codedNumberLength(std::uint8_t first) {
    if (first < 0x80) {
        return 1;
    }
    for (std::size_t length = 2; length <= 7; ++length) {
        const auto lead = static_cast<std::uint8_t>(0xFF << (8 - length));
        const auto mask = static_cast<std::uint8_t>(lead | (0x80 >> length));
        if ((first & mask) == lead) {
            return length;
        }
    }
    return 0;
}

// Appends number coded as a frame header codes it: 7 bits in one byte, or a lead byte that counts the
// bytes followed by 6 bits in each.
void appendCodedNumber(std::uint64_t number, std::uint8_t*& out) {
    if (number < 0x80) {
        *out++ = static_cast<std::uint8_t>(number);
        return;
    }
    std::size_t length = 2;
    while (length < 7 && number >= std::uint64_t{1} << (5 * length + 1)) {
        ++length;
    }
    *out++ = static_cast<std::uint8_t>((0xFF << (8 - length)) | (number >> (6 * (length - 1))));
    for (std::size_t k = length - 1; k-- > 0;) {
        *out++ = static_cast<std::uint8_t>(0x80 | ((number >> (6 * k)) & 0x3F));
    }
}

// Rewrites a frame of a fixed-blocksize stream with its number moved on by offset: the new header, then the
// unchanged body, then the new checksum. False when the bytes are no such frame.
template <class Write>
bool renumberFrame(std::span<const std::uint8_t> frame, std::uint64_t offset, const Write& write) {
    if (frame.size() < 7 || frame[0] != kFrameSync || frame[1] != kFixedBlocksizeFrame) {
        return false;
    }
    const std::size_t numberLength = codedNumberLength(frame[4]);
    if (numberLength == 0 || frame.size() < 4 + numberLength) {
        return false;
    }
    std::uint64_t number = numberLength == 1 ? frame[4] : frame[4] & (0x7F >> numberLength);
    for (std::size_t i = 5; i < 4 + numberLength; ++i) {
        if ((frame[i] & 0xC0) != 0x80) {
            return false;
        }
        number = number << 6 | (frame[i] & 0x3F);
    }
    const unsigned blockSizeCode = frame[2] >> 4;
    const unsigned rateCode = frame[2] & 0x0F;
    const std::size_t tail = (blockSizeCode == 6   ? 1
                              : blockSizeCode == 7 ? 2
                                                   : 0) +
                             (rateCode == 12                     ? 1
                              : rateCode == 13 || rateCode == 14 ? 2
                                                                 : 0);
    const std::size_t crcAt = 4 + numberLength + tail;
    // A frame number has 31 bits.
    if (frame.size() < crcAt + 3 || crc8(frame.data(), crcAt) != frame[crcAt] ||
        number + offset >= std::uint64_t{1} << 31) {
        return false;
    }
    std::array<std::uint8_t, kMaxFrameHeader> header;
    std::uint8_t* out = std::copy_n(frame.begin(), 4, header.begin());
    appendCodedNumber(number + offset, out);
    out = std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(4 + numberLength), tail, out);
    const auto headerLength = static_cast<std::size_t>(out - header.data());
    header[headerLength] = crc8(header.data(), headerLength);
    const std::size_t newHeaderLength = headerLength + 1;
    const std::size_t oldHeaderLength = crcAt + 1;
    const std::size_t bodyLength = frame.size() - 2 - oldHeaderLength;
    const std::uint16_t oldCrc = static_cast<std::uint16_t>(frame[frame.size() - 2] << 8 | frame.back());
    const std::uint16_t change = crc16(frame.data(), oldHeaderLength) ^ crc16(header.data(), newHeaderLength);
    const std::uint16_t crc = oldCrc ^ crc16Carried(change, bodyLength);
    const std::array<std::uint8_t, 2> crcBytes{static_cast<std::uint8_t>(crc >> 8),
                                               static_cast<std::uint8_t>(crc)};
    return write(header.data(), newHeaderLength) && write(frame.data() + oldHeaderLength, bodyLength) &&
           write(crcBytes.data(), crcBytes.size());
}

// Buffered writes to the output file at a position of its own; after a failed write every later one fails
// with the same error.
class FileSink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool write(const std::uint8_t* data, std::size_t bytes) {
        if (buffer_.size() + bytes > kBufferBytes && !flush()) {
            return false;
        }
        if (bytes >= kBufferBytes) {
            return writeOut(data, bytes);
        }
        buffer_.insert(buffer_.end(), data, data + bytes);
        return true;
    }

    bool flush() {
        const bool written = writeOut(buffer_.data(), buffer_.size());
        buffer_.clear();
        return written;
    }

    // Writes what is buffered, then goes on writing at offset; false with errno set when it cannot.
    bool seek(std::uint64_t offset) {
        if (!flush()) {
            return false;
        }
        position_ = offset;
        return true;
    }

    std::uint64_t offset() const { return position_ + buffer_.size(); }
    int error() const { return error_; }

private:
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

    bool writeOut(const std::uint8_t* data, std::size_t bytes) {
        while (error_ == 0 && bytes > 0) {
            const ssize_t n = ::pwrite(fd_, data, bytes, static_cast<off_t>(position_));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                break;
            }
            data += n;
            bytes -= static_cast<std::size_t>(n);
            position_ += static_cast<std::uint64_t>(n);
        }
        errno = error_;
        return error_ == 0;
    }

    int fd_;
    int error_ = 0;
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// The single encoder writes through the sink and goes back over the stream information when it finishes.
FLAC__StreamEncoderWriteStatus writeToSink(const FLAC__StreamEncoder*, const FLAC__byte data[],
                                           std::size_t size, std::uint32_t, std::uint32_t, void* client) {
    try {
        return static_cast<FileSink*>(client)->write(data, size)
                   ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                   : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    } catch (const std::bad_alloc&) {
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
}

FLAC__StreamEncoderSeekStatus seekSink(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
    return static_cast<FileSink*>(client)->seek(offset) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                        : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tellSink(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
    *offset = static_cast<FileSink*>(client)->offset();
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// Initialises the encoder on the output file and encodes the whole stream.
EncodeEnd encodeWhole(AudioFile& job, FLAC__StreamEncoder* encoder, BlockList& blocks, FileSink& sink) {
    bool encoded = setMetadata(encoder, blocks);
    if (encoded) {
        const FLAC__StreamEncoderInitStatus init =
            FLAC__stream_encoder_init_stream(encoder, writeToSink, seekSink, tellSink, nullptr, &sink);
        if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
            logInitFailure(init);
            encoded = false;
        }
    }
    encoded = encoded && encodeSamples(job, encoder, 0, job.dstFrames);
    EncodeEnd end = finishEncoder(encoder, encoded);
    if (end.encoded && !sink.flush()) {
        logFormat("<ERROR> %s", std::strerror(sink.error()));
        end.encoded = false;
    }
    return end;
}

// One part of a stream encoded in parts. The first part's encoder writes the stream's start and its frames
// to the file; a later part's frames are kept, and its own stream start dropped, until they can follow.
struct EncoderPart {
    FLAC__StreamEncoder* encoder = nullptr;
    std::uint64_t firstFrame = 0;
    std::uint64_t frames = 0;
    FileSink* sink = nullptr;
    ByteBuffer bytes;
    std::vector<std::uint32_t> frameBytes;
    std::array<std::uint8_t, kStreamInfoBlock> streamInfo{};
    bool streamInfoSeen = false;
    std::uint32_t minFrameBytes = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t maxFrameBytes = 0;
    FLAC__StreamEncoderInitStatus init = FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    EncodeEnd end{false, FLAC__STREAM_ENCODER_UNINITIALIZED};

    void countFrame(std::size_t size) {
        minFrameBytes = std::min(minFrameBytes, static_cast<std::uint32_t>(size));
        maxFrameBytes = std::max(maxFrameBytes, static_cast<std::uint32_t>(size));
    }
};

// libFLAC hands over each metadata block, and each frame, in one call.
FLAC__StreamEncoderWriteStatus writePart(const FLAC__StreamEncoder*, const FLAC__byte data[],
                                         std::size_t size, std::uint32_t samples, std::uint32_t,
                                         void* client) {
    EncoderPart& part = *static_cast<EncoderPart*>(client);
    try {
        if (part.sink == nullptr) {
            if (samples != 0) {
                part.bytes.insert(part.bytes.end(), data, data + size);
                part.frameBytes.push_back(static_cast<std::uint32_t>(size));
            }
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }
        if (samples != 0) {
            part.countFrame(size);
        } else if (part.sink->offset() == kStreamInfoOffset && size == kStreamInfoBlock &&
                   (data[0] & 0x7F) == FLAC__METADATA_TYPE_STREAMINFO) {
            std::copy_n(data, kStreamInfoBlock, part.streamInfo.begin());
            part.streamInfoSeen = true;
        }
        return part.sink->write(data, size) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                            : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    } catch (const std::bad_alloc&) {
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
}

void encodePart(const AudioFile& job, EncoderPart& part) {
    part.init = FLAC__stream_encoder_init_stream(part.encoder, writePart, nullptr, nullptr, nullptr, &part);
    const bool encoded = part.init == FLAC__STREAM_ENCODER_INIT_STATUS_OK &&
                         encodeSamples(job, part.encoder, part.firstFrame, part.frames);
    part.end = finishEncoder(part.encoder, encoded);
}

// The whole bytes a sample of the stream takes.
std::size_t streamSampleBytes(const AudioFile& job) {
    return (job.dstSampleBits + 7) / 8;
}

// The MD5 of the samples as the stream carries them: interleaved, little-endian, in width bytes each.
template <std::size_t width> std::array<std::uint8_t, 16> sampleDigest(const AudioFile& job) {
    const std::size_t samples = static_cast<std::size_t>(job.dstFrames) * job.dstChannelsData;
    constexpr std::size_t kBlock = 16384;
    std::array<std::uint8_t, kBlock * width> packed;
    const std::uint8_t* in = job.dstAudioData.data();
    Md5 md5;
    for (std::size_t done = 0; done < samples;) {
        const std::size_t count = std::min(kBlock, samples - done);
        std::uint8_t* out = packed.data();
        for (std::size_t i = 0; i < count; ++i, in += kEncoderSampleBytes, out += width) {
            std::memcpy(out, in, width);
        }
        md5.update({packed.data(), count * width});
        done += count;
    }
    return md5.finish();
}

std::array<std::uint8_t, 16> sampleDigest(const AudioFile& job) {
    switch (streamSampleBytes(job)) {
    case 1:
        return sampleDigest<1>(job);
    case 2:
        return sampleDigest<2>(job);
    case 3:
        return sampleDigest<3>(job);
    default:
        return sampleDigest<4>(job);
    }
}

// Encodes the stream in parts at once, the first on encoder, then writes the later parts' frames after the
// first part's and completes the stream information the first part's encoder wrote: the frame sizes, the
// length and the MD5 of all samples.
EncodeEnd encodeInParts(AudioFile& job, FLAC__StreamEncoder* encoder, BlockList& blocks, FileSink& sink,
                        unsigned parts) {
    // Frames of a fixed block size are numbered by block, so parts start on block boundaries.
    std::vector<EncoderPtr> ownEncoders;
    std::vector<EncoderPart> part(parts);
    const std::uint64_t blockCount = (job.dstFrames + kBlockSize - 1) / kBlockSize;
    for (unsigned k = 0; k < parts; ++k) {
        part[k].firstFrame = blockCount * k / parts * kBlockSize;
        part[k].frames = std::min<std::uint64_t>(blockCount * (k + 1) / parts * kBlockSize, job.dstFrames) -
                         part[k].firstFrame;
        if (k == 0) {
            part[k].encoder = encoder;
            part[k].sink = &sink;
            continue;
        }
        ownEncoders.emplace_back(FLAC__stream_encoder_new());
        part[k].encoder = ownEncoders.back().get();
        if (part[k].encoder == nullptr) {
            logLine("<ERROR> FLAC encoder allocation");
            return {false, FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR};
        }
        if (!applySettings(job, part[k].encoder, part[k].frames)) {
            return {false, FLAC__stream_encoder_get_state(part[k].encoder)};
        }
        // No more than the samples themselves, with a frame header's worth for each block.
        part[k].bytes.reserve(
            static_cast<std::size_t>(part[k].frames * job.dstChannelsData * streamSampleBytes(job)) +
            static_cast<std::size_t>(part[k].frames / kBlockSize + 1) * 64);
        adviseHugePages(part[k].bytes.data(), part[k].bytes.capacity());
    }
    if (!setMetadata(encoder, blocks)) {
        return {false, FLAC__stream_encoder_get_state(encoder)};
    }
    std::array<std::uint8_t, 16> digest{};
    runParallel(parts + 1, [&](unsigned k) {
        if (k == parts) {
            digest = sampleDigest(job);
        } else {
            encodePart(job, part[k]);
        }
    });
    for (const EncoderPart& p : part) {
        if (!p.end.encoded) {
            if (p.init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
                logInitFailure(p.init);
            }
            return p.end;
        }
    }
    std::uint32_t minFrameBytes = part[0].minFrameBytes;
    std::uint32_t maxFrameBytes = part[0].maxFrameBytes;
    const auto write = [&](const std::uint8_t* data, std::size_t size) { return sink.write(data, size); };
    for (unsigned k = 1; k < parts; ++k) {
        const std::uint64_t offset = part[k].firstFrame / kBlockSize;
        std::size_t at = 0;
        for (const std::uint32_t size : part[k].frameBytes) {
            const std::uint64_t before = sink.offset();
            if (!renumberFrame({part[k].bytes.data() + at, size}, offset, write)) {
                if (sink.error() == 0) {
                    reportInternalFault(job.error, "Unexpected FLAC frame from the encoder in %s",
                                        kOperation);
                }
                return {false, FLAC__STREAM_ENCODER_CLIENT_ERROR};
            }
            const auto written = static_cast<std::uint32_t>(sink.offset() - before);
            minFrameBytes = std::min(minFrameBytes, written);
            maxFrameBytes = std::max(maxFrameBytes, written);
            at += size;
        }
        ByteBuffer().swap(part[k].bytes);
    }
    if (!part[0].streamInfoSeen) {
        reportInternalFault(job.error, "No FLAC stream information from the encoder in %s", kOperation);
        return {false, FLAC__STREAM_ENCODER_CLIENT_ERROR};
    }
    // After the block's 4-byte header: the frame sizes at 4 and 7, the length in the low 36 bits of the 5
    // bytes at 13, the MD5 at 18.
    std::array<std::uint8_t, kStreamInfoBlock>& info = part[0].streamInfo;
    writeBEN(info.data() + 8, minFrameBytes, 3);
    writeBEN(info.data() + 11, maxFrameBytes, 3);
    info[17] = static_cast<std::uint8_t>((info[17] & 0xF0) | ((std::uint64_t{job.dstFrames} >> 32) & 0x0F));
    writeBEN(info.data() + 18, job.dstFrames & 0xFFFFFFFF, 4);
    std::copy(digest.begin(), digest.end(), info.begin() + 22);
    if (!sink.seek(kStreamInfoOffset) || !sink.write(info.data(), info.size()) || !sink.flush()) {
        logFormat("<ERROR> %s", std::strerror(errno));
        return {false, FLAC__STREAM_ENCODER_CLIENT_ERROR};
    }
    return {true, FLAC__stream_encoder_get_state(encoder)};
}

// The encoders to split a stream between: no more than asked for, and each with enough blocks to be worth
// an encoder of its own.
unsigned encoderParts(const AudioFile& job, unsigned requested) {
    return static_cast<unsigned>(
        std::clamp<std::uint64_t>(job.dstFrames / kMinFramesPerEncoder, 1, std::max(requested, 1u)));
}

void writeFLAC(AudioFile& job, OutputFile& file, unsigned requestedParts) {
    job.setText(&RowTexts::stateTableText, "Encoding file...");
    job.setText(&RowTexts::progressTableText, "");
    job.postRefresh();
    if (!DestinationAudioBytes(job, kOperation)) {
        return;
    }
    if (job.dstSampleBytes != kEncoderSampleBytes) {
        reportInternalFault(job.error, "Unexpected destination sample bytes %u in %s", job.dstSampleBytes,
                            kOperation);
        return;
    }
    // The encoder goes first, finishing with the file and the blocks it was given while both still exist.
    BlockList blocks;
    FileSink sink(file.descriptor());
    const EncoderPtr encoder(FLAC__stream_encoder_new());
    if (!encoder) {
        failSave(job, "<ERROR> FLAC encoder allocation");
        return;
    }
    const bool applied = applySettings(job, encoder.get(), job.dstFrames);
    if (applied && !buildBlocks(job, blocks)) {
        // The line of the block that failed is logged; nothing was written.
        job.error |= kErrorCannotSaveFile;
        return;
    }
    const unsigned parts = encoderParts(job, requestedParts);
    const EncodeEnd end = !applied     ? finishEncoder(encoder.get(), false)
                          : parts == 1 ? encodeWhole(job, encoder.get(), blocks, sink)
                                       : encodeInParts(job, encoder.get(), blocks, sink, parts);
    logFormat("<Info> FLAC encoding %s", end.encoded ? "complete" : "failed");
    // The encoder's state after finishing reads as a failure to anyone but a libFLAC reader
    // ("FLAC__STREAM_ENCODER_UNINITIALIZED"), so it is a detail of the log, never standard error.
    logFormat("<Info>  state: %s", FLAC__StreamEncoderStateString[end.state]);
    // A cancelled encode says only that it was cancelled.
    if (!end.encoded && !cancelled(job)) {
        job.error |= kErrorCannotSaveFile;
    }
}

void encodeFLAC(AudioFile& job, OutputFile& file, unsigned parts) {
    try {
        writeFLAC(job, file, parts);
    } catch (const std::bad_alloc&) {
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
    }
}

} // namespace

void CreateDestBufferFLAC(AudioFile& job, OutputFile& file, unsigned parts) {
    if (file.descriptor() < 0) {
        reportInternalFault(job.error, "No output file in %s", kOperation);
        return;
    }
    encodeFLAC(job, file, parts);
}

void CreateDestBufferFLACInParts(AudioFile& job, const std::filesystem::path& out, unsigned parts) {
    OutputFile file;
    if (!file.create(out.parent_path())) {
        failSaveWithSystemError(job, errno);
        return;
    }
    const std::int32_t errorBefore = job.error;
    encodeFLAC(job, file, parts);
    if (job.error == errorBefore && file.publish(out) != AtomicWriteResult::written) {
        failSaveWithSystemError(job, errno);
    }
}

void CreateDestBufferFLAC(AudioFile& job, const std::filesystem::path& out) {
    CreateDestBufferFLACInParts(job, out, parallelParts());
}

} // namespace aurelith
