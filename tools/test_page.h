// The built-in test page, drawn in code for any width and color mode: a
// title, a ramp and a step wedge per ink, color and gray ramps, fine lines,
// a wide blank band that the printer stream skips, and corner marks.
#ifndef RASTEROUT_TOOLS_TEST_PAGE_H
#define RASTEROUT_TOOLS_TEST_PAGE_H

#include <functional>
#include <string>
#include <vector>

#include "job_driver.h"

namespace rasterout::host {

// Width of the test page when none is asked for: eight inches at the resolution.
int32_t DefaultTestPageWidth(const JobSettings& settings);

// The test page as a page to print.
class TestPage : public InkPage {
public:
    // Lays the page out for `width` pixels and the planes of `format`.
    TestPage(const JobSettings& settings, const ModeFormat& format, int32_t width);

    // The width the page was laid out for.
    int32_t Width() const override { return width_; }
    // The height the layout needs.
    int32_t Height() const override { return height_; }
    // Paints every band that crosses line y, as integer amounts.
    void Amounts(int32_t y, AmountLine* amounts) override;
    // The same line as float amounts.
    void Inks(int32_t y, InkLine* inks) override;

private:
    // One horizontal band of the page and how to paint a line of it.
    struct Band {
        int32_t top;
        int32_t bottom;  // one past the last line
        std::function<void(int32_t y, AmountLine* amounts)> paint;
    };

    // Paints a span of pixels with an RGB color through the ink conversion.
    void PaintRgb(AmountLine* amounts, int32_t x0, int32_t x1, float red, float green, float blue) const;
    // Adds a band of text in black, `scale` pixels per font dot.
    int32_t AddText(int32_t x, int32_t top, int32_t scale, const std::string& text);
    // Adds the ramp and step wedge of input plane `plane`.
    int32_t AddInkStrip(int32_t top, size_t plane);

    ModeFormat format_;
    InkConverter converter_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    double unit_ = 0;  // a hundredth of the width
    std::vector<Band> bands_;
    AmountLine line_;  // Inks: the integer line first
};

}  // namespace rasterout::host

#endif
