#include "cli/demo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

// The wow demo: a 33 1/3 rpm test record of a steady 3150 Hz tone, played on a turntable where the record
// sits off centre, captured flat at 44.1 kHz in 16 bits.
//
// - The tone is at -12 dBFS, the same in both channels. Its speed is 0.5 % fast and slow once per
//   revolution (every 1.8 s): the instantaneous frequency is 3150 x (1 + 0.005 sin(2 pi t / 1.8)) Hz,
//   starting at the nominal speed and running fast first.
// - The surface noise of the groove (about -40 dBFS) is mostly common to both walls, with a tenth of
//   each wall's own. Swinging with the record, the stylus leans 10 % of the noise level towards the right
//   wall while the record runs fast and towards the left while it runs slow. This once-per-revolution
//   difference between the channels' noise is what the wow detection traces.
//
// With wow correction at 33 1/3 rpm, a tonearm sway of 1.5 mm and both diameters at 300 mm (0.5 % =
// 1.5 / 300), the correction takes the wow down to about a third; the detection needs the first and last
// two seconds to settle.

namespace aurelith {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint16_t kBits = 16;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

constexpr double kToneFrequency = 3150.0;
constexpr double kToneLevel = 0.25;
constexpr double kRevolutionSeconds = 1.8;
constexpr double kWowDepth = 0.005;
constexpr double kNoisePeak = 600.0 / 32768.0;
constexpr double kOwnWallNoise = 0.1;
constexpr double kNoiseLean = 0.1;

std::int16_t sample16(double v) {
    return static_cast<std::int16_t>(std::clamp(std::round(v * 32767.0), -32768.0, 32767.0));
}

} // namespace

ByteBuffer demoWowNeedleDropWav(double seconds) {
    const auto frames = static_cast<std::uint32_t>(std::clamp(seconds, 0.0, 3600.0) * kRate);

    ByteBuffer wav = wavHeader(kRate, kChannels, kBits, frames);

    DemoRandom random(0x3150);
    double phase = 0.0;
    for (std::uint32_t n = 0; n < frames; ++n) {
        const double swing = std::sin(kTwoPi * static_cast<double>(n) / (kRevolutionSeconds * kRate));
        const double tone = kToneLevel * std::sin(phase);
        phase += kTwoPi * kToneFrequency * (1.0 + kWowDepth * swing) / kRate;
        if (phase >= kTwoPi) {
            phase -= kTwoPi;
        }
        const double surface = random.symmetric();
        const double left = (1.0 - kNoiseLean * swing) * (surface + kOwnWallNoise * random.symmetric());
        const double right = (1.0 + kNoiseLean * swing) * (surface + kOwnWallNoise * random.symmetric());
        appendLE16(wav, static_cast<std::uint16_t>(sample16(tone + kNoisePeak * left)));
        appendLE16(wav, static_cast<std::uint16_t>(sample16(tone + kNoisePeak * right)));
    }
    return wav;
}

} // namespace aurelith
