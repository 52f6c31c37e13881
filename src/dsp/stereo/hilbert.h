#pragma once
// The enhancements built on a 90-degree phase splitter: two allpass networks, in-phase A and quadrature
// Q, whose outputs differ by about 90 degrees over the audio band. Vestrel spreads mono into stereo; the
// QS, SQ and Matrix H decoders and the Ambisonic UHJ decoder turn a matrixed stereo pair into four
// speaker feeds (L, R, sL, sR of a six-channel buffer, centre and LFE silent).

#include "dsp/progress.h"
#include "dsp/stereo/sections.h"
#include "job/audio_file.h"

#include <cstdint>
#include <span>

namespace aurelith {

/// The two allpass networks at the processing rate.
struct PhaseSplitter {
    BiquadCoefficients inPhase;
    BiquadCoefficients quadrature;
};

/// The three matrix decoders that work on the left and right inputs directly.
enum class QuadMatrix { qs, sq, matrixH };

/// The speaker-feed weights of a UHJ decode and the delay of its back feeds in frames.
struct UhjFeeds {
    double w = 0.0;
    double x = 0.0;
    double wBack = 0.0;
    double xBack = 0.0;
    std::uint64_t backDelay = 0;
};

namespace kernel {

/// Stereo to stereo from M = (L + R) / 2: left A(M), right quadratureGain x Q(M).
void vestrel(std::span<const double> in, std::span<double> out, std::uint64_t frames,
             const PhaseSplitter& splitter, double quadratureGain, ProgressCountdown& progress);

/// Stereo to six channels by the QS, SQ or Matrix H matrix over A and Q of each input channel.
void quadMatrix(std::span<const double> in, std::span<double> out, std::uint64_t frames, QuadMatrix matrix,
                const PhaseSplitter& splitter, ProgressCountdown& progress);

/// Stereo to six channels: B-format W, X, Y from A and Q of L + R and L - R, then the four feeds; back
/// feeds computed at frame i land at frame i + backDelay and are silent before.
void ambisonicUhj(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                  const PhaseSplitter& splitter, const UhjFeeds& feeds, ProgressCountdown& progress);

} // namespace kernel

/// Vestrel Loudspeakers and Headphones, QS, SQ, Matrix H and Ambisonic UHJ Quadraphonic on the slot.
void Hilbert(AudioFile& job, unsigned slot);

} // namespace aurelith
