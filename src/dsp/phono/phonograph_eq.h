#pragma once
// Phonograph and tape equalisation: the seventeen playback curves, CD de-emphasis and the rumble filter
// with the needle-drop restoration chain around them, the RIAA recording curve, and the CCIR/NAB tape
// conversions. Every curve is two first-order sections per channel with coefficients per processing rate.

#include "dsp/filter_primitives.h"
#include "dsp/progress.h"
#include "job/audio_file.h"

#include <cstdint>
#include <optional>
#include <span>

namespace aurelith {

/// v[n] = g x[n] + p x[n-1] + c v[n-1]; y[n] = a x[n] + k v[n].
struct FirstOrderSection {
    double a = 1.0;
    double k = 0.0;
    double g = 0.0;
    double p = 0.0;
    double c = 0.0;
};

/// The two sections of a curve in the order they run.
struct CurveSections {
    FirstOrderSection first;
    FirstOrderSection second;
};

/// (L, R) becomes (ll L + lr R, rl L + rr R).
struct ChannelMatrix {
    double ll = 1.0;
    double lr = 0.0;
    double rl = 0.0;
    double rr = 1.0;
};

/// The sections of a phonograph, CD-4, CD de-emphasis, anti-EQ or tape EQ flag at rate; none for others.
std::optional<CurveSections> equalisationCurve(std::uint64_t flag, double rate);

/// The rumble filter's high-pass section at rate (b2 = b0); none for a rate without coefficients.
std::optional<BiquadCoefficients> rumbleSection(double rate);

/// The channel matrix of a phonographRegime value (1 to 4); none for any other value.
std::optional<ChannelMatrix> regimeMatrix(std::int32_t regime);

namespace kernel {

/// Curve, then matrix, from stereo in into channels 0 and 1 of out (frames of outChannels); counts frames.
void equalise(std::span<const double> in, std::span<double> out, std::uint32_t outChannels,
              std::uint64_t frames, const CurveSections& curve, const ChannelMatrix& matrix,
              ProgressCountdown& progress);

/// As equalise with the rumble section after the matrix, forwards and then backwards in place over out
/// (zero phase); counts 2 x frames.
void equaliseWithRumble(std::span<const double> in, std::span<double> out, std::uint32_t outChannels,
                        std::uint64_t frames, const CurveSections& curve, const ChannelMatrix& matrix,
                        const BiquadCoefficients& rumble, ProgressCountdown& progress);

} // namespace kernel

/// Runs the restoration chain, the curve, the regime matrix and the rumble filter of the slot's flag.
void PhonographEQ(AudioFile& job, unsigned slot);

/// Applies the RIAA recording curve (the inverse of curve A1) of slot 1 or 2.
void PhonographAntiEQ(AudioFile& job, unsigned slot);

/// Converts between CCIR and NAB tape equalisation as the slot's flag says.
void TapeEQ(AudioFile& job, unsigned slot);

} // namespace aurelith
