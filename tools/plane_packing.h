// Ink planes as the module takes them: a line's levels packed at the
// plane's bits per pixel, the first pixel in the most significant bits.
#ifndef RASTEROUT_TOOLS_PLANE_PACKING_H
#define RASTEROUT_TOOLS_PLANE_PACKING_H

#include <cstddef>
#include <cstdint>

namespace rasterout::host {

// Bytes of a line of `width` pixels at `bits` per pixel.
size_t PackedBytes(int32_t width, int bits);

// Packs levels (one byte a pixel) into pixels of `bits` bits, first pixel in
// the most significant bits; returns true when any level is not 0.
bool PackLevels(const uint8_t* levels, int32_t width, int bits, uint8_t* bytes);

// Unpacks `width` pixels of `bits` bits into levels, one byte a pixel.
void UnpackLevels(const uint8_t* bytes, int32_t width, int bits, uint8_t* levels);

// Reads pixel `x` of a line packed at `bits` bits per pixel.
inline int UnpackPixel(const uint8_t* bytes, int32_t x, int bits)
{
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    return (bytes[x / perByte] >> shift) & ((1 << bits) - 1);
}

}  // namespace rasterout::host

#endif
