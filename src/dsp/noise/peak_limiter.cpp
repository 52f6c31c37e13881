/*
 * Measures the largest sample magnitude and limits each channel in place, both walking their data
 * through inBlocks so the countdown ticks as they go.
 */
#include "dsp/noise/peak_limiter.h"

#include "dsp/noise/noise_stage.h"

#include <algorithm>
#include <cmath>

namespace aurelith {

double peakLimiterRecovery(double rate) {
    // Spreads 192 dB over one second of frames: at 48000 each frame recovers 0.004 dB, a factor of
    // about 1.00046.
    return std::pow(10.0, (192.0 / rate) / 20.0);
}

namespace kernel {

double peakMagnitude(std::span<const double> buffer, std::uint64_t samples, ProgressCountdown& progress) {
    double peak = 0.0;
    inBlocks(samples, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            peak = std::max(peak, std::fabs(buffer[i]));
        }
    });
    return peak;
}

void peakLimit(std::span<double> buffer, std::uint64_t frames, std::uint32_t channels, double threshold,
               double recovery, ProgressCountdown& progress) {
    for (std::uint32_t c = 0; c < channels; ++c) {
        double gain = 1.0;
        inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t f = begin; f < end; ++f) {
                double& sample = buffer[f * channels + c];
                // Recovery comes before the check, so a loud sample still pulls the gain down in
                // the same frame.
                if (gain < 1.0) {
                    gain *= recovery;
                }
                const double magnitude = std::fabs(sample);
                if (magnitude > threshold) {
                    // threshold / magnitude scales the sample exactly to the threshold: threshold
                    // 0.1 and sample 0.4 give gain 0.25.
                    gain = std::min(gain, threshold / magnitude);
                }
                if (gain < 1.0) {
                    sample *= gain;
                } else {
                    // Recovery can overshoot 1; clamping there stops the gain growing, and the
                    // sample passes unchanged.
                    gain = 1.0;
                }
            }
        });
    }
}

} // namespace kernel
} // namespace aurelith
