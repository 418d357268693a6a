// Raster lines of 8 or 16-bit samples to ink amounts.
#include "raster_line.h"

#include <cstring>

namespace rasterout::host {

void RasterLineToAmounts(const InkConverter& converter, const uint8_t* bytes, int channels, int bits, bool inkIsHigh,
                         int32_t width, std::vector<uint16_t>* words, AmountLine* amounts)
{
    if (bits == 8) {
        converter.FromSamples8(bytes, channels, inkIsHigh, width, amounts);
        return;
    }
    // libcups hands 16-bit samples over in the machine's byte order; the
    // copy aligns them.
    words->resize(static_cast<size_t>(width) * static_cast<size_t>(channels));
    std::memcpy(words->data(), bytes, words->size() * sizeof(uint16_t));
    converter.FromSamples16(words->data(), channels, inkIsHigh, width, amounts);
}

}  // namespace rasterout::host
