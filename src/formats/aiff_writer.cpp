#include "formats/aiff_writer.h"

#include "formats/chunk_walk.h"
#include "formats/container_image.h"
#include "formats/metadata_chunk.h"

#include <algorithm>
#include <array>
#include <optional>

namespace aurelith {
namespace {

// The form type (4), the COMM chunk (26), the SSND header (16) and the MORV chunk (66); AIFF-C adds the
// FVER chunk (12) and six bytes of compression fields to COMM. The carried metadata chunks come on top.
constexpr std::uint64_t kAiffFixedBytes = 112;
constexpr std::uint64_t kAifcFixedBytes = 130;
constexpr std::uint32_t kAiffCommDataSize = 18;
constexpr std::uint32_t kAifcCommDataSize = 24;
constexpr std::uint32_t kFverDataSize = 4;
constexpr std::uint32_t kAifcVersion1 = 0xA2805140;
constexpr std::uint32_t kSsndHeaderDataSize = 8;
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

// Turns the first n bytes of samples of the given size from one byte order into the other.
void reverseSampleBytes(ByteBuffer& samples, std::uint64_t n, std::uint32_t sampleBytes) {
    for (std::uint64_t at = 0; at + sampleBytes <= n; at += sampleBytes) {
        std::reverse(samples.begin() + static_cast<std::ptrdiff_t>(at),
                     samples.begin() + static_cast<std::ptrdiff_t>(at + sampleBytes));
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
    CarriedChunks carried;
    if (!BuildCarriedChunks(job, carried)) {
        return;
    }
    const std::uint64_t fixedBytes =
        (aifc ? kAifcFixedBytes : kAiffFixedBytes) + CarriedChunksLength(carried);

    std::uint64_t n = *audioBytes;
    std::uint64_t formSize = fixedBytes + PaddedLength(n);
    if (formSize > kMaxContainerSize) {
        if (!TruncateTo4GB(job, formSize)) {
            return;
        }
        n = static_cast<std::uint64_t>(job.dstFrames) * job.dstChannelsData * job.dstSampleBytes;
        formSize = fixedBytes + PaddedLength(n);
    }
    // Peers read "sowt" as 16-bit samples whatever the sample size says, so only 16-bit audio stays
    // little-endian; audio of any other size is turned big-endian and written as "NONE".
    if (aifc && job.dstEndianessData != kBigEndian && job.dstSampleBytes != 2) {
        reverseSampleBytes(job.dstAudioData, n, job.dstSampleBytes);
        job.dstEndianessData = kBigEndian;
    }

    // One reservation for the whole image: nothing below reallocates.
    const std::uint64_t imageBytes = kChunkHeaderBytes + formSize;
    if (!ReserveImageBytes(job, buffer, imageBytes)) {
        return;
    }

    appendID(buffer, "FORM");
    appendBE32(buffer, static_cast<std::uint32_t>(formSize));
    appendID(buffer, aifc ? "AIFC" : "AIFF");
    if (aifc) {
        appendID(buffer, "FVER");
        appendBE32(buffer, kFverDataSize);
        appendBE32(buffer, kAifcVersion1);
    }
    appendID(buffer, "COMM");
    appendBE32(buffer, aifc ? kAifcCommDataSize : kAiffCommDataSize);
    appendBE16(buffer, static_cast<std::uint16_t>(job.dstChannelsData));
    appendBE32(buffer, job.dstFrames);
    appendBE16(buffer, static_cast<std::uint16_t>(job.dstSampleBits));
    const ExtendedRate rate = extendedRate(job.dstFrameRate);
    buffer.insert(buffer.end(), rate.begin(), rate.end());
    if (aifc) {
        appendID(buffer, job.dstEndianessData == kBigEndian ? "NONE" : "sowt");
        // compressionName: an empty Pascal string, its count byte and a pad byte.
        buffer.push_back(0);
        buffer.push_back(0);
    }
    appendID(buffer, "SSND");
    appendBE32(buffer, static_cast<std::uint32_t>(n + kSsndHeaderDataSize));
    appendBE32(buffer, 0);
    appendBE32(buffer, 0);
    AppendDestinationAudio(job, buffer, n, imageBytes);
    PadToEven(buffer, n);

    CreateMetadataChunk(job, buffer);
    AppendCarriedChunks(buffer, carried);
}

} // namespace aurelith
