#pragma once
// The restoration stages that the phonograph chain runs in place on its stereo input before the curve:
// gain ranging, cartridge balance, disc echo removal, VUZID-II response correction, LP distortion
// cancellation, the two needle-scratch filters and the exciter. Each reads its settings, dstFrames,
// dstFrameRate and dstSampleBits from the job and reports its own progress from 0 to 100; whether a stage
// runs at all is the chain's decision. A call no valid job makes (a rate other than 44100, 48000, 88200 or
// 96000, a buffer shorter than dstFrames stereo frames) is an internal fault that leaves the samples alone.

#include "dsp/progress.h"
#include "job/audio_file.h"

#include <cstdint>
#include <optional>
#include <span>

namespace aurelith {

namespace kernel {

/// y[n] = b0 x[n] + b1 x[n-1] + b0 x[n-2] + c1 y[n-1] + c2 y[n-2], b1 = 2 b0 (low-pass) or -2 b0 (high-pass).
struct SymmetricBiquad {
    double b0 = 1.0;
    double b1 = 0.0;
    double c1 = 0.0;
    double c2 = 0.0;
};

/// The second-order low- or high-pass of quality q at corner Hz: bilinear transform prewarped to the corner.
SymmetricBiquad bilinearSection(bool highPass, double corner, double rate, double q);

/// Multiplies by 0.1 every chunk of chunkFrames frames (the last may be shorter) in which no sample of
/// either channel exceeds threshold in magnitude, counting one tick per chunk; returns how many it did.
std::uint64_t gainRanging(std::span<double> stereo, std::uint64_t frames, std::uint64_t chunkFrames,
                          double threshold, ProgressCountdown& progress);

/// Multiplies the left channel by leftGain and the right channel by rightGain.
void channelBalance(std::span<double> stereo, std::uint64_t frames, double leftGain, double rightGain,
                    ProgressCountdown& progress);

/// Keeps 1 - 0.7 g of each sample, with a gain g per channel that falls at once to hold a louder sample at
/// threshold and recovers by the factor recovery per frame up to 1.
void discEchoRemoval(std::span<double> stereo, std::uint64_t frames, double threshold, double recovery,
                     ProgressCountdown& progress);

/// Subtracts 0.16 times the first-order low-pass y[n] = b (x[n] + x[n-1]) + p y[n-1] of each channel.
void vuzid2ResponseCorrection(std::span<double> stereo, std::uint64_t frames, double p, double b,
                              ProgressCountdown& progress);

/// Adds (L + R)^2 factor / fullScale to the left channel and subtracts it from the right.
void lpDistortionCancellation(std::span<double> stereo, std::uint64_t frames, double factor, double fullScale,
                              ProgressCountdown& progress);

/// Two sections in cascade forwards into scratch, then backwards from scratch into stereo (2 x frames ticks).
void needleScratchRemoval(std::span<double> stereo, std::span<double> scratch, std::uint64_t frames,
                          const SymmetricBiquad& section, ProgressCountdown& progress);

/// Four sections and -1.5 dB forwards into scratch, the same backwards into stereo (2 x frames ticks).
void gradientNeedleScratchRemoval(std::span<double> stereo, std::span<double> scratch, std::uint64_t frames,
                                  const SymmetricBiquad& section, ProgressCountdown& progress);

/// Rectifies each channel after two first sections (forwards, into scratch), passes it through two second
/// sections (backwards) and adds a quarter of the result to stereo (2 x frames ticks).
void exciter(std::span<double> stereo, std::span<double> scratch, std::uint64_t frames,
             const SymmetricBiquad& first, const SymmetricBiquad& second, ProgressCountdown& progress);

} // namespace kernel

/// The restoration filters whose section is kept per processing rate.
enum class RestorationFilter { NeedleScratch, GradientNeedleScratch, ExciterFirst, ExciterSecond };

/// The section of filter at rate; none for a rate other than 44100, 48000, 88200 and 96000.
std::optional<kernel::SymmetricBiquad> restorationSection(RestorationFilter filter, double rate);

/// Attenuates by 20 dB every 100 ms chunk in which no sample rises above -65 dBFS.
void GainRanging(AudioFile& job, std::span<double> stereo);

/// Equalises the two channel RMS levels from the job's rmsRatio; skipped when a channel is silent.
void CartridgeChannelBalance(AudioFile& job, std::span<double> stereo);

/// Lowers quiet passages that follow loud ones less than quiet passages on their own.
void DiscEchoRemoval(AudioFile& job, std::span<double> stereo);

/// Takes 1.5 dB off the band below about 1 kHz; false (with an error bit set) when it cannot run.
bool Vuzid2ResponseCorrection(AudioFile& job, std::span<double> stereo);

/// Cancels the tracing distortion of a stylus of the job's radius.
void LpDistortionCancellation(AudioFile& job, std::span<double> stereo);

/// Zero-phase eighth-order low-pass at 10 kHz through the chain's scratch buffer.
void NeedleScratchRemoval(AudioFile& job, std::span<double> stereo, std::span<double> scratch);

/// Zero-phase low-pass (-3 dB in the pass band) through the chain's scratch buffer.
void GradientNeedleScratchRemoval(AudioFile& job, std::span<double> stereo, std::span<double> scratch);

/// Adds back rectified upper harmonics after the gradient needle-scratch removal.
void ExciterChain(AudioFile& job, std::span<double> stereo, std::span<double> scratch);

} // namespace aurelith
