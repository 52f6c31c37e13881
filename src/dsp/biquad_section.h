#pragma once
// A biquad stepped sample by sample over one channel, or over two adjacent channels at once as a Pair. The
// lanes never mix, and every output is the same expression with the same terms in the same order, so a
// channel gets the same doubles whichever way it is grouped and whichever routine steps it.

#include "dsp/filter_primitives.h"
#include "dsp/sample_pair.h"

#include <cstdint>
#include <type_traits>

namespace aurelith {

/// The state of a biquad on one channel at a point of its run: the last two inputs and outputs before it.
struct BiquadCheckpoint {
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
};

/// The lanes of V read from p: one double, or two adjacent ones as a Pair.
template <class V> V loadLanes(const double* p) {
    if constexpr (std::is_same_v<V, Pair>) {
        return loadPair(p);
    } else {
        return *p;
    }
}

/// Writes one lane to p.
inline void storeLanes(double* p, double v) {
    *p = v;
}

/// Writes two lanes to p and p + 1.
inline void storeLanes(double* p, Pair v) {
    storePair(p, v);
}

/// The lanes V holds: 1 or 2.
template <class V> constexpr std::uint32_t laneCount() {
    return sizeof(V) / sizeof(double);
}

/// The biquad on the lanes of V; the y[n-1] term is added last, so that only one multiply and one add stand
/// between one output and the next.
template <class V> struct BiquadSection {
    /// At rest.
    explicit BiquadSection(const BiquadCoefficients& k) : k(k), x1(), x2(), y1(), y2() {}

    /// From the states of its lanes, one checkpoint per lane.
    BiquadSection(const BiquadCoefficients& k, const BiquadCheckpoint* from) : k(k) {
        if constexpr (std::is_same_v<V, Pair>) {
            x1 = Pair{from[0].x1, from[1].x1};
            x2 = Pair{from[0].x2, from[1].x2};
            y1 = Pair{from[0].y1, from[1].y1};
            y2 = Pair{from[0].y2, from[1].y2};
        } else {
            x1 = from->x1;
            x2 = from->x2;
            y1 = from->y1;
            y2 = from->y2;
        }
    }

    /// The output for input x, which moves the state on by one sample.
    V step(V x) {
        const V y = (k.b0 * x + k.b1 * x1 + k.b2 * x2 + k.c2 * y2) + k.c1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    /// Writes the state of each lane to its checkpoint.
    void save(BiquadCheckpoint* to) const {
        if constexpr (std::is_same_v<V, Pair>) {
            to[0] = {x1[0], x2[0], y1[0], y2[0]};
            to[1] = {x1[1], x2[1], y1[1], y2[1]};
        } else {
            *to = {x1, x2, y1, y2};
        }
    }

    BiquadCoefficients k;
    V x1;
    V x2;
    V y1;
    V y2;
};

/// Calls body(c, V{}) for every group of lanes: channels c and c + 1 as a Pair, a last odd one as a double.
template <class Body> void forLanes(std::uint32_t channels, const Body& body) {
    std::uint32_t c = 0;
    for (; c + 1 < channels; c += 2) {
        body(c, Pair{});
    }
    if (c < channels) {
        body(c, 0.0);
    }
}

} // namespace aurelith
