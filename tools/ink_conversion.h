// Colors to inks, and error-diffusion halftoning of each ink plane to the
// levels and pixel depth its color mode takes.
#ifndef RASTEROUT_TOOLS_INK_CONVERSION_H
#define RASTEROUT_TOOLS_INK_CONVERSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "print_modes.h"

namespace rasterout::host {

// Ink amounts of one raster line, 0 (none) to 1 (full), per input plane and pixel.
using InkLine = std::vector<std::vector<float>>;

// Turns gray or RGB pixels into the ink amounts of a color mode's planes:
// C M Y from the complements of R G B, the gray part taken by black where
// the mode has a black ink, split between a dark and a light ink where the
// mode has both.
class InkConverter {
public:
    // Prepares conversion to the input planes of `format`.
    explicit InkConverter(const ModeFormat& format);

    // Converts `width` RGB pixels (three values 0..1 each) into `inks`.
    void FromRgb(const float* rgb, int32_t width, InkLine* inks) const;

    // Ink amounts of one RGB pixel, written to amounts[plane].
    void Pixel(float red, float green, float blue, float* amounts) const;

private:
    std::vector<InkRole> roles_;
    bool hasBlack_ = false;
    bool onlyBlack_ = false;
    bool lightCyan_ = false;
    bool lightMagenta_ = false;
};

// Empty ink line of `planes` planes and `width` pixels.
InkLine MakeInkLine(size_t planes, int32_t width);

// Floyd-Steinberg error diffusion of one plane to levels 0 .. levels-1,
// serpentine, one line at a time.  Paper white and full ink stay exact and
// pass no error on, so blank areas stay blank and solid areas solid.
class Halftoner {
public:
    // Prepares a plane of `width` pixels halftoned to `levels` levels.
    Halftoner(int32_t width, int levels);

    // Starts a new page.
    void Reset();

    // Halftones one line of ink amounts into levels (one byte a pixel).
    void Line(const float* amounts, uint8_t* levels);

private:
    int32_t width_;
    int levels_;
    bool leftToRight_ = true;
    std::vector<float> errors_;      // error reaching the current line, index x + 1
    std::vector<float> nextErrors_;  // error reaching the next line
};

// Bytes of a line of `width` pixels at `bits` per pixel.
size_t PackedBytes(int32_t width, int bits);

// Packs levels (one byte a pixel) into pixels of `bits` bits, first pixel in
// the most significant bits; returns true when any level is not 0.
bool PackLevels(const uint8_t* levels, int32_t width, int bits, uint8_t* bytes);

// Reads pixel `x` of a line packed at `bits` bits per pixel.
inline int UnpackPixel(const uint8_t* bytes, int32_t x, int bits)
{
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    return (bytes[x / perByte] >> shift) & ((1 << bits) - 1);
}

}  // namespace rasterout::host

#endif
