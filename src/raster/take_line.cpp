// Line intake: the inked bytes of the host's valid span are copied into the
// module's own line buffer so that pixels outside the span, which share a
// byte with its first or last pixel, never reach the printer, and so that
// three-level packing never writes into the host's bytes.
#include "raster/take_line.h"

#include <bit>
#include <cstring>

#include "raster/ink_range.h"
#include "raster/span_ink.h"
#include "raster/ternary_pack.h"

namespace rasterout {

void SetLinePosition(LineState* state, int32_t line, int16_t linesPerBlock)
{
    state->line = line;
    // Blocks are 1, 8 or 16 lines and line numbers are not negative, so a
    // mask and a shift stand for the two divisions on every line.
    if (line >= 0 && linesPerBlock > 0 && (linesPerBlock & (linesPerBlock - 1)) == 0) {
        state->lineInBlock = static_cast<int16_t>(line & (linesPerBlock - 1));
        state->block = line >> std::countr_zero(static_cast<unsigned>(linesPerBlock));
        return;
    }
    state->lineInBlock = static_cast<int16_t>(line % linesPerBlock);
    state->block = line / linesPerBlock;
}

void TakeLine(OutputContext* context, const RasterLine* line)
{
    // The block position is the same on every plane: one division per line.
    LineState position{};
    SetLinePosition(&position, line->line, context->linesPerBlock);
    for (int i = 0; i < context->inputPlanes; ++i) {
        const PlaneLine& host = line->planes[i];
        PlaneState& plane = context->planes[i];
        PlaneLine& view = context->views[i];
        view.pixels = context->lineBuffers[i];
        view.end = host.end;
        view.start = host.start;
        view.endBlank = host.endBlank;
        CopyLinePosition(&plane.current, position);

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
        const uint8_t firstMask = static_cast<uint8_t>(0xFF >> (bits * (host.start & pixelMask)));
        const uint8_t lastMask = (validEnd & pixelMask) != 0
                                     ? static_cast<uint8_t>(0xFF << (8 - bits * (validEnd & pixelMask)))
                                     : uint8_t{0xFF};

        // The ink is found in the host's bytes before anything is copied, so a
        // blank plane costs one read of its bytes and no write.
        InkSpan ink{};
        if (!FindSpanInk(context->simdPath, host.pixels, first, last, firstMask, lastMask, &ink)) {
            SetBlankLine(&plane.current);
            continue;
        }
        uint8_t* copy = view.pixels;
        if (plane.ternary != 0) {
            // Packing reads the line from byte 0 up to the valid span's end.
            std::memcpy(copy + first, host.pixels + first, static_cast<std::size_t>(last - first + 1));
            copy[first] = static_cast<uint8_t>(copy[first] & firstMask);
            copy[last] = static_cast<uint8_t>(copy[last] & lastMask);
            PackTernaryLine(&view, shift, context->simdPath);
            plane.current.inkFlag =
                FindInkRange(view, shift, &plane.current.firstByte, &plane.current.lastByte);
            continue;
        }
        // The coder reads only the inked bytes, so only they are copied; the
        // edge bytes of the valid span among them lose their outside pixels.
        std::memcpy(copy + ink.firstByte, host.pixels + ink.firstByte,
                    static_cast<std::size_t>(ink.lastByte - ink.firstByte + 1));
        if (ink.firstByte == first) copy[first] = static_cast<uint8_t>(copy[first] & firstMask);
        if (ink.lastByte == last) copy[last] = static_cast<uint8_t>(copy[last] & lastMask);
        plane.current.inkFlag = kInkedLine;
        plane.current.firstByte = ink.firstByte;
        plane.current.lastByte = ink.lastByte;
    }
}

}  // namespace rasterout
