/*
 * Builds the whole RIFF/WAVE image of the destination in one buffer. It checks the job's
 * endianness and rate, sizes the audio and the carried metadata chunks, and truncates when the
 * RIFF size would exceed the container limit. It then reserves the exact image size and appends
 * the RIFF header, a 16-byte PCM fmt chunk, the data chunk with its pad byte, the MORV chunk and
 * the carried chunks. The carried chunks must be built before any byte is appended, because their
 * length is part of the RIFF size written first.
 */
#include "formats/wav_writer.h"

#include "formats/chunk_walk.h"
#include "formats/container_image.h"
#include "formats/metadata_chunk.h"

#include <optional>

namespace aurelith {
namespace {

// "WAVE" (4), the fmt chunk (24), the data chunk header (8) and the MORV chunk (66).
constexpr std::uint64_t kWavFixedBytes = 102;
constexpr std::uint32_t kFmtChunkDataSize = 16;
constexpr std::uint16_t kWaveFormatPCM = 1;
constexpr std::int32_t kLittleEndian = 2;

} // namespace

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
    CarriedChunks carried;
    if (!BuildCarriedChunks(job, carried)) {
        return;
    }
    const std::uint64_t metadataBytes = CarriedChunksLength(carried);

    std::uint64_t n = *audioBytes;
    std::uint64_t riffSize = kWavFixedBytes + PaddedLength(n) + metadataBytes;
    if (riffSize > kMaxContainerSize) {
        if (!TruncateTo4GB(job, riffSize)) {
            return;
        }
        // The audio length is recomputed from job.dstFrames, so the header sizes follow whatever
        // frame count TruncateTo4GB leaves.
        n = static_cast<std::uint64_t>(job.dstFrames) * job.dstChannelsData * job.dstSampleBytes;
        riffSize = kWavFixedBytes + PaddedLength(n) + metadataBytes;
    }

    // One reservation for the whole image: nothing below reallocates.
    const std::uint64_t imageBytes = kChunkHeaderBytes + riffSize;
    if (!ReserveImageBytes(job, buffer, imageBytes)) {
        return;
    }

    const auto channels = static_cast<std::uint16_t>(job.dstChannelsData);
    const auto blockAlign = static_cast<std::uint16_t>(job.dstChannelsData * job.dstSampleBytes);
    const auto frameRate = static_cast<std::uint32_t>(job.dstFrameRate);
    appendID(buffer, "RIFF");
    // Once the check or truncation above has passed, riffSize fits the 32-bit field.
    appendLE32(buffer, static_cast<std::uint32_t>(riffSize));
    appendID(buffer, "WAVE");
    // Plain PCM for every channel count: no extensible format and no channel mask.
    appendID(buffer, "fmt ");
    appendLE32(buffer, kFmtChunkDataSize);
    appendLE16(buffer, kWaveFormatPCM);
    appendLE16(buffer, channels);
    appendLE32(buffer, frameRate);
    // nAvgBytesPerSec is the integer rate times the frame size in bytes.
    appendLE32(buffer, frameRate * blockAlign);
    appendLE16(buffer, blockAlign);
    appendLE16(buffer, static_cast<std::uint16_t>(job.dstSampleBits));
    appendID(buffer, "data");
    appendLE32(buffer, static_cast<std::uint32_t>(n));
    AppendDestinationAudio(job, buffer, n, imageBytes);
    PadToEven(buffer, n);

    CreateMetadataChunk(job, buffer);
    AppendCarriedChunks(buffer, carried);
}

} // namespace aurelith
