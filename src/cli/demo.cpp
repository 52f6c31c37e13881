#include "cli/demo.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace aurelith {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kChannels = 2;

// A small fixed generator keeps the demo identical from run to run and machine to machine.
class Lcg {
public:
    double uniform() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }

private:
    std::uint64_t state_ = 0x5eed;
};

void put16(ByteBuffer& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(ByteBuffer& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}

void putId(ByteBuffer& b, const char* id) { b.insert(b.end(), id, id + 4); }

} // namespace

ByteBuffer demoNeedleDropWav(double seconds) {
    const auto frames = static_cast<std::uint32_t>(std::max(0.0, seconds) * kRate);
    const std::uint32_t dataBytes = frames * kChannels * 2;
    ByteBuffer wav;
    wav.reserve(44 + dataBytes);
    putId(wav, "RIFF");
    put32(wav, 36 + dataBytes);
    putId(wav, "WAVE");
    putId(wav, "fmt ");
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, kChannels);
    put32(wav, kRate);
    put32(wav, kRate * kChannels * 2);
    put16(wav, kChannels * 2);
    put16(wav, 16);
    putId(wav, "data");
    put32(wav, dataBytes);

    // A slow chord as the music, a 6 Hz warp rumble, hiss, and a click every few hundred milliseconds.
    const double chord[] = {220.0, 277.18, 329.63, 440.0};
    const double twoPi = 2.0 * std::numbers::pi;
    Lcg random;
    double clickLeft = 0.0;
    for (std::uint32_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double envelope = 0.5 - 0.5 * std::cos(twoPi * 0.25 * t);
        double music = 0.0;
        for (double f : chord) {
            music += std::sin(twoPi * f * t);
        }
        music *= 0.12 * envelope;
        const double rumble = 0.02 * std::sin(twoPi * 6.0 * t);
        if (random.uniform() < 3.0 / kRate) {
            clickLeft = (random.uniform() < 0.5 ? -1.0 : 1.0) * (0.3 + 0.4 * random.uniform());
        }
        const double click = clickLeft;
        clickLeft *= 0.55;
        const double left = music + rumble + 0.004 * (random.uniform() - 0.5) + click;
        const double right = 0.9 * music + rumble + 0.004 * (random.uniform() - 0.5) + 0.8 * click;
        for (double v : {left, right}) {
            const double scaled = std::clamp(std::round(v * 32767.0), -32768.0, 32767.0);
            put16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
        }
    }
    return wav;
}

} // namespace aurelith
