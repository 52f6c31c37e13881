/*
 * Builds a WAV or AIFF file image in one buffer and keeps its container within the 32-bit size
 * limit. DestinationAudioBytes checks the frame size and the sample buffer before TruncateTo4GB
 * relies on the same product. ReserveImageBytes and AppendDestinationAudio must get the same
 * count, because each picks its branch by comparing dstAudioData's capacity with it.
 */
#include "formats/container_image.h"

#include "formats/chunk_walk.h"
#include "metrics/basic_metrics.h"

#include <new>
#include <stdexcept>
#include <string>

namespace aurelith {
namespace {

// The largest value a 16-bit header field holds.
constexpr std::uint64_t kMaxFrameBytes = 0xFFFF;
// More than the longest header in front of the samples (an AIFF-C FORM, FVER, COMM and SSND header).
constexpr std::uint64_t kImageHeaderRoom = 128;

void reportMemoryAllocation(AudioFile& job) {
    logLine("<ERROR> Memory allocation");
    job.error |= kErrorMemoryAllocation;
}

} // namespace

// A buffer no longer than a chunk header counts as absent and yields 0, so an empty chunk is never
// written.
std::size_t StoredChunkLength(const ByteBuffer& stored) {
    return stored.size() > kChunkHeaderBytes ? stored.size() : 0;
}

std::uint64_t FramesToCutFor4GB(std::uint64_t containerSize, std::uint64_t frameSize) {
    if (containerSize <= kMaxContainerSize || frameSize == 0) {
        return 0;
    }
    const std::uint64_t excess = containerSize - kMaxContainerSize;
    // This is ceiling division: an excess of 10 bytes with 4-byte frames gives 2 + 1 = 3 frames.
    return excess / frameSize + (excess % frameSize != 0 ? 1 : 0);
}

std::optional<std::uint64_t> DestinationAudioBytes(AudioFile& job, const char* operation) {
    const std::uint64_t frameSize = static_cast<std::uint64_t>(job.dstChannelsData) * job.dstSampleBytes;
    // The block alignment and the channel count are 16-bit header fields.
    if (frameSize == 0 || frameSize > kMaxFrameBytes) {
        reportInternalFault(job.error, "Unexpected destination frame size in %s", operation);
        return std::nullopt;
    }
    // Dividing instead of multiplying keeps this check itself from overflowing.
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
        // Example: 12 audio bytes with 3-byte frames, cut 1, leaves 9 bytes that pad to 10, so the
        // container shrinks by 2, not 3.
        const std::uint64_t kept = audioBytes - cut * frameSize;
        return containerSize - PaddedLength(audioBytes) + PaddedLength(kept);
    };
    // One more frame covers a pad byte that an odd kept length brings back.
    if (frames < job.dstFrames && sizeAfterCut(frames) > kMaxContainerSize) {
        ++frames;
    }
    // More frames than exist means that even empty audio would not fit.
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

bool ReserveImageBytes(AudioFile& job, ByteBuffer& buffer, std::uint64_t count) {
    try {
        // When dstAudioData can hold the image, only header room is needed, because the image is
        // built inside it.
        buffer.reserve(buffer.size() + (job.dstAudioData.capacity() >= count ? kImageHeaderRoom : count));
    } catch (const std::bad_alloc&) {
        reportMemoryAllocation(job);
        return false;
    } catch (const std::length_error&) {
        reportMemoryAllocation(job);
        return false;
    }
    return true;
}

void AppendDestinationAudio(AudioFile& job, ByteBuffer& buffer, std::uint64_t n, std::uint64_t count) {
    if (job.dstAudioData.capacity() < count) {
        buffer.insert(buffer.end(), job.dstAudioData.begin(),
                      job.dstAudioData.begin() + static_cast<std::ptrdiff_t>(n));
        return;
    }
    ByteBuffer image;
    // The samples' memory becomes the image, and dstAudioData is left empty. Since its capacity is
    // at least count, putting the header in front does not reallocate.
    image.swap(job.dstAudioData);
    image.resize(n);
    image.insert(image.begin(), buffer.begin(), buffer.end());
    buffer.swap(image);
}

} // namespace aurelith
