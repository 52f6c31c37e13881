/*
 * Computes a ReferenceLoudness for interleaved samples in three steps: an oversampled true peak, a
 * K-weighted and squared copy of the signal, then momentary and short-term block loudness built
 * from per-channel means of that copy. Three lambdas share the squared signal. means averages each
 * channel over a span of frames, loudness turns channel means into a weighted level, and gated
 * averages the block means that pass the -70 gate and a given relative gate. The momentary results
 * come first because the absolute-gated level they produce also sets the relative gate for the
 * loudness range.
 */
#pragma once
// A plain loudness measurement written the long way for comparison: the whole upsampled signal and the
// whole K-weighted signal are held in memory, and every block is summed from its samples and gated on its
// channel means. Slow and memory-hungry on purpose: it shares no shortcut with the meter it checks.

#include "metrics/r128_coefficients.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace aurelith::test {

// The flags record whether the signal was long enough for momentary (over 0.4 s) or short-term
// (over 3 s) measures; the fields of a kind that was not measured keep their zero defaults.
struct ReferenceLoudness {
    double truePeakLevel = 0.0;
    bool momentary = false;
    std::uint64_t momentaryBlocks = 0;
    double integrated = 0.0;
    double maxMomentary = 0.0;
    bool shortTerm = false;
    std::uint64_t shortTermBlocks = 0;
    // Number of hops per 3 s window used for the short-term blocks.
    std::uint64_t divisor = 0;
    double range = 0.0;
    double maxShortTerm = 0.0;
};

inline ReferenceLoudness referenceLoudness(const std::vector<double>& x, std::size_t frames,
                                           unsigned channels, double rate, double fullScale) {
    // One weight per channel index: the fourth channel contributes nothing, and the fifth and
    // sixth count 1.41 times.
    const double weights[6] = {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};
    const double minusInfinity = -std::numeric_limits<double>::infinity();
    ReferenceLoudness r;

    // The true peak is never below the sample peak, whatever the interpolation makes of the samples.
    const unsigned u = r128::truePeakFactor(rate);
    double peak = 0.0;
    for (std::size_t i = 0; i < frames * channels; ++i) {
        peak = std::max(peak, std::fabs(x[i]));
    }
    // A factor of 1 means the rate needs no oversampling, and the sample peak stands.
    if (u != 1) {
        const auto prototype =
            r128::mirroredPrototype(u == 4 ? r128::kPrototypeAHalf : r128::kPrototypeBHalf);
        // The 63 mirrored taps are scaled by u to restore the gain lost to inserting zeros, then
        // padded to 64 so every phase index u*k+p stays in range. For u = 4, t = 15 and the last
        // index is 4*15+3 = 63; for u = 2, t = 31 and 2*31+1 = 63.
        std::vector<double> h(64, 0.0);
        for (std::size_t k = 0; k < 63; ++k) {
            h[k] = u * prototype[k];
        }
        const std::size_t t = 62 / u;
        std::vector<double> y(u * frames * channels);
        for (std::size_t n = 0; n < frames; ++n) {
            for (unsigned p = 0; p < u; ++p) {
                for (unsigned c = 0; c < channels; ++c) {
                    double sum = 0.0;
                    // Stopping at k = n treats samples before the first frame as zero.
                    for (std::size_t k = 0; k <= std::min(n, t); ++k) {
                        sum += h[u * k + p] * x[(n - k) * channels + c];
                    }
                    y[(u * n + p) * channels + c] = sum;
                }
            }
        }
        for (double v : y) {
            peak = std::max(peak, std::fabs(v));
        }
    }
    // A peak of 0 gives minus infinity.
    r.truePeakLevel = 20 * std::log10(peak / fullScale);

    const r128::KWeighting kw = *r128::kWeightingFor(rate);
    std::vector<double> z(frames * channels);
    for (unsigned c = 0; c < channels; ++c) {
        // Two biquads run in cascade per channel, the shelf feeding the high-pass, each with its
        // own history. x1 and x2 are the shelf inputs; y1 and y2 are the shelf outputs, which are
        // also the high-pass inputs; w1 and w2 are the high-pass outputs.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0, w1 = 0, w2 = 0;
        for (std::size_t n = 0; n < frames; ++n) {
            const double in = x[n * channels + c] / fullScale;
            const double y =
                kw.shelf.b0 * in + kw.shelf.b1 * x1 + kw.shelf.b2 * x2 - kw.shelf.a1 * y1 - kw.shelf.a2 * y2;
            const double w = kw.highPass.b0 * y + kw.highPass.b1 * y1 + kw.highPass.b2 * y2 -
                             kw.highPass.a1 * w1 - kw.highPass.a2 * w2;
            x2 = x1, x1 = in, y2 = y1, y1 = y, w2 = w1, w1 = w;
            // Only the squared output is kept, because every later measure uses mean squares.
            z[n * channels + c] = w * w;
        }
    }
    auto means = [&](std::uint64_t start, std::uint64_t length) {
        std::vector<double> m(channels, 0.0);
        for (unsigned c = 0; c < channels; ++c) {
            for (std::uint64_t n = start; n < start + length; ++n) {
                m[c] += z[n * channels + c];
            }
            m[c] /= static_cast<double>(length);
        }
        return m;
    };
    auto loudness = [&](const std::vector<double>& m) {
        double sum = 0.0;
        for (unsigned c = 0; c < channels; ++c) {
            sum += weights[c] * m[c];
        }
        // A zero sum, as for silence, gives minus infinity.
        return -0.691 + 10 * std::log10(sum);
    };
    auto gated = [&](const std::vector<std::vector<double>>& blockMeans, const std::vector<double>& ml,
                     double gate) {
        std::vector<double> average(channels, 0.0);
        std::size_t count = 0;
        for (std::size_t j = 0; j < ml.size(); ++j) {
            // With a gate of minus infinity, only the -70 absolute gate applies.
            if (ml[j] > -70 && ml[j] > gate) {
                for (unsigned c = 0; c < channels; ++c) {
                    average[c] += blockMeans[j][c];
                }
                ++count;
            }
        }
        if (count == 0) {
            return minusInfinity;
        }
        for (double& a : average) {
            a /= static_cast<double>(count);
        }
        return loudness(average);
    };

    const auto n = static_cast<std::uint64_t>(frames);
    const auto rr = static_cast<std::uint64_t>(rate);
    double absolute = minusInfinity;
    // Integer form of frames > 0.4 s. Blocks are 400 ms long and start every 100 ms. With n = rr
    // (one second), 10 - 3 = 7 blocks start at 0 to 600 ms, and the last one ends on the final
    // frame.
    if (10 * n > 4 * rr) {
        r.momentary = true;
        r.momentaryBlocks = 10 * n / rr - 3;
        const std::uint64_t w = 4 * rr / 10;
        std::vector<std::vector<double>> blockMeans;
        std::vector<double> ml;
        for (std::uint64_t j = 0; j < r.momentaryBlocks; ++j) {
            blockMeans.push_back(means(j * w / 4, w));
            ml.push_back(loudness(blockMeans.back()));
        }
        // The first pass gives the absolute-gated level; the second re-gates 10 below it to get
        // the integrated loudness.
        absolute = gated(blockMeans, ml, minusInfinity);
        r.integrated = gated(blockMeans, ml, absolute - 10);
        // -100 is the floor reported when every block is quieter than that.
        r.maxMomentary = -100;
        for (double l : ml) {
            r.maxMomentary = std::max(r.maxMomentary, l);
        }
    }
    if (n > 3 * rr) {
        r.shortTerm = true;
        std::uint64_t d = 3;
        // d doubles from 3 until there are at least 100 blocks. For ten seconds, d = 3, 6, 12 and
        // 24 give 8, 15, 29 and 57 blocks, then d = 48 gives 113, with a hop of 3rr/48 frames.
        while (n * d / (3 * rr) - d + 1 < 100) {
            d *= 2;
        }
        r.divisor = d;
        r.shortTermBlocks = n * d / (3 * rr) - d + 1;
        std::vector<double> st;
        for (std::uint64_t j = 0; j < r.shortTermBlocks; ++j) {
            st.push_back(loudness(means(j * 3 * rr / d, 3 * rr)));
        }
        r.maxShortTerm = -100;
        for (double l : st) {
            r.maxShortTerm = std::max(r.maxShortTerm, l);
        }
        std::sort(st.begin(), st.end(), std::greater<>());
        std::size_t k = 0;
        // After the descending sort, the blocks passing -70 and the relative gate 20 below the
        // absolute level form a prefix of length k. When the absolute level is minus infinity,
        // only the -70 gate applies.
        while (k < st.size() && st[k] > -70 && st[k] > absolute - 20) {
            ++k;
        }
        // Positions count from the loudest, so q = 0.05 is the 95th percentile and q = 0.9 the
        // 10th, linearly interpolated between neighbours. The f == 0 branch avoids reading past
        // the last kept block.
        auto percentile = [&](double q) {
            const double pos = static_cast<double>(k - 1) * q;
            const auto i = static_cast<std::size_t>(pos);
            const double f = pos - static_cast<double>(i);
            return f == 0 ? st[i] : (1 - f) * st[i] + f * st[i + 1];
        };
        // When no block passes the gates, the range is 0.
        r.range = k == 0 ? 0.0 : percentile(0.05) - percentile(0.9);
    }
    return r;
}

} // namespace aurelith::test
