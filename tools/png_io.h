// Writing previews and plane pictures as PNG (libpng), and reading plane
// pictures back.
#ifndef RASTEROUT_TOOLS_PNG_IO_H
#define RASTEROUT_TOOLS_PNG_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace rasterout::host {

// A gray picture of small values, one byte a pixel.
struct GrayPicture {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 8;  // 1, 2, 4 or 8: the PNG's bit depth
    std::vector<uint8_t> values;
};

// Writes an RGB picture (three bytes a pixel) as an 8-bit PNG; complete or
// not at all.  Throws HostError (kExitFile).
void WriteRgbPng(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& rgb);

// Writes a gray picture at its bit depth; complete or not at all.  Throws
// HostError (kExitFile).
void WriteGrayPng(const std::string& path, const GrayPicture& picture);

// Reads a gray PNG as stored (no scaling of low bit depths).  Throws
// HostError (kExitFile) for anything but a gray PNG.
GrayPicture ReadGrayPng(const std::string& path);

// A plane of levels as a gray picture: ink is dark, the value stored is
// (2^bits - 1) - level, so the level can be read back exactly.
GrayPicture LevelsToPicture(const std::vector<uint8_t>& levels, int32_t width, int32_t height, int bits);

// Levels back from a picture that LevelsToPicture made.
std::vector<uint8_t> PictureToLevels(const GrayPicture& picture);

}  // namespace rasterout::host

#endif
