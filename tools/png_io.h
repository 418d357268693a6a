// Writing previews and plane pictures as PNG (libpng), a row at a time, and
// reading plane pictures back.
#ifndef RASTEROUT_TOOLS_PNG_IO_H
#define RASTEROUT_TOOLS_PNG_IO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rasterout::host {

// Most rows a picture written here may have: libpng's readers refuse taller
// pictures by default (PNG_USER_HEIGHT_MAX), so a taller preview is split.
inline constexpr int64_t kMaxPngRows = 1000000;

// A gray picture of small values, one byte a pixel.
struct GrayPicture {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 8;  // 1, 2, 4 or 8: the PNG's bit depth
    std::vector<uint8_t> values;
};

// A PNG written as its rows are made, so that only a row of the picture is
// ever in memory.  The file appears (through OutputFile: a temporary file
// renamed) only when Finish succeeds; otherwise nothing is left.
class PngRowWriter {
public:
    // Starts `path`: `width` x `height` pixels, RGB at 8 bits (three bytes a
    // pixel) or gray at `bits` bits (1, 2, 4 or 8, packed first pixel in the
    // high bits).  Throws HostError (kExitFile).
    PngRowWriter(const std::string& path, int32_t width, int32_t height, int bits, bool rgb);
    // Removes the unfinished file.
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter&) = delete;
    PngRowWriter& operator=(const PngRowWriter&) = delete;

    // Bytes of a packed row.
    size_t RowBytes() const { return rowBytes_; }
    // Appends the next row (RowBytes() bytes); throws HostError (kExitFile),
    // also for a row past the height.
    void WriteRow(const uint8_t* row);
    // Ends the picture and gives the file its name; throws HostError
    // (kExitFile), also when rows are missing.
    void Finish();

private:
    struct State;
    // Throws the error of a failed libpng call.
    [[noreturn]] void Fail();

    std::unique_ptr<State> state_;
    std::string path_;
    int32_t height_ = 0;
    int32_t rowsWritten_ = 0;
    size_t rowBytes_ = 0;
};

// Writes a gray picture at its bit depth; complete or not at all.  Throws
// HostError (kExitFile).
void WriteGrayPng(const std::string& path, const GrayPicture& picture);

// Reads a gray PNG as stored (no scaling of low bit depths).  Throws
// HostError (kExitFile) for anything but a gray PNG.
GrayPicture ReadGrayPng(const std::string& path);

// A plane of levels as a gray picture: ink is dark, the value stored is
// (2^bits - 1) - level, so the level can be read back exactly.
GrayPicture LevelsToPicture(const std::vector<uint8_t>& levels, int32_t width, int32_t height, int bits);

// Packs one row of levels (one byte a pixel) into `packed` as LevelsToPicture
// and WriteGrayPng store it; `packed` holds (width * bits + 7) / 8 bytes.
void PackLevelRow(const uint8_t* levels, int32_t width, int bits, uint8_t* packed);

// Levels back from a picture that LevelsToPicture made.
std::vector<uint8_t> PictureToLevels(const GrayPicture& picture);

}  // namespace rasterout::host

#endif
