// The frozen error diffusion: the same arithmetic, in the same order and
// precision, as the host's halftoner it was copied from.
#include "halftone_quality_baseline.h"

#include <algorithm>
#include <cmath>

namespace rasterout::bench {

// The two error rows carry one spare slot at each end (width + 2), so the pixel at x reads slot x
// + 1, and its neighbours' slots x and x + 2 stay inside the vector at either border.
BaselineFloydSteinberg::BaselineFloydSteinberg(int32_t width, int levels)
    : width_(width), levels_(levels), errors_(static_cast<size_t>(width) + 2, 0.0f),
      nextErrors_(static_cast<size_t>(width) + 2, 0.0f)
{
}

void BaselineFloydSteinberg::Reset()
{
    std::fill(errors_.begin(), errors_.end(), 0.0f);
    std::fill(nextErrors_.begin(), nextErrors_.end(), 0.0f);
    leftToRight_ = true;
}

void BaselineFloydSteinberg::Line(const float* amounts, uint8_t* levels)
{
    // The highest level, as a float for the arithmetic below; for example, 3 levels give a top of
    // 2.
    const float top = static_cast<float>(levels_ - 1);
    const int step = leftToRight_ ? 1 : -1;
    // Lines alternate direction: a right-to-left line starts at the last pixel and steps by -1.
    int32_t x = leftToRight_ ? 0 : width_ - 1;
    for (int32_t n = 0; n < width_; ++n, x += step) {
        const float amount = amounts[x];
        const int32_t at = x + 1;
        // White and full ink stay exact and pass no error on.
        if (amount <= 0.0f || amount >= 1.0f) {
            levels[x] = amount <= 0.0f ? 0 : static_cast<uint8_t>(levels_ - 1);
            continue;
        }
        // The error carried to this slot is added to the scaled amount. For example, with 2
        // levels, amount 0.3 and no carried error, wanted is 0.3 and rounds to level 0. That
        // leaves an error of 0.3, of which 7/16 (0.13125) goes to the next pixel in scan order.
        const float wanted = amount * top + errors_[static_cast<size_t>(at)];
        const float level = std::clamp(std::round(wanted), 0.0f, top);
        levels[x] = static_cast<uint8_t>(level);
        const float error = wanted - level;
        // Ahead and behind follow the scan direction, so on a right-to-left line the 7/16 share
        // lands on the slot of x - 1.
        const size_t ahead = static_cast<size_t>(at + step);
        const size_t behind = static_cast<size_t>(at - step);
        errors_[ahead] += error * (7.0f / 16.0f);
        nextErrors_[behind] += error * (3.0f / 16.0f);
        nextErrors_[static_cast<size_t>(at)] += error * (5.0f / 16.0f);
        nextErrors_[ahead] += error * (1.0f / 16.0f);
    }
    // The next line's errors become current, and the old row is cleared before it collects again.
    // Without the clear, errors from two lines back would be added a second time.
    errors_.swap(nextErrors_);
    std::fill(nextErrors_.begin(), nextErrors_.end(), 0.0f);
    // Reset must run at the start of a page, so that each page's first line goes left to right
    // from zero error.
    leftToRight_ = !leftToRight_;
}

}  // namespace rasterout::bench
