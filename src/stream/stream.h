// The bodies of the producing exports and of the completion, for a context
// that exists and arguments that are not null.
#ifndef RASTEROUT_STREAM_STREAM_H
#define RASTEROUT_STREAM_STREAM_H

#include <cstdint>

#include "context/output_context.h"
#include "stream/commands.h"

namespace rasterout {

// OutputProduceTwo: takes one raster line and lists what it finishes.
int16_t SubmitLine(OutputContext* context, const RasterLine* line, OutputList** out);

// Counts what SubmitLine would list for an acceptable `line`, changing
// nothing: a counting run of the steps the call then lists with.
Listing PlanLine(OutputContext* context, const RasterLine* line);

// OutputFlush: ends the page's stream (normal job) or the whole stream
// (continuous job).
int16_t FinishPageStream(OutputContext* context, OutputList** out);

// OutputFormFeed: page break of a continuous job.
int16_t BreakContinuousPage(OutputContext* context, OutputList** out, int32_t pageLines);

// OutputComplete: the host has sent the last list; recycle what it pointed to.
int16_t CompleteCall(OutputContext* context);

// OutputProduce: passes through the call order without a line.
int16_t ProduceNothing(OutputContext* context);

// Opening part of every producing call: the list is addressed and the
// command chain's positions restored.
void BeginProducingCall(OutputContext* context);

// Closing part of the page-end calls: the fills of the command chain and
// the output planes' block chains are saved.  A line's call saves the block
// chains where it codes into them, and the command chain last.
void EndProducingCall(OutputContext* context);

}  // namespace rasterout

#endif
