// Building raster blocks from submitted lines and sending finished blocks
// with the raster skips and plane selections they need.
#ifndef RASTEROUT_STREAM_BLOCK_BUILDING_H
#define RASTEROUT_STREAM_BLOCK_BUILDING_H

#include <cstdint>

#include "context/output_context.h"

namespace rasterout {

// Adds the current line, after blank lines for the positions skipped since
// the last one, to the open block of every output plane.
void AppendLines(OutputContext* context);

// The current line begins a later block: pads and sends the open block,
// starts the new block in the carry buffers and skips the blank blocks between.
void CloseBlocks(OutputContext* context);

// Sends one finished block of all output planes (each holding exactly
// linesPerBlock lines): empty planes are reset, a block without ink only
// adds to the pending skip; otherwise the pending skip, a plane selection
// when the inked set changed, and the selected planes' blocks are listed.
void EmitBlock(OutputContext* context);

// Plane-selection code (0 to 4) of the open block as it will be once
// `paddingLines` more blank lines are added to every plane.
int16_t SelectionCodeOf(const OutputContext* context, int32_t paddingLines);

// Number of plane blocks a selection code lists.
int16_t ListedBlockCount(const OutputContext* context, int16_t code);

// Pads the open block of every output plane with blank lines to full length.
void FillOpenBlocks(OutputContext* context);

// Empties a listed block buffer back to the bare block header.
void ResetBlockBuffer(BufferChunk* block);

// Adds 1 to every output plane's open block number (stops at the largest).
void AdvanceBlockNumbers(OutputContext* context);

// Command chunks and list entries a call needs to send one finished block
// with selection code `code` and the current pending skip.
int64_t EmitCommandCount(const OutputContext* context, int16_t code);

}  // namespace rasterout

#endif
