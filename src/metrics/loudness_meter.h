#pragma once
// The loudness measurement itself, apart from the job: maximum true peak, gated integrated loudness,
// loudness range and the largest momentary and short-term loudness of interleaved samples.
//
// One streaming pass over the samples: the true peak is interpolated phase by phase from a short history
// and the K-weighted squares are summed into the stretches between block edges, so memory grows with the
// number of blocks, never with the number of samples. The pass is split between the processors with the
// result of a single pass to the bit. A measurement allocates before it reads a sample and reports failure
// through its status, never by throwing.

#include <cstdint>
#include <span>

namespace aurelith {

class AudioFile;

/// What a measurement found; block-based values are only set when the audio is long enough for them.
struct LoudnessMeasurement {
    double maxTruePeakLevel = 0.0; ///< dBTP relative to the full scale given, never below the sample peak.

    bool momentaryMeasured = false;     ///< False when the audio lasts 0.4 s or less.
    std::uint64_t momentaryBlocks = 0;  ///< 400 ms blocks, 100 ms apart.
    double absoluteGatedLoudness = 0.0; ///< LUFS; minus infinity when no block is above -70 LUFS.
    double integratedLoudness = 0.0;    ///< LUFS, relative-gated; minus infinity when no block passes.
    double maxMomentaryLoudness = 0.0;  ///< LUFS, at least -100.

    bool shortTermMeasured = false;     ///< False when the audio lasts 3 s or less.
    std::uint64_t shortTermBlocks = 0;  ///< 3 s blocks.
    std::uint64_t shortTermDivisor = 0; ///< Blocks start 3 s / divisor apart.
    std::uint64_t rangeBlocks = 0;      ///< Short-term blocks that passed the gates of the range.
    double loudnessRange = 0.0;         ///< LU; 0 when no short-term block passes the gates.
    double maxShortTermLoudness = 0.0;  ///< LUFS, at least -100.
};

/// Why a measurement did not happen.
enum class LoudnessStatus {
    measured,
    unsupportedRate,     ///< Not 44.1, 48, 88.2, 96, 176.4 or 192 kHz.
    unsupportedChannels, ///< Not 1 to 6 channels.
    bufferTooSmall,      ///< Fewer than frames x channels samples.
    outOfMemory,
};

/// Measures interleaved samples whose full scale is fullScale, reporting progress on progressJob if given.
LoudnessStatus measureLoudness(std::span<const double> samples, std::uint64_t frames, unsigned channels,
                               double rate, double fullScale, LoudnessMeasurement& result,
                               AudioFile* progressJob = nullptr);

/// Frames a later part of a split measurement at rate starts early: the K-weighting forgets its past in them.
std::uint64_t loudnessLeadInFrames(double rate);

/// As measureLoudness, split into at most parts parts that run at once, each later one starting leadIn frames
/// early; the result is the same to the bit for any parts and lead-in.
LoudnessStatus measureLoudnessInParts(std::span<const double> samples, std::uint64_t frames,
                                      unsigned channels, double rate, double fullScale,
                                      LoudnessMeasurement& result, unsigned parts, std::uint64_t leadIn,
                                      AudioFile* progressJob = nullptr);

} // namespace aurelith
