// Opening picture files: each format recognised by its first bytes and
// handed to its reader (png_picture.cpp, tiff_picture.cpp, pnm_picture.cpp,
// jpeg_picture.cpp), and what those readers share.
//
// Before a page's samples are decoded its header is held against the file:
// a picture needs data, and a file too short to hold it (at the most its
// compression can achieve) is refused as damaged rather than given memory.
// The samples of a page are then decoded straight into their one vector,
// row by row (PNG, JPEG, PNM) or band by band (TIFF).
#include "image_reader.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host_error.h"
#include "input_file.h"
#include "picture_formats.h"

namespace rasterout::host {
namespace picture {

// Throws the error of an input that cannot be read as a picture.
[[noreturn]] void FileError(const std::string& name, const std::string& why)
{
    throw HostError(kExitFile, name + ": " + why);
}

// Throws the error of one page of a picture file.
[[noreturn]] void PageError(const std::string& name, size_t page, const std::string& why)
{
    throw HostError(kExitFile, name + ": page " + std::to_string(page) + ": " + why);
}

// The words of the last failed stream call.
std::string ReadFailure(int error)
{
    return std::string("cannot be read: ") + std::strerror(error != 0 ? error : EIO);
}

// Refuses a page that is empty or beyond the size limits.
void CheckPageSize(const std::string& name, size_t page, int64_t width, int64_t height, int64_t maxPixels)
{
    const std::string size = "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width < 1 || height < 1) PageError(name, page, size);
    if (width > kMaxPictureSide || height > kMaxPictureSide) {
        PageError(name, page, size + " is too large: the limit is " + std::to_string(kMaxPictureSide) + " pixels a side");
    }
    if (width * height > maxPixels) {
        PageError(name, page, size + " is too large: the limit is " + std::to_string(maxPixels) + " pixels");
    }
}

// Empties *image for a page of width x height pixels of `channels` and sets
// room aside for its samples.  The room is address space only until rows
// are written into it, so memory grows with the rows actually decoded, and
// the samples are never moved.
void StartImage(Image* image, int64_t width, int64_t height, int channels)
{
    std::vector<uint16_t>().swap(image->samples);
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->channels = channels;
    image->samples.reserve(static_cast<size_t>(width * height * channels));
}

// Moves the stream to `offset`; throws the error of an unreadable input.
void SeekStream(FILE* stream, int64_t offset, const std::string& name)
{
    std::clearerr(stream);
    if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) FileError(name, ReadFailure(errno));
}

// The size of the stream's file in bytes; leaves the stream at its start.
int64_t StreamSize(FILE* stream, const std::string& name)
{
    if (fseeko(stream, 0, SEEK_END) != 0) FileError(name, ReadFailure(errno));
    const off_t size = ftello(stream);
    if (size < 0) FileError(name, ReadFailure(errno));
    SeekStream(stream, 0, name);
    return size;
}

}  // namespace picture

using namespace picture;

std::unique_ptr<PictureFile> PictureFile::Open(const std::string& path, int64_t maxPixels)
{
    InputStream stream = OpenSeekableInput(path, "a picture");
    return FromStream(stream.release(), path == "-" ? "standard input" : path, maxPixels);
}

std::unique_ptr<PictureFile> PictureFile::FromStream(FILE* file, const std::string& name, int64_t maxPixels)
{
    InputStream stream(file, std::fclose);
    if (!stream) FileError(name, "cannot be read");
    uint8_t magic[8] = {};
    errno = 0;
    const size_t got = std::fread(magic, 1, sizeof magic, stream.get());
    if (std::ferror(stream.get()) != 0) FileError(name, ReadFailure(errno));
    if (got == 0) FileError(name, "the file is empty");
    const int64_t size = StreamSize(stream.get(), name);
    // PNG's eight-byte signature: 137 'P' 'N' 'G' CR LF 26 LF.
    if (got >= 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return OpenPng(std::move(stream), name, size, maxPixels);
    if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
                     (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43)))) {
        return OpenTiff(std::move(stream), name, size, maxPixels);
    }
    // A JPEG starts with its start-of-image marker and the next marker.
    if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return OpenJpeg(std::move(stream), name, size, maxPixels);
    if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') return OpenPnm(std::move(stream), name, size, maxPixels);
    FileError(name, "not a PNG, TIFF, JPEG or PNM picture");
}

}  // namespace rasterout::host

