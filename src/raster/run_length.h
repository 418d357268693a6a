// Run-length coding of raster lines.  Codes: header 00..7F, a literal of
// header + 1 bytes; header 81..FF, one byte repeated 1 - (int8)header times
// (2 to 128); 80 ends a line and is never written as a code header.
#ifndef RASTEROUT_RASTER_RUN_LENGTH_H
#define RASTEROUT_RASTER_RUN_LENGTH_H

#include <cstddef>
#include <cstdint>

#include "context/output_context.h"
#include "platform/cpu_features.h"

namespace rasterout {

// Largest input PackRuns takes: positions within it and the size of its
// codes stay well inside int32_t.  A plane line is at most 16,384 bytes
// (32,767 pixels at 4 bits).
inline constexpr std::size_t kMaxPackRunsCount = std::size_t{1} << 30;

// Writes the codes for `count` (0 to kMaxPackRunsCount) bytes of `source` at
// `destination` and returns their size, at most count + count / 126 + 1.
// `destination` must have room for that bound: the coder copies literals in
// whole blocks and may leave scratch bytes between the end of the codes and
// the bound, but never writes past it and never reads outside the source
// bytes.  A larger count writes nothing and returns 0.
// Runs of three or more equal bytes become repeats; a pair is a repeat
// unless it can join an open literal of at most 125 bytes.
std::size_t PackRuns(uint8_t* destination, const uint8_t* source, std::size_t count);

// PackRuns on code path `simdPath` (a SimdPath): the same codes.
std::size_t PackRunsOn(int16_t simdPath, uint8_t* destination, const uint8_t* source, std::size_t count);

// Appends one plane's line to a raster block at its cursor: 80 alone for a
// blank line, else codes for the leading zero bytes, the codes of bytes
// firstByte to lastByte, and 80.  Raises the block's payload length.  The
// codes are the same on every code path (`simdPath`, a SimdPath).
void EncodeLine(const LineState& state, BufferChunk* block, const uint8_t* pixels,
                int16_t simdPath = kSimdBaseline);

// Payload length held in bytes 3 and 4 of the block that `block` starts with.
int32_t BlockPayloadLength(const BufferChunk* block);

// Adds `bytes` to the payload length of the block, modulo 65,536.
void AddBlockPayload(BufferChunk* block, int32_t bytes);

// Appends `count` blank lines (the byte 80 each) to a block.
void AppendBlankLines(BufferChunk* block, int32_t count);

}  // namespace rasterout

#endif
