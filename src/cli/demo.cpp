#include "cli/demo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace aurelith {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kChannels = 2;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The music: I-vi-IV-V, two seconds a chord, a bass note struck with each chord and the chord's notes
// picked as an arpeggio every quarter second. It starts after half a second of lead-in groove.
constexpr double kLeadIn = 0.5;
constexpr double kChordSeconds = 2.0;
constexpr double kNoteSeconds = 0.25;
constexpr double kCycleSeconds = 8.0;
struct Chord {
    double bass;
    std::array<double, 4> notes;
};
constexpr std::array<Chord, 4> kChords{{
    {130.81, {261.63, 329.63, 392.00, 523.25}}, // C
    {110.00, {220.00, 261.63, 329.63, 440.00}}, // Am
    {87.31, {174.61, 220.00, 261.63, 349.23}},  // F
    {98.00, {196.00, 246.94, 293.66, 392.00}},  // G
}};

// Where the clicks of every eight seconds fall, and how loud they are in the left channel.
constexpr std::array<double, 6> kClickTimes{0.93, 2.41, 3.77, 5.12, 6.58, 7.64};
constexpr double kClickLevel = 0.55;
constexpr std::uint32_t kClickFrames = 32;

// A struck string: a short attack, an exponential decay, and a fade to exactly nothing at its end so that
// dropping it causes no step.
double strike(double age, double decay, double length) {
    if (age < 0.0 || age >= length) {
        return 0.0;
    }
    return std::min(1.0, age / 0.005) * std::exp(-age / decay) * (1.0 - age / length);
}

// A tone with these harmonic amplitudes; the harmonics come from the fundamental by the recurrence
// sin(nx) = 2 cos(x) sin((n - 1)x) - sin((n - 2)x), which spares a sine per harmonic.
double tone(double frequency, double t, std::initializer_list<double> harmonics) {
    const double x = kTwoPi * frequency * t;
    const double twoCos = 2.0 * std::cos(x);
    double previous = 0.0;
    double current = std::sin(x);
    double sum = 0.0;
    for (double amplitude : harmonics) {
        sum += amplitude * current;
        const double next = twoCos * current - previous;
        previous = current;
        current = next;
    }
    return sum;
}

// The music at time t (seconds from the start of the file), left and right, before the recording curve.
std::array<double, 2> music(double t) {
    const double m = t - kLeadIn;
    if (m < 0.0) {
        return {0.0, 0.0};
    }
    std::array<double, 2> out{0.0, 0.0};
    const auto chordAt = [](double onset) {
        return kChords[static_cast<std::size_t>(std::fmod(onset, kCycleSeconds) / kChordSeconds) %
                       kChords.size()];
    };
    const double bassOnset = std::floor(m / kChordSeconds) * kChordSeconds;
    const double bass =
        0.35 * strike(m - bassOnset, 1.0, kChordSeconds) * tone(chordAt(bassOnset).bass, m, {1.0, 0.35, 0.1});
    out[0] += bass;
    out[1] += bass;
    // A picked note rings for two seconds, over the next seven notes.
    const long newest = static_cast<long>(std::floor(m / kNoteSeconds));
    for (long n = std::max(0L, newest - 7); n <= newest; ++n) {
        const double onset = static_cast<double>(n) * kNoteSeconds;
        const double frequency = chordAt(onset).notes[static_cast<std::size_t>(n) % 4];
        const double note = 0.2 * strike(m - onset, 0.45, 2.0) * tone(frequency, m, {1.0, 0.5, 0.25, 0.12});
        const double pan = n % 2 == 0 ? 0.3 : 0.7;
        out[0] += note * std::cos(pan * std::numbers::pi / 2.0);
        out[1] += note * std::sin(pan * std::numbers::pi / 2.0);
    }
    return out;
}

// What the turntable and the room add: warp and bearing rumble (mostly vertical, so opposite in the two
// channels), 50 Hz mains hum with its harmonics, and the groove's hiss.
std::array<double, 2> playbackNoise(double t, DemoRandom& random) {
    const double warp = 0.02 * std::sin(kTwoPi * (100.0 / 3.0 / 60.0) * t);
    const double bearing = 0.006 * std::sin(kTwoPi * 16.0 * t + 0.7);
    const double hum = 0.004 * std::sin(kTwoPi * 50.0 * t) + 0.001 * std::sin(kTwoPi * 100.0 * t) +
                       0.0015 * std::sin(kTwoPi * 150.0 * t + 0.3);
    return {warp + bearing + hum + 0.003 * (random.uniform() - 0.5),
            -0.8 * warp + bearing + hum + 0.003 * (random.uniform() - 0.5)};
}

// The click under frame n, a short ringing transient that is louder in the left groove wall.
std::array<double, 2> click(std::uint64_t n) {
    const auto cycleFrames = static_cast<std::uint64_t>(kCycleSeconds * kRate);
    const std::uint64_t inCycle = n % cycleFrames;
    for (std::size_t i = 0; i < kClickTimes.size(); ++i) {
        const auto start = static_cast<std::uint64_t>(kClickTimes[i] * kRate);
        if (inCycle >= start && inCycle < start + kClickFrames) {
            const double k = static_cast<double>(inCycle - start);
            const double sign = i % 2 == 0 ? 1.0 : -1.0;
            const double v = sign * kClickLevel * std::exp(-k / 4.0) * std::cos(1.9 * k);
            return {v, 0.7 * v};
        }
    }
    return {0.0, 0.0};
}

// One first-order section of a bilinear design: a zero and a pole given by their time constants.
struct FirstOrder {
    double b0;
    double b1;
    double a1;
};

FirstOrder bilinear(double zeroTau, double poleTau, double rate) {
    const double k = 2.0 * rate;
    const double a0 = 1.0 + k * poleTau;
    return {(1.0 + k * zeroTau) / a0, (1.0 - k * zeroTau) / a0, (1.0 - k * poleTau) / a0};
}

std::complex<double> response(const FirstOrder& s, double frequency, double rate) {
    const std::complex<double> zInverse = std::polar(1.0, -kTwoPi * frequency / rate);
    return (s.b0 + s.b1 * zInverse) / (1.0 + s.a1 * zInverse);
}

// The recording curve as a running filter, so that a long signal can pass through it in blocks.
class RecordingCurve {
public:
    explicit RecordingCurve(double rate)
        : sections_{bilinear(3180e-6, 318e-6, rate), bilinear(75e-6, 3.18e-6, rate)},
          gain_(1.0 / std::abs(response(sections_[0], 1000.0, rate) * response(sections_[1], 1000.0, rate))) {
    }

    void process(std::span<double> interleavedStereo) {
        for (std::size_t i = 0; i < interleavedStereo.size(); ++i) {
            double v = interleavedStereo[i];
            for (std::size_t s = 0; s < sections_.size(); ++s) {
                const std::size_t k = 2 * s + i % 2;
                const double y = sections_[s].b0 * v + sections_[s].b1 * x1_[k] - sections_[s].a1 * y1_[k];
                x1_[k] = v;
                y1_[k] = y;
                v = y;
            }
            interleavedStereo[i] = gain_ * v;
        }
    }

private:
    std::array<FirstOrder, 2> sections_;
    double gain_;
    // The previous input and output of each section in each channel.
    std::array<double, 4> x1_{};
    std::array<double, 4> y1_{};
};

// The music of the frames [first, first + count), before the recording curve.
std::vector<double> musicFrames(std::uint64_t first, std::uint64_t count) {
    std::vector<double> frames(2 * count);
    for (std::uint64_t n = 0; n < count; ++n) {
        const std::array<double, 2> v = music(static_cast<double>(first + n) / kRate);
        frames[2 * n] = v[0];
        frames[2 * n + 1] = v[1];
    }
    return frames;
}

} // namespace

void riaaPreEmphasis(std::span<double> interleavedStereo, double rate) {
    RecordingCurve(rate).process(interleavedStereo);
}

ByteBuffer wavHeader(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, std::uint32_t frames) {
    const std::uint32_t frameBytes = channels * bits / 8u;
    const std::uint32_t dataBytes = frames * frameBytes;
    ByteBuffer wav;
    wav.reserve(44 + static_cast<std::size_t>(dataBytes));
    appendID(wav, "RIFF");
    appendLE32(wav, 36 + dataBytes);
    appendID(wav, "WAVE");
    appendID(wav, "fmt ");
    appendLE32(wav, 16);
    appendLE16(wav, 1);
    appendLE16(wav, channels);
    appendLE32(wav, rate);
    appendLE32(wav, rate * frameBytes);
    appendLE16(wav, static_cast<std::uint16_t>(frameBytes));
    appendLE16(wav, bits);
    appendID(wav, "data");
    appendLE32(wav, dataBytes);
    return wav;
}

ByteBuffer demoNeedleDropWav(double seconds) {
    const auto frames = static_cast<std::uint32_t>(std::clamp(seconds, 0.0, 3600.0) * kRate);

    // The music's level is set from its first cycle, so that a longer demo begins like the short one.
    std::vector<double> firstCycle =
        musicFrames(0, static_cast<std::uint64_t>((kLeadIn + kCycleSeconds) * kRate));
    riaaPreEmphasis(firstCycle, kRate);
    double peak = 0.0;
    for (double v : firstCycle) {
        peak = std::max(peak, std::abs(v));
    }
    const double level = peak > 0.0 ? 0.45 / peak : 0.0;

    ByteBuffer wav = wavHeader(kRate, kChannels, 16, frames);

    // In blocks of a second, so that an hour-long demo holds no more than that in doubles.
    RecordingCurve curve(kRate);
    DemoRandom random(0x5eed);
    for (std::uint32_t start = 0; start < frames; start += kRate) {
        const std::uint32_t count = std::min(kRate, frames - start);
        std::vector<double> block = musicFrames(start, count);
        curve.process(block);
        for (std::uint32_t n = 0; n < count; ++n) {
            const std::uint64_t frame = std::uint64_t{start} + n;
            const std::array<double, 2> noise = playbackNoise(static_cast<double>(frame) / kRate, random);
            const std::array<double, 2> tick = click(frame);
            for (std::size_t c = 0; c < 2; ++c) {
                const double v = level * block[2 * n + c] + noise[c] + tick[c];
                const double scaled = std::clamp(std::round(v * 32767.0), -32768.0, 32767.0);
                appendLE16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
            }
        }
    }
    return wav;
}

} // namespace aurelith
