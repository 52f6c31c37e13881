#include "formats/aiff_writer.h"

#include "formats/metadata_chunk.h"
#include "formats/wav_writer.h"

#include <array>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace aurelith {
namespace {

// The form type (4), the COMM chunk (26), the SSND header (16) and the MORV chunk (66); AIFF-C adds the
// FVER chunk (12) and six bytes of compression fields to COMM.
constexpr std::uint64_t kAiffFixedBytes = 112;
constexpr std::uint64_t kAifcFixedBytes = 130;
constexpr std::uint32_t kAiffCommDataSize = 18;
constexpr std::uint32_t kAifcCommDataSize = 24;
constexpr std::uint32_t kFverDataSize = 4;
constexpr std::uint32_t kAifcVersion1 = 0xA2805140;
constexpr std::uint32_t kSsndHeaderDataSize = 8;
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::int32_t kBigEndian = 1;

using ExtendedRate = std::array<std::uint8_t, 10>;

// The 80-bit sampleRate field of each supported rate, exactly as earlier releases wrote it (88200 and 96000
// with a mantissa whose top bit is clear); readers that sum the mantissa bytes get the rate exactly.
struct RateEntry {
    double rate;
    ExtendedRate bytes;
};
constexpr RateEntry kRates[] = {
    {44100.0, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
    {48000.0, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
    {88200.0, {0x40, 0x12, 0x15, 0x88, 0x80, 0, 0, 0, 0, 0}},
    {96000.0, {0x40, 0x12, 0x17, 0x70, 0, 0, 0, 0, 0, 0}},
    {176400.0, {0x40, 0x10, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
    {192000.0, {0x40, 0x10, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
};

// Any other rate leaves the field zero.
ExtendedRate extendedRate(double rate) {
    for (const RateEntry& entry : kRates) {
        if (entry.rate == rate) {
            return entry.bytes;
        }
    }
    return {};
}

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

void putBE16(ByteBuffer& buffer, std::uint16_t v) {
    buffer.push_back(static_cast<std::uint8_t>(v >> 8));
    buffer.push_back(static_cast<std::uint8_t>(v));
}

void putBE32(ByteBuffer& buffer, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        buffer.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

} // namespace

void CreateDestBufferAIFC(AudioFile& job, ByteBuffer& buffer) {
    const bool aifc = job.dstFileType == kFileTypeAIFC;
    if (!aifc && job.dstFileType != kFileTypeAIFF) {
        reportInternalFault(job.error, "Unexpected destination file type in %s", __func__);
        return;
    }
    // Plain AIFF has no compression type that could declare little-endian samples.
    if (job.dstEndianessValues != kBigEndian || (!aifc && job.dstEndianessData != kBigEndian)) {
        reportInternalFault(job.error, "Unexpected destination endianess in %s", __func__);
        return;
    }
    const std::optional<std::uint64_t> audioBytes = DestinationAudioBytes(job, __func__);
    if (!audioBytes) {
        return;
    }
    const std::size_t id3Length =
        job.srcID3ChunkData.size() > kChunkHeaderBytes ? job.srcID3ChunkData.size() : 0;
    const std::uint64_t fixedBytes = aifc ? kAifcFixedBytes : kAiffFixedBytes;

    std::uint64_t n = *audioBytes;
    std::uint64_t formSize = fixedBytes + padded(n) + padded(id3Length);
    if (formSize > kMaxContainerSize) {
        if (!TruncateTo4GB(job, formSize)) {
            return;
        }
        n = static_cast<std::uint64_t>(job.dstFrames) * job.dstChannelsData * job.dstSampleBytes;
        formSize = fixedBytes + padded(n) + padded(id3Length);
    }

    // One reservation for the whole image: nothing below reallocates.
    try {
        buffer.reserve(buffer.size() + kChunkHeaderBytes + formSize);
    } catch (const std::bad_alloc&) {
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
        return;
    } catch (const std::length_error&) {
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
        return;
    }

    putID(buffer, "FORM");
    putBE32(buffer, static_cast<std::uint32_t>(formSize));
    putID(buffer, aifc ? "AIFC" : "AIFF");
    if (aifc) {
        putID(buffer, "FVER");
        putBE32(buffer, kFverDataSize);
        putBE32(buffer, kAifcVersion1);
    }
    putID(buffer, "COMM");
    putBE32(buffer, aifc ? kAifcCommDataSize : kAiffCommDataSize);
    putBE16(buffer, static_cast<std::uint16_t>(job.dstChannelsData));
    putBE32(buffer, job.dstFrames);
    putBE16(buffer, static_cast<std::uint16_t>(job.dstSampleBits));
    const ExtendedRate rate = extendedRate(job.dstFrameRate);
    buffer.insert(buffer.end(), rate.begin(), rate.end());
    if (aifc) {
        putID(buffer, job.dstEndianessData == kBigEndian ? "NONE" : "sowt");
        // compressionName: an empty Pascal string, its count byte and a pad byte.
        buffer.push_back(0);
        buffer.push_back(0);
    }
    putID(buffer, "SSND");
    putBE32(buffer, static_cast<std::uint32_t>(n + kSsndHeaderDataSize));
    putBE32(buffer, 0);
    putBE32(buffer, 0);
    buffer.insert(buffer.end(), job.dstAudioData.begin(),
                  job.dstAudioData.begin() + static_cast<std::ptrdiff_t>(n));
    padToEven(buffer, n);

    CreateMetadataChunk(job, buffer);
    if (id3Length != 0) {
        CreateID3Chunk(job, buffer, id3Length);
        padToEven(buffer, id3Length);
    }
}

} // namespace aurelith
