/*
 * Computes MD5 over bytes given in pieces of any size. update gathers them into 64-byte blocks,
 * each compressed into the four-word state, and finish sends the padding and bit length through
 * update before reading the state out. length_ counts every byte added, so length_ % 64 is the
 * number waiting in pending_.
 */
#include "core/md5.h"

#include <bit>
#include <cstring>

namespace aurelith {
namespace {

// The sine-derived constants and the per-step rotations of the four rounds.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kRotation[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

// Message words are little-endian whatever the host's byte order.
std::uint32_t loadLE32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

} // namespace

// Takes one 64-byte block; each of its 16 words is read once per round.
void Md5::compress(const std::uint8_t* block) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = loadLE32(block + 4 * i);
    }
    std::uint32_t a = state_[0];
    std::uint32_t b = state_[1];
    std::uint32_t c = state_[2];
    std::uint32_t d = state_[3];
    // Fully unrolled by the compiler: every index below is a constant once i is.
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int word;
        // Each 16-step round has its own mix and word order; as 5, 3 and 7 are odd, each order
        // visits all 16 words.
        if (i < 16) {
            f = d ^ (b & (c ^ d));
            word = i;
        } else if (i < 32) {
            f = c ^ (d & (b ^ c));
            word = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            word = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            word = (7 * i) % 16;
        }
        const std::uint32_t rotated = std::rotl(a + f + kSine[i] + m[word], kRotation[i]);
        // The registers shift one place each step; only b takes the newly mixed value.
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    // The block's result is added to the running state rather than replacing it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* in = bytes.data();
    std::size_t size = bytes.size();
    std::size_t held = static_cast<std::size_t>(length_ % 64);
    length_ += size;
    // Completes the held partial block first; if this call cannot fill it, the bytes stay held and
    // nothing is compressed.
    if (held != 0) {
        const std::size_t take = std::min(size, 64 - held);
        std::memcpy(pending_.data() + held, in, take);
        in += take;
        size -= take;
        held += take;
        if (held < 64) {
            return;
        }
        compress(pending_.data());
    }
    for (; size >= 64; in += 64, size -= 64) {
        compress(in);
    }
    std::memcpy(pending_.data(), in, size);
}

std::array<std::uint8_t, 16> Md5::finish() {
    // Taken before the padding goes through update, which adds to length_.
    const std::uint64_t bits = length_ * 8;
    std::uint8_t tail[72] = {0x80};
    // Pads with 0x80 and zeros to 56 bytes past a block boundary, then the message length in bits.
    const std::size_t padding = 1 + (119 - length_ % 64) % 64;
    // With 10 bytes held, padding is 1 + 109 % 64 = 46, so 10 + 46 + 8 = 64; with 56 held it is 64
    // and the tail spans two blocks.
    for (int i = 0; i < 8; ++i) {
        tail[padding + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    // This ends exactly on a block boundary, so nothing stays in pending_.
    update({tail, padding + 8});
    std::array<std::uint8_t, 16> digest;
    // Each state word goes out low byte first.
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) {
            digest[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (8 * k));
        }
    }
    return digest;
}

} // namespace aurelith
