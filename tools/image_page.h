// A picture as a page to print: scaled to the job's width when asked, its
// colors turned into the color mode's inks a line at a time.
#ifndef RASTEROUT_TOOLS_IMAGE_PAGE_H
#define RASTEROUT_TOOLS_IMAGE_PAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_reader.h"
#include "job_driver.h"

namespace rasterout::host {

// Share of one source pixel in a target pixel.
struct ScaleTap {
    int32_t source;
    float weight;
};

// The source pixels under each target pixel of a row or column stretched
// over another length: the taps of target t are taps[first[t]] up to
// taps[first[t + 1]], one list for all, as a page can have a million rows.
struct ScaleTaps {
    std::vector<ScaleTap> taps;
    std::vector<uint32_t> first;  // one more than there are targets
};

// The size a picture prints at: scaled to `width` pixels (0: as it is),
// its proportions kept.  Throws HostError (kExitSettings) when the page
// would be longer than kMaxPageLines, naming `what` (the file and page).
PageSize PrintedSize(const PageSize& picture, int32_t width, const std::string& what);

// A page made from a picture.
class ImagePage : public InkPage {
public:
    // Takes the picture; a `width` other than 0 scales it to that many
    // pixels, keeping its proportions.  Throws as PrintedSize does.
    ImagePage(Image image, int32_t width, const ModeFormat& format);

    // Width after scaling.
    int32_t Width() const override { return width_; }
    // Height after scaling.
    int32_t Height() const override { return height_; }
    // Scales line y of the picture and separates it into inks.
    void Inks(int32_t y, InkLine* inks) override;
    // The same as integer ink amounts: straight from the samples when the
    // picture is not scaled.
    void Amounts(int32_t y, AmountLine* amounts) override;

private:
    // Fills rgb_ with line y of the scaled picture.
    void ScaleLine(int32_t y);

    Image image_;
    int32_t width_;
    int32_t height_;
    InkConverter converter_;
    ScaleTaps columns_;  // empty when not scaled
    ScaleTaps rows_;
    std::vector<float> rgb_;
    std::vector<float> sums_;  // scaling: the source rows under a line, summed
};

}  // namespace rasterout::host

#endif
