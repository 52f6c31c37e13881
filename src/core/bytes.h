#pragma once
// Byte buffers and the fixed-width reads of container headers in either byte order.

#include <cstdint>
#include <span>
#include <vector>

namespace aurelith {

using ByteBuffer = std::vector<std::uint8_t>;

/// Reads an unsigned 16-bit little-endian value.
inline std::uint16_t readLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

/// Reads an unsigned 32-bit little-endian value.
inline std::uint32_t readLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

/// Reads an unsigned 16-bit big-endian value.
inline std::uint16_t readBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

/// Reads an unsigned 32-bit big-endian value.
inline std::uint32_t readBE32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

/// Reads an unsigned big-endian value of 1 to 8 bytes.
inline std::uint64_t readBEN(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

} // namespace aurelith
