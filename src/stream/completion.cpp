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
            BufferChunk* block = &context->planes[p].block;
            ChunkChainRewind(block);
            TakeCarryIntoBlock(context, p);
            ChunkChainSaveLengths(block);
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
    const CallMove move = PlanCall(context->callState, kOpComplete);
    if (move.check < 0) return move.check;
    // The block chains are rewound and their fills saved only where the
    // recycling rewrites a block: every producing call ends with them saved,
    // so on the commonest completions, after a line that joined its block or
    // was left to the padding, both would change nothing.
    if (context->bareProduce == 0) RecycleAfter(context);
    context->bareProduce = 0;
    // The command chain is emptied, unless it is: most calls list no command.
    BufferChunk* commands = &context->commands;
    if (commands->savedLength != 0 || commands->link != nullptr) {
        ChunkChainRewind(commands);
        ChunkChainReset(commands);
    }
    TakeCallMove(context->callState, move);
    return OUTPUT_OK;
}

}  // namespace rasterout
