#pragma once
// Wow detection and correction: the once-per-revolution speed error of a record is traced from the
// channel difference of its groove noise, fitted with a control sine and undone by dropping and
// repeating frames in 10 ms blocks.
//
// A correction is kept only when it lowers the speed modulation that a meter reads from the track's
// steadiest tone, before and after alike.
//
// The kernels neither allocate nor touch a job. WowCorrection allocates two working buffers of the
// track's size for the whole stage and the meter's smaller one; nothing is allocated per frame or per block.

#include "dsp/progress.h"
#include "job/audio_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace aurelith {

/// What the correction needs besides the control sine: the block length in frames, the tonearm sway
/// and the groove diameters at the first and the last frame (all in mm).
struct WowCorrectionSettings {
    std::uint64_t blockLength = 0;
    double tonearmSway = 0.0;
    double startDiameter = 0.0;
    double stopDiameter = 0.0;
};

namespace kernel {

/// Elements the detection counts on its countdown for a track of frames frames.
std::uint64_t wowDetectionElements(std::uint64_t frames, bool fast78);

/// Turns stereo in into the slow once-per-revolution signal, left in a; a and b hold frames x 2 samples.
void wowDetection(std::span<const double> in, std::span<double> a, std::span<double> b, std::uint64_t frames,
                  bool fast78, ProgressCountdown& progress);

/// The local period d and its relative deviation p from the mean at every crossing (at least two).
void wowCrossingPeriods(std::span<const double> crossings, std::span<double> periods,
                        std::span<double> deviations);

/// Flags each crossing whose period is short between neighbours with short periods.
void wowFlagRogueCrossings(std::span<const double> deviations, std::span<std::uint8_t> rogue);

/// Keeps the flags only where two neighbours are flagged, so that removal keeps the polarities alternating.
void wowPairRogueCrossings(std::span<std::uint8_t> rogue);

/// Net frames the correction adds (negative when it drops more than it repeats) over a track of frames.
std::int64_t wowExtraFrames(std::span<const double> control, std::uint64_t frames,
                            const WowCorrectionSettings& settings);

/// Drops or repeats evenly spaced frames of each block of stereo in into out (frames x 2 samples, distinct
/// from in); frames pushed past the end are lost and the end left over is silent. The block length must be
/// at least 1 and the sway no larger than the smaller diameter, so that no block drops or repeats more
/// frames than it has.
void wowCorrect(std::span<const double> in, std::span<double> out, std::span<const double> control,
                std::uint64_t frames, const WowCorrectionSettings& settings, ProgressCountdown& progress);

/// Samples of working memory the speed meter needs for a track of frames frames at rate.
std::size_t wowMeterWork(std::uint64_t frames, double rate);

/// The frequency in Hz of the steadiest tone of stereo between 200 Hz and 16 kHz; none for a track shorter
/// than the meter's transform (about 93 ms).
std::optional<double> wowSteadyTone(std::span<const double> stereo, std::uint64_t frames, double rate,
                                    std::span<double> work);

/// The RMS deviation (a fraction) of the speed of stereo from its mean, read from the pitch of the tone at
/// tone Hz and averaged over smoothing frames; none when the track is too short to measure.
std::optional<double> wowSpeedModulation(std::span<const double> stereo, std::uint64_t frames, double rate,
                                         double tone, std::uint64_t smoothing, std::span<double> work);

} // namespace kernel

/// Writes a unit sine through the zero crossings of channel 0 of detection to channels 0 and 1 of control;
/// false, with warning bit 8 and control unchanged, when the crossings do not follow the rotational speed.
bool ControlSinWaveFit(AudioFile& job, std::span<const double> detection, std::span<double> control,
                       std::uint64_t frames, std::uint32_t channels);

/// Detects and corrects wow in the stereo buffer in place; leaves it as it was, with warning bit 8, when no
/// wow can be found or the correction would not reduce the measured speed modulation.
void WowCorrection(AudioFile& job, std::span<double> stereo);

} // namespace aurelith
