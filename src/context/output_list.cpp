// Listing chunks into the context's output list.
#include "context/output_list.h"

namespace rasterout {

bool ListAppend(OutputContext* context, const BufferChunk* chunk)
{
    OutputList* list = context->currentList;
    // The entry array has kEntryCount entries; a list never passes them.
    if (list->count < 0 || list->count >= kEntryCount) return false;
    OutputEntry& entry = context->entries[list->count];
    entry.data = chunk->start;
    entry.length = static_cast<uint16_t>(chunk->cursor - chunk->start);
    ++list->count;
    return true;
}

}  // namespace rasterout
