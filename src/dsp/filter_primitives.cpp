/*
 * Implements the sample-level kernels over frame-interleaved double buffers, and above them the
 * job-facing wrappers. Each wrapper validates sizes and channel counts, reports an internal fault
 * on a bad call, builds a ProgressCountdown from step and count, and then calls one kernel.
 * Kernels walk their data in progress blocks, either through inBlocks or through explicit loops
 * over kProgressBlock, and tick the countdown as blocks finish. Recursive filters keep their state
 * in locals, so every call starts from silence. The fits and overlap helpers protect the wrappers
 * from buffer products that would overflow and from FIR buffers that share memory.
 */
#include "dsp/filter_primitives.h"

#include "dsp/biquad_section.h"
#include "job/audio_file.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <type_traits>

namespace aurelith {
namespace {

// Multiplies count samples by gain: whole blocks pass their length as a constant, so that the compiler
// vectorises their loop without a scalar remainder.
template <class Count> void scaleBlock(double* samples, Count count, double gain) {
    // The bound is compared as a 64-bit count. An integral_constant converts to its fixed value,
    // so whole blocks get a loop with a compile-time trip count.
    for (std::uint64_t i = 0; i < count; ++i) {
        samples[i] *= gain;
    }
}

// Whether frames x channels samples fit into a buffer of size elements (without overflowing the product).
bool fits(std::size_t size, std::uint64_t frames, std::uint64_t channels) {
    // Dividing instead of multiplying avoids overflowing frames x channels. With size 10 and
    // channels 3, 3 frames fit (9 samples) and 4 do not. Zero channels always fits, since nothing
    // is touched.
    return channels == 0 || frames <= size / channels;
}

// True when the two half-open ranges share at least one element; an empty span overlaps nothing.
bool overlap(std::span<const double> a, std::span<const double> b) {
    const auto* aEnd = a.data() + a.size();
    const auto* bEnd = b.data() + b.size();
    // std::less<> gives a total order on pointers even into unrelated arrays, where the built-in <
    // is unspecified.
    return !a.empty() && !b.empty() && std::less<>()(a.data(), bEnd) && std::less<>()(b.data(), aEnd);
}

} // namespace

namespace kernel {

void biQuad(std::span<const double> in, std::span<double> out, std::uint64_t frames, std::uint32_t channels,
            const BiquadCoefficients& k, bool reverse, ProgressCountdown& progress) {
    // Also keeps the reverse start position below from wrapping, since frames - 1 with zero frames
    // would underflow.
    if (frames == 0 || channels == 0) {
        return;
    }
    // Adjacent channels are filtered together: their recurrences are independent, so one walk over the
    // interleaved buffer serves both, and the states stay in registers.
    const auto stride = static_cast<std::ptrdiff_t>(channels);
    // Backward filtering starts at the last frame and steps back one frame at a time, so the same
    // recurrence runs from the end of the track to its start.
    const std::ptrdiff_t advance = reverse ? -stride : stride;
    forLanes(channels, [&](std::uint32_t c, auto lanes) {
        using V = decltype(lanes);
        // A fresh section per lane group, so no state leaks between channel groups or between
        // calls.
        BiquadSection<V> section(k);
        const double* x = in.data() + c;
        double* y = out.data() + c;
        // Example: 100 frames of 3 channels in reverse start at 99 x 3 = 297, and x and y already
        // carry the lane offset c.
        std::ptrdiff_t pos = reverse ? static_cast<std::ptrdiff_t>(frames - 1) * stride : 0;
        for (std::uint64_t done = 0; done < frames;) {
            const std::uint64_t block = std::min(kProgressBlock, frames - done);
            for (std::uint64_t i = 0; i < block; ++i, pos += advance) {
                // Each position is loaded before it is stored, and earlier samples live only in
                // the section, which is why in and out may share a buffer.
                storeLanes(y + pos, section.step(loadLanes<V>(x + pos)));
            }
            done += block;
            // Counts samples rather than frames, because one frame step covers laneCount<V>()
            // channels.
            progress.tick(block * laneCount<V>());
        }
    });
}

void finiteImpulseResponse(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                           std::uint32_t channels, std::span<const double> taps,
                           ProgressCountdown& progress) {
    if (frames == 0 || channels == 0) {
        return;
    }
    // In the interleaved buffer tap k of every channel sits k x channels samples back, so each block of
    // output samples accumulates taps over contiguous memory, four at a time where all four reach back into
    // the buffer (one load and store of the output per four products). Every output still sums its
    // products in tap order, starting from a cleared sample.
    const std::uint64_t samples = frames * channels;
    const double* x = in.data();
    double* y = out.data();
    const std::size_t tapCount = taps.size();
    // inBlocks hands out ranges of interleaved sample indices, and each range computes its outputs
    // from scratch.
    inBlocks(samples, progress, [&](std::uint64_t begin, std::uint64_t end) {
        // Clearing first lets every tap accumulate with +=. It is also why the input must not
        // share memory with the output, since inputs are read after outputs are written.
        std::fill(y + begin, y + end, 0.0);
        std::size_t k = 0;
        for (; k + 4 <= tapCount; k += 4) {
            const std::uint64_t lag0 = static_cast<std::uint64_t>(k) * channels;
            // Outputs before lag have no input for this tap. Once a group's first lag reaches the
            // block's end, every later tap's lag does too, so the block is finished.
            if (lag0 >= end) {
                return;
            }
            const std::uint64_t lag3 = lag0 + 3ull * channels;
            // Outputs too near the start for the group's last tap take its taps one at a time.
            const std::uint64_t full = std::clamp(lag3, begin, end);
            for (std::size_t j = 0; j < 4; ++j) {
                const std::uint64_t lag = lag0 + j * channels;
                const double t = taps[k + j];
                // Starting at max(begin, lag) keeps i - lag from wrapping below zero.
                for (std::uint64_t i = std::max(begin, lag); i < full; ++i) {
                    y[i] += t * x[i - lag];
                }
            }
            const double t0 = taps[k];
            const double t1 = taps[k + 1];
            const double t2 = taps[k + 2];
            const double t3 = taps[k + 3];
            // Left-to-right evaluation adds the four products in tap order, the same order the
            // one-at-a-time path uses, so results do not depend on which path an output took.
            for (std::uint64_t i = full; i < end; ++i) {
                const std::uint64_t n = i - lag0;
                y[i] = y[i] + t0 * x[n] + t1 * x[n - channels] + t2 * x[n - 2ull * channels] +
                       t3 * x[n - 3ull * channels];
            }
        }
        // Leftover taps when tapCount is not a multiple of four, with the same early exit.
        for (; k < tapCount; ++k) {
            const std::uint64_t lag = static_cast<std::uint64_t>(k) * channels;
            if (lag >= end) {
                return;
            }
            const double t = taps[k];
            for (std::uint64_t i = std::max(begin, lag); i < end; ++i) {
                y[i] += t * x[i - lag];
            }
        }
    });
}

void moravell(std::span<const double> in, std::span<double> out, std::uint64_t frames,
              std::uint32_t inChannels, std::uint32_t outChannels, const MoravellCoefficients& k,
              bool reverse, ProgressCountdown& progress) {
    if (frames == 0 || inChannels == 0 || outChannels == 0) {
        return;
    }
    // The previous input and output per side. In reverse they hold the following frame, as the
    // recurrence then runs backward.
    double l1 = 0.0;
    double r1 = 0.0;
    double yl1 = 0.0;
    double yr1 = 0.0;
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t block = std::min(kProgressBlock, frames - done);
        for (std::uint64_t i = 0; i < block; ++i) {
            // Turns the running count into a frame index, counting down from frames - 1 when
            // reverse.
            const std::uint64_t f = reverse ? frames - 1 - (done + i) : done + i;
            const double l = in[f * inChannels];
            const double r = in[f * inChannels + 1];
            // Both sides run the same first-order section with the same coefficients but their own
            // history.
            const double yl = k.b0 * l + k.b1 * l1 + k.a1 * yl1;
            const double yr = k.b0 * r + k.b1 * r1 + k.a1 * yr1;
            // Each side gains mix times the other side's filtered signal minus its own. With mix
            // 0.5, l 1, yl 0.2 and yr 0.6, the left output is 1 + 0.5 x 0.4 = 1.2, and the right
            // output gets the opposite difference.
            out[f * outChannels] = l + k.mix * (yr - yl);
            out[f * outChannels + 1] = r + k.mix * (yl - yr);
            // Both inputs of frame f are read before its outputs are written, and the history
            // comes from these locals rather than from the buffer.
            l1 = l;
            r1 = r;
            yl1 = yl;
            yr1 = yr;
        }
        done += block;
        // Ticks frames rather than samples, as this kernel touches only two channels per frame.
        progress.tick(block);
    }
}

void tsymWidthCompensation(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                           ProgressCountdown& progress) {
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            const double l = in[2 * f];
            const double r = in[2 * f + 1];
            // The mid (l + r) / 2 keeps its value because 1.15 - 0.15 = 1, while the side (l - r)
            // / 2 is scaled by 1.15 + 0.15 = 1.3. Both inputs of a frame are read before either
            // output is written, so in place works.
            out[2 * f] = 1.15 * l - 0.15 * r;
            out[2 * f + 1] = 1.15 * r - 0.15 * l;
        }
    });
}

void gainAdjust(std::span<double> buffer, std::uint64_t frames, std::uint32_t channels, double gain,
                ProgressCountdown& progress) {
    // When the wrapper's fits check passed, this product does not overflow.
    const std::uint64_t n = frames * channels;
    double* samples = buffer.data();
    std::uint64_t begin = 0;
    // Testing the remaining count, rather than begin + kProgressBlock <= n, cannot overflow.
    // Example: 2.5 blocks give two constant-length passes and then a half-block remainder.
    for (; n - begin >= kProgressBlock; begin += kProgressBlock) {
        scaleBlock(samples + begin, std::integral_constant<std::uint64_t, kProgressBlock>(), gain);
        progress.tick(kProgressBlock);
    }
    // Only the tail uses a runtime count, so at most one loop of unknown length runs per call.
    if (begin < n) {
        scaleBlock(samples + begin, n - begin, gain);
        progress.tick(n - begin);
    }
}

void rectifier(std::span<double> buffer, std::uint64_t frames, std::uint32_t channels,
               ProgressCountdown& progress) {
    inBlocks(frames * channels, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            buffer[i] = std::fabs(buffer[i]);
        }
    });
}

void leftMinusRight(std::span<double> buffer, std::uint64_t frames, std::uint32_t channels,
                    ProgressCountdown& progress) {
    // With one channel there is no right channel to subtract.
    if (channels < 2) {
        return;
    }
    // Pass one turns channel 0 into left minus right; channel 1 is read here before pass two
    // overwrites it.
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            buffer[f * channels] -= buffer[f * channels + 1];
        }
    });
    // The other channels only read the finished channel 0, so one pass per frame fills them all.
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t block = std::min(kProgressBlock, frames - done);
        for (std::uint64_t f = done; f < done + block; ++f) {
            const double difference = buffer[f * channels];
            for (std::uint32_t c = 1; c < channels; ++c) {
                buffer[f * channels + c] = difference;
            }
        }
        done += block;
        // Ticks only the samples this pass writes, channels - 1 per frame.
        progress.tick(block * (channels - 1));
    }
}

void shrinkTrack(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                 std::uint32_t channels, std::uint32_t factor, ProgressCountdown& progress) {
    // A zero factor would divide by zero in kept.
    if (frames == 0 || channels == 0 || factor == 0) {
        return;
    }
    // Output frame j reads input frame j x factor >= j, so walking forwards never reads a sample this call
    // has already written: the same buffer may be both in and out.
    const std::uint64_t kept = frames / factor;
    // One channel per pass: a pass writes only channel c, so the other channels' inputs stay
    // intact for their own passes.
    for (std::uint32_t c = 0; c < channels; ++c) {
        inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t j = begin; j < end; ++j) {
                out[j * channels + c] = j < kept ? in[j * factor * channels + c] : 0.0;
            }
        });
    }
}

std::uint64_t stretchInputFrames(std::uint64_t frames, std::uint64_t factor) {
    if (frames == 0 || factor == 0) {
        return 0;
    }
    // Up to one full group needs only frame 0, because stretchTrack then holds group 0 flat.
    if (frames <= factor) {
        return 1;
    }
    // Either the last group is complete and interpolates towards the frame after it, or it is incomplete
    // and is itself the frame after the last complete group: frames / factor + 1 frames in both cases.
    return frames / factor + 1;
}

void stretchTrack(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                  std::uint32_t channels, std::uint64_t factor, ProgressCountdown& progress) {
    if (frames == 0 || channels == 0 || factor == 0) {
        return;
    }
    // Groups run from the last to the first: group g writes from frame g x factor on and reads input frames
    // g and g + 1 only, so the same buffer may be both in and out.
    const std::uint64_t groups = (frames + factor - 1) / factor;
    const std::uint64_t completeGroups = frames / factor;
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint64_t g = groups; g-- > 0;) {
            // start and target are both read before the group writes anything, so in place the
            // group's own writes cannot change them.
            const double start = in[g * channels + c];
            // In the example, group 0 ramps to input 1, group 1 is complete and ramps to input 2,
            // and group 2 is partial and stays flat at input 2. So inputs 0 to 2 are read,
            // matching stretchInputFrames(10, 4) = 3. Group 0 ramps only when frames > factor, so
            // frames == factor reads frame 0 alone.
            const bool towardsNext = g == 0 ? frames > factor : g + 1 <= completeGroups;
            const double target = towardsNext ? in[(g + 1) * channels + c] : start;
            // With start 0, target 1 and factor 4, the group writes 0, 0.25, 0.5 and 0.75, and the
            // next group continues from 1.
            const double slope = (target - start) / static_cast<double>(factor);
            const std::uint64_t first = g * factor;
            const std::uint64_t last = std::min(frames, first + factor);
            double value = start;
            for (std::uint64_t f = first; f < last; ++f) {
                out[f * channels + c] = value;
                value += slope;
            }
            progress.tick(last - first);
        }
    }
}

void copyBuffer(std::span<const double> source, std::span<double> destination, std::uint64_t frames,
                std::uint32_t channels, ProgressCountdown& progress) {
    // The same start means there is nothing to move. Ticking the full count keeps the countdown's
    // total the same as for a real copy.
    if (source.data() == destination.data()) {
        progress.tick(frames * channels);
        return;
    }
    inBlocks(frames * channels, progress, [&](std::uint64_t begin, std::uint64_t end) {
        std::copy(source.data() + begin, source.data() + end, destination.data() + begin);
    });
}

} // namespace kernel

void BiQuadFilter(AudioFile& job, std::span<const double> in, std::span<double> out, std::uint64_t frames,
                  std::uint32_t channels, double b0, double b1, double b2, double c1, double c2, bool reverse,
                  std::uint64_t step, std::uint32_t count) {
    // Empty work returns before any check or countdown, so it never reports a fault; the other
    // wrappers do the same.
    if (frames == 0 || channels == 0) {
        return;
    }
    if (!fits(in.size(), frames, channels) || !fits(out.size(), frames, channels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    ProgressCountdown progress(&job, step, count);
    // The braced list follows the field order b0, b1, b2, c1, c2.
    kernel::biQuad(in, out, frames, channels, {b0, b1, b2, c1, c2}, reverse, progress);
}

void FiniteImpulseResponse(AudioFile& job, std::span<const double> in, std::span<double> out,
                           std::uint64_t frames, std::uint32_t channels, std::span<const double> taps,
                           std::uint64_t tapCount, std::uint64_t step, std::uint32_t count) {
    if (frames == 0 || channels == 0) {
        return;
    }
    // tapCount may be smaller than taps but not larger. Only the first tapCount taps are passed
    // on, which also makes the narrowing cast below lossless.
    if (!fits(in.size(), frames, channels) || !fits(out.size(), frames, channels) || tapCount > taps.size()) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    // The kernel clears each output block and then reads earlier inputs, so shared memory would
    // feed cleared or partly summed values back in.
    if (overlap(in, out)) {
        reportInternalFault(job.error, "Input and output buffers overlap in %s", __func__);
        return;
    }
    ProgressCountdown progress(&job, step, count);
    kernel::finiteImpulseResponse(in, out, frames, channels, taps.first(static_cast<std::size_t>(tapCount)),
                                  progress);
}

void MoravellFilter(AudioFile& job, std::span<const double> in, std::span<double> out, std::uint64_t frames,
                    std::uint32_t inChannels, std::uint32_t outChannels, double b0, double b1, double a1,
                    double mix, bool reverse, std::uint64_t step, std::uint32_t count) {
    if (frames == 0 || inChannels == 0 || outChannels == 0) {
        return;
    }
    // The kernel reads and writes index f x channels + 1 on both sides, so each buffer needs a
    // stereo pair.
    if (inChannels < 2 || outChannels < 2) {
        reportInternalFault(job.error, "Unexpected number of channels in %s", __func__);
        return;
    }
    if (!fits(in.size(), frames, inChannels) || !fits(out.size(), frames, outChannels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    ProgressCountdown progress(&job, step, count);
    // The braced list follows the field order b0, b1, a1, mix.
    kernel::moravell(in, out, frames, inChannels, outChannels, {b0, b1, a1, mix}, reverse, progress);
}

void TsymWidthCompensationFilter(AudioFile& job, std::span<const double> in, std::span<double> out,
                                 std::uint64_t frames, std::uint32_t channels, std::uint64_t step,
                                 std::uint32_t count) {
    if (frames == 0 || channels == 0) {
        return;
    }
    // The kernel uses a fixed stride of 2 and takes no channel count.
    if (channels != 2) {
        reportInternalFault(job.error, "The number of channels must be 2 in %s", __func__);
        return;
    }
    if (!fits(in.size(), frames, channels) || !fits(out.size(), frames, channels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    ProgressCountdown progress(&job, step, count);
    kernel::tsymWidthCompensation(in, out, frames, progress);
}

void GainAdjust(AudioFile& job, std::span<double> buffer, std::uint64_t frames, std::uint32_t channels,
                double gain, std::uint64_t step, std::uint32_t count) {
    if (frames == 0 || channels == 0) {
        return;
    }
    if (!fits(buffer.size(), frames, channels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    ProgressCountdown progress(&job, step, count);
    kernel::gainAdjust(buffer, frames, channels, gain, progress);
}

void Rectifier(AudioFile& job, std::span<double> buffer, std::uint64_t frames, std::uint32_t channels,
               std::uint64_t step, std::uint32_t count) {
    if (frames == 0 || channels == 0) {
        return;
    }
    if (!fits(buffer.size(), frames, channels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    ProgressCountdown progress(&job, step, count);
    kernel::rectifier(buffer, frames, channels, progress);
}

void ChannelLeftMinusRight(AudioFile& job, std::span<double> buffer, std::uint64_t frames,
                           std::uint32_t channels, std::uint64_t step, std::uint32_t count) {
    if (frames == 0 || channels == 0) {
        return;
    }
    if (channels < 2) {
        reportInternalFault(job.error, "Unexpected number of channels in %s", __func__);
        return;
    }
    if (!fits(buffer.size(), frames, channels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    ProgressCountdown progress(&job, step, count);
    kernel::leftMinusRight(buffer, frames, channels, progress);
}

void ShrinkTrack(AudioFile& job, std::span<const double> in, std::span<double> out, std::uint64_t frames,
                 std::uint32_t channels, std::uint32_t factor, std::uint64_t step, std::uint32_t count) {
    if (frames == 0 || channels == 0) {
        return;
    }
    // The kernel would divide by a zero factor.
    if (factor == 0) {
        reportInternalFault(job.error, "Unexpected factor in %s", __func__);
        return;
    }
    if (!fits(in.size(), frames, channels) || !fits(out.size(), frames, channels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    ProgressCountdown progress(&job, step, count);
    kernel::shrinkTrack(in, out, frames, channels, factor, progress);
}

void StretchTrack(AudioFile& job, std::span<const double> in, std::span<double> out, std::uint64_t frames,
                  std::uint32_t channels, std::uint64_t factor, std::uint64_t step, std::uint32_t count) {
    if (frames == 0 || channels == 0) {
        return;
    }
    if (factor == 0) {
        reportInternalFault(job.error, "Unexpected factor in %s", __func__);
        return;
    }
    // The input is sized by stretchInputFrames rather than by frames: 10 output frames at factor 4
    // need 3 input frames.
    if (!fits(in.size(), kernel::stretchInputFrames(frames, factor), channels) ||
        !fits(out.size(), frames, channels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    ProgressCountdown progress(&job, step, count);
    kernel::stretchTrack(in, out, frames, channels, factor, progress);
}

void CopyBuffer(AudioFile& job, std::span<const double> source, std::span<double> destination,
                std::uint64_t frames, std::uint32_t channels, std::uint64_t step, std::uint32_t count) {
    if (frames == 0 || channels == 0) {
        return;
    }
    if (!fits(source.size(), frames, channels) || !fits(destination.size(), frames, channels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    ProgressCountdown progress(&job, step, count);
    kernel::copyBuffer(source, destination, frames, channels, progress);
}

} // namespace aurelith
