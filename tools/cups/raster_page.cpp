// Raster lines to ink amounts, pushed to the job driver.
#include "raster_page.h"

#include <string>

#include "host_error.h"
#include "raster_line.h"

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

bool RasterPage::ReadLine()
{
    const unsigned size = static_cast<unsigned>(bytes_.size());
    if (cupsRasterReadPixels(raster_, bytes_.data(), size) != size) {
        // A cancel may interrupt the read; the page then ends blank.
        if (*canceled_ != 0) return false;
        throw host::HostError(host::kExitFile, "the raster data of page " + std::to_string(number_) +
                                                   " ended at line " + std::to_string(nextLine_) + " of " +
                                                   std::to_string(height_));
    }
    ++nextLine_;
    return true;
}

void RasterPage::Convert(host::AmountLine* amounts)
{
    host::RasterLineToAmounts(converter_, bytes_.data(), pixels_.channels, pixels_.bits, pixels_.inkIsHigh, width_,
                              &words_, amounts);
}

void RasterPage::Print(host::JobSession& session)
{
    session.StartPage(width_, height_, 0);
    // Lines past a continuous job's page length are read, so that the next
    // header is next, but not separated: the driver would drop them.
    const int32_t printed = session.PrintedLines();
    while (nextLine_ < height_ && *canceled_ == 0) {
        // A cancel that came during the read leaves this line blank too.
        if (!ReadLine() || *canceled_ != 0) break;
        if (nextLine_ > printed) continue;
        Convert(&session.NextLine());
        session.WriteLine();
    }
    // Once canceled, the lines not pushed are printed blank.
    session.EndPage();
}

}  // namespace rasterout::filter
