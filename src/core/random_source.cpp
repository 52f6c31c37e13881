#include "core/random_source.h"

#include <array>
#include <stdlib.h>

namespace aurelith {
namespace {

// Dither needs a draw per sample, hundreds of millions for a long file, and arc4random here runs the
// kernel's cipher through a system call for every block of them: it took a fifth of a conversion. Noise
// needs no secrecy, only good statistics, so each thread runs xoshiro256** (period 2^256 - 1, passes
// BigCrush) from a seed drawn from arc4random.
class Xoshiro256 {
public:
    Xoshiro256() {
        do {
            arc4random_buf(state_.data(), sizeof state_);
        } while (state_[0] == 0 && state_[1] == 0 && state_[2] == 0 && state_[3] == 0);
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> state_;
};

Xoshiro256& threadGenerator() {
    thread_local Xoshiro256 generator;
    return generator;
}

class SystemRandomSource final : public RandomSource {
public:
    std::uint32_t next() override { return static_cast<std::uint32_t>(threadGenerator().next() >> 32); }

    // Both halves of every draw are used: all 64 bits of xoshiro256** are equally good.
    void fill(std::span<std::uint32_t> values) override {
        Xoshiro256& generator = threadGenerator();
        std::size_t i = 0;
        for (; i + 2 <= values.size(); i += 2) {
            const std::uint64_t draw = generator.next();
            values[i] = static_cast<std::uint32_t>(draw >> 32);
            values[i + 1] = static_cast<std::uint32_t>(draw);
        }
        if (i < values.size()) {
            values[i] = static_cast<std::uint32_t>(generator.next() >> 32);
        }
    }
};

} // namespace

void RandomSource::fill(std::span<std::uint32_t> values) {
    for (std::uint32_t& value : values) {
        value = next();
    }
}

RandomSource& systemRandomSource() {
    static SystemRandomSource source;
    return source;
}

std::uint32_t SequenceRandomSource::next() {
    if (values_.empty()) {
        return 0;
    }
    const std::uint32_t value = values_[position_];
    position_ = (position_ + 1) % values_.size();
    return value;
}

} // namespace aurelith
