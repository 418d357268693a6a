// The run-length coder.  Only a run of three or more equal bytes ever ends a
// literal early, so the coder compares every byte with the next, 64
// positions at a time (32 or 16 bytes to a compare), and finds where such
// runs start and end from those bits alone.  The gap before each run is
// coded at once, most often as one literal copied in a single 64-byte block;
// runs of one and two bytes inside it are decided one at a time only where
// the coding rules look at them: pairs before any literal is open, and the
// last few bytes before a literal reaches its 128-byte limit.  The output is
// the same as deciding every run one byte at a time.
#include "raster/run_length.h"

#include "platform/cpu_features.h"
#include "raster/pack_runs_body.h"
#include "raster/pack_runs_avx2.h"

namespace rasterout {

std::size_t PackRuns(uint8_t* destination, const uint8_t* source, std::size_t count)
{
    return PackRunsBody(destination, source, count);
}

std::size_t PackRunsOn(int16_t simdPath, uint8_t* destination, const uint8_t* source, std::size_t count)
{
    if (simdPath >= kSimdAvx2) return PackRunsAvx2(destination, source, count);
    return PackRunsBody(destination, source, count);
}

}  // namespace rasterout
