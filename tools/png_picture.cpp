// PNG pictures through libpng: one page, decoded row by row (all of it
// first when interlaced), after its header is held against the file, and
// converted to sRGB through its ICC profile (iCCP) when it has one.
#include <png.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "color_profile.h"
#include "picture_formats.h"

namespace rasterout::host::picture {
namespace {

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

    // The picture's ICC profile as png_read_info found it, empty when it
    // has none.  libpng drops an iCCP chunk it finds damaged (a bad CRC, a
    // profile that does not inflate or does not fit the picture) with a
    // warning: the page fails then, rather than print as sRGB, unless an
    // sRGB chunk came first and the picture is sRGB after all.
    std::vector<uint8_t> Profile(const std::string& name) const
    {
        png_charp profileName = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png_, info_, &profileName, &compression, &profile, &length) != 0 && profile != nullptr) {
            return std::vector<uint8_t>(profile, profile + length);
        }
        if (profileWarning_[0] != '\0' && png_get_valid(png_, info_, PNG_INFO_sRGB) == 0) {
            PageError(name, 1, std::string("libpng: ") + profileWarning_);
        }
        return {};
    }

    // The colours of the picture's samples.
    PictureColors Colors() const
    {
        return (png_get_color_type(png_, info_) & PNG_COLOR_MASK_COLOR) != 0 ? PictureColors::kRgb : PictureColors::kGray;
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
    // data are not worth a word, but for the colour profile's; those about
    // the data fail the page.
    static void OnWarning(png_structp png, png_const_charp message)
    {
        auto* self = static_cast<PngReading*>(png_get_error_ptr(png));
        if (self->profileWarning_[0] == '\0' && std::strncmp(message, "iCCP", 4) == 0) {
            std::snprintf(self->profileWarning_, sizeof self->profileWarning_, "%s", message);
        }
        if (!self->watching_ || self->warned_) return;
        std::snprintf(self->warning_, sizeof self->warning_, "%s", message);
        self->warned_ = true;
    }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    char error_[256] = "";
    char warning_[256] = "";
    char profileWarning_[256] = "";  // libpng's first word on the iCCP chunk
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
    // A profile that cannot be used stops the job before it starts.
    const SrgbConversion check(reading.Profile(name_), reading.Colors(), name_, 1);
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
    const std::vector<uint8_t> profile = reading.Profile(name_);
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
    // Transparency is laid over white in the picture's own colours, where
    // its alpha was meant, and the result converted.
    ConvertToSrgb(profile, image, name_, 1);
    return true;
}

}  // namespace

std::unique_ptr<PictureFile> OpenPng(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels)
{
    return std::make_unique<PngFile>(std::move(stream), std::move(name), fileSize, maxPixels);
}

}  // namespace rasterout::host::picture
