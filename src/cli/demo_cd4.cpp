#include "cli/demo.h"

#include "dsp/quad/cd4.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

// The CD-4 test record: a 96 kHz, 24-bit stereo capture of both groove walls, taken flat from the stylus.
//
// The programme is a C major chord (C5, E5, G5) in all four channels for the whole record and a steady C6
// (1046.5 Hz) melody tone that sounds in the two front channels for the first half and in the two back
// channels for the second half, with a short pause between. The two walls carry the same signals:
//  - the baseband: front + back of the wall's side, with the RIAA recording curve;
//  - a 30 kHz subcarrier at -25 dBFS peak, frequency-modulated by front - back of the wall's side (up for
//    the melody in front, down for the melody at the back; the chord is in front and back alike and so does
//    not move the carrier). At -28 dBFS RMS the decoder finds it, and its peaks stay below the level at
//    which the decoder's gain control would start to pump.
//
// The modulation is shaped for the standard JVC decoder as it is built here. Its discriminator reads the
// frequency about 3.56 frames late and its post-filter has a 700 Hz dip, so the melody is taken 3.56 frames
// early and passed through the inverse of the dip. Its level matcher gives the demodulated signal the RMS of
// the baseband sum, which holds melody and chord while the demodulated signal holds only the melody: with
// the chord carrying x^2 - 1 times the melody's power, the demodulated melody comes out x times the baseband
// melody. The standard matrix silences the backs at x = 3 and the fronts at x = -4, so the record uses
// x = +3.5 in front and -3.5 at the back, which leaves the other pair of channels more than 20 dB down. (The
// high-quality decoder would want x = 1.33 and a different post-filter, so it keeps the pairs apart by only
// about 2 dB on this record.)

namespace aurelith {
namespace {

constexpr std::uint32_t kRate = 96000;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint16_t kBits = 24;
constexpr double kFullScale = 8388608.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

constexpr double kMelody = 1046.5;
constexpr double kMelodyLevel = 0.05;
constexpr std::array<double, 3> kChord{523.25, 659.26, 783.99};
constexpr double kFadeSeconds = 0.05;
constexpr double kPauseSeconds = 0.1;

constexpr double kCarrier = 30000.0;
constexpr double kCarrierLevel = 0.056234132519034905;
// The carrier's swing, in Hz, for a melody sample of 1 before the inverse dip.
constexpr double kDeviation = 800.0;
// How late the discriminator reads the frequency, in frames: the mean of the centres of its 9- and 7-frame
// phase differences, weighted by their lengths.
constexpr double kDiscriminatorDelay = 3.5625;
// The demodulated melody's size relative to the baseband melody once the decoder has matched the levels.
constexpr double kDemodulatedShare = 3.5;

// The RIAA recording curve (time constants 3180, 318 and 75 microseconds, and 3.18 to keep the treble
// finite) at frequency, 0 dB at 1 kHz. The tones are steady, so the curve is applied to each as its gain and
// phase at the tone's frequency.
std::complex<double> recordingCurve(double frequency) {
    const auto curve = [](double f) {
        const std::complex<double> s(0.0, kTwoPi * f);
        return (1.0 + s * 3180e-6) * (1.0 + s * 75e-6) / ((1.0 + s * 318e-6) * (1.0 + s * 3.18e-6));
    };
    return curve(frequency) / std::abs(curve(1000.0));
}

// 1 inside [begin, end), with raised-cosine edges of fade seconds; 0 outside.
double envelope(double t, double begin, double end, double fade) {
    if (t <= begin || t >= end) {
        return 0.0;
    }
    const double edge = std::min(t - begin, end - t);
    return edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade);
}

// Where the melody and the chord sound in a record of the given length.
class Programme {
public:
    explicit Programme(double seconds)
        : seconds_(seconds), half_(seconds / 2.0), pause_(std::min(kPauseSeconds, seconds / 10.0)),
          fade_(std::min(kFadeSeconds, seconds / 8.0)) {}

    /// The melody's envelope at t.
    double melody(double t) const {
        return envelope(t, 0.0, half_ - pause_ / 2.0, fade_) +
               envelope(t, half_ + pause_ / 2.0, seconds_, fade_);
    }

    /// +1 while the melody is in front, -1 once it is at the back.
    double side(double t) const { return t < half_ ? 1.0 : -1.0; }

    /// The chord's envelope at t.
    double chord(double t) const { return envelope(t, 0.0, seconds_, fade_); }

private:
    double seconds_;
    double half_;
    double pause_;
    double fade_;
};

// A steady tone through the recording curve.
class Tone {
public:
    Tone(double frequency, double level)
        : frequency_(frequency), gain_(level * std::abs(recordingCurve(frequency))),
          phase_(std::arg(recordingCurve(frequency))) {}

    double at(double t) const { return gain_ * std::sin(kTwoPi * frequency_ * t + phase_); }

private:
    double frequency_;
    double gain_;
    double phase_;
};

// The inverse of the standard decoder's 700 Hz dip: the dip's zeros lie inside the unit circle, so its
// inverse is stable.
class InverseDip {
public:
    double step(double x) {
        const BiquadCoefficients& k = kernel::kCD4DemodulatorDip;
        const double y = (x - k.c1 * x1_ - k.c2 * x2_ - k.b1 * y1_ - k.b2 * y2_) / k.b0;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    double x1_ = 0.0;
    double x2_ = 0.0;
    double y1_ = 0.0;
    double y2_ = 0.0;
};

void appendLE24(ByteBuffer& buffer, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    buffer.push_back(static_cast<std::uint8_t>(u));
    buffer.push_back(static_cast<std::uint8_t>(u >> 8));
    buffer.push_back(static_cast<std::uint8_t>(u >> 16));
}

} // namespace

ByteBuffer demoCD4RecordWav(double seconds) {
    const double length = std::clamp(seconds, 0.0, 3600.0);
    const auto frames = static_cast<std::uint32_t>(length * kRate);
    const Programme programme(length);

    // The chord's level follows from the energy of the two envelopes over the record.
    double melodyEnergy = 0.0;
    double chordEnergy = 0.0;
    for (std::uint32_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / kRate;
        melodyEnergy += programme.melody(t) * programme.melody(t);
        chordEnergy += programme.chord(t) * programme.chord(t);
    }
    const double chordLevel = chordEnergy > 0.0
                                  ? kMelodyLevel * std::sqrt((kDemodulatedShare * kDemodulatedShare - 1.0) *
                                                             melodyEnergy / (kChord.size() * chordEnergy))
                                  : 0.0;
    const Tone melody(kMelody, kMelodyLevel);
    const std::array<Tone, 3> chord{Tone(kChord[0], chordLevel), Tone(kChord[1], chordLevel),
                                    Tone(kChord[2], chordLevel)};

    ByteBuffer wav = wavHeader(kRate, kChannels, kBits, frames);

    InverseDip preEmphasis;
    double phase = 0.0;
    for (std::uint32_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / kRate;
        double baseband = programme.melody(t) * melody.at(t);
        for (const Tone& note : chord) {
            baseband += programme.chord(t) * note.at(t);
        }
        const double early = t + kDiscriminatorDelay / kRate;
        const double modulation =
            programme.side(early) * programme.melody(early) * std::sin(kTwoPi * kMelody * early);
        phase += kTwoPi * (kCarrier + kDeviation * preEmphasis.step(modulation)) / kRate;
        if (phase >= kTwoPi) {
            phase -= kTwoPi;
        }
        const double v = baseband + kCarrierLevel * std::cos(phase);
        const double scaled = std::clamp(std::round(v * kFullScale), -kFullScale, kFullScale - 1.0);
        const auto sample = static_cast<std::int32_t>(scaled);
        appendLE24(wav, sample);
        appendLE24(wav, sample);
    }
    return wav;
}

} // namespace aurelith
