// Scans of a line's bytes: where the ink is, and the edges of a pixel span.
#ifndef RASTEROUT_RASTER_INK_RANGE_H
#define RASTEROUT_RASTER_INK_RANGE_H

#include <cstdint>

#include "rasterout/rasterout.h"

namespace rasterout {

// Finds the first and last non-zero byte of the view's span (whole bytes
// from start >> shift to (end - endBlank - 1) >> shift).  Returns 1 (both
// results 0) when there is none, -2 when there is ink.
int16_t FindInkRange(const PlaneLine& view, int16_t shift, int32_t* firstByte, int32_t* lastByte);

// Finds the first and last non-zero byte among bytes[from .. to]; same
// results as FindInkRange.  Zero bytes are skipped sixteen or more at a time
// (a machine word at a time without SSE2).
int16_t FindInkBytes(const uint8_t* bytes, int32_t from, int32_t to, int32_t* firstByte, int32_t* lastByte);

// Narrows the pixel span start .. start + count - 1 (in/out) to its inked
// pixels; count 0 when it holds none.  Single pixels are tested only in the
// span's first and last byte and in the bytes where ink is found.  Returns 0,
// or -1 for null bytes, a depth that does not divide 8, a negative start or
// count, or a span that passes pixel 32,767.
int16_t ScanPixelRange(const uint8_t* bytes, int16_t bitsPerPixel, int16_t* start, int16_t* count);

// Describes the ink of a pixel span as whole bytes plus two edge bytes with
// the pixels outside the inked span cleared: on return byte `start` is to
// become edges[0] and byte start + count + 1 edges[1] (each when non-zero),
// the `count` bytes between are whole.  Returns 0, or -1 (edges 0) on refusal.
int16_t ClipEdges(const uint8_t* bytes, int16_t bitsPerPixel, int16_t* start, int16_t* count, uint8_t* edges);

// Sets `count` bytes to zero; nothing for null bytes or a count below 1.
void ZeroFill(uint8_t* bytes, int32_t count);

}  // namespace rasterout

#endif
