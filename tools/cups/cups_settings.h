// The settings of a CUPS job as the printer's module takes them: media type,
// print quality and ink option from the job's options (or the PPD's
// defaults); resolution, width and gray or color from each page header.
#ifndef RASTEROUT_TOOLS_CUPS_CUPS_SETTINGS_H
#define RASTEROUT_TOOLS_CUPS_CUPS_SETTINGS_H

#include <cups/cups.h>
#include <cups/raster.h>

#include <cstdint>
#include <string>

#include "print_modes.h"

namespace rasterout::filter {

// The job-wide choices, by their PPD choice names and as settings fields.
struct JobChoices {
    std::string mediaType = "Plain";  // MediaType: Plain, or CodeN for media code N
    std::string quality = "Normal";   // cupsPrintQuality: Draft, Normal, High
    bool photo = false;               // PhotoQuality: photo quality in place of cupsPrintQuality
    std::string ink = "Standard";     // InkOption: Standard, AltBlack, BlackMix
    host::JobSettings settings;       // media, quality, altBlack and blackMix filled in
};

// How the pixels of a page's raster lines are laid out.
struct PixelFormat {
    int channels = 0;        // 1 (gray) or 3 (RGB)
    int bits = 0;            // 8 or 16 per channel
    bool inkIsHigh = false;  // gray where the highest value is full ink (black) instead of white
};

// What a page header selects: the job settings for the page and its pixels.
struct PageFormat {
    host::JobSettings settings;  // the job's choices with the page's resolution, width and gray or color
    PixelFormat pixels;
};

// Reads the choices from the job's options; options the job does not give
// come from the PPD at `ppdPath` (its defaults and the queue's), or the
// built-in defaults when there is no PPD.  The IPP print-quality value
// (3, 4, 5) stands for Draft, Normal, High when cupsPrintQuality is not
// given (libcups keeps only the later of the two).  Throws HostError
// naming an option whose value is unknown.
JobChoices ReadJobChoices(int optionCount, cups_option_t* options, const char* ppdPath);

// The largest page the filter prints.  Memory follows the width alone, but
// a page's lines are all halftoned, so their count is bounded too.
struct PageLimits {
    int64_t maxLines = host::kMaxPageLines;  // raster lines of a page
    int64_t maxPixels = INT64_MAX;           // cupsWidth x cupsHeight; the fuzz harness keeps its pages small
};

// The settings and pixel layout of page `page`.  A gray page (ColorModel
// Gray) asks for the monochrome ink option.  Throws HostError naming the
// header field (HWResolution, cupsColorSpace, cupsBytesPerLine,
// cupsHeight ...) and the page when the printer cannot take the value.
// Nothing is allocated from the header before this has passed it.
PageFormat ReadPageHeader(const cups_page_header2_t& header, const JobChoices& choices, int page,
                          const PageLimits& limits = {});

// Throws HostError when the page's settings do not print: naming the
// setting to change and the values of it that would print, or, for a page
// too wide for the module's raster blocks, the widest line there is.
void RequirePrintablePage(const PageFormat& page, const JobChoices& choices);

}  // namespace rasterout::filter

#endif
