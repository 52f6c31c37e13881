#pragma once
// Two doubles handled as one value, mostly the left and right samples of a frame: recurrences written on
// pairs share every instruction between both channels and stay in vector registers.

#include <cstring>

namespace aurelith {

using Pair = double __attribute__((vector_size(16)));

/// Reads two adjacent doubles, at any alignment.
inline Pair loadPair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// Writes two adjacent doubles, at any alignment.
inline void storePair(double* p, Pair v) {
    std::memcpy(p, &v, sizeof v);
}

/// Both lanes set to v.
inline Pair splat(double v) {
    return Pair{v, v};
}

} // namespace aurelith
