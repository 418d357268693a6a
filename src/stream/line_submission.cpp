// OutputProduceTwo and OutputProduce.  A line is checked in full and every
// command chunk it needs is obtained before anything changes, so that a
// refused call leaves the context, the list and the host's bytes as they were.
#include "context/buffer_chunk.h"
#include "context/call_state.h"
#include "raster/split_eight_planes.h"
#include "raster/take_line.h"
#include "setup/mode_tables.h"
#include "stream/block_building.h"
#include "stream/commands.h"
#include "stream/stream.h"

namespace rasterout {
namespace {

// True when every inked plane descriptor lies within the line and the line
// number follows the last one taken on the page.
bool LineIsAcceptable(const OutputContext* context, const RasterLine* line)
{
    if (line->line < 0 || line->line <= context->lastLineTaken) return false;
    for (int i = 0; i < context->inputPlanes; ++i) {
        const PlaneLine& plane = line->planes[i];
        if (plane.pixels == nullptr || plane.start == plane.end) continue;
        if (plane.start < 0 || plane.endBlank < 0) return false;
        if (static_cast<int32_t>(plane.start) > static_cast<int32_t>(plane.end) - plane.endBlank) return false;
        if (plane.end > context->width) return false;
    }
    return true;
}

// Block of raster line `line`, with the shift SetLinePosition uses for the
// usual block sizes rather than a division on every line.
int32_t BlockOfLine(const OutputContext* context, int32_t line)
{
    LineState position{};
    SetLinePosition(&position, line, context->linesPerBlock);
    return position.block;
}

// True when no output plane of the line just taken holds ink.
bool TakenLineIsBlank(const OutputContext* context)
{
    for (int p = 0; p < context->outputPlanes; ++p) {
        if (context->planes[p].current.inkFlag != kBlankLine) return false;
    }
    return true;
}

// What a line does to the open block: lastAction of the call.
int16_t ClassifyLine(const OutputContext* context, int32_t block)
{
    const LineState& previous = context->planes[0].previous;
    if (block == previous.block) return kActionAppend;
    if (previous.lineInBlock == -1) return kActionFirstLate;
    return kActionNewBlock;
}

// Listing steps of a line: the page header while the page has none, the
// pending skip a first line in a later block leaves, and for a line that
// begins a later block what that block change sends.
void ListLineSteps(Listing& listing, int16_t action, int32_t block)
{
    if (listing.context->headerState != kHeaderListed) ListPageHeader(listing);
    // Blocks 0 up to the line's block are blank.
    if (action == kActionFirstLate) listing.pendingSkip = block;
    if (action == kActionNewBlock) ListBlockChange(listing, block);
}

// The counting run of the steps of a line of `action` into `block`.
Listing CountLineSteps(OutputContext* context, int16_t action, int32_t block)
{
    Listing plan = StartListing(context, false);
    ListLineSteps(plan, action, block);
    return plan;
}

// True when a line of `action` lists nothing: it joins the open block of a
// page whose header went out, and the pending skip it leaves is the one
// already accepted.  Most lines of a page are such lines, and for them the
// counting run, the reserve and the writing run would all find nothing to do.
bool ListsNothing(const OutputContext* context, int16_t action)
{
    return action == kActionAppend && context->headerState == kHeaderListed &&
           context->pendingSkip <= kMaxPendingSkip;
}

// Codes the line just taken into the output planes' blocks as `action`
// says, between rewinding their chains and saving their fills.
void CodeTakenLine(OutputContext* context, int16_t action)
{
    for (int p = 0; p < context->outputPlanes; ++p) ChunkChainRewind(&context->planes[p].block);
    switch (action) {
    case kActionAppend:
        AppendLines(context);
        break;
    case kActionFirstLate:
        for (int p = 0; p < context->outputPlanes; ++p) {
            PlaneState& plane = context->planes[p];
            plane.previous = plane.current;
            plane.previous.lineInBlock = -1;
        }
        AppendLines(context);
        break;
    default:
        CloseBlocks(context);
        break;
    }
    for (int p = 0; p < context->outputPlanes; ++p) ChunkChainSaveLengths(&context->planes[p].block);
}

// The work of an accepted OutputProduceTwo; `move` is the call order's.
int16_t TakeSubmittedLine(OutputContext* context, const RasterLine* line, OutputList** out, const CallMove& move)
{
    if (!LineIsAcceptable(context, line)) return OUTPUT_BAD_ARGUMENT;
    const int32_t block = BlockOfLine(context, line->line);
    const int16_t action = ClassifyLine(context, block);
    const bool listsNothing = ListsNothing(context, action);
    if (!listsNothing) {
        const Listing plan = CountLineSteps(context, action, block);
        if (!ListingFits(plan) || plan.pendingSkip > kMaxPendingSkip) return OUTPUT_BAD_ARGUMENT;
        if (!ChunkChainReserve(&context->commands, plan.commands)) return OUTPUT_NO_MEMORY;
    }

    context->list->count = 0;
    if (context->colorMode == kSplitColorMode) {
        // The split writes the output planes' line buffers through their
        // views; TakeLine points the views of its planes itself.
        for (int p = 0; p < context->outputPlanes; ++p) context->views[p].pixels = context->lineBuffers[p];
        SplitEightPlanesInked(context, line);
    } else {
        TakeLine(context, line);
    }
    context->lastAction = action;
    if (action == kActionAppend && context->planes[0].previous.lineInBlock >= 0 && TakenLineIsBlank(context)) {
        // A blank line joining an open block that already holds a line is
        // coded as a line left out is: its line ends go in with the padding
        // before the next line or at the block's end, the same bytes one call
        // later.  The blocks are not touched, and the completion has nothing
        // to recycle.  (While the open block holds no line, a line in it
        // decides how a later block is sent: as the page's first line, or
        // after this block, so a blank one there is coded as usual.)
        context->lastAction = kActionNone;
    } else {
        CodeTakenLine(context, action);
    }
    int16_t status = OUTPUT_OK;
    if (!listsNothing) {
        // The same steps as the plan, now listing; the buffers they send are full.
        Listing listing = StartListing(context, true);
        ListLineSteps(listing, action, block);
        context->headerState = kHeaderListed;
        status = FinishListing(listing);
    }
    context->list->entryArrayCopy = context->entries;
    *out = context->list;
    context->lastLineTaken = line->line;
    context->bareProduce = 0;
    TakeCallMove(context->callState, move);
    return status;
}

}  // namespace

Listing PlanLine(OutputContext* context, const RasterLine* line)
{
    const int32_t block = BlockOfLine(context, line->line);
    return CountLineSteps(context, ClassifyLine(context, block), block);
}

void BeginProducingCall(OutputContext* context)
{
    context->currentList = context->list;
    ChunkChainRewind(&context->commands);
    context->list->entryArray = context->entries;
}

void EndProducingCall(OutputContext* context)
{
    for (int p = 0; p < context->outputPlanes; ++p) ChunkChainSaveLengths(&context->planes[p].block);
    ChunkChainSaveLengths(&context->commands);
}

int16_t SubmitLine(OutputContext* context, const RasterLine* line, OutputList** out)
{
    BeginProducingCall(context);
    const CallMove move = PlanCall(context->callState, kOpProduce);
    int16_t result = move.check;
    if (result >= 0) result = TakeSubmittedLine(context, line, out, move);
    // EndProducingCall less the block chains: the line was coded between
    // rewinding and saving them, or left them as the last call saved them.
    ChunkChainSaveLengths(&context->commands);
    return result;
}

int16_t ProduceNothing(OutputContext* context)
{
    const int16_t check = CheckCall(context->callState, kOpProduce);
    if (check < 0) return check;
    // Its completion must not repeat the recycling of the last real call.
    context->bareProduce = 1;
    AdvanceCall(context->callState, kOpProduce);
    return OUTPUT_OK;
}

}  // namespace rasterout
