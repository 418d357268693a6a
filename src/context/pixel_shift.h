// Pixel shifts (log2 of pixels per byte) of the planes, shared by the page
// setup, which sizes the line buffers, and the raster code, which fills them.
#ifndef RASTEROUT_CONTEXT_PIXEL_SHIFT_H
#define RASTEROUT_CONTEXT_PIXEL_SHIFT_H

#include <cstdint>

namespace rasterout {

// Pixel shift of each of the eight output planes of color mode 7: the
// first-level planes C M Y k and the second-level planes after them.
inline constexpr int16_t kSplitOutputShift[8] = {1, 1, 2, 2, 1, 1, 2, 2};

// Pixel shift of a depth of 1, 2, 4 or 8 bits per pixel (3 down to 0); -1
// for a depth that does not divide 8.
constexpr int16_t PixelShiftOfDepth(int bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1: return 3;
    case 2: return 2;
    case 4: return 1;
    case 8: return 0;
    default: return -1;
    }
}

}  // namespace rasterout

#endif
