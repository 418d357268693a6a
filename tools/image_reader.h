// Reading input pictures: PNG (libpng), TIFF with all its pages (libtiff)
// and the PNM family, every picture a page.
#ifndef RASTEROUT_TOOLS_IMAGE_READER_H
#define RASTEROUT_TOOLS_IMAGE_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace rasterout::host {

// One page of a picture: gray or RGB samples of 0..65535, row by row, with
// any transparency already laid over white paper.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;  // 1 (gray) or 3 (RGB)
    std::vector<uint16_t> samples;

    // Sample `channel` of pixel (x, y).
    uint16_t At(int32_t x, int32_t y, int channel) const
    {
        return samples[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                           static_cast<size_t>(channels) +
                       static_cast<size_t>(channel)];
    }
};

// Reads every page of a picture file, recognised by its first bytes; throws
// HostError (kExitFile) naming the file when it is unreadable or unsupported.
std::vector<Image> ReadImagePages(const std::string& path);

}  // namespace rasterout::host

#endif
