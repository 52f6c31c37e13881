#include "formats/wav_writer.h"

#include "formats/metadata_chunk.h"
#include "metrics/basic_metrics.h"

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace aurelith {
namespace {

// "WAVE" (4), the fmt chunk (24), the data chunk header (8) and the MORV chunk (66).
constexpr std::uint64_t kWavFixedBytes = 102;
constexpr std::uint32_t kFmtChunkDataSize = 16;
constexpr std::uint16_t kWaveFormatPCM = 1;
constexpr std::uint64_t kMaxFrameBytes = 0xFFFF;
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::int32_t kLittleEndian = 2;

std::uint64_t padded(std::uint64_t length) {
    return length + length % 2;
}

void padToEven(ByteBuffer& buffer, std::uint64_t length) {
    if (length % 2 == 1) {
        buffer.push_back(0);
    }
}

void putID(ByteBuffer& buffer, std::string_view id) {
    buffer.insert(buffer.end(), id.begin(), id.end());
}

void putLE16(ByteBuffer& buffer, std::uint16_t v) {
    buffer.push_back(static_cast<std::uint8_t>(v));
    buffer.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putLE32(ByteBuffer& buffer, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        buffer.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// A stored chunk travels only when it holds more than its header.
std::size_t storedChunkLength(const ByteBuffer& stored) {
    return stored.size() > kChunkHeaderBytes ? stored.size() : 0;
}

} // namespace

std::uint64_t FramesToCutFor4GB(std::uint64_t containerSize, std::uint64_t frameSize) {
    if (containerSize <= kMaxContainerSize || frameSize == 0) {
        return 0;
    }
    const std::uint64_t excess = containerSize - kMaxContainerSize;
    return excess / frameSize + (excess % frameSize != 0 ? 1 : 0);
}

std::optional<std::uint64_t> DestinationAudioBytes(AudioFile& job, const char* operation) {
    const std::uint64_t frameSize = static_cast<std::uint64_t>(job.dstChannelsData) * job.dstSampleBytes;
    // The block alignment and the channel count are 16-bit header fields.
    if (frameSize == 0 || frameSize > kMaxFrameBytes) {
        reportInternalFault(job.error, "Unexpected destination frame size in %s", operation);
        return std::nullopt;
    }
    if (job.dstAudioData.size() / frameSize < job.dstFrames) {
        reportInternalFault(job.error, "Unexpected dstAudioData size in %s", operation);
        return std::nullopt;
    }
    return job.dstFrames * frameSize;
}

bool TruncateTo4GB(AudioFile& job, std::uint64_t containerSize) {
    const std::uint64_t frameSize = static_cast<std::uint64_t>(job.dstChannelsData) * job.dstSampleBytes;
    const std::uint64_t audioBytes = job.dstFrames * frameSize;
    std::uint64_t frames = FramesToCutFor4GB(containerSize, frameSize);
    // Odd frames of an odd size change whether the audio needs its pad byte, which must fit as well.
    const auto sizeAfterCut = [&](std::uint64_t cut) {
        const std::uint64_t kept = audioBytes - cut * frameSize;
        return containerSize - padded(audioBytes) + padded(kept);
    };
    if (frames < job.dstFrames && sizeAfterCut(frames) > kMaxContainerSize) {
        ++frames;
    }
    if (frames > job.dstFrames || sizeAfterCut(frames) > kMaxContainerSize) {
        logLine("<ERROR> The metadata chunks alone exceed the 4GB limit");
        job.error |= kErrorCannotSaveFile;
        return false;
    }
    job.dstFrames -= static_cast<std::uint32_t>(frames);
    const std::string durations =
        durationText(job.srcFrames, job.srcFrameRate) + " > " + durationText(job.dstFrames, job.dstFrameRate);
    logLine("<WARNING> Audio duration trucated from " + durations + " to fit within 4GB limit");
    job.setText(&RowTexts::durationTableText, durations);
    job.postRefresh();
    job.warning |= kWarningTruncatedTo4GB;
    return true;
}

void CreateDestBufferWAV(AudioFile& job, ByteBuffer& buffer) {
    if (job.dstEndianessValues != kLittleEndian || job.dstEndianessData != kLittleEndian) {
        reportInternalFault(job.error, "Unexpected destination endianess in %s", __func__);
        return;
    }
    // nSamplesPerSec holds the integer part of the rate.
    if (!(job.dstFrameRate >= 0.0 && job.dstFrameRate < 4294967296.0)) {
        reportInternalFault(job.error, "Unexpected destination frame rate in %s", __func__);
        return;
    }
    const std::optional<std::uint64_t> audioBytes = DestinationAudioBytes(job, __func__);
    if (!audioBytes) {
        return;
    }
    const bool broadcast = job.calculateDstR128 && job.dstBwfMetadata;
    const std::size_t bextLength = !broadcast                     ? 0
                                   : job.srcBextChunkData.empty() ? kBextChunkBytes
                                                                  : job.srcBextChunkData.size();
    const std::size_t ixmlLength = broadcast ? storedChunkLength(job.srcIXMLChunkData) : 0;
    const std::size_t id3Length = storedChunkLength(job.srcID3ChunkData);
    const std::uint64_t metadataBytes = padded(bextLength) + padded(ixmlLength) + padded(id3Length);

    std::uint64_t n = *audioBytes;
    std::uint64_t riffSize = kWavFixedBytes + padded(n) + metadataBytes;
    if (riffSize > kMaxContainerSize) {
        if (!TruncateTo4GB(job, riffSize)) {
            return;
        }
        n = static_cast<std::uint64_t>(job.dstFrames) * job.dstChannelsData * job.dstSampleBytes;
        riffSize = kWavFixedBytes + padded(n) + metadataBytes;
    }

    // One reservation for the whole image: nothing below reallocates.
    try {
        buffer.reserve(buffer.size() + kChunkHeaderBytes + riffSize);
    } catch (const std::bad_alloc&) {
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
        return;
    } catch (const std::length_error&) {
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
        return;
    }

    const auto channels = static_cast<std::uint16_t>(job.dstChannelsData);
    const auto blockAlign = static_cast<std::uint16_t>(job.dstChannelsData * job.dstSampleBytes);
    const auto frameRate = static_cast<std::uint32_t>(job.dstFrameRate);
    putID(buffer, "RIFF");
    putLE32(buffer, static_cast<std::uint32_t>(riffSize));
    putID(buffer, "WAVE");
    // Plain PCM for every channel count: no extensible format and no channel mask.
    putID(buffer, "fmt ");
    putLE32(buffer, kFmtChunkDataSize);
    putLE16(buffer, kWaveFormatPCM);
    putLE16(buffer, channels);
    putLE32(buffer, frameRate);
    putLE32(buffer, frameRate * blockAlign);
    putLE16(buffer, blockAlign);
    putLE16(buffer, static_cast<std::uint16_t>(job.dstSampleBits));
    putID(buffer, "data");
    putLE32(buffer, static_cast<std::uint32_t>(n));
    buffer.insert(buffer.end(), job.dstAudioData.begin(),
                  job.dstAudioData.begin() + static_cast<std::ptrdiff_t>(n));
    padToEven(buffer, n);

    CreateMetadataChunk(job, buffer);
    if (bextLength != 0) {
        CreateBextChunk(job, buffer, bextLength);
        padToEven(buffer, bextLength);
    }
    if (ixmlLength != 0) {
        CreateIXMLChunk(job, buffer, ixmlLength);
        padToEven(buffer, ixmlLength);
    }
    if (id3Length != 0) {
        CreateID3Chunk(job, buffer, id3Length);
        padToEven(buffer, id3Length);
    }
}

} // namespace aurelith
