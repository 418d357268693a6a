// Block building.  Every plane of a line shares the block position, so the
// decisions read plane 0.
#include "stream/block_building.h"

#include <algorithm>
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
    // Each blank line counts as one payload byte here, so a full block of eight blank lines has
    // length 8 when linesPerBlock is 8.
    return payloadLength == linesPerBlock || payloadLength == 0;
}

// Folds one inked plane into a plane-selection code.
int16_t FoldSelectionCode(int16_t code, int plane, const ColorModeLayout& layout)
{
    // Codes: 0 none inked, 1 only the K plane, 2 only the k plane, 3 both, 4 every plane. Once 4
    // is reached it stays 4.
    if (code == 4) return 4;
    // For example, inking K and then k folds 0 to 1 and then to 3.
    if (plane == layout.planeOfK) return code == 0 ? int16_t{1} : code == 2 ? int16_t{3} : code;
    if (plane == layout.planeOfSmallK) return code == 0 ? int16_t{2} : code == 1 ? int16_t{3} : code;
    // Any inked plane that is neither K nor k forces listing all planes.
    return 4;
}

// Ceiling of numerator / denominator for a positive denominator.
int64_t CeilDivide(int64_t numerator, int64_t denominator)
{
    // For a negative numerator, division truncates toward zero, which is already the ceiling: -7 /
    // 8 gives 0. For a positive one, 17 / 8 gives 3.
    return numerator >= 0 ? (numerator + denominator - 1) / denominator : numerator / denominator;
}

// Selection code of the open block once padded to full length; the same
// before and after FillOpenBlocks or CloseBlocks pads it.
int16_t FinishedBlockCode(const OutputContext* context)
{
    // The padding is the rest of the block. With linesPerBlock 8 and lineInBlock 2 it is 5 lines.
    // After padding, lineInBlock is 7 and the padding is 0, so the code does not change.
    return SelectionCodeOf(context, context->linesPerBlock - 1 - context->planes[0].previous.lineInBlock);
}

}  // namespace

int16_t SelectionCodeOf(const OutputContext* context, int32_t paddingLines)
{
    const ColorModeLayout& layout = ColorModeLayoutOf(context->colorMode);
    int16_t code = 0;
    for (int p = 0; p < context->outputPlanes; ++p) {
        const int32_t length = (BlockPayloadLength(&context->planes[p].block) + paddingLines) & 0xFFFF;
        // A plane counts as inked only if its padded block is not blank-only.
        if (!BlockIsEmpty(length, context->linesPerBlock)) code = FoldSelectionCode(code, p, layout);
    }
    return code;
}

void AppendLines(OutputContext* context)
{
    for (int p = 0; p < context->outputPlanes; ++p) {
        PlaneState& plane = context->planes[p];
        // Lines strictly between the last coded line and this one. With previous 2 and current 5,
        // two lines are skipped.
        const int32_t skipped = plane.current.lineInBlock - 1 - plane.previous.lineInBlock;
        if (plane.current.inkFlag == kBlankLine) {
            // A blank line codes as the skipped ones do: the line ends go
            // out together, with one change to the block's length.
            AppendBlankLines(&plane.block, skipped > 0 ? skipped + 1 : 1);
            // Only the skipped lines are added to previous here.
            if (skipped > 0) plane.previous.lineInBlock = static_cast<int16_t>(plane.previous.lineInBlock + skipped);
            continue;
        }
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
        // Pads the open block to full length and marks its last line as reached, so a later
        // FinishedBlockCode adds no padding.
        AppendBlankLines(&plane.block, context->linesPerBlock - 1 - plane.previous.lineInBlock);
        plane.previous.lineInBlock = static_cast<int16_t>(context->linesPerBlock - 1);
    }
}

void AdvanceBlockNumbers(OutputContext* context)
{
    for (int p = 0; p < context->outputPlanes; ++p) {
        int32_t& block = context->planes[p].previous.block;
        // Saturates at INT32_MAX rather than overflowing.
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
        // Records the carry's length after its first line.
        context->carry[p].savedLength = static_cast<int32_t>(context->carry[p].cursor - context->carry[p].start);
    }
}

void ListBlockChange(Listing& listing, int32_t block)
{
    const LineState& previous = listing.context->planes[0].previous;
    // With previous.block 4 and block 7, block 4 is listed and then 2 blocks (5 and 6) are
    // skipped.
    if (block > previous.block) ListFinishedBlock(listing);
    ListSkip(listing, static_cast<int64_t>(block) - previous.block - 1);
}

void ListFinishedBlock(Listing& listing)
{
    OutputContext* context = listing.context;
    // The code must be read before the resets below, which change the payload lengths it depends
    // on.
    const int16_t code = FinishedBlockCode(context);
    if (listing.writing) {
        for (int p = 0; p < context->outputPlanes; ++p) {
            BufferChunk* block = &context->planes[p].block;
            if (BlockIsEmpty(BlockPayloadLength(block), context->linesPerBlock)) ResetBlockChunk(block);
        }
    }
    // Blank blocks are not listed. They are counted and sent as one skip before the next listed
    // block.
    if (code == 0) {
        ++listing.pendingSkip;
        return;
    }
    if (listing.pendingSkip > 0) {
        ListSkip(listing, listing.pendingSkip);
        listing.pendingSkip = 0;
    }
    // A plane-selection command goes out only when the set differs from the last one listed.
    if (code != listing.planeSet) {
        int32_t length = 0;
        const uint8_t* selection = PlaneSelectionSequence(code, context->colorMode, &length);
        ListCommand(listing, selection, length);
    }
    listing.planeSet = code;
    const ColorModeLayout& layout = ColorModeLayoutOf(context->colorMode);
    if (code == 1 || code == 3) ListChunk(listing, &context->planes[layout.planeOfK].block);
    if (code == 2 || code == 3) ListChunk(listing, &context->planes[layout.planeOfSmallK].block);
    if (code == 4) {
        for (int p = 0; p < context->outputPlanes; ++p) ListChunk(listing, &context->planes[p].block);
    }
}

bool OpenBlockOnPage(const OutputContext* context, int32_t pageLines)
{
    const int32_t openBlock = context->planes[0].previous.block;
    // The open block is on the page while it lies below both openBlock + ringSize and the page's
    // block count. With 20 lines in blocks of 8, that count is 3, so blocks 0 to 2 are on the
    // page.
    const int64_t limit = std::min<int64_t>(static_cast<int64_t>(openBlock) + context->ringSize,
                                            CeilDivide(pageLines, context->linesPerBlock));
    return openBlock < limit;
}

}  // namespace rasterout
