#pragma once
// The peak limiter the tape noise reducers share: it marks what is "loud". Attack is instant, so a limited
// sample never exceeds the threshold in magnitude; the gain then recovers at 192 dB per second.

#include "dsp/progress.h"

#include <cstdint>
#include <span>

namespace aurelith {

/// The per-frame gain recovery of 192 dB per second at rate.
double peakLimiterRecovery(double rate);

namespace kernel {

/// The largest magnitude of the first samples samples (0 for none).
double peakMagnitude(std::span<const double> buffer, std::uint64_t samples, ProgressCountdown& progress);

/// Limits every channel of the buffer in place to threshold, each with its own gain starting at 1.
void peakLimit(std::span<double> buffer, std::uint64_t frames, std::uint32_t channels, double threshold,
               double recovery, ProgressCountdown& progress);

} // namespace kernel
} // namespace aurelith
