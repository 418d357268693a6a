// OutputInitTwo and OutputInitPart: job and page setup.
#include "context/output_list.h"
#include "setup/setup.h"

using namespace rasterout;

extern "C" RASTEROUT_API int16_t OutputInitTwo(void** slot, const void* settings, int16_t size)
{
    OutputContext* context = ContextFromSlot(slot);
    // Settings are not tested for null here: the pointer and its size go to SetupJob as given.
    if (context == nullptr) return OUTPUT_BAD_ARGUMENT;
    return SetupJob(context, settings, size);
}

extern "C" RASTEROUT_API int16_t OutputInitPart(void** slot, const void* settings)
{
    OutputContext* context = ContextFromSlot(slot);
    // Unlike OutputInitTwo, a page setup without settings is refused at the export.
    if (context == nullptr || settings == nullptr) return OUTPUT_BAD_ARGUMENT;
    return SetupPage(context, settings);
}
