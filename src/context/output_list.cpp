// Listing chunks into the context's output list.
#include "context/output_list.h"

namespace rasterout {

void ListAppend(OutputContext* context, const BufferChunk* chunk)
{
    OutputList* list = context->currentList;
    OutputEntry& entry = context->entries[list->count];
    entry.data = chunk->start;
    entry.length = static_cast<uint16_t>(chunk->cursor - chunk->start);
    ++list->count;
}

}  // namespace rasterout
