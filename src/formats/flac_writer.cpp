#include "formats/flac_writer.h"

#include "core/atomic_write.h"
#include "formats/container_image.h"
#include "formats/metadata_chunk.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace aurelith {
namespace {

// The name internal faults give for this writer.
constexpr const char* kOperation = "CreateDestBufferFLAC";
constexpr unsigned kCompressionLevel = 5;
constexpr unsigned kPaddingBytes = 8192;
constexpr std::uint32_t kEncoderSampleBytes = 4;
// The samples go to the encoder through a block of native integers of this many frames, so the audio is
// never copied whole.
constexpr std::uint64_t kEncodeBlockFrames = 4096;
// A metadata block's length is a 24-bit field; an APPLICATION block spends 4 bytes of it on its ID.
constexpr std::size_t kMaxApplicationData = (std::size_t{1} << 24) - 1 - 4;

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

// Removes the temporary file unless it was published under its final name.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates an empty file readable by everyone beside target; false with errno set when it cannot.
    bool create(const std::filesystem::path& target) {
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        std::string pattern = (folder / ".aurelith-write-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            return false;
        }
        path_ = pattern;
        const bool ok = ::fchmod(fd, 0644) == 0;
        const int error = errno;
        ::close(fd);
        errno = error;
        return ok;
    }

    const std::string& path() const { return path_; }

    // The published file is no longer the temporary one's to remove.
    void release() { path_.clear(); }

private:
    std::string path_;
};

bool syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

void failSave(AudioFile& job, const char* line) {
    logLine(line);
    job.error |= kErrorCannotSaveFile;
}

void failSaveWithSystemError(AudioFile& job, int error) {
    logFormat("<ERROR> %s", std::strerror(error));
    job.error |= kErrorCannotSaveFile;
}

// Adds one chunk built by the job's chunk builder as an APPLICATION block with the ID "riff".
template <class Build>
bool addChunkBlock(AudioFile& job, BlockList& blocks, const BlockFailureLines& lines, Build build) {
    ByteBuffer chunk;
    const std::int32_t errorBefore = job.error;
    build(chunk);
    if (job.error != errorBefore) {
        return false;
    }
    MetadataPtr block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_APPLICATION));
    if (!block) {
        failSave(job, lines.allocation);
        return false;
    }
    std::memcpy(block->data.application.id, "riff", 4);
    // A chunk larger than a metadata block can hold cannot travel in one.
    if (chunk.size() > kMaxApplicationData ||
        !FLAC__metadata_object_application_set_data(block.get(), chunk.data(),
                                                    static_cast<unsigned>(chunk.size()), true)) {
        failSave(job, lines.copy);
        return false;
    }
    blocks.push_back(std::move(block));
    return true;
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
    for (const std::string& comment : comments) {
        const std::size_t equals = comment.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = comment.substr(0, equals);
        const std::string value = comment.substr(equals + 1);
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
    blocks.push_back(std::move(block));
    return true;
}

// The blocks in their order in the file: MORV, bext, iXML, ID3 and its padding, Vorbis comments and their
// padding, picture.
bool buildBlocks(AudioFile& job, BlockList& blocks) {
    if (!addChunkBlock(job, blocks, kRiffLines, [&job](ByteBuffer& b) { CreateMetadataChunk(job, b); })) {
        return false;
    }
    const bool broadcastWave = job.calculateDstR128 && job.dstBwfMetadata;
    if (broadcastWave) {
        const std::size_t length =
            job.srcBextChunkData.empty() ? kBextChunkBytes : job.srcBextChunkData.size();
        if (!addChunkBlock(job, blocks, kRiffLines,
                           [&](ByteBuffer& b) { CreateBextChunk(job, b, length); })) {
            return false;
        }
    }
    if (const std::size_t length = StoredChunkLength(job.srcIXMLChunkData); broadcastWave && length != 0) {
        if (!addChunkBlock(job, blocks, kIXMLLines,
                           [&](ByteBuffer& b) { CreateIXMLChunk(job, b, length); })) {
            return false;
        }
    }
    if (const std::size_t length = StoredChunkLength(job.srcID3ChunkData); length != 0) {
        if (!addChunkBlock(job, blocks, kID3Lines, [&](ByteBuffer& b) { CreateID3Chunk(job, b, length); }) ||
            !addPadding(job, blocks, "<ERROR> ID3v2 padding allocation")) {
            return false;
        }
    }
    if (job.srcVorbisComments && !addComments(job, blocks, *job.srcVorbisComments)) {
        return false;
    }
    return !job.srcPictureChunkDict || addPicture(job, blocks, *job.srcPictureChunkDict);
}

bool applySettings(const AudioFile& job, FLAC__StreamEncoder* encoder) {
    const double rate = job.dstFrameRate;
    // A rate the encoder cannot take is given as 0, which its initialisation refuses.
    const unsigned wholeRate =
        rate >= 0.0 && rate <= std::numeric_limits<unsigned>::max() ? static_cast<unsigned>(rate) : 0;
    return FLAC__stream_encoder_set_verify(encoder, true) &&
           FLAC__stream_encoder_set_compression_level(encoder, kCompressionLevel) &&
           FLAC__stream_encoder_set_channels(encoder, job.dstChannelsData) &&
           FLAC__stream_encoder_set_bits_per_sample(encoder, job.dstSampleBits) &&
           FLAC__stream_encoder_set_sample_rate(encoder, wholeRate) &&
           FLAC__stream_encoder_set_total_samples_estimate(encoder, job.dstFrames);
}

// Hands every frame of dstAudioData to the encoder.
bool encodeSamples(const AudioFile& job, FLAC__StreamEncoder* encoder) {
    const std::uint64_t frames = job.dstFrames;
    const std::uint32_t channels = job.dstChannelsData;
    std::vector<FLAC__int32> block(static_cast<std::size_t>(std::min(frames, kEncodeBlockFrames) * channels));
    const std::uint8_t* in = job.dstAudioData.data();
    for (std::uint64_t done = 0; done < frames;) {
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

// Initialises the encoder on the temporary file and encodes; false when any step failed.
bool encode(AudioFile& job, FLAC__StreamEncoder* encoder, BlockList& blocks, const TemporaryFile& temporary) {
    std::vector<FLAC__StreamMetadata*> list;
    list.reserve(blocks.size());
    for (const MetadataPtr& block : blocks) {
        list.push_back(block.get());
    }
    if (!FLAC__stream_encoder_set_metadata(encoder, list.data(), static_cast<unsigned>(list.size()))) {
        return false;
    }
    const FLAC__StreamEncoderInitStatus init =
        FLAC__stream_encoder_init_file(encoder, temporary.path().c_str(), nullptr, nullptr);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        logFormat("<ERROR> FLAC encoder initialisation: %s", FLAC__StreamEncoderInitStatusString[init]);
        return false;
    }
    return encodeSamples(job, encoder);
}

void writeFLAC(AudioFile& job, const std::filesystem::path& out) {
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
    TemporaryFile temporary;
    const EncoderPtr encoder(FLAC__stream_encoder_new());
    if (!encoder) {
        failSave(job, "<ERROR> FLAC encoder allocation");
        return;
    }
    bool encoded = applySettings(job, encoder.get());
    if (encoded && !buildBlocks(job, blocks)) {
        // The line of the block that failed is logged; nothing was written.
        job.error |= kErrorCannotSaveFile;
        return;
    }
    if (encoded && !temporary.create(out)) {
        failSaveWithSystemError(job, errno);
        return;
    }
    encoded = encoded && encode(job, encoder.get(), blocks, temporary);
    FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(encoder.get());
    const bool finished = FLAC__stream_encoder_finish(encoder.get());
    // After a failed step the state that says why is the one before the finish.
    if (encoded) {
        state = FLAC__stream_encoder_get_state(encoder.get());
    }
    encoded = encoded && finished;
    logFormat("<Info> FLAC encoding %s", encoded ? "complete" : "failed");
    std::fprintf(stderr, "   state: %s\n", FLAC__StreamEncoderStateString[state]);
    if (!encoded) {
        job.error |= kErrorCannotSaveFile;
        return;
    }
    if (!syncFile(temporary.path()) ||
        publishWithoutReplacing(temporary.path(), out.string()) != AtomicWriteResult::written) {
        failSaveWithSystemError(job, errno);
        return;
    }
    temporary.release();
}

} // namespace

void CreateDestBufferFLAC(AudioFile& job, const std::filesystem::path& out) {
    try {
        writeFLAC(job, out);
    } catch (const std::bad_alloc&) {
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
    }
}

} // namespace aurelith
