#pragma once
// The measured response of an enhancement chain: a test signal runs through the same stage code a
// conversion runs, with the given preferences, at a processing rate, and the ratio of output to input
// spectra gives magnitude and phase. What is drawn is therefore what this build does, not a formula.

#include "job/job_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace aurelith {

/// One frequency of a response: magnitude in dB, phase in degrees (wrapped to [-180, 180]) and group delay
/// in milliseconds.
struct ResponsePoint {
    double frequency = 0.0;
    double magnitudeDb = 0.0;
    double phaseDegrees = 0.0;
    double groupDelayMs = 0.0;
};

/// The response of one chain: its title ("A1", "A1 + X2") and points log-spaced from 10 Hz to the Nyquist
/// frequency, at least kResponsePointsPerOctave per octave.
struct ResponseCurve {
    std::string title;
    double rate = 0.0;
    std::vector<ResponsePoint> points;
};

/// The points per octave of every measured curve.
inline constexpr unsigned kResponsePointsPerOctave = 24;

/// Measures enhancement 1 then enhancement 2 (kFlagNone for none) from a centred source to the left output
/// at rate with the preferences of settings; false with the reason for a chain or rate the engine cannot run.
bool measureResponse(const PreferenceSettings& settings, std::uint64_t filterType1, std::uint64_t filterType2,
                     double rate, ResponseCurve& curve, std::string& error);

/// The curve as CSV: a header line, then frequency in Hz, magnitude in dB and phase in degrees per line.
std::string responseCsv(const ResponseCurve& curve);

} // namespace aurelith
