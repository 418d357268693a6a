// Line intake: the host's valid span is copied into the module's own line
// buffer so that pixels outside it, which share a byte with its first or last
// pixel, never reach the printer, and so that three-level packing never
// writes into the host's bytes.
#include "raster/take_line.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/ink_range.h"
#include "raster/ternary_pack.h"

namespace rasterout {
namespace {

// Copies `count` bytes and tells whether any of them is non-zero, in one pass.
bool CopyAndTestInk(uint8_t* to, const uint8_t* from, int32_t count)
{
    int32_t at = 0;
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (; at + 64 <= count; at += 64) {
        const __m128i* in = reinterpret_cast<const __m128i*>(from + at);
        __m128i* out = reinterpret_cast<__m128i*>(to + at);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i d = _mm_loadu_si128(in + 3);
        _mm_storeu_si128(out, a);
        _mm_storeu_si128(out + 1, b);
        _mm_storeu_si128(out + 2, c);
        _mm_storeu_si128(out + 3, d);
        any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    }
    for (; at + 16 <= count; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), a);
        any = _mm_or_si128(any, a);
    }
    bool inked = _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
#else
    bool inked = false;
#endif
    uint64_t word = 0;
    for (; at + 8 <= count; at += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, from + at, 8);
        std::memcpy(to + at, &chunk, 8);
        word |= chunk;
    }
    uint32_t tail = 0;
    for (; at < count; ++at) {
        to[at] = from[at];
        tail |= from[at];
    }
    return inked || word != 0 || tail != 0;
}

}  // namespace

void SetLinePosition(LineState* state, int32_t line, int16_t linesPerBlock)
{
    state->lineInBlock = static_cast<int16_t>(line % linesPerBlock);
    state->line = line;
    state->block = line / linesPerBlock;
}

void CopyLinePosition(LineState* state, const LineState& position)
{
    state->lineInBlock = position.lineInBlock;
    state->line = position.line;
    state->block = position.block;
}

void SetBlankLine(LineState* state)
{
    state->inkFlag = kBlankLine;
    state->firstByte = 0;
    state->lastByte = 0;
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
        uint8_t* copy = view.pixels;
        const bool anyInk = CopyAndTestInk(copy + first, host.pixels + first, last - first + 1);
        copy[first] = static_cast<uint8_t>(copy[first] & (0xFF >> (bits * (host.start & pixelMask))));
        if ((validEnd & pixelMask) != 0) {
            copy[last] = static_cast<uint8_t>(copy[last] & (0xFF << (8 - bits * (validEnd & pixelMask))));
        }
        if (plane.ternary != 0) {
            PackTernaryLine(&view, shift);
        } else if (!anyInk) {
            // Nothing but zero bytes: the scan would find no ink.
            SetBlankLine(&plane.current);
            continue;
        }
        plane.current.inkFlag = FindInkRange(view, shift, &plane.current.firstByte, &plane.current.lastByte);
    }
}

}  // namespace rasterout
