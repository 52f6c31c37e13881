/*
 * Draws every random choice from one 64-bit linear congruential generator, so the seed alone fixes
 * every note, hit and section. Four voices each keep four harmonic phasors that advance one step
 * per frame and are shaped by a 10 ms attack and an exponential decay. Noise hits on some
 * half-second beats are added equally to both channels. A gain recomputed every 64 frames moves in
 * dB between section targets, and a last pass scales to the peak and rounds.
 */
#pragma once
// A deterministic stereo signal with the traits a loudness meter meets in music: notes with harmonics,
// attacks and decays, panned voices, noisy percussive hits, and sections whose level changes by up to
// 18 dB over tens of seconds. Generated in code so that every test and benchmark reads the same audio.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace aurelith::test {

/// seconds of interleaved stereo at rate, rounded to integers on the 16-bit scale, peaking near -1 dBFS.
inline std::vector<double> musicLikeSignal(double rate, double seconds, std::uint32_t seed = 1) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<double> out(2 * frames);
    // Mixing the seed into a fixed start state gives each seed its own repeatable sequence.
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
    auto uniform = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits times 2^-53 give a uniform value in [0, 1).
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };

    struct Voice {
        double re[4] = {};
        double im[4] = {};
        double cosStep[4] = {};
        double sinStep[4] = {};
        double envelope = 0.0;
        double decay = 1.0;
        double attack = 0.0;
        double left = 0.5;
        double right = 0.5;
        std::size_t nextNote = 0;
    };
    constexpr double kHarmonics[4] = {1.0, 0.5, 0.3, 0.2};
    Voice voices[4];
    for (int v = 0; v < 4; ++v) {
        // Voices are spread from pan 0.15 to 0.85, and cos and sin of the pan keep left² + right²
        // = 1.
        const double pan = 0.15 + 0.7 * v / 3.0;
        voices[v].left = std::cos(pan * std::numbers::pi / 2);
        voices[v].right = std::sin(pan * std::numbers::pi / 2);
    }
    double hit = 0.0;
    double hitDecay = 1.0;
    double noiseState = 0.0;
    const std::size_t beat = static_cast<std::size_t>(rate / 2);

    double sectionFrom = 0.0;
    double sectionTo = -6.0;
    std::size_t sectionStart = 0;
    std::size_t sectionLength = static_cast<std::size_t>(rate * 20);
    const double fade = rate * 2;
    double sectionGain = 1.0;

    for (std::size_t n = 0; n < frames; ++n) {
        // At a section end the old target becomes the start, and a new target between 0 and -18 dB
        // is held for 20 to 40 s.
        if (n == sectionStart + sectionLength) {
            sectionFrom = sectionTo;
            sectionTo = -18.0 * uniform();
            sectionStart = n;
            sectionLength = static_cast<std::size_t>(rate * (20 + 20 * uniform()));
        }
        if (n % 64 == 0) {
            // Gain moves in a straight line in dB over the 2 s fade and then holds; 1 s into the
            // first section it is -3 dB, about 0.708.
            const double ramp = std::min(1.0, static_cast<double>(n - sectionStart) / fade);
            sectionGain = std::pow(10.0, (sectionFrom + (sectionTo - sectionFrom) * ramp) / 20);
        }

        double left = 0.0;
        double right = 0.0;
        for (Voice& v : voices) {
            if (n == v.nextNote) {
                // Fundamentals lie between 80 Hz and 80·2^4.5, about 1810 Hz, and the harmonics
                // reach four times that.
                const double frequency = 80.0 * std::pow(2.0, 4.5 * uniform());
                for (int h = 0; h < 4; ++h) {
                    const double w = 2 * std::numbers::pi * frequency * (h + 1) / rate;
                    v.cosStep[h] = std::cos(w);
                    v.sinStep[h] = std::sin(w);
                    v.re[h] = std::cos(2 * std::numbers::pi * uniform());
                    v.im[h] = std::sin(2 * std::numbers::pi * uniform());
                }
                // The envelope climbs by 1/(0.01·rate) per frame, so it reaches 1 after 10 ms, and
                // then decays with a time constant of 0.3 to 1 s.
                v.attack = 1.0 / (0.01 * rate);
                v.envelope = 0.0;
                v.decay = std::exp(-1.0 / ((0.3 + 0.7 * uniform()) * rate));
                v.nextNote = n + static_cast<std::size_t>(rate * (0.25 + 1.25 * uniform()));
            }
            v.envelope = v.attack > 0.0 ? std::min(1.0, v.envelope + v.attack) : v.envelope * v.decay;
            if (v.envelope >= 1.0) {
                // Clearing attack at the top switches the voice to decay from the next frame on.
                v.attack = 0.0;
            }
            double tone = 0.0;
            for (int h = 0; h < 4; ++h) {
                // Multiplying each phasor by cos w + i sin w advances it by w per frame without a
                // sin call, and its imaginary part is the harmonic's sample.
                const double re = v.re[h] * v.cosStep[h] - v.im[h] * v.sinStep[h];
                v.im[h] = v.re[h] * v.sinStep[h] + v.im[h] * v.cosStep[h];
                v.re[h] = re;
                tone += kHarmonics[h] * v.im[h];
            }
            left += v.left * v.envelope * tone;
            right += v.right * v.envelope * tone;
        }
        // On each beat (22050 frames at 44100 Hz) a hit starts with probability 0.8 and fades with
        // a 60 ms time constant.
        if (n % beat == 0 && uniform() < 0.8) {
            hit = 1.0;
            hitDecay = std::exp(-1.0 / (0.06 * rate));
        }
        // One-pole low-pass of white noise in [-1, 1), with a coefficient of 0.3.
        noiseState += 0.3 * ((2.0 * uniform() - 1.0) - noiseState);
        const double drum = 2.0 * hit * noiseState;
        hit *= hitDecay;
        out[2 * n] = sectionGain * (left + drum);
        out[2 * n + 1] = sectionGain * (right + drum);
    }
    double peak = 0.0;
    for (double x : out) {
        peak = std::max(peak, std::fabs(x));
    }
    // 0.89 of 16-bit full scale is about -1 dBFS; an all-zero signal gets a scale of 0 instead of
    // a division by zero.
    const double scale = peak > 0.0 ? 0.89 * 32767.0 / peak : 0.0;
    for (double& x : out) {
        x = std::round(x * scale);
    }
    return out;
}

} // namespace aurelith::test
