#pragma once
// Builds small RIFF/WAVE files in memory for tests, chunk by chunk, so that each test shows the
// exact bytes it feeds a reader.

#include "core/bytes.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace aurelith::test {

class WavBuilder {
public:
    /// Starts "RIFF" <size> "WAVE"; the RIFF size is patched by bytes().
    WavBuilder();

    /// Appends a chunk with this ID and payload, plus a pad byte when the payload is odd and pad is set.
    WavBuilder& chunk(std::string_view id, const ByteBuffer& payload, bool pad = true);

    /// Appends a chunk header with a declared size that need not match what follows.
    WavBuilder& rawHeader(std::string_view id, std::uint32_t declaredSize);

    /// Appends raw bytes.
    WavBuilder& raw(const ByteBuffer& bytes);

    /// Appends a 16-byte PCM format chunk.
    WavBuilder& fmtPCM(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);

    /// Appends a 40-byte format chunk (tag, cbSize 22, valid bits, mask, sub-format tag).
    WavBuilder& fmtExtensible(std::uint16_t channels, std::uint32_t rate, std::uint16_t containerBits,
                              std::uint16_t validBits, std::uint32_t mask = 3, std::uint16_t subFormat = 1,
                              std::uint16_t formatTag = 0xFFFE, std::uint16_t cbSize = 22);

    /// Appends a data chunk of frames x channels samples of bytesPerSample, filled by a ramp.
    WavBuilder& data(std::uint32_t frames, std::uint16_t channels, std::uint16_t bytesPerSample);

    /// The file image with the RIFF size filled in.
    ByteBuffer bytes() const;

    /// Writes the file image to path.
    void write(const std::filesystem::path& path) const;

private:
    ByteBuffer bytes_;
};

/// A valid stereo 16-bit PCM file of the given frames and rate.
ByteBuffer stereoWav(std::uint32_t frames, std::uint32_t rate = 44100, std::uint16_t bits = 16,
                     std::uint16_t channels = 2);

/// Appends a 16-bit little-endian payload field.
inline void putLE16(ByteBuffer& b, std::uint16_t v) {
    appendLE16(b, v);
}

/// Appends a 32-bit little-endian payload field.
inline void putLE32(ByteBuffer& b, std::uint32_t v) {
    appendLE32(b, v);
}

/// A MORV payload: version text blank-padded to 16 bytes, the two enhancement types as big-endian fields of
/// typeBytes each (4 for chunk version 1, 8 for version 2), the date blank-padded to 26 bytes.
ByteBuffer morvPayload(std::string_view version, std::uint64_t type1, std::uint64_t type2,
                       unsigned typeBytes = 8, std::string_view converted = "2026-12-09 18:34:40 +0000");

/// A whole chunk as a reader keeps it: ID, little-endian size and payload, without a pad byte.
ByteBuffer chunkBytes(std::string_view id, const ByteBuffer& payload);

/// Writes bytes to a file.
void writeFile(const std::filesystem::path& path, const ByteBuffer& bytes);

/// A fresh empty folder under the test temporary directory, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace aurelith::test
