/*
 * Builds Inner Room in two stages on one slot. InnerRoom writes a cross-feed from the slot's
 * stereo input into its stereo output, and InnerRoomReverb adds reflections in place on the slot's
 * output rather than its input. Both stages take first-order filter coefficients for the
 * processing rate, check for two channels and run a kernel. Each kernel walks the frames in
 * progress-counted blocks, with its filter states kept outside the block callback. The reverb
 * keeps a separate work copy in which each channel's reflection is fed into the other channel, so
 * echoes circulate between the ears.
 */
#include "dsp/stereo/inner_room.h"

#include "dsp/enhancement_slot.h"
#include "dsp/stereo/stereo_coefficients.h"
#include "job/catalogue.h"

#include <algorithm>

namespace aurelith {
namespace {

constexpr std::uint64_t kInnerRoomFlag = flagsOf({"IR"});

// The cross-feed reaches the other ear 0.4 ms late; the reflections return after 18 and 20 ms.
constexpr double kCrossFeedDelay = 0.0004;
constexpr double kLeftReflectionDelay = 0.018;
constexpr double kRightReflectionDelay = 0.02;
constexpr double kReflectionGain = 0.4;

} // namespace

namespace kernel {

// Reads in up to delay frames back after those frames' outputs are written, so it relies on in and
// out being separate buffers.
void innerRoom(std::span<const double> in, std::span<double> out, std::uint64_t frames,
               const FirstOrderCoefficients& sameSide, const FirstOrderCoefficients& crossFeed,
               std::uint64_t delay, ProgressCountdown& progress) {
    FirstOrderState highL;
    FirstOrderState highR;
    FirstOrderState crossL;
    FirstOrderState crossR;
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            const double l = in[2 * f];
            const double r = in[2 * f + 1];
            double fromL = 0.0;
            double fromR = 0.0;
            // Until delay frames have passed, the cross-feed is silent and its low-pass is not
            // stepped, so that filter starts from the first delayed sample: with delay = 3, frames
            // 0 to 2 hold only 0.63 x + 0.32 highPass(x).
            if (f >= delay) {
                fromL = crossL.step(crossFeed, in[2 * (f - delay)]);
                fromR = crossR.step(crossFeed, in[2 * (f - delay) + 1]);
            }
            out[2 * f] = 0.63 * l + 0.32 * highL.step(sameSide, l) + 0.45 * fromR;
            out[2 * f + 1] = 0.63 * r + 0.32 * highR.step(sameSide, r) + 0.45 * fromL;
        }
    });
}

// work must hold at least 2 x frames samples. It starts as a copy of buffer and then gathers the
// cross-fed reflections, while buffer receives the result.
void innerRoomReverb(std::span<double> buffer, std::span<double> work, std::uint64_t frames,
                     const FirstOrderCoefficients& reflectionHighPass,
                     const FirstOrderCoefficients& reflectionLowPass, std::uint64_t leftDelay,
                     std::uint64_t rightDelay, ProgressCountdown& progress) {
    std::copy_n(buffer.begin(), 2 * frames, work.begin());
    FirstOrderState highL;
    FirstOrderState lowL;
    FirstOrderState highR;
    FirstOrderState lowR;
    // A reflection holds its last value until its channel's delay has passed (it starts at zero).
    double reflectionL = 0.0;
    double reflectionR = 0.0;
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            // Reflections read work, not buffer, so what they hear already holds reflections
            // cross-added at earlier frames: with leftDelay = 2, frame 5 filters work's left
            // sample of frame 3, which frame 3 had raised by 0.4 times its right reflection.
            if (f >= leftDelay) {
                reflectionL =
                    lowL.step(reflectionLowPass, highL.step(reflectionHighPass, work[2 * (f - leftDelay)]));
            }
            if (f >= rightDelay) {
                reflectionR = lowR.step(reflectionLowPass,
                                        highR.step(reflectionHighPass, work[2 * (f - rightDelay) + 1]));
            }
            // The output takes work before this frame's cross-add; that add goes only into work,
            // where a later frame reads it back.
            buffer[2 * f] = work[2 * f] + kReflectionGain * reflectionL;
            buffer[2 * f + 1] = work[2 * f + 1] + kReflectionGain * reflectionR;
            work[2 * f] += kReflectionGain * reflectionR;
            work[2 * f + 1] += kReflectionGain * reflectionL;
        }
    });
}

} // namespace kernel

void InnerRoom(AudioFile& job, unsigned slot) {
    const std::optional<EnhancementSlot> s = enhancementSlot(job, slot, __func__);
    if (!s) {
        return;
    }
    // Only the IR flag is accepted; the same-side high-pass takes its coefficients from the
    // kMoravellHighPass rows, the cross-feed low-pass from kInnerRoomLowPass.
    if (s->flag != kInnerRoomFlag) {
        reportInternalFault(job.error, "Unexpected enhancement type in %s", __func__);
        return;
    }
    beginRoutine(job, findEnhancement(s->flag)->title);
    const StereoFirstOrderRow* highRow = rowForRate(kMoravellHighPass, job.dstFrameRate);
    const StereoFirstOrderRow* lowRow = rowForRate(kInnerRoomLowPass, job.dstFrameRate);
    if (highRow == nullptr || lowRow == nullptr) {
        reportInternalFault(job.error, "Unknown source frame rate in %s", __func__);
        return;
    }
    if (!checkSlotChannels(job, *s, 2, __func__)) {
        return;
    }
    // The 0.4 ms cross-feed delay is turned into frames at the processing rate before the kernel
    // call.
    ProgressCountdown progress(&job, progressStep(s->frames), 0);
    kernel::innerRoom(s->in, s->out, s->frames, highPass(highRow->b0, highRow->a1),
                      lowPass(lowRow->b0, lowRow->a1), delayFrames(job.dstFrameRate, kCrossFeedDelay),
                      progress);
}

void InnerRoomReverb(AudioFile& job, unsigned slot) {
    const std::optional<EnhancementSlot> s = enhancementSlot(job, slot, __func__);
    if (!s) {
        return;
    }
    if (s->flag != kInnerRoomFlag) {
        reportInternalFault(job.error, "Unexpected enhancement type in %s", __func__);
        return;
    }
    beginRoutine(job, "Inner Room Reverb");
    // The reverb's coefficients are indexed by rate band, not looked up by row.
    const std::optional<std::size_t> band = rateBand(job.dstFrameRate);
    if (!band) {
        reportInternalFault(job.error, "Unknown source frame rate in %s", __func__);
        return;
    }
    if (!checkSlotChannels(job, *s, 2, __func__)) {
        return;
    }
    SampleBuffer work;
    // If the work copy cannot be allocated, the stereo output is set to silence and no reflections
    // are added.
    if (!allocateBuffer(job, work, static_cast<std::size_t>(s->frames) * 2)) {
        std::fill_n(s->out.begin(), 2 * s->frames, 0.0);
        return;
    }
    const InnerRoomReverbRow& row = kInnerRoomReverb[*band];
    ProgressCountdown progress(&job, progressStep(s->frames), 0);
    // Runs in place on s->out; the slot's input is not read by this stage.
    kernel::innerRoomReverb(s->out, work, s->frames, highPass(row.highPassB0, row.highPassA1),
                            lowPass(row.lowPassB0, row.lowPassA1),
                            delayFrames(job.dstFrameRate, kLeftReflectionDelay),
                            delayFrames(job.dstFrameRate, kRightReflectionDelay), progress);
}

} // namespace aurelith
