// Buffer chains: appending, finding a free chunk, rewinding and saving the
// fill between calls, resetting and releasing.
#include "context/buffer_chunk.h"

#include <cstring>

#include "context/stream_constants.h"
#include "platform/heap.h"

namespace rasterout {
namespace {

// Releases every chunk after `chunk` and leaves `chunk` the last of its chain.
void ReleaseFollowing(BufferChunk* chunk)
{
    // Walks `link`, the ownership chain, and reads each successor before releasing the chunk and
    // its storage, so the walk never touches released memory.
    BufferChunk* following = chunk->link;
    while (following != nullptr) {
        BufferChunk* after = following->link;
        HeapReleaseTyped(following->storage);
        HeapReleaseTyped(following);
        following = after;
    }
    // Clearing both `next` and `link` ends the rewind and save-length walks at this chunk.
    chunk->next = nullptr;
    chunk->link = nullptr;
}

}  // namespace

BufferChunk* ChunkAppend(BufferChunk* chunk, int32_t bytes)
{
    auto* added = HeapAllocateTyped<BufferChunk>();
    uint8_t* storage = nullptr;
    // A zero or negative size leaves storage null, so the append fails and returns null.
    if (added != nullptr && bytes > 0) storage = HeapAllocateTyped<uint8_t>(static_cast<std::size_t>(bytes));
    if (added == nullptr || storage == nullptr) {
        HeapReleaseTyped(storage);
        HeapReleaseTyped(added);
        return nullptr;
    }
    ChunkTakeStorage(added, storage, bytes);
    // Both `link` and `next` are set, so walks that follow either field reach the new chunk.
    chunk->link = added;
    chunk->next = added;
    return added;
}

BufferChunk* ChunkFindFree(BufferChunk* head)
{
    BufferChunk* chunk = head;
    for (;;) {
        // A chunk counts as free when nothing has been written since its start, that is, when
        // cursor equals start.
        if (chunk->cursor == chunk->start) return chunk;
        if (chunk->link == nullptr) return ChunkAppend(chunk, kCommandChunkBytes);
        chunk = chunk->next;
    }
}

bool ChunkChainReserve(BufferChunk* head, int count)
{
    BufferChunk* chunk = head;
    int empty = 0;
    bool counting = false;
    BufferChunk* last = head;
    // Counting starts at the first empty chunk and includes every later chunk, filled or not; for
    // example, with three chunks where the second is empty and `count` is 4, `empty` is 2 and two
    // chunks are appended.
    for (; chunk != nullptr; chunk = chunk->link) {
        if (chunk->cursor == chunk->start) counting = true;
        if (counting) ++empty;
        last = chunk;
    }
    BufferChunk* originalLast = last;
    while (empty < count) {
        BufferChunk* added = ChunkAppend(last, kCommandChunkBytes);
        if (added == nullptr) {
            // Only chunks appended after the original last one are released.
            ReleaseFollowing(originalLast);
            return false;
        }
        last = added;
        ++empty;
    }
    return true;
}

void ChunkChainFree(BufferChunk* head)
{
    // The head is part of the context, so only its storage is released, and its pointers are
    // nulled so that a rewind yields a null cursor.
    HeapReleaseTyped(head->storage);
    ReleaseFollowing(head);
    head->start = nullptr;
    head->cursor = nullptr;
    head->savedLength = 0;
}

void ChunkChainReset(BufferChunk* head)
{
    ReleaseFollowing(head);
    head->savedLength = 0;
    head->cursor = head->start;
}

bool ChunkTakeStorage(BufferChunk* chunk, uint8_t* storage, int32_t bytes)
{
    if (storage == nullptr) return false;
    chunk->storage = storage;
    chunk->start = storage;
    chunk->cursor = storage;
    chunk->capacity = bytes;
    chunk->savedLength = 0;
    chunk->next = nullptr;
    chunk->link = nullptr;
    return true;
}

void ResetBlockChunk(BufferChunk* chunk)
{
    chunk->start = chunk->storage;
    chunk->cursor = chunk->storage;
    ChunkWrite(chunk, kEmptyBlockHeader, kBlockHeaderBytes);
    // Saving the header length makes a later rewind restore a header-only fill.
    chunk->savedLength = kBlockHeaderBytes;
}

void ChunkWrite(BufferChunk* chunk, const uint8_t* bytes, int32_t length)
{
    // The caller must leave room for `length` bytes between the cursor and the end of storage.
    std::memcpy(chunk->cursor, bytes, static_cast<std::size_t>(length));
    chunk->cursor += length;
}

}  // namespace rasterout
