// Reading input pictures: PNG (libpng), TIFF with all its pages (libtiff),
// JPEG (libjpeg) and the PNM family, every picture a page, one page at a
// time.  A picture that carries an ICC profile (PNG, TIFF, JPEG) is
// converted to sRGB through it (lcms2); a JPEG is turned upright as its
// Exif orientation says (libexif).
//
// Memory is bounded by the work: a page's samples are held once, a page at
// a time, and grow only as the file's data arrives, so a header that claims
// a huge picture costs nothing until its data proves it.  Any error that
// libpng, libtiff, libjpeg, lcms2 or the PNM reader reports fails the page:
// a damaged picture, or one whose profile cannot be used, is never printed
// as something else.
#ifndef RASTEROUT_TOOLS_IMAGE_READER_H
#define RASTEROUT_TOOLS_IMAGE_READER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace rasterout::host {

// Most pixels one page of a picture may have (128 Mi pixels: a 600 dpi page
// of 17 x 22 inches with room to spare).  Larger pictures are refused.
inline constexpr int64_t kMaxPicturePixels = int64_t{1} << 27;

// Longest side of a picture in pixels (1 Mi), whatever its pixel count: as
// many lines as the host prints on one page, and the width that keeps one
// decoded row within a few megabytes.
inline constexpr int64_t kMaxPictureSide = int64_t{1} << 20;

// One page of a picture: gray or RGB samples of 0..65535, row by row, with
// any transparency already laid over white paper, in sRGB (gray: sRGB's
// tone curve), and upright.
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

// Size of a page as its header gives it.
struct PageSize {
    int32_t width = 0;
    int32_t height = 0;
};

// A picture file read page by page.
class PictureFile {
public:
    virtual ~PictureFile() = default;

    // Opens the picture at `path`, recognised by its first bytes; "-" is
    // standard input.  Input that cannot be read twice (a pipe, a
    // terminal) is read once into an unnamed temporary file first.  Throws
    // HostError (kExitFile) naming the file: missing, a folder, unreadable,
    // or not a PNG, TIFF, JPEG or PNM picture.
    static std::unique_ptr<PictureFile> Open(const std::string& path, int64_t maxPixels = kMaxPicturePixels);

    // Opens a picture from a stream that can seek (a file or fmemopen), which
    // is closed with the picture file, or at once when this throws; `name`
    // names it in messages.  Throws as Open does.
    static std::unique_ptr<PictureFile> FromStream(FILE* stream, const std::string& name,
                                                   int64_t maxPixels = kMaxPicturePixels);

    // The size of every page as printed (a JPEG turned upright) from the
    // headers alone, without decoding any samples; checks the file's
    // structure (every TIFF directory, every PNM header), the pixel limit
    // and any ICC profile.  Throws HostError (kExitFile) naming the
    // file, the page and the library's own words.
    virtual std::vector<PageSize> PageSizes() = 0;

    // Decodes the next page into *image, replacing what it held; false when
    // every page has been read.  Throws HostError (kExitFile) naming the
    // file, the page and the library's own words for anything the library
    // reports, and for a page beyond the pixel limit; *image then holds
    // nothing of use.
    virtual bool NextPage(Image* image) = 0;
};

}  // namespace rasterout::host

#endif
