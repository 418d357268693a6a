// Which vector instructions the module's hot loops may use.  A context picks
// its path once, when it is opened, and keeps it: the module has no global
// state, and every call of one job runs the same code.
#ifndef RASTEROUT_PLATFORM_CPU_FEATURES_H
#define RASTEROUT_PLATFORM_CPU_FEATURES_H

#include <cstdint>

// Builds that can compile the AVX2 code paths: x86 with GCC or clang, whose
// target attribute builds single functions for the wider instructions.
// Elsewhere the baseline path is the only one.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define RASTEROUT_HAVE_AVX2_PATH 1
#endif

namespace rasterout {

// Code paths of the hot loops, each a superset of the one before.
enum SimdPath : int16_t {
    kSimdBaseline = 0,  // what the compiler targets by default (SSE2 on x86-64)
    kSimdAvx2 = 1,      // 256-bit integer instructions and byte shuffles
};

// The best path this processor and its operating system support.
int16_t DetectSimdPath();

// The highest path a context may take: the best path in the shipped library;
// in the testing build, a path named by the environment, so that the tests
// run every path the machine has (cpu_features_testing.cpp).
int16_t SimdPathLimit();

// The path a new context takes: the best supported, within the limit.
inline int16_t ChooseSimdPath()
{
    const int16_t detected = DetectSimdPath();
    const int16_t limit = SimdPathLimit();
    return detected < limit ? detected : limit;
}

}  // namespace rasterout

#endif
