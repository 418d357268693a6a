// OutputFlush and OutputFormFeed: the end of a page and of a continuous job.
#include <algorithm>

#include "context/buffer_chunk.h"
#include "context/call_state.h"
#include "stream/block_building.h"
#include "stream/commands.h"
#include "stream/stream.h"

namespace rasterout {
namespace {

// Ends a continuous job: the page header, then the form feed; every line of
// the job has already been listed or dropped by the form feeds.
int16_t EndRoll(OutputContext* context, OutputList** out)
{
    if (!ChunkChainReserve(&context->commands, 2)) return OUTPUT_NO_MEMORY;
    context->list->count = 0;
    context->lastAction = kActionFlush;
    context->bareProduce = 0;
    ListPageHeader(context);
    const uint8_t formFeed = kFormFeed;
    ListCommand(context, &formFeed, 1);
    *out = context->list;
    AdvanceCall(context->callState, kOpFlush);
    return OUTPUT_OK;
}

// Ends a page of a normal job: the page header if no line listed it, then
// the open block padded to full length.
int16_t EndPage(OutputContext* context, OutputList** out)
{
    const int64_t commands = (context->headerState != kHeaderListed ? 1 : 0) +
                             SkipCommandCount(context->pendingSkip) + 1;
    if (!ChunkChainReserve(&context->commands, static_cast<int>(commands))) return OUTPUT_NO_MEMORY;
    context->list->count = 0;
    context->lastAction = kActionFlush;
    context->bareProduce = 0;
    if (context->headerState != kHeaderListed) ListPageHeader(context);
    FillOpenBlocks(context);
    if (context->ringSize > 0) {
        EmitBlock(context);
        AdvanceBlockNumbers(context);
    }
    *out = context->list;
    AdvanceCall(context->callState, kOpFlush);
    return OUTPUT_OK;
}

// The page break proper, once the call is accepted.
int16_t BreakPage(OutputContext* context, OutputList** out, int32_t pageLines)
{
    if (context->continuousMode != 1 || pageLines < 1) return OUTPUT_BAD_ARGUMENT;
    const int32_t openBlock = context->planes[0].previous.block;
    // The page's last block is the one holding line pageLines - 1.
    const int64_t limit = std::min<int64_t>(static_cast<int64_t>(openBlock) + context->ringSize,
                                            CeilDivide(pageLines, context->linesPerBlock));
    const bool emit = openBlock < limit;
    const int64_t commands = 1 + (emit ? SkipCommandCount(context->pendingSkip) + 1 : 0);
    if (!ChunkChainReserve(&context->commands, static_cast<int>(commands))) return OUTPUT_NO_MEMORY;
    context->list->count = 0;
    ListPageHeader(context);
    context->lastAction = kActionFormFeed;
    context->bareProduce = 0;
    context->pageLines = pageLines;
    FillOpenBlocks(context);
    // The block number advances in the completion, once the block was sent.
    if (emit) EmitBlock(context);
    *out = context->list;
    AdvanceCall(context->callState, kOpFormFeed);
    return OUTPUT_OK;
}

}  // namespace

int16_t FlushPage(OutputContext* context, OutputList** out)
{
    BeginProducingCall(context);
    int16_t result = CheckCall(context->callState, kOpFlush);
    if (result >= 0) result = context->continuousMode == 1 ? EndRoll(context, out) : EndPage(context, out);
    EndProducingCall(context);
    return result;
}

int16_t FeedForm(OutputContext* context, OutputList** out, int32_t pageLines)
{
    BeginProducingCall(context);
    int16_t result = CheckCall(context->callState, kOpFormFeed);
    if (result >= 0) result = BreakPage(context, out, pageLines);
    EndProducingCall(context);
    return result;
}

}  // namespace rasterout
