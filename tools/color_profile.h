// Pictures that carry an ICC profile, converted to sRGB through Little CMS
// before they reach the ink conversion, which takes sRGB (and gray on
// sRGB's tone curve).  A picture without a profile is sRGB already; a CMYK
// picture without one is turned into RGB plainly.
#ifndef RASTEROUT_TOOLS_COLOR_PROFILE_H
#define RASTEROUT_TOOLS_COLOR_PROFILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_reader.h"

namespace rasterout::host {

// The colours a picture's samples hold as they are decoded.
enum class PictureColors { kGray, kRgb, kCmyk };

// Largest ICC profile accepted (16 MiB): more than any profile of a
// camera, a scanner or a press needs, and about as much as a JPEG can
// carry (255 markers of 64 KiB).
inline constexpr size_t kMaxProfileBytes = size_t{16} << 20;

// The conversion of one page's colours to sRGB, through the page's ICC
// profile when it has one.  Each conversion has its own lcms2 context:
// its own error handler and its own bounded memory, nothing shared.
class SrgbConversion {
public:
    // Prepares to convert `colors` that `profile` describes (empty: the
    // page has no profile).  Throws HostError (kExitFile) naming `name` and
    // `page` for a profile that is too large, that lcms2 cannot read or
    // convert through, that is no description of a picture's colours (a
    // device link, an abstract profile) or that describes colours other
    // than `colors`.
    SrgbConversion(const std::vector<uint8_t>& profile, PictureColors colors, const std::string& name, size_t page);
    ~SrgbConversion();
    SrgbConversion(const SrgbConversion&) = delete;
    SrgbConversion& operator=(const SrgbConversion&) = delete;

    // True when the page's samples go through a profile.
    bool Tagged() const;

    // Converts `pixels` gray or RGB pixels of 16-bit samples to sRGB in
    // place; leaves them as they are without a profile.
    void Convert(uint16_t* samples, size_t pixels) const;

    // Converts `pixels` CMYK pixels of 8-bit ink amounts (0 none, 255 full
    // ink) into 16-bit sRGB, three samples a pixel, through the profile or,
    // without one, plainly: each of red, green and blue is what cyan,
    // magenta and yellow and then black leave of white.
    void CmykToRgb(const uint8_t* cmyk, size_t pixels, uint16_t* rgb) const;

    // The lcms2 context, its budget and the transform (color_profile.cpp).
    struct State;

private:
    std::unique_ptr<State> state_;
};

// Converts a decoded gray or RGB page to sRGB through `profile`, row by
// row in place; nothing to do when the profile is empty.  Throws as
// SrgbConversion does.
void ConvertToSrgb(const std::vector<uint8_t>& profile, Image* image, const std::string& name, size_t page);

}  // namespace rasterout::host

#endif
