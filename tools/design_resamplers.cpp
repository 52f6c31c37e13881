// Designs the kernels of the three rate converters and prints src/dsp/resampler_kernels.h.
//
//     c++ -std=c++20 -O2 tools/design_resamplers.cpp -o build/design_resamplers
//     build/design_resamplers > src/dsp/resampler_kernels.h
//
// Each kernel is a symmetric (linear-phase) FIR. Its seven centre taps are fixed values, its DC gain is 1,
// its response passes exactly through -0.1 dB and -3 dB at two given frequencies, and the interpolators
// also have a zero at half their rate so that both polyphase halves sum to 0.5 and DC passes flat on
// both output phases. Within those equalities the remaining taps minimise the largest passband or
// stopband error, each band's error measured against its own tolerance (Lawson's iteratively reweighted
// least squares). A summary of every kernel's measured response goes to standard error.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace {

using Real = long double;

struct Band {
    double from;      // cycles per sample
    double to;        // inclusive
    double tolerance; // largest acceptable deviation from the target response
};

struct KernelDesign {
    const char* name;
    const char* comment;
    int taps;
    std::vector<double> centre; // h[centre], h[centre +- 1], h[centre +- 2], h[centre +- 3]
    double passEdge;            // frequency of the -0.1 dB point
    double halfPowerEdge;       // frequency of the -3 dB point
    bool zeroAtNyquist;         // interpolators: equal polyphase sums
    double passTolerance;       // aimed-for deviation from 1 below the roll-off
    double transitionTolerance; // 0 leaves the roll-off free; else it follows the raised cosine this closely
    std::vector<Band> stopbands;
};

// The amplitude of a level in dB.
double fromDb(double db) {
    return std::pow(10.0, db / 20.0);
}

const double kPassAmplitude = fromDb(-0.1);
const double kHalfPowerAmplitude = fromDb(-3.0);

// The target response: flat, then a raised-cosine roll-off placed so that it passes through -0.1 dB and
// -3 dB at the two given frequencies, then zero. Left free, the transition band of the long hi-res kernel
// swings up and down between the two points and the stopband; held near this shape it falls
// monotonically.
struct Target {
    double start; // where the roll-off leaves 1
    double width; // where it reaches 0 is start + width

    explicit Target(const KernelDesign& d) {
        // On a raised cosine 0.5 + 0.5 cos(pi x), x in [0, 1], amplitude a sits at x = acos(2a - 1) / pi.
        const double xPass = std::acos(2.0 * kPassAmplitude - 1.0) / std::numbers::pi;
        const double xHalf = std::acos(2.0 * kHalfPowerAmplitude - 1.0) / std::numbers::pi;
        width = (d.halfPowerEdge - d.passEdge) / (xHalf - xPass);
        start = d.passEdge - xPass * width;
    }

    double stop() const { return start + width; }

    double at(double f) const {
        if (f <= start) {
            return 1.0;
        }
        if (f >= stop()) {
            return 0.0;
        }
        return 0.5 + 0.5 * std::cos(std::numbers::pi * (f - start) / width);
    }
};

// The amplitude response of the symmetric kernel whose half is a (a[0] the centre tap).
double amplitude(std::span<const double> a, double f) {
    double sum = a[0];
    for (std::size_t k = 1; k < a.size(); ++k) {
        sum += 2.0 * a[k] * std::cos(2.0 * std::numbers::pi * f * static_cast<double>(k));
    }
    return sum;
}

// Row of the amplitude response at f as a linear function of the half-kernel.
std::vector<Real> responseRow(std::size_t n, double f) {
    std::vector<Real> row(n);
    row[0] = 1;
    for (std::size_t k = 1; k < n; ++k) {
        row[k] = 2 * std::cos(2 * std::numbers::pi_v<Real> * f * static_cast<Real>(k));
    }
    return row;
}

// Solves the square system m x = b by Gaussian elimination with partial pivoting.
std::vector<Real> solve(std::vector<std::vector<Real>> m, std::vector<Real> b) {
    const std::size_t n = b.size();
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r) {
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) {
                pivot = r;
            }
        }
        std::swap(m[col], m[pivot]);
        std::swap(b[col], b[pivot]);
        for (std::size_t r = col + 1; r < n; ++r) {
            const Real factor = m[r][col] / m[col][col];
            if (factor == 0) {
                continue;
            }
            for (std::size_t c = col; c < n; ++c) {
                m[r][c] -= factor * m[col][c];
            }
            b[r] -= factor * b[col];
        }
    }
    std::vector<Real> x(n);
    for (std::size_t r = n; r-- > 0;) {
        Real sum = b[r];
        for (std::size_t c = r + 1; c < n; ++c) {
            sum -= m[r][c] * x[c];
        }
        x[r] = sum / m[r][r];
    }
    return x;
}

struct GridPoint {
    double f;
    double desired;
    double tolerance;
    std::vector<Real> row;
};

std::vector<double> design(const KernelDesign& d) {
    const std::size_t n = static_cast<std::size_t>(d.taps / 2) + 1;

    std::vector<std::vector<Real>> equalities;
    std::vector<Real> values;
    for (std::size_t k = 0; k < d.centre.size(); ++k) {
        std::vector<Real> row(n, 0);
        row[k] = 1;
        equalities.push_back(row);
        values.push_back(d.centre[k]);
    }
    equalities.push_back(responseRow(n, 0.0));
    values.push_back(1);
    equalities.push_back(responseRow(n, d.passEdge));
    values.push_back(kPassAmplitude);
    equalities.push_back(responseRow(n, d.halfPowerEdge));
    values.push_back(kHalfPowerAmplitude);
    if (d.zeroAtNyquist) {
        equalities.push_back(responseRow(n, 0.5));
        values.push_back(0);
    }

    const Target target(d);
    std::vector<Band> bands = {{0.0, target.start, d.passTolerance}};
    if (d.transitionTolerance > 0.0) {
        bands.push_back({target.start, target.stop(), d.transitionTolerance});
    }
    const std::size_t shapedBands = bands.size();
    bands.insert(bands.end(), d.stopbands.begin(), d.stopbands.end());
    std::vector<GridPoint> grid;
    const double spacing = 1.0 / (16.0 * d.taps);
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const Band& band = bands[b];
        const int points = std::max(2, static_cast<int>(std::ceil((band.to - band.from) / spacing)));
        for (int i = 0; i <= points; ++i) {
            const double f = band.from + (band.to - band.from) * i / points;
            grid.push_back({f, b < shapedBands ? target.at(f) : 0.0, band.tolerance, responseRow(n, f)});
        }
    }

    std::vector<Real> weight(grid.size());
    for (std::size_t g = 0; g < grid.size(); ++g) {
        weight[g] = 1 / (static_cast<Real>(grid[g].tolerance) * grid[g].tolerance);
    }

    const std::size_t e = equalities.size();
    std::vector<double> best;
    double bestRatio = 1e300;
    for (int iteration = 0; iteration < 200; ++iteration) {
        // Karush-Kuhn-Tucker system of the weighted least squares under the equalities.
        std::vector<std::vector<Real>> m(n + e, std::vector<Real>(n + e, 0));
        std::vector<Real> b(n + e, 0);
        for (std::size_t g = 0; g < grid.size(); ++g) {
            const std::vector<Real>& row = grid[g].row;
            for (std::size_t i = 0; i < n; ++i) {
                const Real wi = weight[g] * row[i];
                b[i] += wi * grid[g].desired;
                for (std::size_t j = i; j < n; ++j) {
                    m[i][j] += wi * row[j];
                }
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                m[i][j] = m[j][i];
            }
        }
        for (std::size_t c = 0; c < e; ++c) {
            for (std::size_t i = 0; i < n; ++i) {
                m[n + c][i] = equalities[c][i];
                m[i][n + c] = equalities[c][i];
            }
            b[n + c] = values[c];
        }
        const std::vector<Real> x = solve(m, b);
        std::vector<double> a(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
        for (std::size_t k = 0; k < d.centre.size(); ++k) {
            a[k] = d.centre[k];
        }

        double worst = 0.0;
        Real total = 0;
        for (std::size_t g = 0; g < grid.size(); ++g) {
            const double ratio = std::fabs(amplitude(a, grid[g].f) - grid[g].desired) / grid[g].tolerance;
            worst = std::max(worst, ratio);
            weight[g] *= std::max(ratio, 1e-9);
            total += weight[g];
        }
        for (Real& w : weight) {
            w /= total;
        }
        if (worst < bestRatio) {
            bestRatio = worst;
            best = a;
        }
    }
    std::fprintf(stderr, "%s: worst error / tolerance %.4f\n", d.name, bestRatio);
    return best;
}

double decibels(double amplitude) {
    return 20.0 * std::log10(std::max(std::fabs(amplitude), 1e-300));
}

// Reports the measured points of one kernel to standard error.
void report(const KernelDesign& d, std::span<const double> a) {
    double phaseSums[2] = {0.0, 0.0};
    double sum = 0.0;
    const int centre = d.taps / 2;
    for (int i = 0; i < d.taps; ++i) {
        const double tap = a[static_cast<std::size_t>(std::abs(i - centre))];
        phaseSums[i % 2] += tap;
        sum += tap;
    }
    std::fprintf(stderr, "  sum %.17g, even-index sum %.12f, odd-index sum %.12f\n", sum, phaseSums[0],
                 phaseSums[1]);
    std::fprintf(stderr, "  %.4f fs: %.4f dB, %.4f fs: %.4f dB\n", d.passEdge,
                 decibels(amplitude(a, d.passEdge)), d.halfPowerEdge,
                 decibels(amplitude(a, d.halfPowerEdge)));
    const Target target(d);
    double low = 0.0;
    double high = -400.0;
    for (double f = 0.0; f <= target.start; f += 1e-5) {
        low = std::min(low, decibels(amplitude(a, f)));
        high = std::max(high, decibels(amplitude(a, f)));
    }
    std::fprintf(stderr, "  passband ripple up to %.4f fs: %.4f .. %.4f dB\n", target.start, low, high);
    // The stated points are the first crossings only when nothing before them dips lower.
    double lowBeforePass = 2.0;
    double lowBeforeHalf = 2.0;
    for (double f = 0.0; f < d.halfPowerEdge; f += 1e-5) {
        if (f < d.passEdge) {
            lowBeforePass = std::min(lowBeforePass, amplitude(a, f));
        }
        lowBeforeHalf = std::min(lowBeforeHalf, amplitude(a, f));
    }
    std::fprintf(stderr, "  first crossings: %s\n",
                 lowBeforePass >= kPassAmplitude && lowBeforeHalf >= kHalfPowerAmplitude ? "at the two points"
                                                                                         : "EARLIER");
    for (const Band& band : d.stopbands) {
        double peak = -400.0;
        for (double f = band.from; f <= band.to; f += 1e-5) {
            peak = std::max(peak, decibels(amplitude(a, f)));
        }
        std::fprintf(stderr, "  stopband %.4f..%.4f fs: peak %.2f dB\n", band.from, band.to, peak);
    }
    double previous = amplitude(a, d.passEdge);
    bool monotonic = true;
    for (double f = d.passEdge; f <= d.stopbands.front().from; f += 1e-5) {
        const double value = amplitude(a, f);
        if (monotonic && value > previous + 1e-12 && value >= 1e-3) {
            std::fprintf(stderr, "  rises at %.5f fs\n", f);
            monotonic = false;
        }
        previous = value;
    }
    std::fprintf(stderr, "  transition %s\n", monotonic ? "falls monotonically" : "is NOT monotonic");
}

// Prints text as "/// " comment lines of at most 110 columns.
void printComment(const std::string& text) {
    std::string line = "///";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(start, end - start);
        if (line.size() + 1 + word.size() > 110) {
            std::printf("%s\n", line.c_str());
            line = "///";
        }
        line += " " + word;
        start = end + 1;
    }
    std::printf("%s\n", line.c_str());
}

void print(const KernelDesign& d, std::span<const double> a) {
    std::printf("\n");
    printComment(d.comment);
    std::printf("inline constexpr std::array<double, %d> %s = {\n", d.taps, d.name);
    const int centre = d.taps / 2;
    for (int i = 0; i < d.taps; ++i) {
        char value[32];
        std::snprintf(value, sizeof value, "%.17g,", a[static_cast<std::size_t>(std::abs(i - centre))]);
        const bool lineEnds = i % 4 == 3 || i + 1 == d.taps;
        std::printf("%s", i % 4 == 0 ? "    " : "");
        std::printf(lineEnds ? "%s\n" : "%-26s", value);
    }
    std::printf("};\n");
}

} // namespace

int main() {
    // The 119-tap kernels leave their roll-off free but start their stopbands where a roll-off through the
    // two points naturally ends, well before the stated edges, which keeps the roll-off monotonic and
    // leaves a margin on every stated bound.
    const std::vector<KernelDesign> designs = {
        {"kQuadDownSampleKernel",
         "Anti-alias kernel of the 2:1 decimator, at the input rate (176.4 or 192 kHz): -0.1 dB at 0.168 fs, "
         "-3 dB at 0.1825 fs, at most -60 dB from 0.239 fs and -65 dB from 0.25 fs.",
         119,
         {0.3756, 0.2938, 0.1114, -0.0402},
         0.168,
         0.1825,
         false,
         0.002,
         0.0,
         {{0.212, 0.25, fromDb(-62.0)}, {0.25, 0.5, fromDb(-67.0)}}},
        {"kQuadUpSampleKernel",
         "Image-reject kernel of the 1:2 interpolator back to 176.4 or 192 kHz, at the output rate: -0.1 dB "
         "at 0.244 fs, -3 dB at 0.2605 fs, at most -60 dB from 0.3175 fs and about -78 dB from 0.4 fs.",
         119,
         {0.5322, 0.3159, -0.0318, -0.0992},
         0.244,
         0.2605,
         true,
         0.002,
         0.0,
         {{0.29, 0.4, fromDb(-62.0)}, {0.4, 0.5, fromDb(-80.0)}}},
        {"kDualUpSampleKernel",
         "Image-reject kernel of the 1:2 hi-res interpolator from 44.1 or 48 kHz, at the output rate: "
         "-0.1 dB at 0.187 fs, -3 dB at 0.199 fs, at most -60 dB from 0.225 fs and -84 dB from 0.25 fs.",
         253,
         {0.4090, 0.3049, 0.0856, -0.0684},
         0.187,
         0.199,
         true,
         0.002,
         0.02,
         {{0.225, 0.25, fromDb(-62.0)}, {0.25, 0.5, fromDb(-86.0)}}},
    };

    std::printf(
        "#pragma once\n"
        "// The fixed kernels of the three rate converters: symmetric, so linear-phase, with unity gain "
        "at DC.\n"
        "// Generated by tools/design_resamplers.cpp; regenerate rather than edit.\n\n"
        "#include <array>\n\n"
        "namespace aurelith {\n"
        "\n// clang-format off\n");
    for (const KernelDesign& d : designs) {
        const std::vector<double> a = design(d);
        report(d, a);
        print(d, a);
    }
    std::printf("// clang-format on\n\n} // namespace aurelith\n");
    return 0;
}
