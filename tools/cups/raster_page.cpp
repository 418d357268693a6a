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
      bytes_(header.cupsBytesPerLine), rgb_(static_cast<size_t>(width_) * 3),
      gray_(pixels.channels == 1 ? static_cast<size_t>(width_) : 0), levels_(256), converter_(format)
{
    for (int value = 0; value < 256; ++value) {
        const float share = static_cast<float>(value) / 255.0f;
        levels_[static_cast<size_t>(value)] = pixels_.inkIsHigh ? 1.0f - share : share;
    }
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

void RasterPage::Inks(int32_t y, host::InkLine* inks)
{
    while (*canceled_ == 0 && nextLine_ <= y) ReadLine();
    if (*canceled_ != 0) {
        for (std::vector<float>& plane : *inks) std::fill(plane.begin(), plane.end(), 0.0f);
        return;
    }
    std::vector<float>& values = pixels_.channels == 3 ? rgb_ : gray_;
    const size_t samples = values.size();
    if (pixels_.bits == 8) {
        for (size_t i = 0; i < samples; ++i) values[i] = levels_[bytes_[i]];
    } else {
        // libcups hands 16-bit samples over in the machine's byte order.
        for (size_t i = 0; i < samples; ++i) {
            uint16_t sample = 0;
            std::memcpy(&sample, bytes_.data() + 2 * i, sizeof sample);
            const float share = static_cast<float>(sample) / 65535.0f;
            values[i] = pixels_.inkIsHigh ? 1.0f - share : share;
        }
    }
    if (pixels_.channels == 1) {
        for (size_t x = 0; x < gray_.size(); ++x) rgb_[3 * x] = rgb_[3 * x + 1] = rgb_[3 * x + 2] = gray_[x];
    }
    converter_.FromRgb(rgb_.data(), width_, inks);
}

void RasterPage::SkipRest()
{
    while (nextLine_ < height_) ReadLine();
}

}  // namespace rasterout::filter
