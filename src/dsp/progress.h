#pragma once
// The progress countdown that long sample loops share: it starts at step, counts processed elements, and
// each time it runs out reports the next percentage on the job and starts again; and the walk in blocks
// that keeps it out of their inner loops.

#include <cstdint>

namespace aurelith {

class AudioFile;

class ProgressCountdown {
public:
    /// Counts down from step (at least 1) and reports count + 1, count + 2, ... on job (none when null).
    ProgressCountdown(AudioFile* job, std::uint64_t step, std::uint32_t count)
        : job_(job), step_(step == 0 ? 1 : step), remaining_(step_), count_(count) {}

    /// Counts one processed element.
    void tick() {
        if (--remaining_ == 0) {
            advance();
        }
    }

    /// Counts n processed elements at once (for loops that work in blocks); reports every step passed.
    void tick(std::uint64_t n) {
        while (n >= remaining_) {
            n -= remaining_;
            advance();
        }
        remaining_ -= n;
    }

    /// The last percentage reported (or the starting count).
    std::uint32_t count() const { return count_; }

private:
    void advance();

    AudioFile* job_;
    std::uint64_t step_;
    std::uint64_t remaining_;
    std::uint32_t count_;
};

/// The step of a loop over n elements that spends the whole 0 to 100: n / 100, or 1 below 100 elements.
inline std::uint64_t progressStep(std::uint64_t n) {
    return n < 100 ? 1 : n / 100;
}

/// Elements a sample loop handles between two countdown updates: small enough that a report lags its element
/// by microseconds, large enough to keep the countdown out of the inner loops.
inline constexpr std::uint64_t kProgressBlock = 1024;

/// Runs body(begin, end) over [0, n) in blocks of kProgressBlock and counts each block on the countdown.
template <class Body> void inBlocks(std::uint64_t n, ProgressCountdown& progress, Body body) {
    for (std::uint64_t begin = 0; begin < n; begin += kProgressBlock) {
        const std::uint64_t end = begin + kProgressBlock < n ? begin + kProgressBlock : n;
        body(begin, end);
        progress.tick(end - begin);
    }
}

} // namespace aurelith
