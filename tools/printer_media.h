// What the printer takes besides the color modes: its media sizes and the
// unprinted margins around them, its resolutions and the media types it is
// told by code.  The CUPS PPD (cups/rasterout.ppd) lists the same values in
// its own form; a test checks that the two agree.  The words shown for
// these values are in printer-app/en.strings and the PPD.
#ifndef RASTEROUT_TOOLS_PRINTER_MEDIA_H
#define RASTEROUT_TOOLS_PRINTER_MEDIA_H

#include <cstdint>

namespace rasterout::host {

// Unprinted margins in points (1/72 inch): 9 (3 mm) at the sides and the
// top, 36 (12.7 mm) at the bottom, where the sheet leaves the rollers.
inline constexpr int kMarginSidePoints = 9;
inline constexpr int kMarginTopPoints = 9;
inline constexpr int kMarginBottomPoints = 36;

// Resolutions the printer prints at, the same across and down.
inline constexpr int kResolutions[] = {300, 600};

// A media size by its PWG self-describing name.
struct MediaSize {
    const char* pwgName;
    const char* ppdName;  // the PPD's PageSize choice; null where the PPD lacks it
};
inline constexpr MediaSize kMediaSizes[] = {
    {"na_letter_8.5x11in", "Letter"},
    {"na_legal_8.5x14in", "Legal"},
    {"iso_a4_210x297mm", "A4"},
    {"iso_a5_148x210mm", "A5"},
    {"na_index-4x6_4x6in", nullptr},
    {"na_5x7_5x7in", nullptr},
    {"jpn_hagaki_100x148mm", "Postcard"},
};

// A media type: the IPP media-type keyword and the PPD MediaType choice
// that gives the printer its media code (Plain: 0, CodeN: N).
struct MediaType {
    const char* keyword;
    const char* ppdChoice;
};
inline constexpr MediaType kMediaTypes[] = {
    {"stationery", "Plain"},
    {"media-code-7", "Code7"},
    {"media-code-27", "Code27"},
    {"media-code-51", "Code51"},
};

// An ink option: the IPP keyword of the printer application's ink-option
// attribute and the PPD InkOption choice it stands for.
struct InkOptionName {
    const char* keyword;
    const char* ppdChoice;
};
inline constexpr InkOptionName kInkOptions[] = {
    {"standard", "Standard"},
    {"alt-black", "AltBlack"},
    {"black-mix", "BlackMix"},
};

// Pixels or lines of `points` at `dpi`, rounded up so that a crop of them
// keeps everything printed inside the margin.
inline int32_t MarginPixels(int points, int dpi)
{
    return static_cast<int32_t>((int64_t{points} * dpi + 71) / 72);
}

// A margin of `points` in hundredths of millimetres, rounded up.
inline int MarginHundredthsMm(int points)
{
    return static_cast<int>((int64_t{points} * 2540 + 71) / 72);
}

// The part of a full page raster that the printer prints.
struct PrintableArea {
    int32_t left = 0;    // pixels cut at the left
    int32_t top = 0;     // lines cut at the top
    int32_t width = 0;   // pixels printed; 0 or less when the margins leave nothing
    int32_t height = 0;  // lines printed; 0 or less when the margins leave nothing
};

// The printable area of a page raster `width` x `height` at `xdpi` x `ydpi`
// that covers the whole sheet.
inline PrintableArea PrintableAreaOf(int32_t width, int32_t height, int xdpi, int ydpi)
{
    PrintableArea area;
    area.left = MarginPixels(kMarginSidePoints, xdpi);
    area.top = MarginPixels(kMarginTopPoints, ydpi);
    area.width = width - area.left - MarginPixels(kMarginSidePoints, xdpi);
    area.height = height - area.top - MarginPixels(kMarginBottomPoints, ydpi);
    return area;
}

}  // namespace rasterout::host

#endif
