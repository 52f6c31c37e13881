/*
 * Writes WAVE test files byte by byte: WavBuilder appends chunks to one buffer and bytes() patches
 * the RIFF size into a copy, while free helpers build whole files, MORV payloads, bare chunks and
 * temporary folders. Sizes written by rawHeader are never checked, so a test can make a header
 * disagree with its contents.
 */
#include "support/wav_builder.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace aurelith::test {

// A chunk ID as four characters: a shorter one is filled with blanks, a longer one cut.
static void putId(ByteBuffer& b, std::string_view id) {
    appendPadded(b, id, 4, ' ');
}

WavBuilder::WavBuilder() {
    putId(bytes_, "RIFF");
    // Placeholder RIFF size, patched by bytes().
    appendLE32(bytes_, 0);
    putId(bytes_, "WAVE");
}

WavBuilder& WavBuilder::rawHeader(std::string_view id, std::uint32_t declaredSize) {
    putId(bytes_, id);
    appendLE32(bytes_, declaredSize);
    return *this;
}

WavBuilder& WavBuilder::chunk(std::string_view id, const ByteBuffer& payload, bool pad) {
    rawHeader(id, static_cast<std::uint32_t>(payload.size()));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    // The pad byte is not counted in the declared size: a 3-byte payload declares 3 and takes 4
    // bytes.
    if (pad && payload.size() % 2 == 1) {
        bytes_.push_back(0);
    }
    return *this;
}

WavBuilder& WavBuilder::raw(const ByteBuffer& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

WavBuilder& WavBuilder::fmtPCM(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    ByteBuffer p;
    // Block align rounds bits up to whole bytes: 2 channels of 24 bits give 6, and at 44100 Hz a
    // byte rate of 264600.
    const std::uint16_t block = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    appendLE16(p, 1);
    appendLE16(p, channels);
    appendLE32(p, rate);
    appendLE32(p, rate * block);
    appendLE16(p, block);
    appendLE16(p, bits);
    return chunk("fmt ", p);
}

WavBuilder& WavBuilder::fmtExtensible(std::uint16_t channels, std::uint32_t rate, std::uint16_t containerBits,
                                      std::uint16_t validBits, std::uint32_t mask, std::uint16_t subFormat,
                                      std::uint16_t formatTag, std::uint16_t cbSize) {
    ByteBuffer p;
    const std::uint16_t block = static_cast<std::uint16_t>(channels * ((containerBits + 7) / 8));
    appendLE16(p, formatTag);
    appendLE16(p, channels);
    appendLE32(p, rate);
    appendLE32(p, rate * block);
    appendLE16(p, block);
    appendLE16(p, containerBits);
    // The extension is always 22 bytes whatever cbSize says, giving a 40-byte payload even when
    // cbSize disagrees.
    appendLE16(p, cbSize);
    appendLE16(p, validBits);
    appendLE32(p, mask);
    appendLE16(p, subFormat);
    static const std::uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    p.insert(p.end(), guidTail, guidTail + 14);
    return chunk("fmt ", p);
}

WavBuilder& WavBuilder::data(std::uint32_t frames, std::uint16_t channels, std::uint16_t bytesPerSample) {
    ByteBuffer p;
    const std::size_t n = static_cast<std::size_t>(frames) * channels * bytesPerSample;
    p.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Ramp bytes 3, 10, 17 and so on, wrapping modulo 256.
        p.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    }
    return chunk("data", p);
}

ByteBuffer WavBuilder::bytes() const {
    ByteBuffer b = bytes_;
    // The RIFF size excludes the first eight bytes: a 44-byte file stores 36. Working on a copy
    // lets chunks be appended and bytes() be called again.
    const std::uint32_t size = static_cast<std::uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return b;
}

void WavBuilder::write(const std::filesystem::path& path) const {
    writeFile(path, bytes());
}

ByteBuffer stereoWav(std::uint32_t frames, std::uint32_t rate, std::uint16_t bits, std::uint16_t channels) {
    return WavBuilder().fmtPCM(channels, rate, bits).data(frames, channels, (bits + 7) / 8).bytes();
}

ByteBuffer morvPayload(std::string_view version, std::uint64_t type1, std::uint64_t type2, unsigned typeBytes,
                       std::string_view converted) {
    ByteBuffer p;
    appendPadded(p, version, 16, ' ');
    for (const std::uint64_t type : {type1, type2}) {
        // Most significant byte first: typeBytes 4 turns 0x0102 into 00 00 01 02, and bits above
        // typeBytes are lost.
        for (unsigned i = typeBytes; i-- > 0;) {
            p.push_back(static_cast<std::uint8_t>(type >> (8 * i)));
        }
    }
    appendPadded(p, converted, 26, ' ');
    return p;
}

ByteBuffer chunkBytes(std::string_view id, const ByteBuffer& payload) {
    ByteBuffer b;
    putId(b, id);
    appendLE32(b, static_cast<std::uint32_t>(payload.size()));
    // Unlike chunk(), no pad byte follows an odd payload.
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

void writeFile(const std::filesystem::path& path, const ByteBuffer& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked after writing, so a file that cannot be opened or written throws.
    if (!out) {
        throw std::runtime_error("cannot write test file " + path.string());
    }
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/aurelith-test-XXXXXX";
    // mkdtemp replaces XXXXXX in pattern's own buffer, which is why path_ is taken from pattern
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
}

} // namespace aurelith::test
