// OutputComplete: the host has sent every byte of the last list, so the
// buffers it pointed to may be recycled as the last producing call noted.
#include "context/buffer_chunk.h"
#include "context/call_state.h"
#include "setup/setup.h"
#include "stream/block_building.h"
#include "stream/stream.h"

namespace rasterout {
namespace {

// The carry's first lines of the new block replace the block just sent.
void TakeCarryIntoBlock(OutputContext* context, int p)
{
    BufferChunk* carry = &context->carry[p];
    BufferChunk* block = &context->planes[p].block;
    ChunkChainRewind(carry);
    block->cursor = block->start;
    ChunkWrite(block, carry->start, static_cast<int32_t>(carry->cursor - carry->start));
    ResetBlockChunk(carry);
}

// Recycles the buffers according to what the last producing call did.
void RecycleAfter(OutputContext* context)
{
    switch (context->lastAction) {
    case kActionAppend:
    case kActionFirstLate:
        for (int p = 0; p < context->outputPlanes; ++p) context->planes[p].previous = context->planes[p].current;
        break;
    case kActionNewBlock:
        for (int p = 0; p < context->outputPlanes; ++p) {
            TakeCarryIntoBlock(context, p);
            context->planes[p].previous = context->planes[p].current;
        }
        break;
    case kActionFlush:
        for (int p = 0; p < context->outputPlanes; ++p) ReleasePlaneBuffers(context, p);
        break;
    case kActionFormFeed:
        if (OpenBlockOnPage(context, context->pageLines)) {
            for (int p = 0; p < context->outputPlanes; ++p) ResetBlockChunk(&context->planes[p].block);
            AdvanceBlockNumbers(context);
        }
        break;
    default:
        break;
    }
}

}  // namespace

int16_t CompleteCall(OutputContext* context)
{
    const int16_t check = CheckCall(context->callState, kOpComplete);
    if (check < 0) return check;
    ChunkChainRewind(&context->commands);
    for (int p = 0; p < context->outputPlanes; ++p) ChunkChainRewind(&context->planes[p].block);
    if (context->bareProduce == 0) RecycleAfter(context);
    context->bareProduce = 0;
    for (int p = 0; p < context->outputPlanes; ++p) ChunkChainSaveLengths(&context->planes[p].block);
    ChunkChainReset(&context->commands);
    AdvanceCall(context->callState, kOpComplete);
    return OUTPUT_OK;
}

}  // namespace rasterout
