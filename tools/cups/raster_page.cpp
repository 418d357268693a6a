// Raster lines to ink amounts.
#include "raster_page.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host_error.h"

namespace rasterout::filter {

RasterPage::RasterPage(cups_raster_t* raster, const cups_page_header2_t& header, const PixelFormat& pixels,
                       const host::ModeFormat& format, int number, const volatile std::sig_atomic_t* canceled)
    : raster_(raster), canceled_(canceled), pixels_(pixels), number_(number),
      width_(static_cast<int32_t>(header.cupsWidth)), height_(static_cast<int32_t>(header.cupsHeight)),
      bytes_(header.cupsBytesPerLine),
      words_(pixels.bits == 16 ? static_cast<size_t>(width_) * static_cast<size_t>(pixels.channels) : 0),
      converter_(format)
{
}

void RasterPage::ReadLine()
{
    const unsigned size = static_cast<unsigned>(bytes_.size());
    if (cupsRasterReadPixels(raster_, bytes_.data(), size) != size) {
        // A cancel may interrupt the read; the page then ends blank.
        if (*canceled_ != 0) return;
        throw host::HostError(host::kExitFile, "the raster data of page " + std::to_string(number_) +
                                                   " ended at line " + std::to_string(nextLine_) + " of " +
                                                   std::to_string(height_));
    }
    ++nextLine_;
}

void RasterPage::Amounts(int32_t y, host::AmountLine* amounts)
{
    while (*canceled_ == 0 && nextLine_ <= y) ReadLine();
    if (*canceled_ != 0) {
        amounts->first = amounts->end = 0;
        return;
    }
    if (pixels_.bits == 8) {
        converter_.FromSamples8(bytes_.data(), pixels_.channels, pixels_.inkIsHigh, width_, amounts);
    } else {
        // libcups hands 16-bit samples over in the machine's byte order.
        std::memcpy(words_.data(), bytes_.data(), words_.size() * sizeof(uint16_t));
        converter_.FromSamples16(words_.data(), pixels_.channels, pixels_.inkIsHigh, width_, amounts);
    }
}

void RasterPage::Inks(int32_t y, host::InkLine* inks)
{
    if (line_.planes.size() != inks->size()) line_ = host::MakeAmountLine(inks->size(), width_);
    Amounts(y, &line_);
    for (size_t p = 0; p < inks->size(); ++p) {
        std::vector<float>& plane = (*inks)[p];
        std::fill(plane.begin(), plane.end(), 0.0f);
        for (int32_t x = line_.first; x < line_.end; ++x) {
            plane[static_cast<size_t>(x)] = static_cast<float>(line_.planes[p][static_cast<size_t>(x)]) / host::kInkFull;
        }
    }
}

void RasterPage::SkipRest()
{
    while (nextLine_ < height_) ReadLine();
}

}  // namespace rasterout::filter
