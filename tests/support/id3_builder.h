#pragma once
// Builds ID3v2 tags in memory for tests, frame by frame, so that a test can show a reader or writer exactly
// the tag it must keep, mend or drop.

#include "core/bytes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace aurelith::test {

/// An ID3v2 tag: its header (version 2.3 unless given, with flags), the frames, then padding zeros.
ByteBuffer id3Tag(const std::vector<ByteBuffer>& frames, std::size_t padding = 0, std::uint8_t version = 3,
                  std::uint8_t flags = 0);

/// A text frame whose size field claims claimed bytes when given (more than its text, say), else its text's.
ByteBuffer id3Frame(std::string_view id, std::string_view text, std::uint32_t claimed = 0);

} // namespace aurelith::test
