// Colors to inks: the ink amounts of a color mode's planes for gray or RGB
// pixels, as integers for the halftoner or as floats.
#ifndef RASTEROUT_TOOLS_INK_CONVERSION_H
#define RASTEROUT_TOOLS_INK_CONVERSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plane_packing.h"
#include "print_modes.h"

namespace rasterout::host {

// Ink amounts of one raster line, 0 (none) to 1 (full), per input plane and pixel.
using InkLine = std::vector<std::vector<float>>;

// Full ink in integer ink amounts (0 is none): 255 x 168, so that every
// 8-bit sample, and every level of a plane of up to 10 levels or of 16, is
// a whole number of units.
inline constexpr int32_t kInkFull = 42840;

// Ink amounts of one raster line as integers 0 .. kInkFull, per input plane
// and pixel, and the span of pixels that may hold ink.  Pixels outside
// first .. end-1 are paper white on every plane and their amounts are not
// read (they may hold anything).
struct AmountLine {
    std::vector<std::vector<uint16_t>> planes;
    int32_t first = 0;
    int32_t end = 0;
};

// Turns gray or RGB pixels into the ink amounts of a color mode's planes:
// C M Y from the complements of R G B, the gray part taken by black where
// the mode has a black ink, split between a dark and a light ink where the
// mode has both.  The integer conversions keep scratch lines, so one
// converter serves one page at a time.
class InkConverter {
public:
    // Prepares conversion to the input planes of `format`.
    explicit InkConverter(const ModeFormat& format);

    // Converts `width` pixels of 8-bit samples (`channels` 1: gray, 3: RGB)
    // into `line`; the samples are light (255 paper white) unless
    // `inkIsHigh`, where 255 is full ink.  The line's span is set to the
    // pixels that are not paper white.
    void FromSamples8(const uint8_t* samples, int channels, bool inkIsHigh, int32_t width, AmountLine* line) const;

    // The same for 16-bit samples (65535 paper white unless `inkIsHigh`).
    void FromSamples16(const uint16_t* samples, int channels, bool inkIsHigh, int32_t width, AmountLine* line) const;

    // Converts `width` RGB pixels (three values 0..1 each) into `line`.
    void FromRgb(const float* rgb, int32_t width, AmountLine* line) const;

    // Converts `width` RGB pixels (three values 0..1 each) into `inks`.
    void FromRgb(const float* rgb, int32_t width, InkLine* inks) const;

    // Integer ink amounts of one RGB pixel (three values 0..1), written to amounts[plane].
    void Pixel(float red, float green, float blue, uint16_t* amounts) const;

    // Ink amounts of one RGB pixel, written to amounts[plane]: the float
    // formulas the integer conversions follow.
    void Pixel(float red, float green, float blue, float* amounts) const;

private:
    // Which separated ink a plane takes its amount from.
    enum class Source : uint8_t { kCyan, kMagenta, kYellow, kBlack };
    // How a plane's amount follows from its source ink.
    enum class Share : uint8_t { kAll, kDark, kLight };

    // Separates ink values (0 .. kInkFull, three a pixel, first .. end-1)
    // into the planes of `line`.
    void Separate(const uint16_t* inks, int32_t first, int32_t end, AmountLine* line) const;
    // Where the four separated inks of a line go: rows[source] is the
    // plane that takes all of it, or a scratch row.
    void Destinations(AmountLine* line, uint16_t** rows) const;
    // Fills each plane of `line` with its share of the separated inks in
    // rows, over pixels first .. end-1, and sets the line's span.
    void ApplyShares(uint16_t* const* rows, int32_t first, int32_t end, AmountLine* line) const;

    std::vector<InkRole> roles_;
    std::vector<Source> sources_;
    std::vector<Share> shares_;
    bool hasBlack_ = false;
    bool onlyBlack_ = false;
    bool lightCyan_ = false;
    bool lightMagenta_ = false;
    mutable std::vector<uint16_t> inks_;        // C M Y ink values of a line, three a pixel
    mutable std::vector<uint16_t> separated_;  // the four separated inks of a line, one row each
    mutable AmountLine floatLine_;              // FromRgb into float inks: the integer line first
};

// Empty ink line of `planes` planes and `width` pixels.
InkLine MakeInkLine(size_t planes, int32_t width);

// Integer ink line of `planes` planes and `width` pixels, all paper white.
AmountLine MakeAmountLine(size_t planes, int32_t width);

// The integer amounts of the first `width` pixels of float `inks` (nearest
// 1/kInkFull; at or below 0 none, at or above 1 full ink), span 0 .. width.
void AmountsFromInks(const InkLine& inks, int32_t width, AmountLine* line);

}  // namespace rasterout::host

#endif
