// Appending coded lines to a raster block and keeping its length current.
#include <cstring>

#include "context/stream_constants.h"
#include "raster/run_length.h"

namespace rasterout {

int32_t BlockPayloadLength(const BufferChunk* block)
{
    return block->start[3] | (block->start[4] << 8);
}

void AddBlockPayload(BufferChunk* block, int32_t bytes)
{
    const int32_t length = (BlockPayloadLength(block) + bytes) & 0xFFFF;
    block->start[3] = static_cast<uint8_t>(length & 0xFF);
    block->start[4] = static_cast<uint8_t>(length >> 8);
}

void AppendBlankLines(BufferChunk* block, int32_t count)
{
    if (count <= 0) return;
    // One line end, the commonest count, is stored directly rather than
    // through a call to memset.
    if (count == 1) {
        *block->cursor = kLineEnd;
    } else {
        std::memset(block->cursor, kLineEnd, static_cast<std::size_t>(count));
    }
    block->cursor += count;
    AddBlockPayload(block, count);
}

void EncodeLine(const LineState& state, BufferChunk* block, const uint8_t* pixels, int16_t simdPath)
{
    if (state.inkFlag == kBlankLine) {
        // The commonest line of all: one line end, the block one byte longer.
        *block->cursor++ = kLineEnd;
        AddBlockPayload(block, 1);
        return;
    }
    uint8_t* out = block->cursor;
    // The leading zero bytes are coded from their count alone, never scanned.
    int32_t zeros = state.firstByte;
    if (zeros > 0) {
        while (zeros > 128) {
            *out++ = 0x81;
            *out++ = 0x00;
            zeros -= 128;
        }
        *out++ = static_cast<uint8_t>(1 - zeros);
        *out++ = 0x00;
    }
    out += PackRunsOn(simdPath, out, pixels + state.firstByte,
                      static_cast<std::size_t>(state.lastByte - state.firstByte + 1));
    *out++ = kLineEnd;
    const int32_t written = static_cast<int32_t>(out - block->cursor);
    block->cursor = out;
    AddBlockPayload(block, written);
}

}  // namespace rasterout
