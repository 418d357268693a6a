// Job setup (once per context) and page setup (before every page).
#ifndef RASTEROUT_SETUP_SETUP_H
#define RASTEROUT_SETUP_SETUP_H

#include <cstdint>

#include "context/output_context.h"

namespace rasterout {

// Body of OutputInitTwo for a context that exists: validates the settings
// record, fixes the job's variant and copies the settings.
int16_t SetupJob(OutputContext* context, const void* settings, int16_t size);

// Body of OutputInitPart for a context that exists: full setup of the page's
// plane buffers, or the reduced reset of a later page of a continuous job.
int16_t SetupPage(OutputContext* context, const void* settings);

// Bytes one line of `width` pixels takes at pixel shift `shift`.
int32_t BytesPerLine(int32_t width, int16_t shift);

// Largest number of bytes one coded line of `bytesPerLine` bytes can take.
int32_t WorstCodedLine(int32_t bytesPerLine);

// Puts every line state of an output plane back to the page-start state.
void ResetLineStates(PlaneState* plane);

// Releases the line, block and carry buffers of plane slot `plane`; a slot
// without buffers is left as it is.
void ReleasePlaneBuffers(OutputContext* context, int plane);

}  // namespace rasterout

#endif
