#pragma once
// Copies between a job's sample buffers and the plain vectors that tests build their signals in.

#include "job/audio_file.h"

#include <span>
#include <vector>

namespace aurelith::test {

/// The samples as a job's buffer.
inline SampleBuffer toSampleBuffer(std::span<const double> samples) {
    return SampleBuffer(samples.begin(), samples.end());
}

/// The samples of a job's buffer as a plain vector.
inline std::vector<double> toVector(std::span<const double> samples) {
    return std::vector<double>(samples.begin(), samples.end());
}

} // namespace aurelith::test
