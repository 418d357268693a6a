// OutputProduceTwo and OutputProduce: line submission.
#include "context/output_list.h"
#include "stream/stream.h"

using namespace rasterout;

extern "C" RASTEROUT_API int16_t OutputProduceTwo(void** slot, RasterLine* line, OutputList** out)
{
    OutputContext* context = ContextFromSlot(slot);
    // Any of the three pointers null refuses the call before SubmitLine sees the context.
    if (context == nullptr || line == nullptr || out == nullptr) return OUTPUT_BAD_ARGUMENT;
    return SubmitLine(context, line, out);
}

extern "C" RASTEROUT_API int16_t OutputProduce(void** slot)
{
    OutputContext* context = ContextFromSlot(slot);
    if (context == nullptr) return OUTPUT_BAD_ARGUMENT;
    // This call takes no line and no list, so only the slot can be refused.
    return ProduceNothing(context);
}
