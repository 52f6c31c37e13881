#pragma once
// The sample-level operations that the processing stages compose: biquad, FIR, the MORAVELL crossfeed
// section, the T-Sym width correction, gain, rectifier, left-minus-right, decimation, stretching and copy.
//
// Buffers are interleaved by frame (channel c of frame f at f x channels + c) on the destination's LSB
// scale. Filter state starts at zero in every call and for every channel; nothing is kept between calls.
// The kernels neither allocate nor report errors: they trust frames x channels to fit their buffers and
// count every processed element on the countdown. The job-facing operations check the buffers, build the
// countdown on the job from step and count, and turn a call no stage should make into an internal fault.

#include "dsp/progress.h"

#include <cstdint>
#include <span>

namespace aurelith {

class AudioFile;

/// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + c1 y[n-1] + c2 y[n-2]: the feedback terms are added.
struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double c1 = 0.0;
    double c2 = 0.0;
};

/// The first-order section y[n] = b0 x[n] + b1 x[n-1] + a1 y[n-1] and the cross-feed amount mix.
struct MoravellCoefficients {
    double b0 = 0.0;
    double b1 = 0.0;
    double a1 = 0.0;
    double mix = 0.0;
};

namespace kernel {

/// Biquad over every channel (backwards in time when reverse); in and out may be the same buffer.
void biQuad(std::span<const double> in, std::span<double> out, std::uint64_t frames, std::uint32_t channels,
            const BiquadCoefficients& k, bool reverse, ProgressCountdown& progress);

/// Causal convolution of every channel with taps (no history before frame 0); in and out must not overlap.
void finiteImpulseResponse(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                           std::uint32_t channels, std::span<const double> taps, ProgressCountdown& progress);

/// Feeds the filtered difference of channels 0 and 1 across them; other output channels are left alone.
void moravell(std::span<const double> in, std::span<double> out, std::uint64_t frames,
              std::uint32_t inChannels, std::uint32_t outChannels, const MoravellCoefficients& k,
              bool reverse, ProgressCountdown& progress);

/// Stereo width x1.3 with the mid signal unchanged; in and out may be the same buffer.
void tsymWidthCompensation(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                           ProgressCountdown& progress);

/// Multiplies every sample by gain.
void gainAdjust(std::span<double> buffer, std::uint64_t frames, std::uint32_t channels, double gain,
                ProgressCountdown& progress);

/// Replaces every sample by its absolute value.
void rectifier(std::span<double> buffer, std::uint64_t frames, std::uint32_t channels,
               ProgressCountdown& progress);

/// Leaves channel 0 minus channel 1 in every channel (channels at least 2); channel 0 is finished first.
void leftMinusRight(std::span<double> buffer, std::uint64_t frames, std::uint32_t channels,
                    ProgressCountdown& progress);

/// Keeps every factor-th frame at the front and zeroes the tail (factor at least 1); may work in place.
void shrinkTrack(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                 std::uint32_t channels, std::uint32_t factor, ProgressCountdown& progress);

/// Input frames stretchTrack reads to make frames output frames with factor (at least 1).
std::uint64_t stretchInputFrames(std::uint64_t frames, std::uint64_t factor);

/// Linear interpolation by factor (at least 1) into frames output frames; may work in place.
void stretchTrack(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                  std::uint32_t channels, std::uint64_t factor, ProgressCountdown& progress);

/// Copies frames x channels samples.
void copyBuffer(std::span<const double> source, std::span<double> destination, std::uint64_t frames,
                std::uint32_t channels, ProgressCountdown& progress);

} // namespace kernel

/// Biquad section per channel with zero start state, forwards or backwards in time; in place allowed.
void BiQuadFilter(AudioFile& job, std::span<const double> in, std::span<double> out, std::uint64_t frames,
                  std::uint32_t channels, double b0, double b1, double b2, double c1, double c2, bool reverse,
                  std::uint64_t step, std::uint32_t count);

/// Causal direct-form FIR of the first tapCount taps; in and out must be different buffers.
void FiniteImpulseResponse(AudioFile& job, std::span<const double> in, std::span<double> out,
                           std::uint64_t frames, std::uint32_t channels, std::span<const double> taps,
                           std::uint64_t tapCount, std::uint64_t step, std::uint32_t count);

/// MORAVELL crossfeed on channels 0 and 1, forwards or backwards in time.
void MoravellFilter(AudioFile& job, std::span<const double> in, std::span<double> out, std::uint64_t frames,
                    std::uint32_t inChannels, std::uint32_t outChannels, double b0, double b1, double a1,
                    double mix, bool reverse, std::uint64_t step, std::uint32_t count);

/// T-Sym width correction of a stereo buffer; channels other than 2 is an internal fault.
void TsymWidthCompensationFilter(AudioFile& job, std::span<const double> in, std::span<double> out,
                                 std::uint64_t frames, std::uint32_t channels, std::uint64_t step,
                                 std::uint32_t count);

/// Multiplies the buffer by gain in place.
void GainAdjust(AudioFile& job, std::span<double> buffer, std::uint64_t frames, std::uint32_t channels,
                double gain, std::uint64_t step, std::uint32_t count);

/// Full-wave rectifies the buffer in place.
void Rectifier(AudioFile& job, std::span<double> buffer, std::uint64_t frames, std::uint32_t channels,
               std::uint64_t step, std::uint32_t count);

/// Puts left minus right into every channel of the buffer, in place.
void ChannelLeftMinusRight(AudioFile& job, std::span<double> buffer, std::uint64_t frames,
                           std::uint32_t channels, std::uint64_t step, std::uint32_t count);

/// Integer-factor decimation without anti-alias filter, into a buffer of the same length with a zero tail.
void ShrinkTrack(AudioFile& job, std::span<const double> in, std::span<double> out, std::uint64_t frames,
                 std::uint32_t channels, std::uint32_t factor, std::uint64_t step, std::uint32_t count);

/// Integer-factor expansion by linear interpolation; frames counts the output.
void StretchTrack(AudioFile& job, std::span<const double> in, std::span<double> out, std::uint64_t frames,
                  std::uint32_t channels, std::uint64_t factor, std::uint64_t step, std::uint32_t count);

/// Copies frames x channels samples from source to destination.
void CopyBuffer(AudioFile& job, std::span<const double> source, std::span<double> destination,
                std::uint64_t frames, std::uint32_t channels, std::uint64_t step, std::uint32_t count);

} // namespace aurelith
