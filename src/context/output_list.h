// The output list: the gather list every producing call hands to the host.
#ifndef RASTEROUT_CONTEXT_OUTPUT_LIST_H
#define RASTEROUT_CONTEXT_OUTPUT_LIST_H

#include "context/output_context.h"

namespace rasterout {

// Lists the chunk's content, start to cursor, as the next entry of the
// context's current list.  False, with nothing written, when the list
// already holds kEntryCount entries.
bool ListAppend(OutputContext* context, const BufferChunk* chunk);

// Returns the context a host slot refers to, or null for a null slot.
inline OutputContext* ContextFromSlot(void** slot)
{
    return slot == nullptr ? nullptr : static_cast<OutputContext*>(*slot);
}

}  // namespace rasterout

#endif
