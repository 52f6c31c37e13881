/*
 * Generates sine and stereo test signals, measures a tone's complex amplitude, and builds a job
 * primed with buffers for one enhancement slot.
 */
#include "support/signals.h"

#include "job/catalogue.h"

#include <cmath>
#include <numbers>

namespace aurelith::test {

std::uint64_t flag(const char* code) {
    return findEnhancementByCode(code)->flag;
}

std::unique_ptr<AudioFile> slotJob(std::uint64_t flag, double rate, std::vector<double> stereo,
                                   std::uint32_t outChannels, double fill) {
    auto job = std::make_unique<AudioFile>("/music/take.wav", false, false);
    job->filterType_1 = flag;
    job->dstFrameRate = rate;
    job->srcChannels = 2;
    job->dstChannels_1 = outChannels;
    // An odd sample count drops its last sample; 4800 samples make 2400 frames.
    job->dstFrames = static_cast<std::uint32_t>(stereo.size() / 2);
    job->audioBuf_0.assign(stereo.begin(), stereo.end());
    // The output buffer holds frames times outChannels values, all set to fill: 2400 frames at 6
    // channels give 14400.
    job->audioBuf_1.assign(std::size_t{job->dstFrames} * outChannels, fill);
    return job;
}

std::vector<double> sine(std::size_t frames, double rate, double freq, double amplitude) {
    std::vector<double> v(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        v[n] = amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(n) / rate);
    }
    return v;
}

std::vector<double> interleave(const std::vector<double>& left, const std::vector<double>& right) {
    std::vector<double> v(2 * left.size());
    for (std::size_t n = 0; n < left.size(); ++n) {
        v[2 * n] = left[n];
        v[2 * n + 1] = right[n];
    }
    return v;
}

std::complex<double> phasor(std::span<const double> buffer, std::uint32_t channels, std::uint32_t channel,
                            double rate, double freq, std::size_t first, std::size_t count) {
    std::complex<double> sum;
    // n is the absolute frame index, so the phase refers to frame 0 whatever first is.
    for (std::size_t n = first; n < first + count; ++n) {
        sum += buffer[n * channels + channel] *
               std::polar(1.0, -2.0 * std::numbers::pi * freq * static_cast<double>(n) / rate);
    }
    // The 2/count scale turns the correlation into the tone's amplitude: a sine of amplitude A
    // over whole periods yields -iA.
    return sum * (2.0 / static_cast<double>(count));
}

double decibels(double ratio) {
    return 20.0 * std::log10(ratio);
}

} // namespace aurelith::test
