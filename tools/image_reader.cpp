// Picture decoding through libpng and libtiff, and a reader of the PNM
// formats (P1 to P6, several pictures to a file), one page at a time.
//
// Before a page's samples are decoded its header is held against the file:
// a picture needs data, and a file too short to hold it (at the most its
// compression can achieve) is refused as damaged rather than given memory.
// The samples of a page are then decoded straight into their one vector,
// row by row (PNG, PNM) or band by band (TIFF).
#include "image_reader.h"

#include <png.h>
#include <sys/types.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "host_error.h"
#include "input_file.h"

namespace rasterout::host {
namespace {

// Most bytes one byte of a deflate stream (PNG's image data, deflated TIFF
// strips) inflates to: a length-and-distance pair of two one-bit codes
// repeats 258 bytes.
constexpr uint64_t kDeflateExpansion = 1032;

// Pixels of one band of a TIFF page decoded at a time: 4 MiB of RGBA.
constexpr int64_t kBandPixels = int64_t{1} << 20;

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

// Lays a sample over white paper with the given opacity (both 0..65535).
uint16_t OverWhite(uint32_t value, uint32_t alpha)
{
    if (alpha == 65535u) return static_cast<uint16_t>(value);
    return static_cast<uint16_t>((value * alpha + 65535u * (65535u - alpha) + 32767u) / 65535u);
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

// --- PNG ---------------------------------------------------------------

// One read of a PNG by libpng: the read struct, and what its callbacks
// leave behind.  libpng reports an error by a long jump back to the setjmp
// in Run, so every libpng call that may fail is made through Run, and the
// frames it jumps over hold nothing with a destructor.
class PngReading {
public:
    // Starts reading `stream` from where it stands.
    explicit PngReading(FILE* stream)
    {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
        if (png_ == nullptr) throw std::bad_alloc();
        info_ = png_create_info_struct(png_);
        if (info_ == nullptr) {
            png_destroy_read_struct(&png_, nullptr, nullptr);
            throw std::bad_alloc();
        }
        png_init_io(png_, stream);
        // The host's own limits apply (checked before any row is read), not
        // libpng's default of a million pixels a side.
        png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    }

    // Frees the read struct and every buffer libpng holds.
    ~PngReading() { png_destroy_read_struct(&png_, &info_, nullptr); }

    PngReading(const PngReading&) = delete;
    PngReading& operator=(const PngReading&) = delete;

    // Makes libpng calls; false when libpng reported an error.
    template <typename Calls>
    bool Run(const Calls& calls)
    {
        if (setjmp(png_jmpbuf(png_)) != 0) return false;
        calls();
        return true;
    }

    png_structp Png() const { return png_; }
    png_infop Info() const { return info_; }

    // From now on a warning counts as a failure: while the image data is
    // read, libpng warns of data that does not check out (an adler-32
    // mismatch, data beyond the last row).
    void WatchWarnings() { watching_ = true; }

    // True when a warning came while watching.
    bool Warned() const { return warned_; }

    // libpng's words for what went wrong.
    std::string Words() const
    {
        if (error_[0] != '\0') return std::string("libpng: ") + error_;
        if (warning_[0] != '\0') return std::string("libpng: ") + warning_;
        return "libpng cannot read it";
    }

private:
    // libpng's error callback: keeps the message and leaves libpng.
    static void OnError(png_structp png, png_const_charp message)
    {
        auto* self = static_cast<PngReading*>(png_get_error_ptr(png));
        std::snprintf(self->error_, sizeof self->error_, "%s", message);
        png_longjmp(png, 1);
    }

    // libpng's warning callback: warnings about chunks beside the image
    // data are not worth a word; those about the data fail the page.
    static void OnWarning(png_structp png, png_const_charp message)
    {
        auto* self = static_cast<PngReading*>(png_get_error_ptr(png));
        if (!self->watching_ || self->warned_) return;
        std::snprintf(self->warning_, sizeof self->warning_, "%s", message);
        self->warned_ = true;
    }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    char error_[256] = "";
    char warning_[256] = "";
    bool watching_ = false;
    bool warned_ = false;
};

// Appends one decoded row of 8- or 16-bit gray, gray+alpha, RGB or RGBA to
// `samples` as gray or RGB laid over white.
void AppendPngRow(const png_byte* row, int64_t width, int channels, int depth, std::vector<uint16_t>* samples)
{
    const bool alpha = channels == 2 || channels == 4;
    const int colors = alpha ? channels - 1 : channels;
    const size_t at = samples->size();
    samples->resize(at + static_cast<size_t>(width) * static_cast<size_t>(colors));
    uint16_t* out = samples->data() + at;
    const size_t sampleBytes = depth == 16 ? 2 : 1;
    for (int64_t x = 0; x < width; ++x) {
        uint32_t values[4];
        for (int c = 0; c < channels; ++c) {
            const png_byte* sample = row + (static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c)) * sampleBytes;
            values[c] = depth == 16 ? (uint32_t{sample[0]} << 8 | sample[1]) : uint32_t{sample[0]} * 257u;
        }
        const uint32_t opacity = alpha ? values[channels - 1] : 65535u;
        for (int c = 0; c < colors; ++c) *out++ = OverWhite(values[c], opacity);
    }
}

// A PNG file: one page.
class PngFile final : public PictureFile {
public:
    // Reads from `stream`, `fileSize` bytes long.
    PngFile(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels)
        : stream_(std::move(stream)), name_(std::move(name)), fileSize_(fileSize), maxPixels_(maxPixels)
    {
    }

    std::vector<PageSize> PageSizes() override;
    bool NextPage(Image* image) override;

private:
    InputStream stream_;
    std::string name_;
    int64_t fileSize_;
    int64_t maxPixels_;
    std::vector<PageSize> sizes_;
    bool read_ = false;
};

std::vector<PageSize> PngFile::PageSizes()
{
    if (!sizes_.empty()) return sizes_;
    SeekStream(stream_.get(), 0, name_);
    PngReading reading(stream_.get());
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitsPerPixel = 0;
    if (!reading.Run([&] {
            png_read_info(reading.Png(), reading.Info());
            width = png_get_image_width(reading.Png(), reading.Info());
            height = png_get_image_height(reading.Png(), reading.Info());
            bitsPerPixel = png_get_bit_depth(reading.Png(), reading.Info()) * png_get_channels(reading.Png(), reading.Info());
        })) {
        PageError(name_, 1, reading.Words());
    }
    CheckPageSize(name_, 1, width, height, maxPixels_);
    // The rows are deflated: a file that cannot inflate to as many bytes as
    // the rows take is cut short or damaged, whatever its header says.
    const uint64_t rowBytes = (uint64_t{width} * static_cast<uint64_t>(bitsPerPixel) + 7) / 8;
    const uint64_t imageBytes = rowBytes * height;
    if (imageBytes / kDeflateExpansion > static_cast<uint64_t>(fileSize_)) {
        PageError(name_, 1, "its " + std::to_string(fileSize_) + " bytes cannot hold the " + std::to_string(imageBytes) +
                                " bytes of a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels: the file is cut short or damaged");
    }
    sizes_.push_back({static_cast<int32_t>(width), static_cast<int32_t>(height)});
    return sizes_;
}

bool PngFile::NextPage(Image* image)
{
    if (sizes_.empty()) PageSizes();
    if (read_) return false;
    read_ = true;
    SeekStream(stream_.get(), 0, name_);
    PngReading reading(stream_.get());
    int passes = 1;
    int channels = 0;
    int depth = 0;
    size_t rowBytes = 0;
    if (!reading.Run([&] {
            png_read_info(reading.Png(), reading.Info());
            png_set_expand(reading.Png());  // palette to RGB, low-bit gray to 8 bits, tRNS to alpha
            passes = png_set_interlace_handling(reading.Png());
            png_read_update_info(reading.Png(), reading.Info());
            channels = png_get_channels(reading.Png(), reading.Info());
            depth = png_get_bit_depth(reading.Png(), reading.Info());
            rowBytes = png_get_rowbytes(reading.Png(), reading.Info());
        })) {
        PageError(name_, 1, reading.Words());
    }
    const int64_t width = sizes_[0].width;
    const int64_t height = sizes_[0].height;
    StartImage(image, width, height, channels == 2 || channels == 4 ? channels - 1 : channels);
    reading.WatchWarnings();
    if (passes == 1) {
        std::vector<png_byte> row(rowBytes);
        for (int64_t y = 0; y < height; ++y) {
            if (!reading.Run([&] { png_read_row(reading.Png(), row.data(), nullptr); }) || reading.Warned()) {
                PageError(name_, 1, reading.Words() + " (row " + std::to_string(y) + ")");
            }
            AppendPngRow(row.data(), width, channels, depth, &image->samples);
        }
    } else {
        // Every pass of an interlaced picture adds pixels all over it, so the
        // whole of it is kept until the last pass: at most 8 bytes a pixel
        // within the pixel limit, for a file that PageSizes found long
        // enough to inflate to its rows.  The rows are left uninitialised:
        // memory is taken as the passes write into them.
        std::unique_ptr<png_byte[]> rows(new png_byte[rowBytes * static_cast<size_t>(height)]);
        if (!reading.Run([&] {
                for (int pass = 0; pass < passes; ++pass) {
                    for (int64_t y = 0; y < height; ++y) {
                        png_read_row(reading.Png(), rows.get() + rowBytes * static_cast<size_t>(y), nullptr);
                    }
                }
            }) ||
            reading.Warned()) {
            PageError(name_, 1, reading.Words());
        }
        for (int64_t y = 0; y < height; ++y) {
            AppendPngRow(rows.get() + rowBytes * static_cast<size_t>(y), width, channels, depth, &image->samples);
        }
    }
    // The end of the image data: its checksum and the chunks after it.
    if (!reading.Run([&] { png_read_end(reading.Png(), nullptr); }) || reading.Warned()) {
        PageError(name_, 1, reading.Words());
    }
    return true;
}

// --- TIFF --------------------------------------------------------------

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
    const bool gray = picture.samplesperpixel <= 2 &&
                      (picture.photometric == PHOTOMETRIC_MINISBLACK || picture.photometric == PHOTOMETRIC_MINISWHITE);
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
        AppendRgba(raster.data(), static_cast<size_t>(width) * band.rows, gray, &image->samples);
    }
    report_.watchWarnings = false;
}

// --- PNM ---------------------------------------------------------------

// A PNM file read a byte at a time through the stream's buffer, counting
// where it stands.
class PnmCursor {
public:
    // Reads `stream`, named `name` in messages.
    PnmCursor(FILE* stream, const std::string& name) : stream_(stream), name_(name) {}

    // Moves to `offset`.
    void Seek(int64_t offset)
    {
        SeekStream(stream_, offset, name_);
        at_ = offset;
    }

    // Where the next byte lies.
    int64_t At() const { return at_; }

    // The next byte without taking it, or EOF at the end.
    int Peek()
    {
        const int c = std::getc(stream_);
        if (c == EOF) {
            CheckRead();
            return EOF;
        }
        std::ungetc(c, stream_);
        return c;
    }

    // Takes the next byte, or EOF at the end.
    int Take()
    {
        const int c = std::getc(stream_);
        if (c == EOF) {
            CheckRead();
        } else {
            ++at_;
        }
        return c;
    }

    // Takes `size` bytes; false when the file ends first.
    bool Read(uint8_t* data, size_t size)
    {
        const size_t got = std::fread(data, 1, size, stream_);
        at_ += static_cast<int64_t>(got);
        if (got < size) CheckRead();
        return got == size;
    }

private:
    // Throws the error of a failed read (the end of the file is no error).
    void CheckRead() const
    {
        if (std::ferror(stream_) != 0) FileError(name_, ReadFailure(errno));
    }

    FILE* stream_;
    const std::string& name_;
    int64_t at_ = 0;
};

// One picture of a PNM file as its header gives it.
struct PnmPicture {
    int kind = 0;  // the digit of the magic number P1 .. P6
    int64_t width = 0;
    int64_t height = 0;
    int64_t maxValue = 1;
    int64_t data = 0;  // offset of the first sample

    // Samples a pixel has: 3 for P3 and P6, else 1.
    int Channels() const { return kind == 3 || kind == 6 ? 3 : 1; }
    // True for the binary kinds P4 to P6.
    bool Binary() const { return kind >= 4; }
    // Bytes a binary picture's samples take.
    int64_t BinaryBytes() const
    {
        if (kind == 4) return (width + 7) / 8 * height;
        return width * height * Channels() * (maxValue > 255 ? 2 : 1);
    }
};

// A PNM file: one page per picture, pictures one after another.
class PnmFile final : public PictureFile {
public:
    // Reads from `stream`, `fileSize` bytes long.
    PnmFile(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels)
        : stream_(std::move(stream)), name_(std::move(name)), fileSize_(fileSize), maxPixels_(maxPixels),
          cursor_(stream_.get(), name_)
    {
    }

    std::vector<PageSize> PageSizes() override;
    bool NextPage(Image* image) override;

private:
    // Throws the error of a malformed picture, with where the cursor stands.
    [[noreturn]] void Fail(size_t page, const std::string& why) const
    {
        PageError(name_, page, why + " (at byte " + std::to_string(cursor_.At()) + ")");
    }

    // Skips white space and comments.
    void SkipSpace();
    // Reads a decimal header number or ASCII sample.
    int64_t Number(size_t page, const char* what);
    // Reads a header from its magic number through the byte before the samples.
    PnmPicture ReadHeader(size_t page);
    // Reads one sample of an ASCII picture: a bit of P1 (1 for black) or a number.
    int64_t AsciiSample(size_t page, int kind);
    // Decodes the samples of `picture`, page `page`.
    void DecodePage(size_t page, const PnmPicture& picture, Image* image);

    InputStream stream_;
    std::string name_;
    int64_t fileSize_;
    int64_t maxPixels_;
    PnmCursor cursor_;
    std::vector<PnmPicture> pictures_;
    std::vector<PageSize> sizes_;
    bool sized_ = false;
    size_t next_ = 0;
};

void PnmFile::SkipSpace()
{
    for (int c = cursor_.Peek(); c != EOF; c = cursor_.Peek()) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = cursor_.Take();
        } else if (std::isspace(c) != 0) {
            cursor_.Take();
        } else {
            break;
        }
    }
}

int64_t PnmFile::Number(size_t page, const char* what)
{
    SkipSpace();
    int c = cursor_.Peek();
    if (c == EOF || std::isdigit(c) == 0) Fail(page, std::string("expected ") + what);
    int64_t value = 0;
    for (; c != EOF && std::isdigit(c) != 0; c = cursor_.Peek()) {
        value = value * 10 + (c - '0');
        if (value > (int64_t{1} << 31)) Fail(page, std::string(what) + " out of range");
        cursor_.Take();
    }
    return value;
}

PnmPicture PnmFile::ReadHeader(size_t page)
{
    PnmPicture picture;
    const int first = cursor_.Take();
    const int second = cursor_.Take();
    if (first != 'P' || second < '1' || second > '6') Fail(page, "expected a PNM magic number P1 to P6");
    picture.kind = second - '0';
    picture.width = Number(page, "width");
    picture.height = Number(page, "height");
    const bool bitmap = picture.kind == 1 || picture.kind == 4;
    picture.maxValue = bitmap ? 1 : Number(page, "maximum value");
    if (picture.maxValue < 1 || picture.maxValue > 65535) {
        Fail(page, "maximum value " + std::to_string(picture.maxValue) + " outside 1..65535");
    }
    CheckPageSize(name_, page, picture.width, picture.height, maxPixels_);
    if (picture.Binary()) {
        const int c = cursor_.Take();
        if (c == EOF || std::isspace(c) == 0) Fail(page, "expected one white space byte after the header");
    }
    picture.data = cursor_.At();
    return picture;
}

int64_t PnmFile::AsciiSample(size_t page, int kind)
{
    if (kind != 1) return Number(page, "a sample");
    SkipSpace();
    const int c = cursor_.Take();
    if (c != '0' && c != '1') Fail(page, "expected a bit 0 or 1");
    return c == '1' ? 1 : 0;
}

std::vector<PageSize> PnmFile::PageSizes()
{
    if (sized_) return sizes_;
    cursor_.Seek(0);
    do {
        const size_t page = pictures_.size() + 1;
        const PnmPicture picture = ReadHeader(page);
        // A binary sample takes its bytes and an ASCII sample one byte at
        // least: a header that claims more than the file holds is refused
        // before anything is decoded.
        const int64_t left = fileSize_ - cursor_.At();
        const int64_t needed = picture.Binary() ? picture.BinaryBytes() : picture.width * picture.height * picture.Channels();
        if (needed > left) {
            Fail(page, "the samples end early: the picture needs " + std::to_string(needed) + (picture.Binary() ? "" : " or more") +
                           " bytes, the file has " + std::to_string(left) + " left");
        }
        if (picture.Binary()) {
            cursor_.Seek(cursor_.At() + needed);
        } else {
            for (int64_t i = 0; i < needed; ++i) AsciiSample(page, picture.kind);
        }
        pictures_.push_back(picture);
        sizes_.push_back({static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height)});
        SkipSpace();
    } while (cursor_.Peek() != EOF);
    sized_ = true;
    return sizes_;
}

bool PnmFile::NextPage(Image* image)
{
    if (!sized_) PageSizes();
    if (next_ >= pictures_.size()) return false;
    const size_t page = next_ + 1;
    DecodePage(page, pictures_[next_++], image);
    return true;
}

void PnmFile::DecodePage(size_t page, const PnmPicture& picture, Image* image)
{
    cursor_.Seek(picture.data);
    StartImage(image, picture.width, picture.height, picture.Channels());
    std::vector<uint16_t>& samples = image->samples;
    const int64_t maxValue = picture.maxValue;
    const auto scale = [maxValue](int64_t value) {
        return static_cast<uint16_t>((std::min(value, maxValue) * 65535 + maxValue / 2) / maxValue);
    };
    const int64_t count = picture.width * picture.height * picture.Channels();
    if (!picture.Binary()) {
        for (int64_t i = 0; i < count; ++i) {
            const int64_t value = AsciiSample(page, picture.kind);
            samples.push_back(picture.kind == 1 ? (value != 0 ? 0 : 65535) : scale(value));
        }
        return;
    }
    const size_t rowBytes = static_cast<size_t>(picture.BinaryBytes() / picture.height);
    std::vector<uint8_t> row(rowBytes);
    for (int64_t y = 0; y < picture.height; ++y) {
        if (!cursor_.Read(row.data(), rowBytes)) Fail(page, "the samples end early");
        if (picture.kind == 4) {
            for (int64_t x = 0; x < picture.width; ++x) {
                samples.push_back(((row[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1) != 0 ? 0 : 65535);
            }
        } else if (maxValue > 255) {
            for (size_t i = 0; i < rowBytes; i += 2) samples.push_back(scale(row[i] << 8 | row[i + 1]));
        } else {
            for (uint8_t value : row) samples.push_back(scale(value));
        }
    }
}

}  // namespace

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
    if (got >= 8 && png_sig_cmp(magic, 0, 8) == 0) {
        return std::make_unique<PngFile>(std::move(stream), name, size, maxPixels);
    }
    if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
                     (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43)))) {
        return std::make_unique<TiffFile>(std::move(stream), name, size, maxPixels);
    }
    if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') {
        return std::make_unique<PnmFile>(std::move(stream), name, size, maxPixels);
    }
    FileError(name, "not a PNG, TIFF or PNM picture");
}

}  // namespace rasterout::host
