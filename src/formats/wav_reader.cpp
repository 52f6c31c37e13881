/*
 * Reads a RIFF/WAVE source into the job in a fixed order: the 12-byte RIFF header, a walk that
 * locates the known chunks, then the fmt chunk, the data chunk and the MORV chunk, with the bext,
 * iXML, ID3 and LIST/INFO chunks handed on to be kept. Every failure sets a bit in job.error and
 * ends the read, so each step can rely on the ones before it having succeeded. Decoding the fmt
 * chunk fills the job's channel, rate and depth fields and yields the container width, which the
 * data chunk needs to count frames and to narrow wide containers to the reading depth.
 */
#include "formats/wav_reader.h"

#include "dsp/sample_conversion.h"
#include "formats/chunk_walk.h"
#include "formats/metadata_chunk.h"
#include "formats/source_samples.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

namespace aurelith {
namespace {

constexpr std::uint16_t kWaveFormatPCM = 1;
constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
constexpr std::uint32_t kStereoChannelMask = 3;
// "RIFF", the 32-bit ckDataSize and "WAVE", four bytes each.
constexpr std::size_t kRiffHeaderBytes = 12;

// These values index both kWavChunks and the found array that WalkChunks fills, so the enum and
// the table must keep the same order.
enum WavChunk : std::size_t { kFmt, kData, kMorv, kBext, kIXML, kID3, kListInfo, kWavChunkCount };

// Each entry pairs a chunk ID with the log line for a second copy of it; the LIST entry has an
// empty message and a further field, "INFO".
constexpr KnownChunk kWavChunks[kWavChunkCount] = {
    {"fmt ", "<ERROR> There can only be one FMT chunk"},
    {"data", "<ERROR> There can only be one DATA chunk", true},
    {"MORV", "<ERROR> There can only be one MORV chunk"},
    {"bext", "<ERROR> There can only be one BEXT chunk"},
    {"iXML", "<ERROR> There can only be one iXML chunk"},
    {"ID3 ", "<ERROR> There can only be one ID3v2 chunk"},
    {"LIST", "", false, "INFO"},
};

// Every structural fault of the header sets this one bit; an unsupported encoding sets
// kErrorUnsupportedCompression instead.
void failHeader(AudioFile& job) {
    job.error |= kErrorInvalidFileHeader;
}

// Reads the RIFF header; its ckDataSize is returned in riffSize.
bool readRiffHeader(AudioFile& job, const SourceFile& file, std::uint32_t& riffSize) {
    logLine("<Info> Analysing RIFF chunk");
    std::array<std::uint8_t, kRiffHeaderBytes> header{};
    // Too short to hold "RIFF", its size and "WAVE": nothing in it can be trusted.
    if (file.length() < kRiffHeaderBytes || !file.readAt(0, header)) {
        logFormat("<ERROR> File is shorter than the %zu-byte RIFF header", kRiffHeaderBytes);
        failHeader(job);
        return false;
    }
    const char* id = reinterpret_cast<const char*>(header.data());
    if (std::memcmp(id, "RIFF", 4) != 0) {
        logFormat("<ERROR> Unexpected chunk ID: %4.4s", id);
        failHeader(job);
        return false;
    }
    // ckDataSize counts the bytes after this field, starting at "WAVE"; it is passed on to
    // WalkChunks.
    riffSize = readLE32(header.data() + 4);
    logFormat("<Info>  ckID = %4.4s", id);
    logFormat("<Info>  ckDataSize = %x (hex) %i (dec)", riffSize, static_cast<int>(riffSize));
    if (std::memcmp(header.data() + 8, "WAVE", 4) != 0) {
        // A RIFF file of another form is marked unsupported before it is refused, so the job
        // records the file type as well as the error.
        job.srcFileType = kFileTypeUnsupported;
        logLine("<ERROR> format = file_unknown");
        failHeader(job);
        return false;
    }
    job.srcFileType = kFileTypeWAV;
    logLine("<Info>  format = WAV");
    logLine("<Info>  RIFF chunk is good");
    return true;
}

// The extension of a 40-byte format chunk: valid bits, channel mask and the sub-format's tag.
bool decodeFormatExtension(AudioFile& job, const std::uint8_t* payload, std::uint16_t containerBits) {
    // Offsets are into the payload after the 8-byte chunk header; cbSize follows the 16 bytes of
    // the basic format.
    const std::uint16_t cbSize = readLE16(payload + 16);
    logFormat("<Info>  cbSize = %x (hex) %i (dec)", cbSize, cbSize);
    // A cbSize of 0 succeeds without reading further, so the valid bits stay at wBitsPerSample and
    // neither the mask nor the sub-format is checked.
    if (cbSize == 0) {
        return true;
    }
    if (cbSize != 22) {
        logFormat("<ERROR> Unexpected cbSize: %u", cbSize);
        failHeader(job);
        return false;
    }
    const std::uint16_t validBits = readLE16(payload + 18);
    // Valid bits describe the used part of the container; none, or more than it holds, is a broken header.
    if (validBits == 0 || validBits > containerBits) {
        logFormat("<ERROR> Unexpected valid sample bits: %u", validBits);
        failHeader(job);
        return false;
    }
    job.srcSampleBits = validBits;
    logFormat("<Info>  Valid sample bits = %x (hex) %u (dec)", job.srcSampleBits, job.srcSampleBits);
    const std::uint32_t channelMask = readLE32(payload + 20);
    logFormat("<Info>  Channel mask = %x (hex) %u (dec)", channelMask, channelMask);
    // A mask other than stereo is only logged; the read goes on.
    if (channelMask != kStereoChannelMask) {
        logFormat("<ERROR> Channel mask should be %d", static_cast<int>(kStereoChannelMask));
    }
    // Only the first two bytes of the sub-format are read and compared with the PCM tag.
    const std::uint16_t subFormat = readLE16(payload + 24);
    logFormat("<Info>  wFormatTag is %x (hex) %u (dec)", subFormat, subFormat);
    if (subFormat != kWaveFormatPCM) {
        logFormat("<ERROR> Extensible file format (%u) is non-PCM", subFormat);
        job.error |= kErrorUnsupportedCompression;
        return false;
    }
    logFormat("<Info>  Extensible file format (%u) is PCM", subFormat);
    return true;
}

// Decodes the format chunk. The samples are stored in containers of wBitsPerSample, whatever the valid bits
// the extension states; their width is returned in containerBytes.
bool decodeFormatChunk(AudioFile& job, const SourceFile& file, const ChunkLocation& chunk,
                       std::uint32_t& containerBytes) {
    logLine("<Info> Analysing fmt chunk");
    const std::uint32_t size = chunk.statedSize;
    // 16 is the basic format, 18 adds an empty cbSize, and 40 adds the 22-byte extension.
    if (size != 16 && size != 18 && size != 40) {
        logFormat("<ERROR> Unexpected ckDataSize: %u", size);
        failHeader(job);
        return false;
    }
    ByteBuffer bytes;
    // The header and payload are read together; payload then points past the header, so the
    // offsets below count from the start of the format data.
    if (!ReadChunkBytes(job, file, chunk.position, kChunkHeaderBytes + size, bytes)) {
        return false;
    }
    const std::uint8_t* payload = bytes.data() + kChunkHeaderBytes;

    const std::uint16_t formatTag = readLE16(payload);
    if (formatTag == kWaveFormatPCM) {
        logFormat("<Info>  wFormatTag is %i (WAVE_FORMAT_PCM)", formatTag);
    } else if (formatTag == kWaveFormatExtensible && size == 40) {
        logFormat("<Info>  wFormatTag is %i (WAVE_FORMAT_EXTENSIBLE)", formatTag);
    } else {
        logFormat("<ERROR> Unexpected wFormatTag: %x (hex) %u (dec), ckDataSize: %x (hex) %u (dec)",
                  formatTag, formatTag, size, size);
        job.error |= kErrorUnsupportedCompression;
        return false;
    }

    const std::uint16_t channels = readLE16(payload + 2);
    const std::uint32_t frameRate = readLE32(payload + 4);
    const std::uint32_t avgBytesPerSec = readLE32(payload + 8);
    const std::uint16_t blockAlign = readLE16(payload + 12);
    const std::uint16_t bits = readLE16(payload + 14);
    // The job's fields are filled before the zero checks, so they hold the stated values even when
    // the chunk is refused.
    job.srcChannels = channels;
    job.srcFrameRate = static_cast<double>(frameRate);
    job.srcSampleBits = bits;
    job.srcSampleBytes = BytesForBits(bits);
    logFormat("<Info>  nChannels = %x (hex) %u (dec)", job.srcChannels, job.srcChannels);
    logFormat("<Info>  Frame rate = %.1f", job.srcFrameRate);
    logFormat("<Info>  nAvgBytesPerSec = %x (hex) %u (dec)", avgBytesPerSec, avgBytesPerSec);
    logFormat("<Info>  nBlockAlign = %x (hex) %u (dec)", blockAlign, blockAlign);
    logFormat("<Info>  Sample bits = %x (hex) %u (dec)", job.srcSampleBits, job.srcSampleBits);
    logFormat("<Info>  Sample bytes = %x (hex) %u (dec)", job.srcSampleBytes, job.srcSampleBytes);
    // The frame count is the data size divided by channels x sample bytes; neither may be zero.
    if (channels == 0) {
        logFormat("<ERROR> Unexpected nChannels: %u", channels);
        failHeader(job);
        return false;
    }
    if (bits == 0) {
        logFormat("<ERROR> Unexpected wBitsPerSample: %u", bits);
        failHeader(job);
        return false;
    }

    if (size == 40) {
        if (!decodeFormatExtension(job, payload, bits)) {
            return false;
        }
    } else if (size == 18) {
        const std::uint16_t cbSize = readLE16(payload + 16);
        logFormat("<Info>  cbSize = %x (hex) %i (dec)", cbSize, cbSize);
        if (cbSize != 0) {
            logFormat("<ERROR> Unexpected cbSize: %u", cbSize);
            failHeader(job);
            return false;
        }
    }
    // The width comes from wBitsPerSample, not from the extension's valid bits: 32 bits give 4
    // bytes even when only 24 are valid.
    containerBytes = BytesForBits(bits);
    // A mismatch is only logged; with 2 channels of 3-byte containers, for example, 6 is expected.
    if (blockAlign != channels * containerBytes) {
        logFormat("<WARNING> nBlockAlign is not %u channels of %u bytes; the sample size decides", channels,
                  containerBytes);
    }
    // Valid bits between the supported depths are read at the depth above them; valid bits below the
    // container's width are read from the top of each container.
    const std::uint32_t readingBits = ReadingSampleBits(job.srcSampleBits);
    if (readingBits != job.srcSampleBits || BytesForBits(readingBits) != containerBytes) {
        logFormat("<Info>  Samples of %u valid bits in %u-byte containers are read as %u-bit samples",
                  job.srcSampleBits, containerBytes, readingBits);
    }
    // srcValidBits keeps the stated depth while srcSampleBits and srcSampleBytes move to the
    // reading depth. For 20 valid bits in 3-byte containers the reading depth is 24, with 3 bytes
    // and no narrowing; for 24 valid bits in 4-byte containers it is 24 with 3 bytes, so
    // readDataChunk keeps the top 3 bytes of each container.
    job.srcValidBits = job.srcSampleBits;
    job.srcSampleBits = readingBits;
    job.srcSampleBytes = BytesForBits(readingBits);
    logLine("<Info>  fmt chunk is good");
    return true;
}

// The frames of the data chunk that the file holds whole. A chunk cut short by the end of the file, or one
// whose size a streaming writer never filled in, gives the frames that are there and a warning.
bool readDataChunk(AudioFile& job, const SourceFile& file, const ChunkLocation& chunk,
                   std::uint32_t containerBytes, bool headerOnly) {
    logLine("<Info> Analysing data chunk");
    // At most 65535 channels of at most 8192 bytes: the frame size fits 32 bits. The fmt chunk has already
    // refused zero channels and zero bits, so a zero here is a fault of the reader itself.
    const std::uint32_t frameBytes = containerBytes * job.srcChannels;
    // srcSampleBytes above containerBytes would make NarrowSamples return without narrowing,
    // leaving samples wider than the job states.
    if (frameBytes == 0 || job.srcSampleBytes > containerBytes) {
        reportInternalFault(job.error, "Data chunk read before a valid fmt chunk in %s", __func__);
        return false;
    }
    // Only whole frames of chunk.size count: 1001 bytes of 8-byte stereo frames give 125 frames,
    // and the last byte is dropped.
    const std::uint64_t wholeFrames = chunk.size / frameBytes;
    if (wholeFrames > std::numeric_limits<std::uint32_t>::max()) {
        logLine("<WARNING> Audio data beyond 4294967295 frames is not read");
    }
    // The count is clamped to what job.srcFrames can hold, and audioBytes then covers only the
    // frames kept.
    job.srcFrames = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(wholeFrames, std::numeric_limits<std::uint32_t>::max()));
    const std::uint64_t audioBytes = static_cast<std::uint64_t>(job.srcFrames) * frameBytes;
    logFormat("<Info>  Sample frames = %x (hex) %u (dec)", job.srcFrames, job.srcFrames);
    logFormat("<Info>  Audio data is %u bytes", chunk.statedSize);
    // In the example above, 1000 of 1001 bytes triggers this warning.
    if (audioBytes != chunk.size) {
        logLine("<WARNING> Discrepancy in audio data length between fmt and data");
    }
    // A chunk of unknown length gets only that warning; otherwise the frames that statedSize
    // implies are compared with those found, and fewer found means the audio ends early.
    if (chunk.end == ChunkEnd::lengthUnknown) {
        NoteLengthUnknown(job);
    } else if (const std::uint64_t stated = chunk.statedSize / frameBytes; job.srcFrames < stated) {
        NoteAudioEndsEarly(job, stated);
    }
    if (!headerOnly) {
        logLine("<Info>  Reading audio data");
        ByteBuffer samples;
        // Only audioBytes are read, so neither a partial trailing frame nor frames beyond the
        // clamp reach the sample buffer.
        if (!ReadChunkBytes(job, file, chunk.position + kChunkHeaderBytes, audioBytes, samples)) {
            return false;
        }
        // Narrowing comes before the handover, so the job's buffer holds srcSampleBytes per
        // sample.
        NarrowSamples(samples, containerBytes, job.srcSampleBytes);
        // A failure in CreateSrcAudioData is detected as a change in the error word.
        const std::int32_t errorBefore = job.error;
        CreateSrcAudioData(job, std::move(samples));
        if (job.error != errorBefore) {
            return false;
        }
    }
    logLine("<Info>  data chunk is good");
    return true;
}

} // namespace

void AnalyseWAV(AudioFile& job, bool headerOnly) {
    job.srcEndianessValues = 2;
    job.srcEndianessData = 2;
    SourceFile file;
    if (!file.open(job.inputFile)) {
        job.error |= kErrorCannotOpenFile;
        return;
    }
    std::uint32_t riffSize = 0;
    if (!readRiffHeader(job, file, riffSize)) {
        return;
    }
    std::array<ChunkLocation, kWavChunkCount> found{};
    // found[i] describes kWavChunks[i]; a chunk absent from the file keeps seen false.
    if (!WalkChunks(job, file, ChunkSizeOrder::littleEndian, kWavChunks, found, riffSize)) {
        return;
    }
    std::uint32_t containerBytes = 0;
    // The fmt chunk is decoded before the data check, so its errors take precedence over a missing
    // data chunk; without a fmt chunk, containerBytes stays 0.
    if (found[kFmt].seen && !decodeFormatChunk(job, file, found[kFmt], containerBytes)) {
        return;
    }
    // A missing data chunk is reported before a missing fmt chunk.
    if (!found[kData].seen) {
        logLine("<ERROR> This file is missing a data chunk");
        failHeader(job);
        return;
    }
    if (!found[kFmt].seen) {
        logLine("<ERROR> This file is missing a fmt chunk");
        failHeader(job);
        return;
    }
    // Depends on the containerBytes set by the fmt chunk decoded above.
    if (!readDataChunk(job, file, found[kData], containerBytes, headerOnly)) {
        return;
    }
    // The MORV chunk is read only after the audio read succeeds; if reading it fails, the tag
    // chunks are not kept.
    if (found[kMorv].seen && !ReadMetadataChunk(job, file, found[kMorv], headerOnly)) {
        return;
    }
    // The tag chunks are passed in the order bext, iXML, ID3, LIST/INFO.
    KeepSourceTagChunks(job, file, {found[kBext], found[kIXML], found[kID3], found[kListInfo]});
}

} // namespace aurelith
