// Three-level packing with 256-bit instructions (SimdPath kSimdAvx2).
#ifndef RASTEROUT_RASTER_TERNARY_PACK_AVX2_H
#define RASTEROUT_RASTER_TERNARY_PACK_AVX2_H

#include <cstdint>

namespace rasterout {

// Packs groups `group`, group + 1, ... in place, eight at a time, while all
// eight lie before `groupEnd` and the 46 bytes from the first one's input
// byte lie before `inputBytes`: group g's input bytes 5g to 5g + 4 become
// output bytes 4g to 4g + 3, as PackTernaryLine's table does.  Returns the
// first group left for the caller; `group` on a build without the
// instructions.
int32_t PackTernaryGroupsAvx2(uint8_t* bytes, int32_t group, int32_t groupEnd, int32_t inputBytes);

}  // namespace rasterout

#endif
