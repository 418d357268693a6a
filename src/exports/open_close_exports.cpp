// OutputOpen, OutputInit and OutputClose: the life of a job context.
#include "context/buffer_chunk.h"
#include "context/output_list.h"
#include "platform/cpu_features.h"
#include "platform/heap.h"
#include "setup/setup.h"

using namespace rasterout;

namespace {

// Releases a context and everything hanging from it, in any state.
void DestroyContext(OutputContext* context)
{
    // The context came zero-filled from HeapAllocateTyped, so on a partly built context each
    // member not yet allocated is still null, and HeapRelease passes over a null pointer.
    HeapReleaseTyped(context->callState);
    // Every slot, whatever outputPlanes says: a page setup may have changed it.
    for (int p = 0; p < kPlaneSlots; ++p) ReleasePlaneBuffers(context, p);
    ChunkChainReset(&context->commands);
    ChunkChainFree(&context->commands);
    HeapReleaseTyped(context->entries);
    HeapReleaseTyped(context->list);
    // The context goes last, because every release above reads its pointer from the context.
    HeapReleaseTyped(context);
}

}  // namespace

extern "C" RASTEROUT_API int32_t OutputOpen(void** slot)
{
    // A null slot fails before anything is allocated or written.
    if (slot == nullptr) return OUTPUT_OPEN_FAILED;
    *slot = nullptr;
    // Each allocation below runs only when the one before it succeeded. So callState is non-null
    // only when all five succeeded, and the single test after them catches any failure: if the
    // entries fail, commandStorage stays null and callState is never allocated.
    auto* context = HeapAllocateTyped<OutputContext>();
    if (context == nullptr) return OUTPUT_OPEN_FAILED;
    context->list = HeapAllocateTyped<OutputList>();
    if (context->list != nullptr) context->entries = HeapAllocateTyped<OutputEntry>(kEntryCount);
    uint8_t* commandStorage = nullptr;
    if (context->entries != nullptr) commandStorage = HeapAllocateTyped<uint8_t>(kCommandChunkBytes);
    if (commandStorage != nullptr) context->callState = HeapAllocateTyped<CallState>();
    if (context->callState == nullptr) {
        // commandStorage is not yet attached to the commands chunk, so DestroyContext would not
        // find it; it is released here.
        HeapReleaseTyped(commandStorage);
        DestroyContext(context);
        return OUTPUT_OPEN_FAILED;
    }
    context->currentList = context->list;
    ChunkTakeStorage(&context->commands, commandStorage, kCommandChunkBytes);
    context->callState->state = 1;
    context->callState->variant = 0;
    context->lastLineTaken = -1;
    // Fixed once here; every later call of this job runs the same hot-loop path.
    context->simdPath = ChooseSimdPath();
    *slot = context;
    return OUTPUT_OPEN_OK;
}

extern "C" RASTEROUT_API int32_t OutputInit(void)
{
    // Always returns OUTPUT_BAD_ARGUMENT, whatever the state of any context.
    return OUTPUT_BAD_ARGUMENT;
}

extern "C" RASTEROUT_API void OutputClose(void** slot)
{
    OutputContext* context = ContextFromSlot(slot);
    // An empty slot, or a null one, makes closing do nothing.
    if (context == nullptr) return;
    // The slot is cleared after the release, so a second OutputClose on it finds null and returns.
    DestroyContext(context);
    *slot = nullptr;
}
