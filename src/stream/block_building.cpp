// Block building.  Every plane of a line shares the block position, so the
// decisions read plane 0.
#include "stream/block_building.h"

#include <climits>

#include "context/buffer_chunk.h"
#include "context/output_list.h"
#include "raster/run_length.h"
#include "setup/mode_tables.h"
#include "stream/commands.h"

namespace rasterout {
namespace {

// A finished block is empty when it holds blank lines only, or no line.
bool BlockIsEmpty(int32_t payloadLength, int16_t linesPerBlock)
{
    return payloadLength == linesPerBlock || payloadLength == 0;
}

// Folds one inked plane into a plane-selection code.
int16_t FoldSelectionCode(int16_t code, int plane, const ColorModeLayout& layout)
{
    if (code == 4) return 4;
    if (plane == layout.planeOfK) return code == 0 ? int16_t{1} : code == 2 ? int16_t{3} : code;
    if (plane == layout.planeOfSmallK) return code == 0 ? int16_t{2} : code == 1 ? int16_t{3} : code;
    return 4;
}

}  // namespace

void ResetBlockBuffer(BufferChunk* block)
{
    block->start[3] = 0;
    block->start[4] = 0;
    block->cursor = block->start + kBlockHeaderBytes;
}

int16_t SelectionCodeOf(const OutputContext* context, int32_t paddingLines)
{
    const ColorModeLayout& layout = ColorModeLayoutOf(context->colorMode);
    int16_t code = 0;
    for (int p = 0; p < context->outputPlanes; ++p) {
        const int32_t length = (BlockPayloadLength(&context->planes[p].block) + paddingLines) & 0xFFFF;
        if (!BlockIsEmpty(length, context->linesPerBlock)) code = FoldSelectionCode(code, p, layout);
    }
    return code;
}

int16_t ListedBlockCount(const OutputContext* context, int16_t code)
{
    switch (code) {
    case 1: case 2: return 1;
    case 3: return 2;
    case 4: return context->outputPlanes;
    default: return 0;
    }
}

int64_t EmitCommandCount(const OutputContext* context, int16_t code)
{
    if (code == 0) return 0;
    return SkipCommandCount(context->pendingSkip) + (code != context->planeSet ? 1 : 0);
}

void AppendLines(OutputContext* context)
{
    for (int p = 0; p < context->outputPlanes; ++p) {
        PlaneState& plane = context->planes[p];
        const int32_t skipped = plane.current.lineInBlock - 1 - plane.previous.lineInBlock;
        if (skipped > 0) {
            AppendBlankLines(&plane.block, skipped);
            plane.previous.lineInBlock = static_cast<int16_t>(plane.previous.lineInBlock + skipped);
        }
        EncodeLine(plane.current, &plane.block, context->views[p].pixels, context->simdPath);
    }
}

void FillOpenBlocks(OutputContext* context)
{
    for (int p = 0; p < context->outputPlanes; ++p) {
        PlaneState& plane = context->planes[p];
        ChunkChainRewind(&plane.block);
        AppendBlankLines(&plane.block, context->linesPerBlock - 1 - plane.previous.lineInBlock);
        plane.previous.lineInBlock = static_cast<int16_t>(context->linesPerBlock - 1);
    }
}

void AdvanceBlockNumbers(OutputContext* context)
{
    for (int p = 0; p < context->outputPlanes; ++p) {
        int32_t& block = context->planes[p].previous.block;
        if (block < INT32_MAX) ++block;
    }
}

void CloseBlocks(OutputContext* context)
{
    for (int p = 0; p < context->outputPlanes; ++p) ChunkChainRewind(&context->carry[p]);
    for (int p = 0; p < context->outputPlanes; ++p) {
        PlaneState& plane = context->planes[p];
        AppendBlankLines(&plane.block, context->linesPerBlock - 1 - plane.previous.lineInBlock);
        plane.previous.lineInBlock = static_cast<int16_t>(context->linesPerBlock - 1);
        // The open block is about to be listed, so the new block starts in the carry.
        AppendBlankLines(&context->carry[p], plane.current.lineInBlock);
        EncodeLine(plane.current, &context->carry[p], context->views[p].pixels, context->simdPath);
    }
    for (int p = 0; p < context->outputPlanes; ++p) {
        context->carry[p].savedLength = static_cast<int32_t>(context->carry[p].cursor - context->carry[p].start);
    }
    const LineState& current = context->planes[0].current;
    const LineState& previous = context->planes[0].previous;
    if (current.block > previous.block) EmitBlock(context);
    const int64_t gap = static_cast<int64_t>(current.block) - previous.block - 1;
    if (gap > 0) SendSkip(context, gap);
}

void EmitBlock(OutputContext* context)
{
    const int16_t code = SelectionCodeOf(context, 0);
    for (int p = 0; p < context->outputPlanes; ++p) {
        BufferChunk* block = &context->planes[p].block;
        if (BlockIsEmpty(BlockPayloadLength(block), context->linesPerBlock)) ResetBlockBuffer(block);
    }
    if (code == 0) {
        ++context->pendingSkip;
        return;
    }
    if (context->pendingSkip > 0) {
        SendSkip(context, context->pendingSkip);
        context->pendingSkip = 0;
    }
    if (code != context->planeSet) {
        int32_t length = 0;
        const uint8_t* selection = PlaneSelectionSequence(code, context->colorMode, &length);
        ListCommand(context, selection, length);
    }
    context->planeSet = code;
    const ColorModeLayout& layout = ColorModeLayoutOf(context->colorMode);
    if (code == 1 || code == 3) ListAppend(context, &context->planes[layout.planeOfK].block);
    if (code == 2 || code == 3) ListAppend(context, &context->planes[layout.planeOfSmallK].block);
    if (code == 4) {
        for (int p = 0; p < context->outputPlanes; ++p) ListAppend(context, &context->planes[p].block);
    }
}

}  // namespace rasterout
