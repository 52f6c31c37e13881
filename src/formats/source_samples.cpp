#include "formats/source_samples.h"

#include <cstring>

namespace aurelith {

// Containers hold their valid bits at the top and zeros below, so a sample of 20 valid bits is a 24-bit
// sample whose four lowest bits are zero: reading it at 24 bits keeps its scale and loses nothing.
std::uint32_t ReadingSampleBits(std::uint32_t validBits) {
    if (validBits > 8 && validBits <= 16) {
        return 16;
    }
    if (validBits > 16 && validBits <= 24) {
        return 24;
    }
    return validBits;
}

std::uint32_t BytesForBits(std::uint32_t bits) {
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

// Front to back: every narrowed sample lands at or before the container it came from, so nothing is
// overwritten before it is read.
void NarrowSamples(ByteBuffer& bytes, std::uint32_t containerBytes, std::uint32_t width) {
    if (containerBytes <= width || width == 0) {
        return;
    }
    const std::size_t samples = bytes.size() / containerBytes;
    const std::uint32_t skip = containerBytes - width;
    std::uint8_t* data = bytes.data();
    for (std::size_t i = 0; i < samples; ++i) {
        std::memmove(data + i * width, data + i * containerBytes + skip, width);
    }
    bytes.resize(samples * width);
}

void NoteAudioEndsEarly(AudioFile& job, std::uint64_t stated) {
    logFormat("<WARNING> Audio ends early: %u of %llu frames are in the file", job.srcFrames,
              static_cast<unsigned long long>(stated));
    job.srcFramesStated = stated;
    job.warning |= kWarningAudioEndsEarly;
}

void NoteLengthUnknown(AudioFile& job) {
    logFormat("<WARNING> Length unknown: %u frames read to the end of the file", job.srcFrames);
    job.warning |= kWarningLengthUnknown;
}

} // namespace aurelith
