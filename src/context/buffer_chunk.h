// Chains of byte buffers.  A chain is a head chunk embedded in the context and
// the chunks reached from it through `link`, each owned by its predecessor.
#ifndef RASTEROUT_CONTEXT_BUFFER_CHUNK_H
#define RASTEROUT_CONTEXT_BUFFER_CHUNK_H

#include <cstdint>

#include "context/output_context.h"

namespace rasterout {

// Appends a new chunk of `bytes` zero-filled bytes after `chunk` (the last of
// its chain) and returns it; null, with the chain unchanged, on failure.
BufferChunk* ChunkAppend(BufferChunk* chunk, int32_t bytes);

// Returns the first empty chunk of the chain, appending an 80-byte chunk when
// none is empty; null when that append fails.
BufferChunk* ChunkFindFree(BufferChunk* head);

// Makes sure the chain holds at least `count` empty chunks from its first
// empty one on, appending 80-byte chunks as needed.  On failure it releases
// what it appended and returns false, leaving the chain as it was.
bool ChunkChainReserve(BufferChunk* head, int count);

// Re-derives start and cursor of every chunk from storage and savedLength.
// Inline: every call runs it on every plane's chain, most of one chunk.
inline void ChunkChainRewind(BufferChunk* head)
{
    for (BufferChunk* chunk = head; chunk != nullptr; chunk = chunk->link) {
        chunk->start = chunk->storage;
        chunk->cursor = chunk->storage == nullptr ? nullptr : chunk->storage + chunk->savedLength;
        chunk->next = chunk->link;
    }
}

// Records the fill of every chunk in savedLength.
inline void ChunkChainSaveLengths(BufferChunk* head)
{
    for (BufferChunk* chunk = head; chunk != nullptr; chunk = chunk->next) {
        chunk->savedLength = static_cast<int32_t>(chunk->cursor - chunk->start);
    }
}

// Releases the head's storage and every following chunk.
void ChunkChainFree(BufferChunk* head);

// Releases every chunk after the head and empties the head, which keeps its storage.
void ChunkChainReset(BufferChunk* head);

// Gives an empty chunk storage of `bytes` bytes; false when none is to be had.
bool ChunkTakeStorage(BufferChunk* chunk, uint8_t* storage, int32_t bytes);

// Empties a block or carry chunk back to the bare block header (payload
// length 0) at the start of its storage, and saves that fill.
void ResetBlockChunk(BufferChunk* chunk);

// Copies `length` bytes to the chunk's cursor and advances it.
void ChunkWrite(BufferChunk* chunk, const uint8_t* bytes, int32_t length);

}  // namespace rasterout

#endif
