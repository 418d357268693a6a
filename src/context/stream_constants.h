// Byte values of the printer stream that the raster coder, the page setup
// and the command builder all write.
#ifndef RASTEROUT_CONTEXT_STREAM_CONSTANTS_H
#define RASTEROUT_CONTEXT_STREAM_CONSTANTS_H

#include <cstdint>

#include "context/output_context.h"

namespace rasterout {

// A raster block's command with a payload length of 0: 1B 28 46 lo hi.
inline constexpr uint8_t kEmptyBlockHeader[kBlockHeaderBytes] = {0x1B, 0x28, 0x46, 0x00, 0x00};
// Ends every coded line of a block; a blank line is this byte alone.
inline constexpr uint8_t kLineEnd = 0x80;

}  // namespace rasterout

#endif
