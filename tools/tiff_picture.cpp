// TIFF pictures through libtiff: every full-size directory a page, each
// checked against the file before it is decoded band by band of rows, and
// converted to sRGB through its ICC profile when it has one.
#include <sys/types.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "color_profile.h"
#include "picture_formats.h"

namespace rasterout::host::picture {
namespace {

// Pixels of one band of a TIFF page decoded at a time: 4 MiB of RGBA.
constexpr int64_t kBandPixels = int64_t{1} << 20;


// What libtiff reported about one file, gathered by the handlers the file
// was opened with, in fixed buffers as the handlers are called from C.
struct TiffReport {
    char error[512] = "";
    char warning[512] = "";
    bool failed = false;
    bool warned = false;
    bool watchWarnings = false;  // while samples are decoded

    // Forgets what was reported so far.
    void Clear()
    {
        error[0] = '\0';
        warning[0] = '\0';
        failed = false;
        warned = false;
        watchWarnings = false;
    }

    // libtiff's words for a failure: its first error, else the first
    // warning, else `otherwise`.
    std::string Words(const std::string& otherwise) const
    {
        if (failed) return std::string("libtiff: ") + error;
        if (warned) return std::string("libtiff: ") + warning;
        return otherwise;
    }
};

// Formats a libtiff message as "module: text" into `out`.
void FormatTiffMessage(char* out, size_t size, const char* module, const char* format, va_list arguments)
{
    int used = 0;
    if (module != nullptr && module[0] != '\0') used = std::snprintf(out, size, "%s: ", module);
    if (used < 0 || static_cast<size_t>(used) >= size) used = 0;
    std::vsnprintf(out + used, size - static_cast<size_t>(used), format, arguments);
}

// libtiff's error handler for one file: keeps the first error, the cause
// of any that follow.
int KeepTiffError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    auto* report = static_cast<TiffReport*>(user);
    if (!report->failed) {
        FormatTiffMessage(report->error, sizeof report->error, module, format, arguments);
        report->failed = true;
    }
    return 1;  // handled: libtiff prints nothing
}

// libtiff's warning handler for one file.  Warnings while directories are
// read are about tags and not worth a word; while samples are decoded they
// report data that did not decode as written (a fax strip that ends early
// is decoded as far as it goes with a warning), and fail the page.
int KeepTiffWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    auto* report = static_cast<TiffReport*>(user);
    if (report->watchWarnings && !report->warned) {
        FormatTiffMessage(report->warning, sizeof report->warning, module, format, arguments);
        report->warned = true;
    }
    return 1;
}

// The stream libtiff reads through the client procedures below.
struct TiffSource {
    FILE* stream = nullptr;
    int64_t size = 0;
};

// libtiff's read procedure: as many bytes as the stream gives.
tmsize_t ReadTiffBytes(thandle_t handle, void* data, tmsize_t size)
{
    if (size <= 0) return 0;
    return static_cast<tmsize_t>(std::fread(data, 1, static_cast<size_t>(size), static_cast<TiffSource*>(handle)->stream));
}

// libtiff's write procedure: the file is only read.
tmsize_t WriteNoTiffBytes(thandle_t, void*, tmsize_t)
{
    return 0;
}

// libtiff's seek procedure: the new offset, or all ones on failure.
toff_t SeekTiff(thandle_t handle, toff_t offset, int whence)
{
    constexpr toff_t kFailed = static_cast<toff_t>(-1);
    FILE* stream = static_cast<TiffSource*>(handle)->stream;
    if (offset > static_cast<toff_t>(std::numeric_limits<off_t>::max())) return kFailed;
    if (fseeko(stream, static_cast<off_t>(offset), whence) != 0) return kFailed;
    const off_t at = ftello(stream);
    return at < 0 ? kFailed : static_cast<toff_t>(at);
}

// libtiff's close procedure: the stream belongs to the picture file.
int CloseNoTiff(thandle_t)
{
    return 0;
}

// libtiff's size procedure.
toff_t TiffSize(thandle_t handle)
{
    return static_cast<toff_t>(static_cast<TiffSource*>(handle)->size);
}

// libtiff's mapping procedure: the stream is read, never mapped.
int MapNoTiff(thandle_t, void**, toff_t*)
{
    return 0;
}

// libtiff's unmapping procedure: nothing was mapped.
void UnmapNoTiff(thandle_t, void*, toff_t) {}

// Most bytes of samples one byte of a strip or tile can decode to with
// `compression`, or 0 for a method with no such bound (arithmetic coders,
// codes of no bits); `rowBytes` is one decoded row of the strip or tile.
uint64_t MaxExpansion(uint16_t compression, uint64_t rowBytes)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;  // two bytes repeat a byte 128 times
    case COMPRESSION_LZW:
        return 4096;  // a code of nine bits or more stands for at most 4096 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return kDeflateExpansion;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return 8 * std::max<uint64_t>(rowBytes, 1);  // a row takes a bit at least
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 16384;  // a block takes a bit at least with Huffman codes; room for other coders
    case COMPRESSION_LZMA:
        return 32768;
    case COMPRESSION_ZSTD:
        return 131072;  // a four-byte block repeats one byte 128 Ki times
    default:
        return 0;
    }
}

// Decoded bytes a strip or tile is allowed beyond its bound, for the
// fixed overhead of tiny strips.
constexpr uint64_t kStrileSlack = 4096;

// A band of rows of a TIFF page decoded at once.
struct RowBand {
    uint32_t top;
    uint32_t rows;
};

// The bands a page of `width` x `height` is decoded in, top to bottom of
// the file, for strips or tiles of `unitRows` rows.  A band holds whole
// strips when they are small, so that each is decoded once; a strip taller
// than a band is decoded again from its start for each band in it, as
// libtiff cannot stop and resume within one.  Band heights are multiples of
// four (when more than one strip high, of the strip height), as subsampled
// YCbCr data comes in blocks of up to four rows.
std::vector<RowBand> TiffBands(uint32_t width, uint32_t height, uint32_t unitRows)
{
    const uint32_t unit = std::clamp<uint32_t>(unitRows, 1, height);
    const uint32_t most = std::max<uint32_t>(4, static_cast<uint32_t>(kBandPixels / width) / 4 * 4);
    const uint32_t group = unit <= most ? most / unit * unit : unit;
    const uint32_t chunk = std::min(group, most);
    std::vector<RowBand> bands;
    for (uint32_t top = 0; top < height; top += std::min(group, height - top)) {
        const uint32_t end = top + std::min(group, height - top);
        for (uint32_t row = top; row < end; row += std::min(chunk, end - row)) {
            bands.push_back({row, std::min(chunk, end - row)});
        }
    }
    return bands;
}

// Appends RGBA pixels from libtiff as gray (red alone) or RGB laid over white.
void AppendRgba(const uint32_t* pixels, size_t count, bool gray, std::vector<uint16_t>* samples)
{
    const size_t at = samples->size();
    samples->resize(at + count * (gray ? 1 : 3));
    uint16_t* out = samples->data() + at;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t pixel = pixels[i];
        const uint32_t alpha = TIFFGetA(pixel) * 257u;
        *out++ = OverWhite(TIFFGetR(pixel) * 257u, alpha);
        if (!gray) {
            *out++ = OverWhite(TIFFGetG(pixel) * 257u, alpha);
            *out++ = OverWhite(TIFFGetB(pixel) * 257u, alpha);
        }
    }
}

// The colours libtiff's RGBA decoding gives a page of `photometric` with
// `samplesPerPixel`: gray stays gray, CMYK is CMYK (turned into RGB by
// libtiff, or here through a profile), everything else becomes RGB.
PictureColors TiffColors(uint16_t photometric, uint16_t samplesPerPixel)
{
    if (samplesPerPixel <= 2 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
        return PictureColors::kGray;
    }
    return photometric == PHOTOMETRIC_SEPARATED ? PictureColors::kCmyk : PictureColors::kRgb;
}

// The ICC profile of the directory libtiff stands at, empty when it has none.
std::vector<uint8_t> TiffProfile(TIFF* tiff)
{
    uint32_t length = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile) != 1 || profile == nullptr) return {};
    const auto* bytes = static_cast<const uint8_t*>(profile);
    return std::vector<uint8_t>(bytes, bytes + length);
}

// Packs a CMYK pixel's four 8-bit inks into a raster pixel, where the RGBA
// bytes would go (cyan in red's place, black in alpha's).
uint32_t PackCmyk(uint32_t cyan, uint32_t magenta, uint32_t yellow, uint32_t black)
{
    return cyan | magenta << 8 | yellow << 16 | black << 24;
}

// libtiff's put routine for 8-bit CMYK samples side by side, in place of
// its own, which turns them into RGB plainly: keeps the inks, packed, for
// the page's profile.  The arguments are those of libtiff's routines: the
// raster at the band's pixel, a tile or strip's `width` x `height` pixels
// from `samples`, and the skips at each row's end.
void PutCmykContig(TIFFRGBAImage* picture, uint32_t* raster, uint32_t, uint32_t, uint32_t width, uint32_t height,
                   int32_t fromSkew, int32_t toSkew, unsigned char* samples)
{
    const int32_t step = picture->samplesperpixel;
    for (; height > 0; --height) {
        for (uint32_t x = 0; x < width; ++x, samples += step) *raster++ = PackCmyk(samples[0], samples[1], samples[2], samples[3]);
        raster += toSkew;
        samples += fromSkew * step;
    }
}

// The same for 8-bit CMYK in four planes (libtiff hands the black plane in
// alpha's place).
void PutCmykSeparate(TIFFRGBAImage*, uint32_t* raster, uint32_t, uint32_t, uint32_t width, uint32_t height,
                     int32_t fromSkew, int32_t toSkew, unsigned char* cyan, unsigned char* magenta, unsigned char* yellow,
                     unsigned char* black)
{
    for (; height > 0; --height) {
        for (uint32_t x = 0; x < width; ++x) *raster++ = PackCmyk(*cyan++, *magenta++, *yellow++, *black++);
        cyan += fromSkew;
        magenta += fromSkew;
        yellow += fromSkew;
        black += fromSkew;
        raster += toSkew;
    }
}

// Appends raster pixels that PutCmyk* packed as RGB through `conversion`.
void AppendCmyk(const uint32_t* pixels, size_t count, const SrgbConversion& conversion, std::vector<uint8_t>* inks,
                std::vector<uint16_t>* samples)
{
    inks->resize(4 * count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t pixel = pixels[i];
        for (size_t c = 0; c < 4; ++c) (*inks)[4 * i + c] = static_cast<uint8_t>(pixel >> (8 * c));
    }
    const size_t at = samples->size();
    samples->resize(at + 3 * count);
    conversion.CmykToRgb(inks->data(), count, samples->data() + at);
}

// Ends libtiff's RGBA decoding of a page (frees its color maps) however
// the decoding ends.
struct RgbaDecoding {
    TIFFRGBAImage picture{};
    bool begun = false;
    ~RgbaDecoding()
    {
        if (begun) TIFFRGBAImageEnd(&picture);
    }
};

// A TIFF file: every full-size directory is a page; reduced-resolution
// copies (thumbnails) are not.
class TiffFile final : public PictureFile {
public:
    // Opens the TIFF in `stream`, `fileSize` bytes long, and reads its first
    // directory.
    TiffFile(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels);

    std::vector<PageSize> PageSizes() override;
    bool NextPage(Image* image) override;

private:
    // Throws the error of page `page` in libtiff's words, or `otherwise`.
    [[noreturn]] void Fail(size_t page, const std::string& otherwise) const
    {
        PageError(name_, page, report_.Words(otherwise));
    }

    // Checks the directory libtiff stands at as page `page`: size, a
    // layout libtiff can decode, and strips that the file holds.
    PageSize CheckPage(size_t page);

    // Checks that every strip or tile lies within the file and holds
    // enough bytes for the samples it decodes to.
    void CheckStriles(size_t page, uint32_t height);

    // Decodes the directory libtiff stands at as page `page`.
    void DecodePage(size_t page, Image* image);

    InputStream stream_;
    std::string name_;
    TiffSource source_;
    int64_t maxPixels_;
    TiffReport report_;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff_{nullptr, TIFFClose};  // closed before what it uses
    std::vector<tdir_t> directories_;  // directory of each page
    std::vector<PageSize> sizes_;
    bool sized_ = false;
    size_t next_ = 0;
};

TiffFile::TiffFile(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels)
    : stream_(std::move(stream)), name_(std::move(name)), source_{stream_.get(), fileSize}, maxPixels_(maxPixels)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepTiffError, &report_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, KeepTiffWarning, &report_);
    // No single buffer of a page within the pixel limit needs more than
    // eight bytes a pixel (16-bit RGBA); a tag that asks for more is refused.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(maxPixels * 8 + (int64_t{1} << 20)));
    SeekStream(stream_.get(), 0, name_);
    tiff_.reset(TIFFClientOpenExt(name_.c_str(), "rm", &source_, ReadTiffBytes, WriteNoTiffBytes, SeekTiff, CloseNoTiff,
                                  TiffSize, MapNoTiff, UnmapNoTiff, options));
    TIFFOpenOptionsFree(options);
    if (!tiff_) Fail(1, "libtiff cannot open it");
}

std::vector<PageSize> TiffFile::PageSizes()
{
    if (sized_) return sizes_;
    TIFF* tiff = tiff_.get();
    tdir_t directory = 0;
    for (;;) {
        if (report_.failed) Fail(sizes_.size() + 1, "");
        uint32_t subfileType = 0;
        const bool reduced =
            TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &subfileType) == 1 && (subfileType & FILETYPE_REDUCEDIMAGE) != 0;
        if (!reduced) {
            sizes_.push_back(CheckPage(sizes_.size() + 1));
            directories_.push_back(directory);
        }
        // The last directory ends the file; any other that cannot be read
        // is damage, not the end.
        if (TIFFLastDirectory(tiff) != 0) break;
        if (TIFFReadDirectory(tiff) != 1) Fail(sizes_.size() + 1, "its directory cannot be read");
        ++directory;
    }
    if (sizes_.empty()) FileError(name_, "the TIFF holds no full-size page");
    sized_ = true;
    return sizes_;
}

PageSize TiffFile::CheckPage(size_t page)
{
    TIFF* tiff = tiff_.get();
    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1) {
        Fail(page, "the picture has no width or height");
    }
    CheckPageSize(name_, page, width, height, maxPixels_);
    char why[1024] = "";
    if (TIFFRGBAImageOK(tiff, why) != 1) Fail(page, why);
    CheckStriles(page, height);
    // A profile that cannot be used stops the job before it starts.  The
    // colours are those libtiff's decoding gives, which takes a picture
    // without photometric interpretation for gray or RGB by its samples.
    uint16_t samplesPerPixel = 1;
    uint16_t extraSamples = 0;
    uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraSamples, &extraKinds);
    uint16_t photometric = PHOTOMETRIC_RGB;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 && samplesPerPixel - extraSamples == 1) {
        photometric = PHOTOMETRIC_MINISBLACK;
    }
    const SrgbConversion check(TiffProfile(tiff), TiffColors(photometric, samplesPerPixel), name_, page);
    if (report_.failed) Fail(page, "");
    return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

void TiffFile::CheckStriles(size_t page, uint32_t height)
{
    TIFF* tiff = tiff_.get();
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const char* unit = tiled ? "tile " : "strip ";
    const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    if (count == 0) Fail(page, "the picture has no strips");
    uint32_t rowsPerStrip = height;
    if (!tiled) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    }
    const uint32_t stripsPerPlane = (height - 1) / rowsPerStrip + 1;
    const uint64_t expansion = MaxExpansion(compression, tiled ? TIFFTileRowSize64(tiff) : TIFFScanlineSize64(tiff));
    const uint64_t fileSize = static_cast<uint64_t>(source_.size);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, i);
        const uint64_t bytes = TIFFGetStrileByteCount(tiff, i);
        if (report_.failed) Fail(page, "");
        if (offset > fileSize || bytes > fileSize - offset) {
            Fail(page, unit + std::to_string(i + 1) + " of " + std::to_string(count) +
                           " lies past the end of the file: the file is cut short or damaged");
        }
        if (expansion == 0) continue;
        uint64_t samples = 0;
        if (tiled) {
            samples = TIFFTileSize64(tiff);
        } else {
            const uint32_t top = i % stripsPerPlane * rowsPerStrip;
            samples = TIFFVStripSize64(tiff, std::min(rowsPerStrip, height - top));
        }
        if (samples > kStrileSlack && (samples - kStrileSlack) / expansion > bytes) {
            Fail(page, unit + std::to_string(i + 1) + " of " + std::to_string(count) + " holds " + std::to_string(bytes) +
                           " bytes, too few for its " + std::to_string(samples) + " bytes of samples: the file is damaged");
        }
    }
}

bool TiffFile::NextPage(Image* image)
{
    if (!sized_) PageSizes();
    if (next_ >= directories_.size()) return false;
    const size_t page = next_ + 1;
    const tdir_t directory = directories_[next_++];
    report_.Clear();
    if (TIFFSetDirectory(tiff_.get(), directory) != 1 || report_.failed) Fail(page, "its directory cannot be read");
    DecodePage(page, image);
    return true;
}

void TiffFile::DecodePage(size_t page, Image* image)
{
    TIFF* tiff = tiff_.get();
    report_.Clear();
    RgbaDecoding decoding;
    TIFFRGBAImage& picture = decoding.picture;
    char why[1024] = "";
    // Stop at the first error: libtiff would otherwise go on past a strip
    // it cannot decode and leave its pixels as they were.
    if (TIFFRGBAImageBegin(&picture, tiff, 1, why) != 1) Fail(page, why);
    decoding.begun = true;
    picture.req_orientation = ORIENTATION_TOPLEFT;
    const uint32_t width = picture.width;
    const uint32_t height = picture.height;
    CheckPageSize(name_, page, width, height, maxPixels_);
    const PictureColors colors = TiffColors(picture.photometric, picture.samplesperpixel);
    const bool gray = colors == PictureColors::kGray;
    const SrgbConversion conversion(TiffProfile(tiff), colors, name_, page);
    // CMYK through a profile: libtiff's routines would turn it into RGB
    // plainly, so the inks are kept as they are and converted here.
    const bool profiledCmyk = colors == PictureColors::kCmyk && conversion.Tagged();
    if (profiledCmyk && picture.isContig != 0) picture.put.contig = PutCmykContig;
    if (profiledCmyk && picture.isContig == 0) picture.put.separate = PutCmykSeparate;
    std::vector<uint8_t> inks;  // a band's CMYK pixels, unpacked
    StartImage(image, width, height, gray ? 1 : 3);

    uint32_t unitRows = height;
    if (TIFFIsTiled(tiff) != 0) {
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unitRows);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unitRows);
    }
    const std::vector<RowBand> bands = TiffBands(width, height, unitRows);
    uint32_t tallest = 0;
    for (const RowBand& band : bands) tallest = std::max(tallest, band.rows);
    // A picture stored bottom up is turned within each band libtiff reads,
    // so its bands are read from the end of the file to the start.
    const bool bottomUp = picture.orientation == ORIENTATION_BOTLEFT || picture.orientation == ORIENTATION_BOTRIGHT ||
                          picture.orientation == ORIENTATION_LEFTBOT || picture.orientation == ORIENTATION_RIGHTBOT;
    std::vector<uint32_t> raster(static_cast<size_t>(width) * tallest);
    report_.watchWarnings = true;
    for (size_t b = 0; b < bands.size(); ++b) {
        const RowBand& band = bands[bottomUp ? bands.size() - 1 - b : b];
        picture.row_offset = static_cast<int>(band.top);
        picture.col_offset = 0;
        if (TIFFRGBAImageGet(&picture, raster.data(), width, band.rows) != 1 || report_.failed || report_.warned) {
            Fail(page, "libtiff cannot decode rows " + std::to_string(band.top) + " to " +
                           std::to_string(band.top + band.rows - 1));
        }
        const size_t pixels = static_cast<size_t>(width) * band.rows;
        if (profiledCmyk) {
            AppendCmyk(raster.data(), pixels, conversion, &inks, &image->samples);
        } else {
            AppendRgba(raster.data(), pixels, gray, &image->samples);
            conversion.Convert(image->samples.data() + image->samples.size() - pixels * (gray ? 1 : 3), pixels);
        }
    }
    report_.watchWarnings = false;
}

}  // namespace

std::unique_ptr<PictureFile> OpenTiff(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels)
{
    return std::make_unique<TiffFile>(std::move(stream), std::move(name), fileSize, maxPixels);
}

}  // namespace rasterout::host::picture
