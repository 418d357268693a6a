// Eight-byte reads for the raster scans.
#ifndef RASTEROUT_RASTER_LOAD_WORD_H
#define RASTEROUT_RASTER_LOAD_WORD_H

#include <cstdint>

namespace rasterout {

// Reads eight bytes, whatever their alignment, the first of them in the low
// bits on any machine: compilers make this one load on a little-endian
// machine and a load with a byte swap on a big-endian one.
inline uint64_t LoadWord(const uint8_t* bytes)
{
    return uint64_t{bytes[0]} | uint64_t{bytes[1]} << 8 | uint64_t{bytes[2]} << 16 | uint64_t{bytes[3]} << 24 |
           uint64_t{bytes[4]} << 32 | uint64_t{bytes[5]} << 40 | uint64_t{bytes[6]} << 48 |
           uint64_t{bytes[7]} << 56;
}

}  // namespace rasterout

#endif
