// Line intake: the host's valid span is copied into the module's own line
// buffer so that pixels outside it, which share a byte with its first or last
// pixel, never reach the printer, and so that three-level packing never
// writes into the host's bytes.
#include "raster/take_line.h"

#include <cstring>

#include "raster/ink_range.h"
#include "raster/ternary_pack.h"

namespace rasterout {

void SetLinePosition(LineState* state, int32_t line, int16_t linesPerBlock)
{
    state->lineInBlock = static_cast<int16_t>(line % linesPerBlock);
    state->line = line;
    state->block = line / linesPerBlock;
}

void SetBlankLine(LineState* state)
{
    state->inkFlag = kBlankLine;
    state->firstByte = 0;
    state->lastByte = 0;
}

void TakeLine(OutputContext* context, const RasterLine* line)
{
    for (int i = 0; i < context->inputPlanes; ++i) {
        const PlaneLine& host = line->planes[i];
        PlaneState& plane = context->planes[i];
        PlaneLine& view = context->views[i];
        view.pixels = context->lineBuffers[i];
        view.end = host.end;
        view.start = host.start;
        view.endBlank = host.endBlank;
        SetLinePosition(&plane.current, line->line, context->linesPerBlock);

        const int32_t validEnd = static_cast<int32_t>(host.end) - host.endBlank;
        if (host.pixels == nullptr || host.start == host.end || validEnd <= host.start) {
            SetBlankLine(&plane.current);
            continue;
        }
        const int16_t shift = plane.pixelShift;
        const int bits = 8 >> shift;
        const int32_t pixelMask = (1 << shift) - 1;
        const int32_t first = static_cast<int32_t>(host.start) >> shift;
        const int32_t last = (validEnd - 1) >> shift;
        uint8_t* copy = view.pixels;
        std::memcpy(copy + first, host.pixels + first, static_cast<std::size_t>(last - first + 1));
        copy[first] = static_cast<uint8_t>(copy[first] & (0xFF >> (bits * (host.start & pixelMask))));
        if ((validEnd & pixelMask) != 0) {
            copy[last] = static_cast<uint8_t>(copy[last] & (0xFF << (8 - bits * (validEnd & pixelMask))));
        }
        if (plane.ternary != 0) PackTernaryLine(&view, shift);
        plane.current.inkFlag = FindInkRange(view, shift, &plane.current.firstByte, &plane.current.lastByte);
    }
}

}  // namespace rasterout
