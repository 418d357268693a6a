// Color mode 7: four 4-bit input planes (C M Y K) become eight output planes,
// each input pixel's level translated through the output plane's level table.
#ifndef RASTEROUT_RASTER_SPLIT_EIGHT_PLANES_H
#define RASTEROUT_RASTER_SPLIT_EIGHT_PLANES_H

#include <cstdint>

#include "context/output_context.h"

namespace rasterout {

// The constant split plan, by output plane 0 to 7.
inline constexpr int16_t kSplitSource[8] = {0, 1, 2, 3, 0, 1, 2, 3};
inline constexpr uint8_t kSplitLevelCount[8] = {10, 10, 8, 5, 10, 10, 8, 5};
inline constexpr uint8_t kShiftMask[4] = {0x00, 0x0F, 0x03, 0x01};

// Level table of output plane `plane`: output value for input levels 0 to 15
// (levels from the plane's level count on give 0).
const uint8_t* SplitLevels(int plane);

// Splits one line into the eight output planes' line buffers (the views must
// point at them) and fills each output plane's current line state.  The
// host's bytes of every inked input plane are rewritten in place: the edge
// bytes of the inked span lose the pixels outside it and the bytes wholly
// before `start` are cleared.  Pixels outside the valid span convert as level 0.
void SplitEightPlanes(OutputContext* context, const RasterLine* line);

// SplitEightPlanes as the raster stream runs it: output bytes outside the
// converted ones (all those that can be inked) keep whatever they held, as
// the coder reads only the bytes from each plane's firstByte to lastByte.
void SplitEightPlanesInked(OutputContext* context, const RasterLine* line);

}  // namespace rasterout

#endif
