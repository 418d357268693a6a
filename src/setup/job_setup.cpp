// OutputInitTwo: the job's settings, taken once per context.
#include "context/call_state.h"
#include "setup/mode_tables.h"
#include "setup/settings_record.h"
#include "setup/setup.h"

namespace rasterout {

int16_t SetupJob(OutputContext* context, const void* record, int16_t size)
{
    if (context->callState == nullptr || context->callState->state != 1) return OUTPUT_WRONG_STATE;
    // Everything is validated before the machine moves, so that a corrected
    // retry is accepted, continuous jobs included.
    if (record == nullptr || size != OUTPUT_SETTINGS_SIZE) return OUTPUT_BAD_ARGUMENT;
    const PrintSettings settings = ReadSettings(record);
    if (settings.width < 1) return OUTPUT_BAD_ARGUMENT;
    if (SelectColorMode(settings.qualityCode, settings.mediaCode, settings.altBlack, settings.monochrome,
                        settings.blackMix) == 0) {
        return OUTPUT_BAD_ARGUMENT;
    }
    if (settings.continuous == 1) {
        context->callState->variant = 1;
        context->callState->state = 9;
    }
    const int16_t check = CheckCall(context->callState, kOpInitTwo);
    if (check < 0) return check;
    context->qualityCode = settings.qualityCode;
    context->mediaCode = settings.mediaCode;
    context->reservedCode = settings.reservedCode;
    context->width = settings.width;
    context->resolution = settings.resolution;
    context->continuousMode = settings.continuous == 1 ? 1 : 0;
    AdvanceCall(context->callState, kOpInitTwo);
    return OUTPUT_OK;
}

}  // namespace rasterout
