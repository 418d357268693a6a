// A page of CUPS raster handed to the job driver one line at a time, so a
// page never has to be held in memory whole.
#ifndef RASTEROUT_TOOLS_CUPS_RASTER_PAGE_H
#define RASTEROUT_TOOLS_CUPS_RASTER_PAGE_H

#include <cups/raster.h>

#include <csignal>
#include <cstdint>
#include <vector>

#include "cups_settings.h"
#include "ink_conversion.h"
#include "job_driver.h"

namespace rasterout::filter {

// The current page of a raster stream, read as its lines are asked for.
class RasterPage : public host::InkPage {
public:
    // Takes the page whose header was just read from `raster` and passed
    // by ReadPageHeader, which holds the line length, width and height to
    // what the pixels need.  Once `*canceled` is set the page reads no more
    // and its remaining lines are blank, so that the page still ends
    // properly on the printer.
    RasterPage(cups_raster_t* raster, const cups_page_header2_t& header, const PixelFormat& pixels,
               const host::ModeFormat& format, int number, const volatile std::sig_atomic_t* canceled);

    // Width of the raster lines.
    int32_t Width() const override { return width_; }
    // Lines of the page.
    int32_t Height() const override { return height_; }
    // Reads line y (lines are asked for in order) and separates it into
    // integer ink amounts, its span the pixels that are not paper white.
    void Amounts(int32_t y, host::AmountLine* amounts) override;
    // The same as float ink amounts.
    void Inks(int32_t y, host::InkLine* inks) override;

    // Reads the lines no one asked for, so that the next page header is next.
    void SkipRest();

private:
    // Reads the next raster line into bytes_; throws when the stream ends.
    void ReadLine();

    cups_raster_t* raster_;
    const volatile std::sig_atomic_t* canceled_;
    PixelFormat pixels_;
    int number_;
    int32_t width_;
    int32_t height_;
    int32_t nextLine_ = 0;
    std::vector<uint8_t> bytes_;
    std::vector<uint16_t> words_;  // 16-bit samples: the line as numbers
    host::InkConverter converter_;
    host::AmountLine line_;        // Inks: the integer line first
};

}  // namespace rasterout::filter

#endif
