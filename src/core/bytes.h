#pragma once
// Byte buffers and the fixed-width fields of container headers in either byte order: reads from a header
// in place, and writes that append to a buffer being built.

#include "core/spill.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace aurelith {

/// Bytes of a container or its samples; large ones may be spilled.
using ByteBuffer = SpillVector<std::uint8_t>;

/// Reads an unsigned 16-bit little-endian value.
inline std::uint16_t readLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

/// Reads an unsigned 32-bit little-endian value.
inline std::uint32_t readLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

/// Reads an unsigned 16-bit big-endian value.
inline std::uint16_t readBE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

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

/// Writes the low n bytes (1 to 8) of v big-endian.
inline void writeBEN(std::uint8_t* p, std::uint64_t v, std::size_t n) {
    for (std::size_t i = n; i-- > 0; v >>= 8) {
        p[i] = static_cast<std::uint8_t>(v);
    }
}

/// Appends the characters of a chunk ID (or any text) as they are.
inline void appendID(ByteBuffer& buffer, std::string_view id) {
    buffer.insert(buffer.end(), id.begin(), id.end());
}

/// Appends text cut or filled with fill to exactly width bytes.
inline void appendPadded(ByteBuffer& buffer, std::string_view text, std::size_t width, char fill) {
    const std::string_view kept = text.substr(0, width);
    buffer.insert(buffer.end(), kept.begin(), kept.end());
    buffer.insert(buffer.end(), width - kept.size(), static_cast<std::uint8_t>(fill));
}

/// Appends an unsigned 16-bit value little-endian.
inline void appendLE16(ByteBuffer& buffer, std::uint16_t v) {
    buffer.push_back(static_cast<std::uint8_t>(v));
    buffer.push_back(static_cast<std::uint8_t>(v >> 8));
}

/// Appends an unsigned 32-bit value little-endian.
inline void appendLE32(ByteBuffer& buffer, std::uint32_t v) {
    appendLE16(buffer, static_cast<std::uint16_t>(v));
    appendLE16(buffer, static_cast<std::uint16_t>(v >> 16));
}

/// Appends an unsigned 16-bit value big-endian.
inline void appendBE16(ByteBuffer& buffer, std::uint16_t v) {
    buffer.push_back(static_cast<std::uint8_t>(v >> 8));
    buffer.push_back(static_cast<std::uint8_t>(v));
}

/// Appends an unsigned 32-bit value big-endian.
inline void appendBE32(ByteBuffer& buffer, std::uint32_t v) {
    appendBE16(buffer, static_cast<std::uint16_t>(v >> 16));
    appendBE16(buffer, static_cast<std::uint16_t>(v));
}

/// Appends an unsigned 64-bit value big-endian.
inline void appendBE64(ByteBuffer& buffer, std::uint64_t v) {
    appendBE32(buffer, static_cast<std::uint32_t>(v >> 32));
    appendBE32(buffer, static_cast<std::uint32_t>(v));
}

} // namespace aurelith
