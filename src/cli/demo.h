#pragma once
// The demo needle drop: a record captured flat from the stylus, so that it still carries the RIAA
// recording curve, with the turntable's rumble, mains hum, surface hiss and a few clicks. Synthesised so
// that anyone can try the system without a file of their own.

#include "core/bytes.h"

#include <cstdint>
#include <span>

namespace aurelith {

/// A small fixed generator, so that every demo is the same from run to run and machine to machine.
class DemoRandom {
public:
    explicit DemoRandom(std::uint64_t seed) : state_(seed) {}

    /// Uniform in [0, 1), in steps of 2^-53.
    double uniform() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }

    /// Uniform in [-1, 1), in steps of 2^-52.
    double symmetric() { return 2.0 * uniform() - 1.0; }

private:
    std::uint64_t state_;
};

/// Length of the demo unless asked otherwise.
inline constexpr double kDemoSeconds = 8.0;

/// Pre-emphasises stereo frames in place with the RIAA recording curve (time constants 3180, 318 and 75
/// microseconds, and 3.18 to keep the treble finite), by the bilinear transform at rate; 0 dB at 1 kHz.
void riaaPreEmphasis(std::span<double> interleavedStereo, double rate);

/// The header of a PCM WAV file image of frames frames, with room reserved for its samples.
ByteBuffer wavHeader(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, std::uint32_t frames);

/// The demo as a 16-bit stereo 44.1 kHz WAV file image; the same bytes on every call.
ByteBuffer demoNeedleDropWav(double seconds = kDemoSeconds);

/// A 96 kHz CD-4 test record as a WAV file image: baseband front + back sums on each groove wall and a
/// frequency-modulated 30 kHz subcarrier carrying the front - back differences.
ByteBuffer demoCD4RecordWav(double seconds = kDemoSeconds);

/// A 33 1/3 rpm needle drop of a steady 3150 Hz tone whose speed errs by +/- 0.5 % once per revolution,
/// as a WAV file image.
ByteBuffer demoWowNeedleDropWav(double seconds = kDemoSeconds);

} // namespace aurelith
