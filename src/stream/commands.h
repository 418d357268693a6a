// The printer's command sequences.  Every command is 1B 28, a letter, a
// 16-bit little-endian parameter length and the parameters; the form feed is
// the single byte 0C.  Each sequence is written into a command chunk of its
// own and listed as one entry.
#ifndef RASTEROUT_STREAM_COMMANDS_H
#define RASTEROUT_STREAM_COMMANDS_H

#include <cstdint>

#include "context/output_context.h"

namespace rasterout {

inline constexpr uint8_t kEmptyBlockHeader[kBlockHeaderBytes] = {0x1B, 0x28, 0x46, 0x00, 0x00};
inline constexpr int32_t kPageHeaderBytes = 12;
inline constexpr int32_t kSkipCommandBytes = 7;
inline constexpr uint8_t kFormFeed = 0x0C;
inline constexpr uint8_t kLineEnd = 0x80;

// Writes one raster-skip command for 1 to 32,767 blocks at `destination` and
// returns 7; writes nothing and returns 0 for a count of 0 or less.
int16_t WriteSkip(int16_t count, uint8_t* destination);

// Writes the 12-byte page header (I and J commands) for `linesPerBlock`.
void WritePageHeader(int16_t linesPerBlock, uint8_t* destination);

// Returns the plane-selection sequence of `code` (1 to 4; code 4 by color
// mode) and its length, or null for a code that selects nothing.
const uint8_t* PlaneSelectionSequence(int16_t code, int16_t colorMode, int32_t* length);

// Number of skip commands that carry `blocks` blocks.
int64_t SkipCommandCount(int64_t blocks);

// Writes `length` bytes into the next free command chunk and lists it.
// The caller has reserved the chunks; false if none is free after all.
bool ListCommand(OutputContext* context, const uint8_t* bytes, int32_t length);

// Lists the page header for the context's lines per block (8 before any
// page setup) and points the list's entryArrayCopy at the entry array.
bool ListPageHeader(OutputContext* context);

// Lists the skip commands for `blocks` blank blocks (at least 1).
bool SendSkip(OutputContext* context, int64_t blocks);

}  // namespace rasterout

#endif
