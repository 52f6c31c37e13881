#pragma once
// Runs a hot loop compiled twice: once for any x86-64 (or other) processor and once for those with AVX2,
// chosen once at run time. A kernel is a struct whose static run() is inlined into both variants; kernels
// that use only exact operations (conversions, comparisons, one rounding per arithmetic operation, no
// contraction) give the same bits on either.

namespace aurelith {

namespace detail {

template <class Kernel, class... Args> auto runAnywhere(Args... args) {
    return Kernel::run(args...);
}

#if defined(__x86_64__)
template <class Kernel, class... Args> [[gnu::target("avx2")]] auto runAvx2(Args... args) {
    return Kernel::run(args...);
}

/// Whether this processor has AVX2.
inline bool haveAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

} // namespace detail

/// Kernel::run(args...) in the variant for this processor.
template <class Kernel, class... Args> auto runKernel(Args... args) {
#if defined(__x86_64__)
    static const bool avx2 = detail::haveAvx2();
    if (avx2) {
        return detail::runAvx2<Kernel>(args...);
    }
#endif
    return detail::runAnywhere<Kernel>(args...);
}

} // namespace aurelith
