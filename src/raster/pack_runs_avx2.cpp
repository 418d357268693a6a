// The run-length coder's 256-bit build: the shared body compiled with the
// target attribute, so the rest of the module stays built for the baseline.
#include "raster/pack_runs_avx2.h"

#include "platform/cpu_features.h"

#if defined(RASTEROUT_HAVE_AVX2_PATH)
#define RASTEROUT_CODER_TARGET __attribute__((target("avx2")))
#define RASTEROUT_CODER_WIDE 1
#endif
#include "raster/pack_runs_body.h"

namespace rasterout {

RASTEROUT_CODER_TARGET std::size_t PackRunsAvx2(uint8_t* destination, const uint8_t* source, std::size_t count)
{
    return PackRunsBody(destination, source, count);
}

}  // namespace rasterout
