#pragma once
// Test signals and their measurement, shared by the signal-processing tests.

#include "job/audio_file.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace aurelith::test {

/// The catalogue flag of an enhancement code.
std::uint64_t flag(const char* code);

/// A sine of amplitude at freq, one channel.
std::vector<double> sine(std::size_t frames, double rate, double freq, double amplitude);

/// A stereo buffer of left and right (of equal length).
std::vector<double> interleave(const std::vector<double>& left, const std::vector<double>& right);

/// The complex amplitude of the freq component of one channel of an interleaved buffer over count frames
/// from first (a whole number of periods, so that other tones of whole periods do not leak into it).
std::complex<double> phasor(std::span<const double> buffer, std::uint32_t channels, std::uint32_t channel,
                            double rate, double freq, std::size_t first, std::size_t count);

/// A job whose enhancement 1 is flag at rate, as that slot finds its buffers: stereo in audioBuf_0 and an
/// audioBuf_1 of outChannels channels filled with fill.
std::unique_ptr<AudioFile> slotJob(std::uint64_t flag, double rate, std::vector<double> stereo,
                                   std::uint32_t outChannels = 2, double fill = 0.0);

/// An amplitude ratio in decibels.
double decibels(double ratio);

} // namespace aurelith::test
