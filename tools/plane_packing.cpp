// Packing and unpacking of plane lines.
#include "plane_packing.h"

#include <cstring>

namespace rasterout::host {

// Bytes for one packed line, rounded up to whole bytes: width 5 at 2 bits is 10 bits, so 2 bytes.
size_t PackedBytes(int32_t width, int bits)
{
    return (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
}

bool PackLevels(const uint8_t* levels, int32_t width, int bits, uint8_t* bytes)
{
    // With bits dividing 8 (1, 2, 4 or 8), the loop fills exactly the PackedBytes bytes, perByte
    // pixels each.
    const int perByte = 8 / bits;
    const size_t size = PackedBytes(width, bits);
    uint8_t any = 0;
    for (size_t i = 0; i < size; ++i) {
        // Whole bytes first; the last byte may hold fewer pixels, the rest 0.
        const int32_t x0 = static_cast<int32_t>(i) * perByte;
        const int count = width - x0 < perByte ? width - x0 : perByte;
        unsigned byte = 0;
        // The first pixel of a byte takes its highest bits: at 2 bits, pixels 0 to 3 shift by 6,
        // 4, 2 and 0.
        for (int k = 0; k < count; ++k) byte |= static_cast<unsigned>(levels[x0 + k]) << (8 - bits * (k + 1));
        bytes[i] = static_cast<uint8_t>(byte);
        any = static_cast<uint8_t>(any | byte);
    }
    // True when any packed byte is nonzero.
    return any != 0;
}

void UnpackLevels(const uint8_t* bytes, int32_t width, int bits, uint8_t* levels)
{
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    int32_t x = 0;
    // Reads bytes in the layout PackLevels writes, high bits first; mask keeps one level, 0x3 at 2
    // bits.
    for (size_t i = 0; x < width; ++i) {
        const unsigned byte = bytes[i];
        for (int k = 0; k < perByte && x < width; ++k, ++x) {
            levels[x] = static_cast<uint8_t>((byte >> (8 - bits * (k + 1))) & mask);
        }
    }
}

}  // namespace rasterout::host
