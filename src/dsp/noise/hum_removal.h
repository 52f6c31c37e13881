#pragma once
// Mains hum removal: ten narrow notches at the first five harmonics of 50 Hz and of 60 Hz, optionally
// followed by a gentle bass shelf that gives back the bass the notches take, run forwards and then
// backwards for zero phase (notch depth and shelf gain doubled).

#include "dsp/filter_primitives.h"
#include "dsp/progress.h"
#include "job/audio_file.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace aurelith {

/// A notch section y[n] = b0 (x[n] + x[n-2]) + b1 (x[n-1] - y[n-1]) + c2 y[n-2]: b2 = b0 and c1 = -b1.
struct NotchCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double c2 = 0.0;
};

/// The hum cascade at one rate: the ten notches, then the bass shelf when there is one.
struct HumFilter {
    std::array<NotchCoefficients, 10> notches;
    std::optional<BiquadCoefficients> shelf;
};

/// The bilinear notch with Q 30 at f0 for rate.
NotchCoefficients humNotch(double f0, double rate);

/// The hum cascade for rate, with the +1.5 dB low shelf at 160 Hz when bassCompensation; none for a rate
/// other than 44100, 48000, 88200 and 96000.
std::optional<HumFilter> humFilter(double rate, bool bassCompensation);

namespace kernel {

/// Filters channels 0 and 1 forwards from in into out and then backwards over out; the other channels of
/// out are left alone. in and out may be the same buffer.
void humRemoval(std::span<const double> in, std::uint32_t inChannels, std::span<double> out,
                std::uint32_t outChannels, std::uint64_t frames, const HumFilter& filter,
                ProgressCountdown& progress);

} // namespace kernel

/// Removes hum as an enhancement (slot 1 or 2) or, in place after the curve, as a step of the phonograph
/// chain of slot 1 or 2 (101 or 102).
void HumRemoval(AudioFile& job, unsigned slot);

} // namespace aurelith
