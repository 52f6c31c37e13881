#include "formats/aiff_reader.h"

#include "dsp/sample_conversion.h"
#include "formats/chunk_walk.h"
#include "formats/metadata_chunk.h"
#include "formats/source_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace aurelith {
namespace {

constexpr std::size_t kFormHeaderBytes = 12;
constexpr std::uint32_t kAifcVersion1 = 0xA2805140;
constexpr std::uint32_t kFverDataSize = 4;
constexpr std::uint32_t kAesdDataSize = 24;

// COMM payload: the fields every AIFF file has, then the compression type and the count byte of the
// compression name that AIFF-C adds. A Pascal string holds at most 255 characters.
constexpr std::uint32_t kCommAiffBytes = 18;
constexpr std::uint32_t kCommCompressionTypeOffset = 18;
constexpr std::uint32_t kCommCompressionNameOffset = 22;
constexpr std::uint32_t kCommLongestBytes = kCommCompressionNameOffset + 1 + 255;

// SSND payload: offset and blockSize precede the sample data.
constexpr std::uint32_t kSsndFieldBytes = 8;

constexpr int kExponentBias = 16383;

enum AiffChunk : std::size_t {
    kFver,
    kComm,
    kSsnd,
    kMorv,
    kID3,
    kAesd,
    kBext,
    kIXML,
    kListInfo,
    kAiffChunkCount
};

constexpr KnownChunk kAiffChunks[kAiffChunkCount] = {
    {"FVER", "<ERROR> There can only be one FVER chunk"},
    {"COMM", "<ERROR> There can only be one COMM chunk"},
    {"SSND", "<ERROR> There can only be one SSND chunk", true},
    {"MORV", "<ERROR> There can only be one MORV chunk"},
    {"ID3 ", "<ERROR> There can only be one ID3v2 chunk"},
    {"AESD", "<ERROR> There can only be one AESD chunk"},
    // The descriptive chunks a converted WAV or FLAC carried into this file, so they travel on.
    {"bext", "<ERROR> There can only be one BEXT chunk"},
    {"iXML", "<ERROR> There can only be one iXML chunk"},
    {"LIST", "", false, "INFO"},
};

void failHeader(AudioFile& job) {
    job.error |= kErrorInvalidFileHeader;
}

// Reads the FORM header; true with the form type known and its ckDataSize in formSize, false (error set)
// otherwise.
bool readFormHeader(AudioFile& job, const SourceFile& file, std::uint32_t& formSize) {
    logLine("<Info> Analysing FORM chunk");
    std::array<std::uint8_t, kFormHeaderBytes> header{};
    if (file.length() < kFormHeaderBytes || !file.readAt(0, header)) {
        logFormat("<ERROR> File is shorter than the %zu-byte FORM header", kFormHeaderBytes);
        failHeader(job);
        return false;
    }
    const char* id = reinterpret_cast<const char*>(header.data());
    if (std::memcmp(id, "FORM", 4) != 0) {
        logFormat("<ERROR> Unexpected chunk ID: %4.4s", id);
        failHeader(job);
        return false;
    }
    formSize = readBE32(header.data() + 4);
    logFormat("<Info>  ckID = %4.4s", id);
    logFormat("<Info>  ckDataSize = %x (hex) %i (dec)", formSize, static_cast<int>(formSize));
    const std::uint8_t* formType = header.data() + 8;
    if (std::memcmp(formType, "AIFC", 4) == 0) {
        job.srcFileType = kFileTypeAIFC;
        logLine("<Info>  formType = AIFC");
        job.setText(&RowTexts::fileTypeTableText, "AIFF-C audio");
    } else if (std::memcmp(formType, "AIFF", 4) == 0) {
        job.srcFileType = kFileTypeAIFF;
        logLine("<Info>  formType = AIFF");
        job.setText(&RowTexts::fileTypeTableText, "AIFF audio");
    } else {
        job.srcFileType = kFileTypeUnsupported;
        logLine("<ERROR> formType = file_unknown");
        failHeader(job);
        return false;
    }
    job.postRefresh();
    logLine("<Info>  FORM chunk is good");
    return true;
}

// AIFF-C must carry the version chunk of its first (and only) version; plain AIFF must not carry one.
bool checkVersionChunk(AudioFile& job, const SourceFile& file, const ChunkLocation& chunk) {
    const bool aifc = job.srcFileType == kFileTypeAIFC;
    if (aifc && !chunk.seen) {
        logLine("<ERROR> This AIFC file is missing an FVER chunk");
        failHeader(job);
        return false;
    }
    if (!aifc) {
        if (chunk.seen) {
            logLine("<ERROR> This AIFF file incorrectly has an FVER chunk");
            failHeader(job);
            return false;
        }
        return true;
    }
    logLine("<Info> Analysing FVER chunk");
    if (chunk.statedSize != kFverDataSize) {
        logLine("<ERROR> Unexpected ckDataSize");
        failHeader(job);
        return false;
    }
    ByteBuffer bytes;
    if (!ReadChunkBytes(job, file, chunk.position, kChunkHeaderBytes + kFverDataSize, bytes)) {
        return false;
    }
    const std::uint32_t timestamp = readBE32(bytes.data() + kChunkHeaderBytes);
    if (timestamp != kAifcVersion1) {
        logFormat("<ERROR> Unexpected timestamp: %x (hex) %u (dec)", timestamp, timestamp);
        failHeader(job);
        return false;
    }
    logFormat("<Info>  timestamp = AIFCVersion1: %x (hex) %u (dec)", timestamp, timestamp);
    logLine("<Info>  FVER chunk is good");
    return true;
}

// The 80-bit extended sampleRate: each mantissa byte weighted by its power of two and summed, which also
// gives the exact rate for the unnormalised encodings (top mantissa bit clear) of earlier releases. The
// sign is ignored here; ldexp saturates to infinity or zero at the extremes of the exponent.
double extendedFrameRate(const std::uint8_t* field) {
    const int exponent = static_cast<int>(readBE16(field) & 0x7FFF);
    double rate = 0.0;
    for (int i = 0; i < 8; ++i) {
        rate += std::ldexp(static_cast<double>(field[2 + i]), exponent - kExponentBias - 7 - 8 * i);
    }
    return rate;
}

void decodeFrameRate(AudioFile& job, const std::uint8_t* field) {
    const unsigned sign = field[0] >> 7;
    logFormat("<Info>  frameRateSign = %x (hex) %u (dec)", sign, sign);
    if (sign != 0) {
        logLine("<ERROR> frameRateSign cannot be negative");
        job.error |= kErrorUnsupportedFrameRate;
    }
    const int exponent = static_cast<int>(readBE16(field) & 0x7FFF);
    logFormat("<Info>  frameRateExponent (biased) = %x (hex) %i (dec)", static_cast<unsigned>(exponent),
              exponent);
    const unsigned unbiased = static_cast<unsigned>(exponent - kExponentBias);
    logFormat("<Info>  frameRateExponent = %x (hex) %u (dec)", unbiased, unbiased);
    job.srcFrameRate = extendedFrameRate(field);
    std::string fraction = "<Info>  frameRateFraction =";
    for (int i = 0; i < 8; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", field[2 + i]);
        fraction += hex;
    }
    logLine(fraction);
    logFormat("<Info>  Frame rate = %.1f", job.srcFrameRate);
}

// The compression type of AIFF-C; its name is a Pascal string that must lie inside the chunk. Characters
// that are not printable are logged as '?' so that a hostile name cannot corrupt the log.
bool decodeCompression(AudioFile& job, const std::uint8_t* payload, std::uint32_t size) {
    const char* type = reinterpret_cast<const char*>(payload + kCommCompressionTypeOffset);
    logFormat("<Info>  compressionType = %4.4s", type);
    if (std::memcmp(type, "sowt", 4) == 0) {
        job.srcEndianessData = 2;
    } else if (std::memcmp(type, "NONE", 4) == 0) {
        job.srcEndianessData = 1;
    } else {
        logLine("<ERROR> compressionType is not supported");
        job.error |= kErrorUnsupportedCompression;
    }
    const std::uint32_t nameLength = payload[kCommCompressionNameOffset];
    if (kCommCompressionNameOffset + 1 + nameLength > size) {
        logFormat("<ERROR> compressionName overruns the COMM chunk: %u bytes", size);
        failHeader(job);
        return false;
    }
    std::string line = "<Info>  compressionName = '";
    for (std::uint32_t i = 0; i < nameLength; ++i) {
        const std::uint8_t c = payload[kCommCompressionNameOffset + 1 + i];
        line += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    line += '\'';
    logLine(line);
    return true;
}

// The frame layout and rate.
bool decodeCommonChunk(AudioFile& job, const SourceFile& file, const ChunkLocation& chunk) {
    logLine("<Info> Analysing COMM chunk");
    const bool aifc = job.srcFileType == kFileTypeAIFC;
    const std::uint32_t needed = aifc ? kCommCompressionNameOffset + 1 : kCommAiffBytes;
    if (chunk.statedSize < needed) {
        logFormat("<ERROR> COMM chunk is too short: %u bytes", chunk.statedSize);
        failHeader(job);
        return false;
    }
    // Nothing beyond the longest compression name is decoded, so an oversized chunk is read no further.
    const std::uint32_t used = std::min(chunk.statedSize, kCommLongestBytes);
    ByteBuffer bytes;
    if (!ReadChunkBytes(job, file, chunk.position, kChunkHeaderBytes + used, bytes)) {
        return false;
    }
    const std::uint8_t* payload = bytes.data() + kChunkHeaderBytes;

    job.srcChannels = readBE16(payload);
    job.srcFrames = readBE32(payload + 2);
    job.srcSampleBits = readBE16(payload + 6);
    logFormat("<Info>  Channels = %x (hex) %u (dec)", job.srcChannels, job.srcChannels);
    logFormat("<Info>  Sample frames = %x (hex) %u (dec)", job.srcFrames, job.srcFrames);
    logFormat("<Info>  Sample bits = %x (hex) %u (dec)", job.srcSampleBits, job.srcSampleBits);
    if (job.srcSampleBits < 1 || job.srcSampleBits > 32) {
        logLine("<ERROR> Sample size must be in the range 1-32");
        job.error |= kErrorUnsupportedBitDepth;
    }
    job.srcSampleBytes = BytesForBits(job.srcSampleBits);
    logFormat("<Info>  Sample bytes = %x (hex) %u (dec)", job.srcSampleBytes, job.srcSampleBytes);
    // Samples are stored at the top of whole bytes, so 20 bits are a 24-bit sample with four zero bits.
    job.srcValidBits = job.srcSampleBits;
    if (const std::uint32_t readingBits = ReadingSampleBits(job.srcSampleBits);
        readingBits != job.srcSampleBits) {
        logFormat("<Info>  Samples of %u bits are read as %u-bit samples", job.srcSampleBits, readingBits);
        job.srcSampleBits = readingBits;
    }

    decodeFrameRate(job, payload + 8);

    if (!aifc) {
        job.srcEndianessData = 1;
    } else if (!decodeCompression(job, payload, used)) {
        return false;
    }
    // At most 65535 channels x 2^32 - 1 frames x 8192 bytes: the product fits 64 bits.
    const std::uint64_t audioBytes = std::uint64_t{job.srcChannels} * job.srcFrames * job.srcSampleBytes;
    logFormat("<Info>  Audio data is %llu bytes", static_cast<unsigned long long>(audioBytes));
    logLine("<Info>  COMM chunk is good");
    return true;
}

// The frames of the SSND chunk that the file holds whole. The sample data starts offset bytes into the chunk;
// the offset must lie inside the chunk as stated. When the chunk (or the file) holds fewer frames than the
// COMM chunk announces, the frames that are there are read and the row says so; nothing is read or
// reserved beyond them.
bool readSoundDataChunk(AudioFile& job, const SourceFile& file, const ChunkLocation& chunk, bool headerOnly) {
    logLine("<Info> Analysing SSND chunk");
    const bool lengthUnknown = chunk.end == ChunkEnd::lengthUnknown;
    if ((!lengthUnknown && chunk.statedSize < kSsndFieldBytes) || chunk.size < kSsndFieldBytes) {
        logFormat("<ERROR> SSND chunk is too short: %llu bytes", static_cast<unsigned long long>(chunk.size));
        failHeader(job);
        return false;
    }
    ByteBuffer bytes;
    if (!ReadChunkBytes(job, file, chunk.position, kChunkHeaderBytes + kSsndFieldBytes, bytes)) {
        return false;
    }
    const std::uint32_t offset = readBE32(bytes.data() + kChunkHeaderBytes);
    const std::uint32_t blockSize = readBE32(bytes.data() + kChunkHeaderBytes + 4);
    logFormat("<Info>  offset = %lx (hex) %li (dec)", static_cast<unsigned long>(offset),
              static_cast<long>(offset));
    logFormat("<Info>  blockSize = %lx (hex) %li (dec)", static_cast<unsigned long>(blockSize),
              static_cast<long>(blockSize));
    if (!lengthUnknown && offset > chunk.statedSize - kSsndFieldBytes) {
        logFormat("<ERROR> SSND offset overruns the chunk: %u bytes", offset);
        failHeader(job);
        return false;
    }
    const std::uint64_t held = chunk.size - kSsndFieldBytes;
    const std::uint64_t available = held > offset ? held - offset : 0;
    const std::uint64_t frameBytes = std::uint64_t{job.srcChannels} * job.srcSampleBytes;
    const std::uint64_t announced = frameBytes * job.srcFrames;
    logFormat("<Info>  Audio data is %llu bytes", static_cast<unsigned long long>(available));
    if (available != announced) {
        logLine("<WARNING> Discrepancy in audio data length between COMM and SSND");
    }
    // Zero channels or bits hold no frames at all; the analysis refuses them.
    if (frameBytes != 0) {
        const std::uint64_t stated = job.srcFrames;
        const std::uint64_t whole = std::min<std::uint64_t>(available / frameBytes, 0xFFFFFFFFu);
        if (lengthUnknown && (stated == 0 || stated == 0xFFFFFFFFu)) {
            // A streaming writer knew neither the frames nor the bytes: the file's end decides.
            job.srcFrames = static_cast<std::uint32_t>(whole);
            NoteLengthUnknown(job);
        } else if (whole < stated) {
            job.srcFrames = static_cast<std::uint32_t>(whole);
            NoteAudioEndsEarly(job, stated);
        }
    }
    if (!headerOnly) {
        logLine("<Info>  Reading audio data");
        const std::uint64_t start = chunk.position + kChunkHeaderBytes + kSsndFieldBytes + offset;
        ByteBuffer samples;
        if (job.srcFrames != 0 && !ReadChunkBytes(job, file, start, frameBytes * job.srcFrames, samples)) {
            return false;
        }
        const std::int32_t errorBefore = job.error;
        CreateSrcAudioData(job, std::move(samples));
        if (job.error != errorBefore) {
            return false;
        }
    }
    logLine("<Info>  SSND chunk is good");
    return true;
}

// Professional AES3 channel status (bit 0 of the first byte set) carries the emphasis the audio was
// recorded with in bits 2 to 4; consumer (S/PDIF) status codes it differently and is not examined.
bool readChannelStatusChunk(AudioFile& job, const SourceFile& file, const ChunkLocation& chunk) {
    logLine("<Info> Analysing AESD chunk");
    if (chunk.statedSize != kAesdDataSize) {
        logLine("<ERROR> Unexpected ckDataSize");
        failHeader(job);
        return false;
    }
    ByteBuffer bytes;
    if (!ReadChunkBytes(job, file, chunk.position, kChunkHeaderBytes + kAesdDataSize, bytes)) {
        return false;
    }
    const std::uint8_t status = bytes[kChunkHeaderBytes];
    logFormat("<Info>  AESChannelStatusData[0] = %x (hex)", status);
    if ((status & 1) == 0) {
        logLine("<Info>  S/PDIF data detected");
    } else {
        logLine("<Info>  AES/EBU channel status data detected");
        switch ((status >> 2) & 7) {
        case 0:
            logLine("<Info>  Emphasis not indicated");
            break;
        case 4:
            logLine("<Info>  No emphasis");
            break;
        case 6:
            logLine("<Info>  CD pre-emphasis (50/15 μs) detected");
            job.warning |= kWarningCDEmphasis;
            break;
        case 7:
            logLine("<Info>  CCITT J.17 emphasis detected");
            job.warning |= kWarningJ17Emphasis;
            break;
        default:
            logLine("<WARNING> Unexpected state in encoded audio signal emphasis flags");
            break;
        }
    }
    logLine("<Info>  AESD chunk is good");
    return true;
}

} // namespace

void AnalyseAIFC(AudioFile& job, bool headerOnly) {
    job.srcEndianessValues = 1;
    SourceFile file;
    if (!file.open(job.inputFile)) {
        job.error |= kErrorCannotOpenFile;
        return;
    }
    std::uint32_t formSize = 0;
    if (!readFormHeader(job, file, formSize)) {
        return;
    }
    std::array<ChunkLocation, kAiffChunkCount> found{};
    if (!WalkChunks(job, file, ChunkSizeOrder::bigEndian, kAiffChunks, found, formSize) ||
        !checkVersionChunk(job, file, found[kFver])) {
        return;
    }
    if (!found[kComm].seen) {
        logLine("<ERROR> This file is missing a COMM chunk");
        failHeader(job);
        return;
    }
    if (!decodeCommonChunk(job, file, found[kComm])) {
        return;
    }
    if (!found[kSsnd].seen) {
        logLine("<ERROR> This file is missing a SSND chunk");
        failHeader(job);
        return;
    }
    if (!readSoundDataChunk(job, file, found[kSsnd], headerOnly)) {
        return;
    }
    if (found[kMorv].seen && !ReadMetadataChunk(job, file, found[kMorv], headerOnly)) {
        return;
    }
    if (!KeepSourceTagChunks(job, file, {found[kBext], found[kIXML], found[kID3], found[kListInfo]})) {
        return;
    }
    if (found[kAesd].seen && !readChannelStatusChunk(job, file, found[kAesd])) {
        // The read ends in an error: the samples taken before it are not handed on.
        ByteBuffer().swap(job.srcAudioData);
    }
}

} // namespace aurelith
