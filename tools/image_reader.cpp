// Picture decoding through libpng and libtiff, and a reader of the PNM
// formats (P1 to P6), several pictures to a file allowed.
#include "image_reader.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "host_error.h"

namespace rasterout::host {
namespace {

// Pictures larger than this many pixels are refused rather than exhausting memory.
constexpr int64_t kMaxPixels = int64_t{1} << 28;
constexpr int32_t kMaxSide = 1 << 20;

// Throws the error of an unreadable picture.
[[noreturn]] void Unreadable(const std::string& path, const std::string& why)
{
    throw HostError(kExitFile, path + ": " + why);
}

// Refuses picture sizes the host cannot hold.
void CheckSize(const std::string& path, int64_t width, int64_t height)
{
    if (width < 1 || height < 1) Unreadable(path, "picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
        Unreadable(path, "picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large");
    }
}

// Lays a sample over white paper with the given opacity (both 0..65535).
uint16_t OverWhite(uint32_t value, uint32_t alpha)
{
    return static_cast<uint16_t>((value * alpha + 65535u * (65535u - alpha) + 32767u) / 65535u);
}

// --- PNG ---------------------------------------------------------------

// What the libpng callbacks leave behind, owned by the caller so that a
// jump out of libpng leaks nothing.
struct PngRead {
    std::string error;
    std::vector<uint8_t> raw;
    std::vector<png_bytep> rows;
};

// libpng's error callback: keeps the message and leaves libpng.
void PngReadError(png_structp png, png_const_charp message)
{
    static_cast<PngRead*>(png_get_error_ptr(png))->error = message;
    std::longjmp(png_jmpbuf(png), 1);
}

// libpng's warning callback: benign chunks problems are not worth a word.
void PngReadWarning(png_structp, png_const_charp) {}

// Decodes a PNG into 8- or 16-bit gray, gray+alpha, RGB or RGBA rows in
// state->raw; false with state->error on failure.
bool DecodePng(FILE* file, PngRead* state, png_uint_32* width, png_uint_32* height, int* channels, int* depth)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, PngReadError, PngReadWarning);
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
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);  // palette to RGB, low-bit gray to 8 bits, tRNS to alpha
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    *channels = png_get_channels(png, info);
    *depth = png_get_bit_depth(png, info);
    if (*width > static_cast<png_uint_32>(kMaxSide) || *height > static_cast<png_uint_32>(kMaxSide) ||
        static_cast<int64_t>(*width) * *height > kMaxPixels) {
        state->error = "picture of " + std::to_string(*width) + " x " + std::to_string(*height) + " pixels is too large";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const size_t rowBytes = png_get_rowbytes(png, info);
    state->raw.assign(rowBytes * *height, 0);
    state->rows.resize(*height);
    for (png_uint_32 y = 0; y < *height; ++y) state->rows[y] = state->raw.data() + rowBytes * y;
    png_read_image(png, state->rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Reads a PNG file as one page.
std::vector<Image> ReadPng(const std::string& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) Unreadable(path, std::strerror(errno));
    PngRead state;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
    int depth = 0;
    if (!DecodePng(file.get(), &state, &width, &height, &channels, &depth)) {
        Unreadable(path, "not a readable PNG: " + (state.error.empty() ? std::string("out of memory") : state.error));
    }
    Image image;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    const bool alpha = channels == 2 || channels == 4;
    const int colors = alpha ? channels - 1 : channels;
    image.channels = colors;
    image.samples.resize(static_cast<size_t>(width) * height * static_cast<size_t>(colors));
    size_t out = 0;
    const size_t sampleBytes = depth == 16 ? 2 : 1;
    for (png_uint_32 y = 0; y < height; ++y) {
        const uint8_t* row = state.rows[y];
        for (png_uint_32 x = 0; x < width; ++x) {
            uint32_t values[4];
            for (int c = 0; c < channels; ++c) {
                const uint8_t* sample = row + (static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c)) * sampleBytes;
                values[c] = depth == 16 ? (uint32_t{sample[0]} << 8 | sample[1]) : uint32_t{sample[0]} * 257u;
            }
            const uint32_t opacity = alpha ? values[channels - 1] : 65535u;
            for (int c = 0; c < colors; ++c) image.samples[out++] = OverWhite(values[c], opacity);
        }
    }
    return {std::move(image)};
}

// --- TIFF --------------------------------------------------------------

// The last libtiff error message, for the error of an unreadable file.
thread_local std::string tiffError;

// libtiff's error handler: keeps the message instead of printing it.
void TiffErrorHandler(const char* module, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    tiffError = (module != nullptr ? std::string(module) + ": " : std::string()) + text;
}

// Reads every full-resolution page of a TIFF file.
std::vector<Image> ReadTiff(const std::string& path)
{
    TIFFSetErrorHandler(TiffErrorHandler);
    TIFFSetWarningHandler(nullptr);
    tiffError.clear();
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tiff) Unreadable(path, "not a readable TIFF: " + tiffError);
    std::vector<Image> pages;
    int directory = 0;
    do {
        ++directory;
        uint32_t subfileType = 0;
        // Thumbnails and other reduced copies are not pages.
        if (TIFFGetField(tiff.get(), TIFFTAG_SUBFILETYPE, &subfileType) == 1 && (subfileType & FILETYPE_REDUCEDIMAGE) != 0) continue;
        uint32_t width = 0;
        uint32_t height = 0;
        TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
        CheckSize(path, width, height);
        uint16_t samplesPerPixel = 1;
        uint16_t photometric = PHOTOMETRIC_RGB;
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        const bool gray = samplesPerPixel <= 2 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
        std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
        tiffError.clear();
        if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) {
            Unreadable(path, "page " + std::to_string(directory) + " of the TIFF cannot be read: " + tiffError);
        }
        Image image;
        image.width = static_cast<int32_t>(width);
        image.height = static_cast<int32_t>(height);
        image.channels = gray ? 1 : 3;
        image.samples.reserve(raster.size() * static_cast<size_t>(image.channels));
        for (uint32_t pixel : raster) {
            const uint32_t alpha = TIFFGetA(pixel) * 257u;
            image.samples.push_back(OverWhite(TIFFGetR(pixel) * 257u, alpha));
            if (!gray) {
                image.samples.push_back(OverWhite(TIFFGetG(pixel) * 257u, alpha));
                image.samples.push_back(OverWhite(TIFFGetB(pixel) * 257u, alpha));
            }
        }
        pages.push_back(std::move(image));
    } while (TIFFReadDirectory(tiff.get()) == 1);
    if (pages.empty()) Unreadable(path, "the TIFF holds no full-size page");
    return pages;
}

// --- PNM ---------------------------------------------------------------

// A cursor over the bytes of a PNM file.
class PnmParser {
public:
    // Parses from the whole file's bytes.
    PnmParser(const std::string& path, std::vector<uint8_t> bytes) : path_(path), bytes_(std::move(bytes)) {}

    // Reads every picture of the file.
    std::vector<Image> ReadAll()
    {
        std::vector<Image> pages;
        do {
            pages.push_back(ReadOne(static_cast<int>(pages.size()) + 1));
            SkipSpace();
        } while (at_ < bytes_.size());
        return pages;
    }

private:
    // Throws the error for a malformed picture.
    [[noreturn]] void Fail(int page, const std::string& why) const
    {
        Unreadable(path_, "PNM picture " + std::to_string(page) + " at byte " + std::to_string(at_) + ": " + why);
    }

    // Skips white space and comments.
    void SkipSpace()
    {
        while (at_ < bytes_.size()) {
            if (bytes_[at_] == '#') {
                while (at_ < bytes_.size() && bytes_[at_] != '\n' && bytes_[at_] != '\r') ++at_;
            } else if (std::isspace(bytes_[at_]) != 0) {
                ++at_;
            } else {
                break;
            }
        }
    }

    // Reads a decimal header number or ASCII sample.
    int64_t Number(int page, const char* what)
    {
        SkipSpace();
        if (at_ >= bytes_.size() || std::isdigit(bytes_[at_]) == 0) Fail(page, std::string("expected ") + what);
        int64_t value = 0;
        while (at_ < bytes_.size() && std::isdigit(bytes_[at_]) != 0) {
            value = value * 10 + (bytes_[at_] - '0');
            if (value > (int64_t{1} << 31)) Fail(page, std::string(what) + " out of range");
            ++at_;
        }
        return value;
    }

    // Reads one picture starting at its magic number.
    Image ReadOne(int page)
    {
        if (at_ + 2 > bytes_.size() || bytes_[at_] != 'P' || bytes_[at_ + 1] < '1' || bytes_[at_ + 1] > '6') {
            Fail(page, "expected a PNM magic number P1 to P6");
        }
        const int kind = bytes_[at_ + 1] - '0';
        at_ += 2;
        const bool bitmap = kind == 1 || kind == 4;
        const int channels = (kind == 3 || kind == 6) ? 3 : 1;
        const bool binary = kind >= 4;
        const int64_t width = Number(page, "width");
        const int64_t height = Number(page, "height");
        const int64_t maxValue = bitmap ? 1 : Number(page, "maximum value");
        if (maxValue < 1 || maxValue > 65535) Fail(page, "maximum value " + std::to_string(maxValue) + " outside 1..65535");
        CheckSize(path_, width, height);
        Image image;
        image.width = static_cast<int32_t>(width);
        image.height = static_cast<int32_t>(height);
        image.channels = channels;
        const size_t count = static_cast<size_t>(width * height * channels);
        image.samples.resize(count);
        const auto scale = [maxValue](int64_t value) {
            return static_cast<uint16_t>((std::min(value, maxValue) * 65535 + maxValue / 2) / maxValue);
        };
        if (binary) {
            if (at_ >= bytes_.size() || std::isspace(bytes_[at_]) == 0) Fail(page, "expected one white space byte after the header");
            ++at_;
            if (kind == 4) {
                const size_t rowBytes = static_cast<size_t>((width + 7) / 8);
                if (bytes_.size() - at_ < rowBytes * static_cast<size_t>(height)) Fail(page, "the bitmap ends early");
                for (int64_t y = 0; y < height; ++y) {
                    for (int64_t x = 0; x < width; ++x) {
                        const uint8_t byte = bytes_[at_ + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)];
                        image.samples[static_cast<size_t>(y * width + x)] = ((byte >> (7 - x % 8)) & 1) != 0 ? 0 : 65535;
                    }
                }
                at_ += rowBytes * static_cast<size_t>(height);
            } else {
                const size_t sampleBytes = maxValue > 255 ? 2 : 1;
                if ((bytes_.size() - at_) / sampleBytes < count) Fail(page, "the samples end early");
                for (size_t i = 0; i < count; ++i) {
                    const int64_t value = sampleBytes == 2 ? (bytes_[at_] << 8 | bytes_[at_ + 1]) : bytes_[at_];
                    image.samples[i] = scale(value);
                    at_ += sampleBytes;
                }
            }
        } else {
            for (size_t i = 0; i < count; ++i) {
                if (kind == 1) {
                    SkipSpace();
                    if (at_ >= bytes_.size() || (bytes_[at_] != '0' && bytes_[at_] != '1')) Fail(page, "expected a bit 0 or 1");
                    image.samples[i] = bytes_[at_++] == '1' ? 0 : 65535;
                } else {
                    image.samples[i] = scale(Number(page, "a sample"));
                }
            }
        }
        return image;
    }

    std::string path_;
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

// Reads the whole file, or throws the error of an unreadable input.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) Unreadable(path, std::strerror(errno));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<Image> ReadImagePages(const std::string& path)
{
    std::ifstream probe(path, std::ios::binary);
    if (!probe) Unreadable(path, std::strerror(errno));
    uint8_t magic[8] = {};
    probe.read(reinterpret_cast<char*>(magic), sizeof magic);
    const std::streamsize got = probe.gcount();
    probe.close();
    if (got >= 8 && png_sig_cmp(magic, 0, 8) == 0) return ReadPng(path);
    if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
                     (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43)))) {
        return ReadTiff(path);
    }
    if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') return PnmParser(path, FileBytes(path)).ReadAll();
    if (got == 0) Unreadable(path, "the file is empty");
    Unreadable(path, "not a PNG, TIFF or PNM picture");
}

}  // namespace rasterout::host
