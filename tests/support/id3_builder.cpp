/*
 * Assembles ID3v2 tags from byte buffers: id3Frame builds one frame whose size field may claim
 * more than it holds, and id3Tag joins frames and zero padding behind a ten-byte header.
 */
#include "support/id3_builder.h"

namespace aurelith::test {

ByteBuffer id3Tag(const std::vector<ByteBuffer>& frames, std::size_t padding, std::uint8_t version,
                  std::uint8_t flags) {
    ByteBuffer body;
    for (const ByteBuffer& f : frames) {
        body.insert(body.end(), f.begin(), f.end());
    }
    body.insert(body.end(), padding, 0);
    ByteBuffer tag = {'I', 'D', '3', version, 0, flags};
    // The tag's size is syncsafe: seven bits per byte.
    for (const int shift : {21, 14, 7, 0}) {
        // The size counts frames and padding but not the header; a 300-byte body gives 0, 0, 2,
        // 44.
        tag.push_back(static_cast<std::uint8_t>((body.size() >> shift) & 0x7F));
    }
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

ByteBuffer id3Frame(std::string_view id, std::string_view text, std::uint32_t claimed) {
    ByteBuffer frame(id.begin(), id.end());
    // This size is plain big-endian, not syncsafe, and a claim of 0 falls back to the text's
    // length.
    appendBE32(frame, claimed != 0 ? claimed : static_cast<std::uint32_t>(text.size()));
    frame.insert(frame.end(), {0, 0});
    frame.insert(frame.end(), text.begin(), text.end());
    return frame;
}

} // namespace aurelith::test
