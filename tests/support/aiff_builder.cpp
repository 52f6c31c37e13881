/*
 * Assembles AIFF and AIFF-C file images byte by byte for reader tests. The constructor writes the
 * FORM header with a zero size, and each chained method appends one chunk: ID, big-endian size,
 * payload and, optionally, a pad byte. rawHeader and raw let a test write sizes or bytes that
 * disagree with each other. bytes() returns a copy with the FORM size patched in, so the builder
 * can go on appending afterwards. stereoAiff combines these into a minimal 16-bit stereo file
 * filled with a ramp.
 */
#include "support/aiff_builder.h"

namespace aurelith::test {
namespace {

// A chunk ID as four characters: a shorter one is filled with blanks, a longer one cut.
void putId(ByteBuffer& b, std::string_view id) {
    appendPadded(b, id, 4, ' ');
}

ByteBuffer commPayload(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits,
                       const ExtendedRate& rate) {
    ByteBuffer p;
    appendBE16(p, channels);
    appendBE32(p, frames);
    appendBE16(p, bits);
    p.insert(p.end(), rate.begin(), rate.end());
    return p;
}

// A ramp, distinguishable from any header field.
ByteBuffer ramp(std::size_t count) {
    ByteBuffer b(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Values wrap modulo 256: i of 0 gives 3, 36 gives 255 and 37 gives 6.
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return b;
}

} // namespace

AiffBuilder::AiffBuilder(std::string_view formType) {
    putId(bytes_, "FORM");
    // This zero is a placeholder that bytes() overwrites with the real FORM size.
    appendBE32(bytes_, 0);
    putId(bytes_, formType);
}

AiffBuilder& AiffBuilder::rawHeader(std::string_view id, std::uint32_t declaredSize) {
    putId(bytes_, id);
    appendBE32(bytes_, declaredSize);
    return *this;
}

AiffBuilder& AiffBuilder::chunk(std::string_view id, const ByteBuffer& payload, bool pad) {
    // The declared size is the payload length alone, excluding any pad byte.
    rawHeader(id, static_cast<std::uint32_t>(payload.size()));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    // With pad false an odd payload is left unpadded, so a test can build a misaligned chunk.
    if (pad && payload.size() % 2 == 1) {
        bytes_.push_back(0);
    }
    return *this;
}

AiffBuilder& AiffBuilder::raw(const ByteBuffer& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

AiffBuilder& AiffBuilder::fver(std::uint32_t timestamp) {
    ByteBuffer p;
    appendBE32(p, timestamp);
    return chunk("FVER", p);
}

AiffBuilder& AiffBuilder::comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits,
                               const ExtendedRate& rate) {
    return chunk("COMM", commPayload(channels, frames, bits, rate));
}

AiffBuilder& AiffBuilder::commCompressed(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits,
                                         std::string_view compression, std::string_view name,
                                         const ExtendedRate& rate) {
    ByteBuffer p = commPayload(channels, frames, bits, rate);
    putId(p, compression);
    // The count byte is the name's length truncated to 8 bits.
    p.push_back(static_cast<std::uint8_t>(name.size()));
    appendID(p, name);
    // The Pascal string (count byte and characters) is padded to an even length.
    if ((name.size() + 1) % 2 == 1) {
        p.push_back(0);
    }
    return chunk("COMM", p);
}

AiffBuilder& AiffBuilder::ssnd(const ByteBuffer& samples, std::uint32_t offset, std::uint32_t blockSize) {
    ByteBuffer p;
    appendBE32(p, offset);
    appendBE32(p, blockSize);
    // offset bytes of 0xEE come before the samples, so a reader that ignores the offset reads
    // filler.
    p.insert(p.end(), offset, 0xEE);
    p.insert(p.end(), samples.begin(), samples.end());
    return chunk("SSND", p);
}

AiffBuilder& AiffBuilder::aesd(std::uint8_t first) {
    ByteBuffer p(24, 0);
    p[0] = first;
    return chunk("AESD", p);
}

ByteBuffer AiffBuilder::bytes() const {
    ByteBuffer b = bytes_;
    // The FORM size excludes its own 8 bytes, the "FORM" ID and the size field.
    const std::uint32_t size = static_cast<std::uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) {
        // The size is written most significant byte first: 0x00012345 becomes 00 01 23 45.
        b[4 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    return b;
}

ByteBuffer stereoAiff(std::uint32_t frames, std::string_view formType) {
    AiffBuilder builder(formType);
    if (formType == "AIFC") {
        // The AIFF-C form needs the FVER chunk and the compressed COMM with type "NONE".
        builder.fver().commCompressed(2, frames, 16, "NONE", "not compressed");
    } else {
        builder.comm(2, frames, 16);
    }
    // The sample data is 4 bytes a frame, 2 channels of 16 bits, so 10 frames give 40 bytes.
    // frames is widened before the multiply.
    return builder.ssnd(ramp(std::size_t{frames} * 4)).bytes();
}

// Unlike chunk, this never adds a pad byte, whatever the payload's length.
ByteBuffer chunkBytesBE(std::string_view id, const ByteBuffer& payload) {
    ByteBuffer b;
    putId(b, id);
    appendBE32(b, static_cast<std::uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

} // namespace aurelith::test
