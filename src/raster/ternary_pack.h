// Three-level planes: 2-bit pixels of levels 0, 1 and 2, sent five to a byte
// as base-3 numbers 0 to 242.
#ifndef RASTEROUT_RASTER_TERNARY_PACK_H
#define RASTEROUT_RASTER_TERNARY_PACK_H

#include <array>
#include <cstdint>

#include "platform/cpu_features.h"
#include "rasterout/rasterout.h"

namespace rasterout {

// Builds the pack table: index = five 2-bit pixels, the first in bits 9-8;
// entry = their base-3 number, or 0 when any of them is 3.
constexpr std::array<uint8_t, 1024> BuildTernaryPackTable()
{
    std::array<uint8_t, 1024> table{};
    for (int index = 0; index < 1024; ++index) {
        int value = 0;
        bool valid = true;
        for (int k = 0; k < 5; ++k) {
            const int digit = (index >> (8 - 2 * k)) & 3;
            if (digit == 3) valid = false;
            value = value * 3 + digit;
        }
        table[static_cast<std::size_t>(index)] = valid ? static_cast<uint8_t>(value) : uint8_t{0};
    }
    return table;
}

inline constexpr std::array<uint8_t, 1024> kTernaryPackTable = BuildTernaryPackTable();

// Packs the 2-bit line the view points at in place, five pixels to a byte,
// from byte 0 on: bytes before the one holding `start` are cleared first, and
// pixels past the byte holding the last valid pixel count as 0.  The view
// then describes the packed bytes (end and start in 2-bit pixel units of the
// packed bytes, the leading zero bytes skipped; endBlank 0).  The bytes are
// the same on every code path (`simdPath`, a SimdPath).
void PackTernaryLine(PlaneLine* view, int16_t shift, int16_t simdPath = kSimdBaseline);

}  // namespace rasterout

#endif
