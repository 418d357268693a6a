// A page of CUPS raster pushed to the job driver one line at a time as it
// is read, so a page never has to be held in memory whole.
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

// The current page of a raster stream, read line by line.
class RasterPage {
public:
    // Takes the page whose header was just read from `raster` and passed
    // by ReadPageHeader, which holds the line length, width and height to
    // what the pixels need.  Once `*canceled` is set the page reads no more
    // and its remaining lines are blank, so that the page still ends
    // properly on the printer.
    RasterPage(cups_raster_t* raster, const cups_page_header2_t& header, const PixelFormat& pixels,
               const host::ModeFormat& format, int number, const volatile std::sig_atomic_t* canceled);

    // Prints the page on `session`: reads every line, separates the lines
    // that print into ink amounts straight in the session's line buffers,
    // and ends the page, after which the next page header is next in the
    // stream.  Throws HostError when the raster data ends early (the page
    // is then left open: the job stops).
    void Print(host::JobSession& session);

private:
    // Reads the next raster line into bytes_; false when a cancel
    // interrupted the read.  Throws when the stream ends.
    bool ReadLine();
    // Separates the line in bytes_ into integer ink amounts, its span the
    // pixels that are not paper white.
    void Convert(host::AmountLine* amounts);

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
};

}  // namespace rasterout::filter

#endif
