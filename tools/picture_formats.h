// What the picture readers of each format share: the errors they throw,
// the limits a page is held to before anything is decoded, the laying of
// transparency over white, and the opener of each format.  Internal to the
// readers (image_reader.cpp and the *_picture.cpp files).
#ifndef RASTEROUT_TOOLS_PICTURE_FORMATS_H
#define RASTEROUT_TOOLS_PICTURE_FORMATS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image_reader.h"
#include "input_file.h"

namespace rasterout::host::picture {

// Most bytes one byte of a deflate stream (PNG's image data, deflated TIFF
// strips) inflates to: a length-and-distance pair of two one-bit codes
// repeats 258 bytes.
inline constexpr uint64_t kDeflateExpansion = 1032;

// Throws the error of an input that cannot be read as a picture.
[[noreturn]] void FileError(const std::string& name, const std::string& why);

// Throws the error of one page of a picture file.
[[noreturn]] void PageError(const std::string& name, size_t page, const std::string& why);

// The words of the last failed stream call.
std::string ReadFailure(int error);

// Refuses a page that is empty or beyond the size limits.
void CheckPageSize(const std::string& name, size_t page, int64_t width, int64_t height, int64_t maxPixels);

// Lays a sample over white paper with the given opacity (both 0..65535).
inline uint16_t OverWhite(uint32_t value, uint32_t alpha)
{
    if (alpha == 65535u) return static_cast<uint16_t>(value);
    return static_cast<uint16_t>((value * alpha + 65535u * (65535u - alpha) + 32767u) / 65535u);
}

// Empties *image for a page of width x height pixels of `channels` and sets
// room aside for its samples.  The room is address space only until rows
// are written into it, so memory grows with the rows actually decoded, and
// the samples are never moved.
void StartImage(Image* image, int64_t width, int64_t height, int channels);

// Moves the stream to `offset`; throws the error of an unreadable input.
void SeekStream(FILE* stream, int64_t offset, const std::string& name);

// The size of the stream's file in bytes; leaves the stream at its start.
int64_t StreamSize(FILE* stream, const std::string& name);

// The readers of each format: `stream` holds the whole file, `fileSize`
// bytes long, `name` names it in messages.  Each throws as PictureFile::Open
// does when the file cannot be opened as that format.
std::unique_ptr<PictureFile> OpenPng(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels);
std::unique_ptr<PictureFile> OpenTiff(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels);
std::unique_ptr<PictureFile> OpenPnm(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels);
std::unique_ptr<PictureFile> OpenJpeg(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels);

}  // namespace rasterout::host::picture

#endif
