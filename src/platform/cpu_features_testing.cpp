// The testing build's path limit: RASTEROUT_SIMD=baseline in the environment
// holds every context opened from then on to the baseline path, so that the
// byte-identity tests run on each path the machine supports.  Read when a
// context opens; nothing is kept.
#include <cstdlib>
#include <cstring>

#include "platform/cpu_features.h"

namespace rasterout {

int16_t SimdPathLimit()
{
    const char* named = std::getenv("RASTEROUT_SIMD");
    if (named != nullptr && std::strcmp(named, "baseline") == 0) return kSimdBaseline;
    return kSimdAvx2;
}

}  // namespace rasterout
