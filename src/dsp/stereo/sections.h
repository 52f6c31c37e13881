#pragma once
// The recursive sections the stereo and surround kernels run sample by sample, each with its history as
// explicit state. A kernel that mixes several filtered signals per frame keeps one state per signal and steps
// them together in a single pass over the buffer.

#include "dsp/filter_primitives.h"
#include "dsp/progress.h"

#include <cstdint>

namespace aurelith {

/// y[n] = b0 x[n] + b1 x[n-1] + a1 y[n-1]: the feedback term is added.
struct FirstOrderCoefficients {
    double b0 = 0.0;
    double b1 = 0.0;
    double a1 = 0.0;
};

/// The first-order high-pass y[n] = b0 x[n] - b0 x[n-1] + a1 y[n-1].
constexpr FirstOrderCoefficients highPass(double b0, double a1) {
    return {b0, -b0, a1};
}

/// The first-order low-pass y[n] = b0 x[n] + b0 x[n-1] + a1 y[n-1].
constexpr FirstOrderCoefficients lowPass(double b0, double a1) {
    return {b0, b0, a1};
}

/// The second-order low-pass y[n] = b0 x[n] + b1 x[n-1] + b0 x[n-2] + c1 y[n-1] + c2 y[n-2].
constexpr BiquadCoefficients lowPass2(double b0, double b1, double c1, double c2) {
    return {b0, b1, b0, c1, c2};
}

/// The second-order allpass y[n] = a2 x[n] + a1 x[n-1] + x[n-2] - a1 y[n-1] - a2 y[n-2].
constexpr BiquadCoefficients allPass(double a1, double a2) {
    return {a2, a1, 1.0, -a1, -a2};
}

/// The history of a first-order section, zero at the start.
struct FirstOrderState {
    double x1 = 0.0;
    double y1 = 0.0;

    /// Filters one sample.
    double step(const FirstOrderCoefficients& k, double x) {
        const double y = k.b0 * x + k.b1 * x1 + k.a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};

/// The history of a biquad section, zero at the start.
struct BiquadState {
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;

    /// Filters one sample.
    double step(const BiquadCoefficients& k, double x) {
        const double y = k.b0 * x + k.b1 * x1 + k.b2 * x2 + k.c1 * y1 + k.c2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace aurelith
