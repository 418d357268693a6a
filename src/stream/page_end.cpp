// OutputFlush and OutputFormFeed: the end of a page and of a continuous job.
#include "context/buffer_chunk.h"
#include "context/call_state.h"
#include "stream/block_building.h"
#include "stream/commands.h"
#include "stream/stream.h"

namespace rasterout {
namespace {

// Listing steps of the end of a continuous job: the page header, then the
// form feed; every line of the job has already been listed or dropped by the
// form feeds.
void ListJobEndSteps(Listing& listing)
{
    ListPageHeader(listing);
    const uint8_t formFeed = kFormFeed;
    ListCommand(listing, &formFeed, 1);
}

// Listing steps of the end of a normal page: the page header if no line
// listed it, then the open block (padded to full length when writing).
void ListPageEndSteps(Listing& listing)
{
    if (listing.context->headerState != kHeaderListed) ListPageHeader(listing);
    if (listing.context->ringSize > 0) ListFinishedBlock(listing);
}

// Listing steps of a page break: the page header, then the open block when
// it lies within the page.
void ListPageBreakSteps(Listing& listing, bool sendOpenBlock)
{
    ListPageHeader(listing);
    if (sendOpenBlock) ListFinishedBlock(listing);
}

// One page-end call: its listing steps are counted and their command chunks
// reserved (a refusal changes nothing), then `prepare` readies the buffers
// and the same steps list.  `operation` moves the call order on.
template <typename Steps, typename Prepare>
int16_t ListPageEndCall(OutputContext* context, OutputList** out, int16_t operation, int16_t lastAction,
                        Steps steps, Prepare prepare)
{
    Listing plan = StartListing(context, false);
    steps(plan);
    if (!ListingFits(plan)) return OUTPUT_BAD_ARGUMENT;
    if (!ChunkChainReserve(&context->commands, plan.commands)) return OUTPUT_NO_MEMORY;
    context->list->count = 0;
    context->lastAction = lastAction;
    context->bareProduce = 0;
    prepare();
    Listing listing = StartListing(context, true);
    steps(listing);
    const int16_t status = FinishListing(listing);
    *out = context->list;
    AdvanceCall(context->callState, operation);
    return status;
}

// Ends a continuous job.
int16_t EndContinuousJob(OutputContext* context, OutputList** out)
{
    return ListPageEndCall(context, out, kOpFlush, kActionFlush, ListJobEndSteps, [] {});
}

// Ends a page of a normal job.
int16_t EndNormalPage(OutputContext* context, OutputList** out)
{
    return ListPageEndCall(context, out, kOpFlush, kActionFlush, ListPageEndSteps, [context] {
        FillOpenBlocks(context);
        // The steps list the open block; the page's block number moves past it.
        if (context->ringSize > 0) AdvanceBlockNumbers(context);
    });
}

// The page break proper, once the call is accepted.
int16_t ListPageBreak(OutputContext* context, OutputList** out, int32_t pageLines)
{
    if (context->continuousMode != 1 || pageLines < 1) return OUTPUT_BAD_ARGUMENT;
    const bool sendOpenBlock = OpenBlockOnPage(context, pageLines);
    const auto steps = [sendOpenBlock](Listing& listing) { ListPageBreakSteps(listing, sendOpenBlock); };
    // The block number advances in the completion, once the block was sent.
    return ListPageEndCall(context, out, kOpFormFeed, kActionFormFeed, steps, [context, pageLines] {
        context->pageLines = pageLines;
        FillOpenBlocks(context);
    });
}

}  // namespace

int16_t FinishPageStream(OutputContext* context, OutputList** out)
{
    BeginProducingCall(context);
    int16_t result = CheckCall(context->callState, kOpFlush);
    if (result >= 0) {
        result = context->continuousMode == 1 ? EndContinuousJob(context, out) : EndNormalPage(context, out);
    }
    EndProducingCall(context);
    return result;
}

int16_t BreakContinuousPage(OutputContext* context, OutputList** out, int32_t pageLines)
{
    BeginProducingCall(context);
    int16_t result = CheckCall(context->callState, kOpFormFeed);
    if (result >= 0) result = ListPageBreak(context, out, pageLines);
    EndProducingCall(context);
    return result;
}

}  // namespace rasterout
