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

// The work of an accepted OutputProduceTwo.
int16_t TakeSubmittedLine(OutputContext* context, const RasterLine* line, OutputList** out)
{
    if (!LineIsAcceptable(context, line)) return OUTPUT_BAD_ARGUMENT;
    const int32_t block = line->line / context->linesPerBlock;
    const int16_t action = ClassifyLine(context, block);
    const Listing plan = PlanLine(context, line);
    if (!ListingFits(plan) || plan.pendingSkip > kMaxPendingSkip) return OUTPUT_BAD_ARGUMENT;
    if (!ChunkChainReserve(&context->commands, plan.commands)) return OUTPUT_NO_MEMORY;

    context->list->count = 0;
    for (int p = 0; p < context->outputPlanes; ++p) {
        context->views[p].pixels = context->lineBuffers[p];
        ChunkChainRewind(&context->planes[p].block);
    }
    if (context->colorMode == kSplitColorMode) {
        SplitEightPlanesInked(context, line);
    } else {
        TakeLine(context, line);
    }
    context->lastAction = action;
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
    // The same steps as the plan, now listing; the buffers they send are full.
    Listing listing = StartListing(context, true);
    ListLineSteps(listing, action, block);
    context->headerState = kHeaderListed;
    const int16_t status = FinishListing(listing);
    context->list->entryArrayCopy = context->entries;
    *out = context->list;
    context->lastLineTaken = line->line;
    context->bareProduce = 0;
    AdvanceCall(context->callState, kOpProduce);
    return status;
}

}  // namespace

Listing PlanLine(OutputContext* context, const RasterLine* line)
{
    const int32_t block = line->line / context->linesPerBlock;
    Listing plan = StartListing(context, false);
    ListLineSteps(plan, ClassifyLine(context, block), block);
    return plan;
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
    int16_t result = CheckCall(context->callState, kOpProduce);
    if (result >= 0) result = TakeSubmittedLine(context, line, out);
    EndProducingCall(context);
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
