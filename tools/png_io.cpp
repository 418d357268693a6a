// PNG writing and reading through libpng.
#include "png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host_error.h"
#include "output_file.h"

namespace rasterout::host {
namespace {

// What the libpng callbacks leave behind.
struct PngState {
    std::string error;
};

// libpng's error callback: keeps the message and leaves libpng.
void PngFailure(png_structp png, png_const_charp message)
{
    static_cast<PngState*>(png_get_error_ptr(png))->error = message;
    std::longjmp(png_jmpbuf(png), 1);
}

// libpng's warning callback: warnings are not reported.
void PngWarning(png_structp, png_const_charp) {}

// Encodes rows of packed pixels into an open stream; false with state->error on failure.
bool EncodePng(FILE* stream, PngState* state, int32_t width, int32_t height, int bits, int colorType,
               const std::vector<png_bytep>& rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, PngFailure, PngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, stream);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_rows(png, const_cast<png_bytepp>(rows.data()), static_cast<png_uint_32>(height));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Writes packed rows to `path` through a temporary file.
void WritePng(const std::string& path, int32_t width, int32_t height, int bits, int colorType,
              std::vector<uint8_t>& packed, size_t rowBytes)
{
    if (width < 1 || height < 1) throw HostError(kExitFile, path + ": nothing to write (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = packed.data() + rowBytes * static_cast<size_t>(y);
    OutputFile file(path);
    PngState state;
    if (!EncodePng(file.Stream(), &state, width, height, bits, colorType, rows)) {
        throw HostError(kExitFile, "cannot write " + path + ": " + (state.error.empty() ? "out of memory" : state.error));
    }
    file.Commit();
}

// Decodes a gray PNG as stored; false with state->error on failure.
bool DecodeGray(FILE* stream, PngState* state, GrayPicture* picture, std::vector<uint8_t>* raw,
                std::vector<png_bytep>* rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, PngFailure, PngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, stream);
    png_read_info(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY || png_get_bit_depth(png, info) > 8 ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        state->error = "not a plane picture (gray, at most 8 bits, not interlaced)";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    picture->width = static_cast<int32_t>(png_get_image_width(png, info));
    picture->height = static_cast<int32_t>(png_get_image_height(png, info));
    picture->bits = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    raw->assign(rowBytes * static_cast<size_t>(picture->height), 0);
    rows->resize(static_cast<size_t>(picture->height));
    for (int32_t y = 0; y < picture->height; ++y) (*rows)[static_cast<size_t>(y)] = raw->data() + rowBytes * static_cast<size_t>(y);
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

void WriteRgbPng(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> copy = rgb;
    WritePng(path, width, height, 8, PNG_COLOR_TYPE_RGB, copy, static_cast<size_t>(width) * 3);
}

void WriteGrayPng(const std::string& path, const GrayPicture& picture)
{
    const int perByte = 8 / picture.bits;
    const size_t rowBytes = (static_cast<size_t>(picture.width) + static_cast<size_t>(perByte) - 1) / static_cast<size_t>(perByte);
    std::vector<uint8_t> packed(rowBytes * static_cast<size_t>(picture.height), 0);
    for (int32_t y = 0; y < picture.height; ++y) {
        uint8_t* row = packed.data() + rowBytes * static_cast<size_t>(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t value = picture.values[static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)];
            row[x / perByte] = static_cast<uint8_t>(row[x / perByte] | (value << (8 - picture.bits * (x % perByte + 1))));
        }
    }
    WritePng(path, picture.width, picture.height, picture.bits, PNG_COLOR_TYPE_GRAY, packed, rowBytes);
}

GrayPicture ReadGrayPng(const std::string& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!stream) throw HostError(kExitFile, path + ": " + std::strerror(errno));
    GrayPicture picture;
    PngState state;
    std::vector<uint8_t> raw;
    std::vector<png_bytep> rows;
    if (!DecodeGray(stream.get(), &state, &picture, &raw, &rows)) {
        throw HostError(kExitFile, path + ": " + (state.error.empty() ? "out of memory" : state.error));
    }
    picture.values.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
    const int perByte = 8 / picture.bits;
    for (int32_t y = 0; y < picture.height; ++y) {
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t byte = rows[static_cast<size_t>(y)][x / perByte];
            picture.values[static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)] =
                static_cast<uint8_t>((byte >> (8 - picture.bits * (x % perByte + 1))) & ((1 << picture.bits) - 1));
        }
    }
    return picture;
}

GrayPicture LevelsToPicture(const std::vector<uint8_t>& levels, int32_t width, int32_t height, int bits)
{
    GrayPicture picture;
    picture.width = width;
    picture.height = height;
    picture.bits = bits;
    picture.values.resize(levels.size());
    const int top = (1 << bits) - 1;
    for (size_t i = 0; i < levels.size(); ++i) picture.values[i] = static_cast<uint8_t>(top - levels[i]);
    return picture;
}

std::vector<uint8_t> PictureToLevels(const GrayPicture& picture)
{
    std::vector<uint8_t> levels(picture.values.size());
    const int top = (1 << picture.bits) - 1;
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<uint8_t>(top - picture.values[i]);
    return levels;
}

}  // namespace rasterout::host
