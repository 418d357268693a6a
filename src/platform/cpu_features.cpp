// Processor feature detection for the hot loops' code paths.
#include "platform/cpu_features.h"

namespace rasterout {

int16_t DetectSimdPath()
{
#if defined(RASTEROUT_HAVE_AVX2_PATH)
    // The compiler's runtime fills the processor model in a constructor,
    // once; the test includes the operating system's support for the wide
    // registers (their XSAVE state), not only the instruction set.
    if (__builtin_cpu_supports("avx2")) return kSimdAvx2;
#endif
    return kSimdBaseline;
}

}  // namespace rasterout
