#include "dsp/zero_phase_blocks.h"

#include "dsp/split_frames.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace aurelith {
namespace {

constexpr std::uint64_t kBlock = kernel::kZeroPhaseBlockFrames;

// Carries the states through frames of the interleaved in without keeping the output.
void carry(const double* in, std::uint64_t frames, std::uint32_t channels, const BiquadCoefficients& k,
           BiquadCheckpoint* states) {
    forLanes(channels, [&](std::uint32_t c, auto lanes) {
        using V = decltype(lanes);
        BiquadSection<V> s(k, states + c);
        for (std::uint64_t i = 0; i < frames; ++i) {
            s.step(loadLanes<V>(in + i * channels + c));
        }
        s.save(states + c);
    });
}

// The forward output of frames of the interleaved in from the states given.
void forward(const double* in, double* out, std::uint64_t frames, std::uint32_t channels,
             const BiquadCoefficients& k, const BiquadCheckpoint* from) {
    forLanes(channels, [&](std::uint32_t c, auto lanes) {
        using V = decltype(lanes);
        BiquadSection<V> s(k, from + c);
        for (std::uint64_t i = 0; i < frames; ++i) {
            storeLanes(out + i * channels + c, s.step(loadLanes<V>(in + i * channels + c)));
        }
    });
}

// The backward pass over block in place, from the states given and left in them; and, in the same loop, the
// forward output of the block before when there is one. The two recurrences are independent, so the
// processor runs each while the other waits for its previous output.
void backwardWithForward(double* block, std::uint64_t frames, const double* in, double* out,
                         std::uint64_t inFrames, std::uint32_t channels, const BiquadCoefficients& k,
                         BiquadCheckpoint* backward, const BiquadCheckpoint* from) {
    forLanes(channels, [&](std::uint32_t c, auto lanes) {
        using V = decltype(lanes);
        BiquadSection<V> b(k, backward + c);
        const std::uint64_t both = out == nullptr ? 0 : std::min(frames, inFrames);
        if (both > 0) {
            BiquadSection<V> f(k, from + c);
            for (std::uint64_t i = 0; i < both; ++i) {
                double* y = block + (frames - 1 - i) * channels + c;
                storeLanes(y, b.step(loadLanes<V>(y)));
                storeLanes(out + i * channels + c, f.step(loadLanes<V>(in + i * channels + c)));
            }
            for (std::uint64_t i = both; i < inFrames; ++i) {
                storeLanes(out + i * channels + c, f.step(loadLanes<V>(in + i * channels + c)));
            }
        }
        for (std::uint64_t i = both; i < frames; ++i) {
            double* y = block + (frames - 1 - i) * channels + c;
            storeLanes(y, b.step(loadLanes<V>(y)));
        }
        b.save(backward + c);
    });
}

// Whether the states hold the same bits: then every later output is the same too, down to a zero's sign.
bool sameStates(const BiquadCheckpoint* a, const BiquadCheckpoint* b, std::uint32_t channels) {
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    return std::equal(a, a + channels, b, [&](const BiquadCheckpoint& x, const BiquadCheckpoint& y) {
        return bits(x.x1) == bits(y.x1) && bits(x.x2) == bits(y.x2) && bits(x.y1) == bits(y.y1) &&
               bits(x.y2) == bits(y.y2);
    });
}

} // namespace

namespace kernel {

std::uint64_t zeroPhaseBlocks(std::uint64_t frames) {
    return (frames + kBlock - 1) / kBlock;
}

void zeroPhaseCheckpoints(std::span<const double> in, std::uint64_t frames, std::uint32_t channels,
                          const BiquadCoefficients& k, std::span<BiquadCheckpoint> checkpoints,
                          unsigned parts, ProgressCountdown& progress) {
    const std::uint64_t blocks = zeroPhaseBlocks(frames);
    if (blocks == 0 || channels == 0) {
        return;
    }
    parts = static_cast<unsigned>(
        std::clamp<std::uint64_t>(parts, 1, std::min<std::uint64_t>(blocks, kMaxParts)));
    const auto firstBlock = [&](unsigned part) { return blocks * part / parts; };
    const auto carryBlock = [&](std::uint64_t index, BiquadCheckpoint* states) {
        carry(in.data() + index * kBlock * channels, kBlock, channels, k, states);
    };
    // A later part cannot wait for the state the part before leaves. It starts from rest a block early
    // instead: the filter forgets that much of its past below the last bit, so its checkpoints are almost
    // always exact already. Each is then checked against the true state, from the first part to the last.
    BiquadCheckpoint ends[kMaxParts][kMaxZeroPhaseChannels] = {};
    const auto runPart = [&](unsigned part) {
        PartProgress partProgress(part == 0 ? &progress : nullptr, parts, frames * channels);
        BiquadCheckpoint* state = ends[part];
        if (part > 0) {
            carryBlock(firstBlock(part) - 1, state);
        }
        for (std::uint64_t index = firstBlock(part); index < firstBlock(part + 1); ++index) {
            std::copy_n(state, channels, checkpoints.data() + index * channels);
            if (index + 1 < blocks) {
                carryBlock(index, state);
            }
            partProgress.count(std::min(kBlock, frames - index * kBlock) * channels);
        }
        partProgress.finish();
    };
    // One captured reference fits inside the std::function, which then allocates nothing that could fail.
    runParallel(parts, [&runPart](unsigned part) { runPart(part); });
    for (unsigned part = 1; part < parts; ++part) {
        // From the first checkpoint that equals the true state on, every later one does too. Where none
        // does (the filter rings on below the last bit through silence), the part is run again from the
        // true state and its end becomes the true end.
        BiquadCheckpoint* truth = ends[part - 1];
        std::uint64_t index = firstBlock(part);
        for (; index < firstBlock(part + 1); ++index) {
            BiquadCheckpoint* checkpoint = checkpoints.data() + index * channels;
            if (sameStates(truth, checkpoint, channels)) {
                break;
            }
            std::copy_n(truth, channels, checkpoint);
            if (index + 1 < blocks) {
                carryBlock(index, truth);
            }
        }
        if (index == firstBlock(part + 1)) {
            std::copy_n(truth, channels, ends[part]);
        }
    }
}

} // namespace kernel

ZeroPhaseWalk::ZeroPhaseWalk(std::span<const double> in, std::uint64_t frames, std::uint32_t channels,
                             const BiquadCoefficients& k, std::span<const BiquadCheckpoint> checkpoints,
                             std::span<double> blocks, ProgressCountdown& progress)
    : in_(in), frames_(frames), channels_(channels), k_(k), checkpoints_(checkpoints), blocks_(blocks),
      progress_(progress), current_(kernel::zeroPhaseBlocks(frames)) {}

std::uint64_t ZeroPhaseWalk::size() const {
    return std::min(kBlock, frames_ - first());
}

std::span<const double> ZeroPhaseWalk::filtered() const {
    return {blockOf(current_), size() * channels_};
}

double* ZeroPhaseWalk::blockOf(std::uint64_t index) const {
    return blocks_.data() + (index % 2) * kBlock * channels_;
}

bool ZeroPhaseWalk::previous() {
    if (current_ == 0 || channels_ == 0) {
        return false;
    }
    const bool last = current_ == kernel::zeroPhaseBlocks(frames_);
    --current_;
    if (last) {
        // The one block whose forward output no backward pass runs alongside.
        forward(in_.data() + first() * channels_, blockOf(current_), size(), channels_, k_,
                checkpoints_.data() + current_ * channels_);
    }
    const bool before = current_ > 0;
    const std::uint64_t beforeFirst = before ? (current_ - 1) * kBlock : 0;
    backwardWithForward(blockOf(current_), size(), in_.data() + beforeFirst * channels_,
                        before ? blockOf(current_ - 1) : nullptr, before ? kBlock : 0, channels_, k_,
                        backward_, checkpoints_.data() + beforeFirst / kBlock * channels_);
    progress_.tick(2 * size() * channels_);
    return true;
}

} // namespace aurelith
