// The shipped library takes the best path the processor supports.
#include "platform/cpu_features.h"

namespace rasterout {

int16_t SimdPathLimit()
{
    return kSimdAvx2;
}

}  // namespace rasterout
