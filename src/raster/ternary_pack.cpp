// In-place packing of three-level lines.  Output byte m covers pixels 5m to
// 5m + 4, which start in byte 5m / 4 >= m, so no input byte is overwritten
// before it has been read.
#include "raster/ternary_pack.h"

#include "raster/ink_range.h"

namespace rasterout {

void PackTernaryLine(PlaneLine* view, int16_t shift)
{
    uint8_t* bytes = view->pixels;
    const int32_t leading = static_cast<int32_t>(view->start) >> shift;
    ZeroFill(bytes, leading);
    const int32_t inputBytes = ((static_cast<int32_t>(view->end) - view->endBlank - 1) >> shift) + 1;
    const int32_t outputBytes = (4 * inputBytes + 4) / 5;

    // A bit reservoir holding the next pixels, first pixel in the high bits.
    uint32_t reservoir = 0;
    int held = 0;  // bits in the reservoir
    int32_t next = 0;
    int32_t leadingZeros = -1;
    for (int32_t m = 0; m < outputBytes; ++m) {
        while (held < 10) {
            const uint32_t byte = next < inputBytes ? bytes[next] : 0u;
            ++next;
            reservoir = (reservoir << 8) | byte;
            held += 8;
        }
        const uint32_t index = (reservoir >> (held - 10)) & 0x3FF;
        held -= 10;
        bytes[m] = kTernaryPackTable[index];
        if (leadingZeros < 0 && bytes[m] != 0) leadingZeros = m;
    }
    if (leadingZeros < 0) leadingZeros = outputBytes;
    view->end = static_cast<int16_t>(outputBytes << shift);
    view->start = static_cast<int16_t>(leadingZeros << shift);
    view->endBlank = 0;
}

}  // namespace rasterout
