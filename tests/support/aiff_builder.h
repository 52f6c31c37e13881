#pragma once
// Builds small AIFF and AIFF-C files in memory for tests, chunk by chunk, so that each test shows the exact
// bytes it feeds a reader. All sizes and numbers are big-endian.

#include "core/bytes.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace aurelith::test {

/// The 10 bytes of an 80-bit extended sampleRate field.
using ExtendedRate = std::array<std::uint8_t, 10>;

/// 44100 as a normalised extended value.
inline constexpr ExtendedRate kRate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

class AiffBuilder {
public:
    /// Starts "FORM" <size> formType ("AIFF" or "AIFC"); the FORM size is patched by bytes().
    explicit AiffBuilder(std::string_view formType = "AIFF");

    /// Appends a chunk with this ID and payload, plus a pad byte when the payload is odd and pad is set.
    AiffBuilder& chunk(std::string_view id, const ByteBuffer& payload, bool pad = true);

    /// Appends a chunk header with a declared size that need not match what follows.
    AiffBuilder& rawHeader(std::string_view id, std::uint32_t declaredSize);

    /// Appends raw bytes.
    AiffBuilder& raw(const ByteBuffer& bytes);

    /// Appends the AIFF-C version chunk with the given timestamp.
    AiffBuilder& fver(std::uint32_t timestamp = 0xA2805140);

    /// Appends an 18-byte AIFF COMM chunk.
    AiffBuilder& comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits,
                      const ExtendedRate& rate = kRate44100);

    /// Appends an AIFF-C COMM chunk with a compression type and a padded Pascal-string name.
    AiffBuilder& commCompressed(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits,
                                std::string_view compression, std::string_view name = "",
                                const ExtendedRate& rate = kRate44100);

    /// Appends an SSND chunk: offset, blockSize, offset filler bytes (0xEE), then samples.
    AiffBuilder& ssnd(const ByteBuffer& samples, std::uint32_t offset = 0, std::uint32_t blockSize = 0);

    /// Appends an AESD chunk of 24 status bytes starting with first.
    AiffBuilder& aesd(std::uint8_t first);

    /// The file image with the FORM size filled in.
    ByteBuffer bytes() const;

private:
    ByteBuffer bytes_;
};

/// A valid AIFF (formType "AIFF") or AIFF-C "NONE" file of frames x channels samples of 16 bits.
ByteBuffer stereoAiff(std::uint32_t frames, std::string_view formType = "AIFF");

/// A whole chunk as a reader keeps it: ID, big-endian size and payload, without a pad byte.
ByteBuffer chunkBytesBE(std::string_view id, const ByteBuffer& payload);

} // namespace aurelith::test
