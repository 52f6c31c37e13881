#pragma once
// Uniform 32-bit random numbers for dither and the groove noise, replaceable in tests.

#include <cstdint>
#include <span>
#include <vector>

namespace aurelith {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    /// Returns the next uniformly distributed 32-bit value.
    virtual std::uint32_t next() = 0;
    /// Fills values with the next values, in order; sources that can draw in bulk do so faster.
    virtual void fill(std::span<std::uint32_t> values);
};

/// A fast generator seeded from the system's cryptographic one (arc4random) once per thread; safe to share
/// between threads.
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
