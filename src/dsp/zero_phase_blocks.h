#pragma once
// A biquad run forwards and then backwards over the forward result (zero phase) without a whole-buffer copy
// of the forward result: the forward pass keeps only its state at the start of every block, and each block
// of the forward result is computed again from there, last block first, just before the backward pass
// reaches it. The arithmetic is kernel::biQuad's section, so every block holds the same doubles as a
// forward biQuad call followed by a backward biQuad call over its result would leave there.

#include "dsp/biquad_section.h"
#include "dsp/filter_primitives.h"
#include "dsp/progress.h"

#include <cstdint>
#include <span>

namespace aurelith {

namespace kernel {

/// Frames of one block of the zero-phase filter.
inline constexpr std::uint64_t kZeroPhaseBlockFrames = 1 << 14;

/// The most channels the zero-phase filter takes.
inline constexpr std::uint32_t kMaxZeroPhaseChannels = 8;

/// Blocks of kZeroPhaseBlockFrames frames that cover frames (the last one may be shorter).
std::uint64_t zeroPhaseBlocks(std::uint64_t frames);

/// Runs k forwards over frames x channels of in, split into parts that run at once, and keeps its state at
/// the start of every block in checkpoints (zeroPhaseBlocks(frames) x channels); counts frames x channels.
void zeroPhaseCheckpoints(std::span<const double> in, std::uint64_t frames, std::uint32_t channels,
                          const BiquadCoefficients& k, std::span<BiquadCheckpoint> checkpoints,
                          unsigned parts, ProgressCountdown& progress);

} // namespace kernel

/// The backward pass of the zero-phase filter, block by block from the last to the first.
class ZeroPhaseWalk {
public:
    /// Walks the blocks of frames x channels of in with zeroPhaseCheckpoints' checkpoints and blocks of
    /// 2 x kZeroPhaseBlockFrames x channels samples as scratch; counts twice the samples on progress.
    ZeroPhaseWalk(std::span<const double> in, std::uint64_t frames, std::uint32_t channels,
                  const BiquadCoefficients& k, std::span<const BiquadCheckpoint> checkpoints,
                  std::span<double> blocks, ProgressCountdown& progress);

    /// Filters the block before the current one (the last block at first); false once the first is done.
    bool previous();

    /// The first frame of the current block.
    std::uint64_t first() const { return current_ * kernel::kZeroPhaseBlockFrames; }

    /// The frames of the current block.
    std::uint64_t size() const;

    /// The zero-phase result of the current block, size() x channels samples.
    std::span<const double> filtered() const;

private:
    double* blockOf(std::uint64_t index) const;

    std::span<const double> in_;
    std::uint64_t frames_;
    std::uint32_t channels_;
    BiquadCoefficients k_;
    std::span<const BiquadCheckpoint> checkpoints_;
    std::span<double> blocks_;
    ProgressCountdown& progress_;
    std::uint64_t current_;
    BiquadCheckpoint backward_[kernel::kMaxZeroPhaseChannels] = {};
};

} // namespace aurelith
