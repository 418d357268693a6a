// A frozen copy of the host's error diffusion as it was when the halftone
// quality benchmark was written: float serpentine Floyd-Steinberg, white and
// full ink exact.  The benchmark measures the host's current halftoning
// against it, so that a rewrite shows its figures beside the old ones.
#ifndef RASTEROUT_BENCH_HALFTONE_QUALITY_BASELINE_H
#define RASTEROUT_BENCH_HALFTONE_QUALITY_BASELINE_H

#include <cstdint>
#include <vector>

namespace rasterout::bench {

// Floyd-Steinberg error diffusion of one plane to levels 0 .. levels-1,
// serpentine, one line at a time; must not change, or the baseline moves.
class BaselineFloydSteinberg {
public:
    // Prepares a plane of `width` pixels halftoned to `levels` levels.
    BaselineFloydSteinberg(int32_t width, int levels);

    // Starts a new page.
    void Reset();

    // Halftones one line of ink amounts (0..1) into levels (one byte a pixel).
    void Line(const float* amounts, uint8_t* levels);

private:
    int32_t width_;
    int levels_;
    bool leftToRight_ = true;
    std::vector<float> errors_;      // error reaching the current line, index x + 1
    std::vector<float> nextErrors_;  // error reaching the next line
};

}  // namespace rasterout::bench

#endif
