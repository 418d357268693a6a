// The bulk of the color-mode-7 split with 256-bit byte shuffles, for
// processors that have them (SimdPath kSimdAvx2).
#ifndef RASTEROUT_RASTER_SPLIT_EIGHT_PLANES_AVX2_H
#define RASTEROUT_RASTER_SPLIT_EIGHT_PLANES_AVX2_H

#include <cstdint>

namespace rasterout {

// Converts input bytes from `from` on, 32 at a time while whole groups of 32
// lie before `to`, for two 4-bit output planes: output byte i comes from
// input byte i through the plane's byte table (256 entries, whose first 16
// are the plane's level table as entry 0 converts to 0).  Returns the first
// input byte left for the caller; `from` on a build without the instructions.
int32_t ConvertWideAvx2(const uint8_t* input, int32_t from, int32_t to, const uint8_t* table0,
                        const uint8_t* table1, uint8_t* out0, uint8_t* out1);

// The same for two 2-bit output planes, 32 output bytes at a time while they
// lie before output byte `to`: output byte m comes from input bytes 2m and
// 2m + 1.  Returns the first output byte left for the caller.
int32_t ConvertNarrowAvx2(const uint8_t* input, int32_t from, int32_t to, const uint8_t* table0,
                          const uint8_t* table1, uint8_t* out0, uint8_t* out1);

}  // namespace rasterout

#endif
