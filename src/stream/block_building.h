// Building raster blocks from submitted lines and sending finished blocks
// with the raster skips and plane selections they need.
#ifndef RASTEROUT_STREAM_BLOCK_BUILDING_H
#define RASTEROUT_STREAM_BLOCK_BUILDING_H

#include <cstdint>

#include "context/output_context.h"
#include "stream/commands.h"

namespace rasterout {

// Adds the current line, after blank lines for the positions skipped since
// the last one, to the open block of every output plane.
void AppendLines(OutputContext* context);

// The current line begins a later block: pads the open block to full
// length and starts the new block in the carry buffers.  ListBlockChange
// then lists what that sends.
void CloseBlocks(OutputContext* context);

// Listing steps of a line that begins block `block`: the finished open
// block, then a skip over the blank blocks between.
void ListBlockChange(Listing& listing, int32_t block);

// Listing steps of one finished block of all output planes (padded to
// linesPerBlock lines when writing; counted as if padded): a block without
// ink only adds to the pending skip; otherwise the pending skip, a plane
// selection when the inked set changed, and the selected planes' blocks are
// listed.  When writing, empty planes are reset first.
void ListFinishedBlock(Listing& listing);

// Plane-selection code (0 to 4) of the open block as it will be once
// `paddingLines` more blank lines are added to every plane.
int16_t SelectionCodeOf(const OutputContext* context, int32_t paddingLines);

// Pads the open block of every output plane with blank lines to full length.
void FillOpenBlocks(OutputContext* context);

// Adds 1 to every output plane's open block number (stops at the largest).
void AdvanceBlockNumbers(OutputContext* context);

// True when a form feed for a page of `pageLines` lines sends the open
// block: the page has buffers and the block starts within the page (its last
// block is the one holding line pageLines - 1).
bool OpenBlockOnPage(const OutputContext* context, int32_t pageLines);

}  // namespace rasterout

#endif
