#pragma once
// The CD-4 quadraphonic decoder: the 30 kHz subcarrier of each groove wall is split off and demodulated
// before the RIAA curve, and the difference signals are level-matched and matrixed into four channels
// after it.
//
// The kernels work on a 96 kHz needle drop held as interleaved stereo (and, after the curve, on the
// six-channel result); they neither allocate nor report errors. Every pass over a stereo buffer counts two
// elements per frame on the countdown, every pass over the six-channel result one per frame.

#include "dsp/filter_primitives.h"
#include "dsp/progress.h"
#include "job/audio_file.h"

#include <array>
#include <cstdint>
#include <span>

namespace aurelith {

/// The two decoders: they differ in the post-filter of the demodulated signal and in the output matrix.
enum class CD4Decoder { standard, highQuality };

namespace kernel {

/// The 700 Hz dip (-12 dB) of the standard decoder's post-filter, which a CD-4 cutting chain pre-emphasises.
inline constexpr BiquadCoefficients kCD4DemodulatorDip{
    0.988766595191601, -1.96792954862946, 0.981230107701185, 1.96792954862946, -0.969996702892786};

/// How many of a subcarrier channel's 100-frame chunks the automatic gain control limited.
struct CD4AgcCount {
    std::uint64_t limited = 0;
    std::uint64_t chunks = 0;
};

/// Keeps stereo's 15 kHz baseband as ((L + R) / 2, (L - R) / 2), the rest in sub; returns sub's mean square.
std::array<double, 2> cd4InputMatrix(std::span<double> stereo, std::span<double> sub, std::uint64_t frames,
                                     ProgressCountdown& progress);

/// Levels each sub channel per 100 frames to -26 dBFS (after the VUZID-II correction if asked), then +17 dB.
std::array<CD4AgcCount, 2> cd4SubcarrierAgc(std::span<double> sub, std::uint64_t frames, double fullScale,
                                            bool crosstalk, ProgressCountdown& progress);

/// Demodulates the levelled subcarrier pair into one post-filtered signal written to both channels of sub.
void cd4Discriminator(std::span<double> sub, std::uint64_t frames, double fullScale, CD4Decoder decoder,
                      ProgressCountdown& progress);

/// Raises channels 0 and 1 of six by 4 dB; returns the gain giving sub channel 0's RMS (1 for silent sub).
double cd4LevelMatch(std::span<double> six, std::span<const double> sub, std::uint64_t frames,
                     ProgressCountdown& progress);

/// Matrixes six's channels 0, 1 and sub x subGain (kept in sub) into four; monitor puts sub on the backs.
void cd4OutputMatrix(std::span<double> six, std::span<double> sub, std::uint64_t frames, double subGain,
                     CD4Decoder decoder, bool monitor, ProgressCountdown& progress);

} // namespace kernel

/// Splits baseband and subcarrier of slot 1 and demodulates the subcarrier ahead of the curve.
void CD4_Quadraphonic_1_InputSubFM(AudioFile& job, unsigned slot);

/// Matches the levels of the demodulated signals and matrixes the four output channels of slot 1.
void CD4_Quadraphonic_2_LevelCompOutput(AudioFile& job, unsigned slot);

} // namespace aurelith
