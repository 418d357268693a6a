// Color modes and per-plane pixel depths, chosen from the media code, the
// quality code and the three ink options of the settings.
#ifndef RASTEROUT_SETUP_MODE_TABLES_H
#define RASTEROUT_SETUP_MODE_TABLES_H

#include <cstdint>

namespace rasterout {

inline constexpr int16_t kColorModeCount = 8;
inline constexpr int16_t kSplitColorMode = 7;  // four 4-bit input planes, eight output planes

// Planes of one color mode, in plane order.
struct ColorModeLayout {
    int16_t inputPlanes;
    int16_t outputPlanes;
    int16_t planeOfK;       // plane sent with letter K, -1 when none
    int16_t planeOfSmallK;  // plane sent with letter k, -1 when none
};

// Returns the layout of `colorMode` (0 to 7); mode 0 has no planes.
const ColorModeLayout& ColorModeLayoutOf(int16_t colorMode);

// Media class 0 to 14 of a media code.
int16_t MediaClass(int16_t mediaCode);

// Quality class 0 to 4 of a quality code.
int16_t QualityClass(int16_t qualityCode);

// The color mode the settings select; 0 when they are not printable.
int16_t SelectColorMode(int16_t qualityCode, int16_t mediaCode, int16_t altBlack, int16_t monochrome,
                        int16_t blackMix);

// Bits per pixel (1, 2 or 4; 0 when not allowed) of input plane `plane`.
int16_t PlaneDepth(int16_t qualityCode, int16_t mediaCode, int16_t plane, int16_t monochrome, int16_t altBlack,
                   int16_t blackMix);

// Nonzero when input plane `plane` carries three-level pixels packed five to a byte.
int16_t PlaneTernary(int16_t qualityCode, int16_t mediaCode, int16_t plane, int16_t monochrome, int16_t altBlack,
                     int16_t blackMix);

// Pixel shift (log2 of pixels per byte) of output plane `plane` in color mode 7.
int16_t SplitOutputShift(int16_t plane);

}  // namespace rasterout

#endif
