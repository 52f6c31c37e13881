#pragma once
// MD5 message digest. FLAC stream information carries the MD5 of the decoded samples; a stream encoded in
// parts needs one digest over all of them.

#include <array>
#include <cstdint>
#include <span>

namespace aurelith {

class Md5 {
public:
    /// Adds bytes to the message.
    void update(std::span<const std::uint8_t> bytes);

    /// The digest of everything added; the object must not be updated afterwards.
    std::array<std::uint8_t, 16> finish();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 4> state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::array<std::uint8_t, 64> pending_{};
    std::uint64_t length_ = 0;
};

} // namespace aurelith
