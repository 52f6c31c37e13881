#pragma once
// Whole-buffer stages split their frames between the processors: how many parts, which frames each takes,
// and the progress of a split stage, which only the calling thread's part reports.

#include "core/parallel.h"
#include "dsp/progress.h"

#include <algorithm>
#include <cstdint>

namespace aurelith {

/// Frames a part of a split stage must come to at least: a shorter buffer takes less time than starting a
/// thread for it.
inline constexpr std::uint64_t kMinPartFrames = 1 << 16;

/// The most parts a stage is split into; stages keep per-part results on the stack.
inline constexpr unsigned kMaxParts = 64;

/// The parts to split frames into: one per processor, each of at least kMinPartFrames, at most kMaxParts.
inline unsigned partsFor(std::uint64_t frames) {
    const std::uint64_t processors = std::min(kMaxParts, std::max(1u, parallelParts()));
    return static_cast<unsigned>(std::clamp<std::uint64_t>(frames / kMinPartFrames, 1, processors));
}

/// The progress of one part of a split stage. The countdown and the job's texts are not thread-safe, so only
/// the part on the calling thread counts: each element it finishes stands for one of every part, and at its
/// end it counts whatever is left, so that the countdown reports the same percentages as one pass would.
class PartProgress {
public:
    /// Counts on countdown (nothing when null) for a stage of total elements split into parts.
    PartProgress(ProgressCountdown* countdown, unsigned parts, std::uint64_t total)
        : countdown_(countdown), parts_(parts), total_(total) {}

    /// Counts elements finished by this part.
    void count(std::uint64_t elements) {
        if (countdown_ != nullptr) {
            const std::uint64_t ticks = std::min(elements * parts_, total_ - counted_);
            countdown_->tick(ticks);
            counted_ += ticks;
        }
    }

    /// Counts whatever of the stage's total is left.
    void finish() { count(total_); }

private:
    ProgressCountdown* countdown_;
    std::uint64_t parts_;
    std::uint64_t total_;
    std::uint64_t counted_ = 0;
};

/// Runs work(part, first, last, progress) for parts of the frames [0, frames) at once, part 0 on the calling
/// thread; the countdown counts elementsPerFrame for each frame of all parts. work must not throw.
template <class Work>
void splitFrames(unsigned parts, std::uint64_t frames, std::uint64_t elementsPerFrame,
                 ProgressCountdown& countdown, const Work& work) {
    const auto runPart = [&](unsigned part) {
        PartProgress progress(part == 0 ? &countdown : nullptr, parts, frames * elementsPerFrame);
        work(part, frames * part / parts, frames * (part + 1) / parts, progress);
        progress.finish();
    };
    // One captured reference fits inside the std::function, which then allocates nothing that could fail.
    runParallel(parts, [&runPart](unsigned part) { runPart(part); });
}

} // namespace aurelith
