// Line intake in every color mode but 7.
#ifndef RASTEROUT_RASTER_TAKE_LINE_H
#define RASTEROUT_RASTER_TAKE_LINE_H

#include "context/output_context.h"

namespace rasterout {

// Takes one raster line in: copies the inked bytes of each input plane's
// valid span (firstByte to lastByte of its line state) into the plane's line
// buffer with the pixels outside the span cleared, or the whole valid span of
// a three-level plane, which is then packed there; points the plane's view at
// the copy and fills the plane's current line state (ink range and block
// position).  Other bytes of the line buffer keep whatever they held: the
// coder reads only the inked bytes.  A plane without ink is read once and
// nothing is copied.  The host's bytes are only read.  Descriptors have been
// validated by the caller.
void TakeLine(OutputContext* context, const RasterLine* line);

// Writes the block position of raster line `line` into a line state.
void SetLinePosition(LineState* state, int32_t line, int16_t linesPerBlock);

// Copies the block position of `position` into a line state: planes of one
// line share it, so it is worked out once per line.  Inline, as the next
// one: both run on every plane of every line.
inline void CopyLinePosition(LineState* state, const LineState& position)
{
    state->lineInBlock = position.lineInBlock;
    state->line = position.line;
    state->block = position.block;
}

// Marks a line state blank (no ink, both byte indices 0).
inline void SetBlankLine(LineState* state)
{
    state->inkFlag = kBlankLine;
    state->firstByte = 0;
    state->lastByte = 0;
}

}  // namespace rasterout

#endif
