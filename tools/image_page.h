// A picture as a page to print: scaled to the job's width when asked, its
// colors turned into the color mode's inks a line at a time.
#ifndef RASTEROUT_TOOLS_IMAGE_PAGE_H
#define RASTEROUT_TOOLS_IMAGE_PAGE_H

#include <memory>
#include <vector>

#include "image_reader.h"
#include "job_driver.h"

namespace rasterout::host {

// Box weights of the source pixels that cover one target pixel.
struct ScaleTap {
    int32_t source;
    float weight;
};

// A page made from a picture.
class ImagePage : public InkPage {
public:
    // Takes the picture; a `width` other than 0 scales it to that many
    // pixels, keeping its proportions.
    ImagePage(Image image, int32_t width, const ModeFormat& format);

    // Width after scaling.
    int32_t Width() const override { return width_; }
    // Height after scaling.
    int32_t Height() const override { return height_; }
    // Scales line y of the picture and separates it into inks.
    void Inks(int32_t y, InkLine* inks) override;

private:
    Image image_;
    int32_t width_;
    int32_t height_;
    InkConverter converter_;
    std::vector<std::vector<ScaleTap>> columns_;  // per target column
    std::vector<std::vector<ScaleTap>> rows_;     // per target row
    std::vector<float> rgb_;
};

}  // namespace rasterout::host

#endif
