// OutputComplete, OutputFlush and OutputFormFeed: completion and page end.
#include "context/output_list.h"
#include "stream/stream.h"

using namespace rasterout;

extern "C" RASTEROUT_API int16_t OutputComplete(void** slot)
{
    OutputContext* context = ContextFromSlot(slot);
    // Only the slot is checked here; CompleteCall does the rest.
    if (context == nullptr) return OUTPUT_BAD_ARGUMENT;
    return CompleteCall(context);
}

extern "C" RASTEROUT_API int16_t OutputFlush(void** slot, OutputList** out)
{
    OutputContext* context = ContextFromSlot(slot);
    // A null slot or a null place for the list returns OUTPUT_BAD_ARGUMENT before any context
    // state is touched.
    if (context == nullptr || out == nullptr) return OUTPUT_BAD_ARGUMENT;
    return FinishPageStream(context, out);
}

extern "C" RASTEROUT_API int16_t OutputFormFeed(void** slot, OutputList** out, int32_t pageLines)
{
    OutputContext* context = ContextFromSlot(slot);
    if (context == nullptr || out == nullptr) return OUTPUT_BAD_ARGUMENT;
    // pageLines goes to BreakContinuousPage as given, unchecked here.
    return BreakContinuousPage(context, out, pageLines);
}
