// One line of raster pixels, as libcups hands it over (8-bit samples, or
// 16-bit samples in the machine's byte order), turned into ink amounts.
// The CUPS filter and the printer application convert their lines alike.
#ifndef RASTEROUT_TOOLS_RASTER_LINE_H
#define RASTEROUT_TOOLS_RASTER_LINE_H

#include <cstdint>
#include <vector>

#include "ink_conversion.h"

namespace rasterout::host {

// Converts `width` pixels of `channels` samples of `bits` (8 or 16) bits
// at `bytes` into `amounts`, with the span set to the pixels that are not
// paper white; `inkIsHigh` as for InkConverter::FromSamples8.  `words` is
// scratch for 16-bit samples, kept by the caller from line to line.
void RasterLineToAmounts(const InkConverter& converter, const uint8_t* bytes, int channels, int bits, bool inkIsHigh,
                         int32_t width, std::vector<uint16_t>* words, AmountLine* amounts);

}  // namespace rasterout::host

#endif
