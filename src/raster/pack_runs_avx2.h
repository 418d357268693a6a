// The run-length coder built for processors with 256-bit integer
// instructions (SimdPath kSimdAvx2).
#ifndef RASTEROUT_RASTER_PACK_RUNS_AVX2_H
#define RASTEROUT_RASTER_PACK_RUNS_AVX2_H

#include <cstddef>
#include <cstdint>

namespace rasterout {

// PackRuns with 32-byte compares and copies; the same codes.
// Runs only on a processor that has the instructions; on a build without
// them it is PackRuns.
std::size_t PackRunsAvx2(uint8_t* destination, const uint8_t* source, std::size_t count);

}  // namespace rasterout

#endif
