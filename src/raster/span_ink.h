// Ink searches of the line intake on the context's code path: the baseline
// scans of ink_range.h, or 256-bit scans where the processor has them.
#ifndef RASTEROUT_RASTER_SPAN_INK_H
#define RASTEROUT_RASTER_SPAN_INK_H

#include <cstdint>

namespace rasterout {

// First and last inked byte of a span.
struct InkSpan {
    int32_t firstByte;
    int32_t lastByte;
};

// FindInkBytes on code path `simdPath` (a SimdPath): the same results.
int16_t FindInkBytesOn(int16_t simdPath, const uint8_t* bytes, int32_t from, int32_t to, int32_t* firstByte,
                       int32_t* lastByte);

// Finds the first and last non-zero byte of bytes[first .. last] as they
// read with byte `first` masked by firstMask and byte `last` by lastMask
// (both masks on one byte when first == last).  The edge bytes are looked at
// first, so a line inked up to both edges is not scanned at all.  False, with
// `ink` unchanged, when no byte is inked.
bool FindSpanInk(int16_t simdPath, const uint8_t* bytes, int32_t first, int32_t last, uint8_t firstMask,
                 uint8_t lastMask, InkSpan* ink);

}  // namespace rasterout

#endif
