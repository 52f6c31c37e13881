#pragma once
// Uniform 32-bit random numbers for dither and the groove noise, replaceable in tests.

#include <cstdint>
#include <vector>

namespace aurelith {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    /// Returns the next uniformly distributed 32-bit value.
    virtual std::uint32_t next() = 0;
};

/// The system's cryptographic generator (arc4random); safe to share between threads.
RandomSource& systemRandomSource();

/// Repeats a fixed sequence of values, for tests that need known noise.
class SequenceRandomSource final : public RandomSource {
public:
    explicit SequenceRandomSource(std::vector<std::uint32_t> values) : values_(std::move(values)) {}
    std::uint32_t next() override;

private:
    std::vector<std::uint32_t> values_;
    std::size_t position_ = 0;
};

} // namespace aurelith
