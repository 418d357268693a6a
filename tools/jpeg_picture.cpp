// JPEG pictures through libjpeg: baseline and progressive, gray, YCbCr or
// RGB, and CMYK or YCCK; one page, decoded a row at a time, converted to
// sRGB through an embedded ICC profile and turned upright as its Exif
// orientation says (libexif).
//
// A sequential JPEG's rows are decoded as its data arrives, so a header
// that claims a huge picture costs nothing until its data proves it.  A
// progressive JPEG (or one of several scans) is gathered whole into
// libjpeg's coefficient buffers before its first row comes out; those are
// bounded by the file's size (kJpegMemoryBase + kJpegMemoryPerByte bytes
// for each byte of the file), checked from the header before decoding and
// held to by libjpeg's own memory limit.  A picture shown sideways (Exif
// orientations 5 to 8) is kept as decoded, a byte a sample, until its
// columns can be shown as rows: half as much again as its page, taken as
// the rows are decoded too.
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t

#include <jerror.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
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

// Memory libjpeg may use for any JPEG: its tables and row buffers, even at
// the widest picture it takes (65500 pixels), with room for the coefficient
// buffers of a small progressive picture.
constexpr int64_t kJpegMemoryBase = int64_t{32} << 20;

// Memory libjpeg may use besides for each byte of the file.  A block of 64
// coefficients takes 128 bytes in the buffers of a progressive JPEG, and
// every block costs its first scan a bit at least with Huffman codes, so
// any such JPEG whose data is all there fits.
constexpr int64_t kJpegMemoryPerByte = 1024;

// The memory limit of decoding a JPEG of `fileSize` bytes.
int64_t JpegMemoryLimit(int64_t fileSize)
{
    const int64_t most = std::numeric_limits<long>::max() - kJpegMemoryBase;
    return kJpegMemoryBase + std::min(fileSize, most / kJpegMemoryPerByte) * kJpegMemoryPerByte;
}

// One read of a JPEG by libjpeg: the decompress struct and its error
// manager.  libjpeg reports an error by calling error_exit, which must not
// return: it long-jumps back to the setjmp in Run, so every libjpeg call
// that may fail is made through Run, and the frames it jumps over hold
// nothing with a destructor.  Every warning but a harmless one about the
// JFIF version jumps back as well: libjpeg warns of corrupt data (a bad
// Huffman code, data cut short, markers out of place) and decodes on with
// gray blocks in their place.
class JpegReading {
public:
    // Prepares to read within `memoryLimit` bytes of libjpeg's memory.
    explicit JpegReading(int64_t memoryLimit)
    {
        info_.err = jpeg_std_error(&errors_);
        errors_.error_exit = OnError;
        errors_.emit_message = OnMessage;
        errors_.output_message = OnOutput;
        info_.client_data = this;
        if (!Run([&] { jpeg_create_decompress(&info_); })) {
            jpeg_destroy_decompress(&info_);
            throw std::bad_alloc();
        }
        info_.mem->max_memory_to_use = static_cast<long>(memoryLimit);
    }

    // Frees the decompress struct and every buffer libjpeg holds.
    ~JpegReading() { jpeg_destroy_decompress(&info_); }

    JpegReading(const JpegReading&) = delete;
    JpegReading& operator=(const JpegReading&) = delete;

    // Makes libjpeg calls; false when libjpeg reported an error or a warning.
    template <typename Calls>
    bool Run(const Calls& calls)
    {
        if (setjmp(jump_) != 0) return false;
        calls();
        return true;
    }

    j_decompress_ptr Info() { return &info_; }

    // The code of libjpeg's message that stopped it (a J_MESSAGE_CODE).
    int Code() const { return code_; }

    // libjpeg's words for what went wrong.
    std::string Words() const { return words_[0] != '\0' ? std::string("libjpeg: ") + words_ : "libjpeg cannot read it"; }

private:
    // libjpeg's error_exit: keeps the message and leaves libjpeg.
    static void OnError(j_common_ptr info) { static_cast<JpegReading*>(info->client_data)->Leave(info); }

    // libjpeg's emit_message: trace messages (level 0 and up) are not
    // worth a word; warnings (level -1) stop the reading.
    static void OnMessage(j_common_ptr info, int level)
    {
        if (level >= 0 || info->err->msg_code == JWRN_JFIF_MAJOR) return;
        static_cast<JpegReading*>(info->client_data)->Leave(info);
    }

    // libjpeg's output_message: nothing is printed, messages are reported.
    static void OnOutput(j_common_ptr) {}

    // Keeps the words of libjpeg's current message and jumps back to Run.
    [[noreturn]] void Leave(j_common_ptr info)
    {
        code_ = info->err->msg_code;
        (*info->err->format_message)(info, words_);
        std::longjmp(jump_, 1);
    }

    jpeg_decompress_struct info_{};
    jpeg_error_mgr errors_{};
    std::jmp_buf jump_{};
    char words_[JMSG_LENGTH_MAX] = "";
    int code_ = 0;
};

// The Exif orientation of the picture, 1 to 8, from its first APP1 marker
// that holds an Exif block: 1 (as stored) when there is none, when the
// block is damaged or when the value is out of range.  Exif is metadata
// beside the picture data, which decodes whatever the block holds: a
// damaged block costs the photograph its turn, not its page.
int ExifOrientation(j_decompress_ptr info)
{
    for (jpeg_saved_marker_ptr marker = info->marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 6 || std::memcmp(marker->data, "Exif\0\0", 6) != 0) {
            continue;  // another APP1 block (XMP), or no Exif
        }
        ExifData* exif = exif_data_new_from_data(marker->data, marker->data_length);
        if (exif == nullptr) return 1;
        int orientation = 1;
        // The first IFD describes the picture; the second its thumbnail.
        const ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2 &&
            entry->data != nullptr) {
            const ExifShort value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
            if (value >= 1 && value <= 8) orientation = value;
        }
        exif_data_unref(exif);
        return orientation;
    }
    return 1;
}

// Swaps two pixels of `channels` samples.
void SwapPixels(uint16_t* a, uint16_t* b, size_t channels)
{
    std::swap_ranges(a, a + channels, b);
}

// Mirrors every row of *image: left becomes right.
void MirrorRows(Image* image)
{
    const size_t width = static_cast<size_t>(image->width);
    const size_t channels = static_cast<size_t>(image->channels);
    for (size_t y = 0; y < static_cast<size_t>(image->height); ++y) {
        uint16_t* row = image->samples.data() + y * width * channels;
        for (size_t x = 0; x < width / 2; ++x) SwapPixels(row + x * channels, row + (width - 1 - x) * channels, channels);
    }
}

// Turns *image upside down, row order only: the top row becomes the bottom.
void FlipRows(Image* image)
{
    const size_t stride = static_cast<size_t>(image->width) * static_cast<size_t>(image->channels);
    const size_t height = static_cast<size_t>(image->height);
    uint16_t* samples = image->samples.data();
    for (size_t y = 0; y < height / 2; ++y) {
        std::swap_ranges(samples + y * stride, samples + (y + 1) * stride, samples + (height - 1 - y) * stride);
    }
}

// Turns *image half a turn: the pixels in reverse order.
void ReversePixels(Image* image)
{
    const size_t channels = static_cast<size_t>(image->channels);
    const size_t pixels = image->samples.size() / channels;
    uint16_t* samples = image->samples.data();
    for (size_t i = 0; i < pixels / 2; ++i) SwapPixels(samples + i * channels, samples + (pixels - 1 - i) * channels, channels);
}

// Turns *image, decoded as stored, upright for Exif orientations 2 to 4,
// which keep its size: mirrored, turned half a turn or upside down.  (5 to
// 8 turn it sideways as it is decoded.)
void TurnUpright(Image* image, int orientation)
{
    switch (orientation) {
    case 2:  // row 0 at the top, column 0 at the right
        MirrorRows(image);
        break;
    case 3:  // row 0 at the bottom, column 0 at the right
        ReversePixels(image);
        break;
    case 4:  // row 0 at the bottom, column 0 at the left
        FlipRows(image);
        break;
    default:
        break;
    }
}

// Where a sideways picture's pixels are shown, for Exif orientations 5 to
// 8: shown row y is stored column y (5, 6) or the column as far from the
// right (7, 8), and holds that column's pixels top to bottom (5, 8: row 0
// at the left) or bottom to top (6, 7: row 0 at the right).
struct Sideways {
    bool fromRight;
    bool bottomFirst;
};

// The way a picture of Exif orientation 5 to 8 lies.
Sideways SidewaysOf(int orientation)
{
    return {orientation == 7 || orientation == 8, orientation == 6 || orientation == 7};
}

// How a JPEG's header says it decodes.
struct JpegLayout {
    int64_t width = 0;  // as stored
    int64_t height = 0;
    int orientation = 1;
    PictureColors colors = PictureColors::kRgb;
    bool inverted = false;  // CMYK as Adobe writes it: 255 is no ink
    std::vector<uint8_t> profile;
};

// Bytes of libjpeg's whole-picture coefficient buffers for a JPEG of
// several scans (progressive), or 0 for one decoded as it is read.
int64_t CoefficientBytes(j_decompress_ptr info, bool multipleScans)
{
    if (!multipleScans) return 0;
    int64_t bytes = 0;
    for (int c = 0; c < info->num_components; ++c) {
        const jpeg_component_info& component = info->comp_info[c];
        // libjpeg rounds each buffer up to whole groups of blocks.
        const auto roundUp = [](int64_t value, int64_t step) { return (value + step - 1) / step * step; };
        bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                 roundUp(component.height_in_blocks, component.v_samp_factor) * static_cast<int64_t>(sizeof(JBLOCK));
    }
    return bytes;
}

// A JPEG file: one page.
class JpegFile final : public PictureFile {
public:
    // Reads from `stream`, `fileSize` bytes long.
    JpegFile(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels)
        : stream_(std::move(stream)), name_(std::move(name)), fileSize_(fileSize), maxPixels_(maxPixels)
    {
    }

    std::vector<PageSize> PageSizes() override;
    bool NextPage(Image* image) override;

private:
    // Reads the header from the start of the file through `reading`, with
    // the Exif orientation and the ICC profile, and checks the size, the
    // colours and the memory decoding takes; sets the colours libjpeg
    // decodes to.
    JpegLayout ReadHeader(JpegReading* reading);

    // Throws the error of the page in libjpeg's words, `where` added.
    [[noreturn]] void Fail(const JpegReading& reading, const std::string& where = "") const;

    // The memory limit of decoding this file, in words.
    std::string MemoryLimitWords() const;

    InputStream stream_;
    std::string name_;
    int64_t fileSize_;
    int64_t maxPixels_;
    std::vector<PageSize> sizes_;
    bool read_ = false;
};

std::string JpegFile::MemoryLimitWords() const
{
    return "the limit of " + std::to_string(JpegMemoryLimit(fileSize_)) + " bytes for a JPEG of " + std::to_string(fileSize_) + " bytes";
}

void JpegFile::Fail(const JpegReading& reading, const std::string& where) const
{
    // libjpeg has no backing store: buffers beyond its memory limit are
    // refused with this error.
    if (reading.Code() == JERR_NO_BACKING_STORE || reading.Code() == JERR_OUT_OF_MEMORY) {
        PageError(name_, 1, "decoding it needs more memory than " + MemoryLimitWords() + " (" + reading.Words() + ")");
    }
    PageError(name_, 1, reading.Words() + where);
}

JpegLayout JpegFile::ReadHeader(JpegReading* reading)
{
    SeekStream(stream_.get(), 0, name_);
    j_decompress_ptr info = reading->Info();
    bool multipleScans = false;
    if (!reading->Run([&] {
            jpeg_stdio_src(info, stream_.get());
            jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);  // Exif
            jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
            jpeg_read_header(info, TRUE);
            multipleScans = jpeg_has_multiple_scans(info) != 0;
        })) {
        Fail(*reading);
    }
    JpegLayout layout;
    layout.width = info->image_width;
    layout.height = info->image_height;
    layout.orientation = ExifOrientation(info);
    const bool turned = layout.orientation >= 5;
    CheckPageSize(name_, 1, turned ? layout.height : layout.width, turned ? layout.width : layout.height, maxPixels_);
    switch (info->jpeg_color_space) {
    case JCS_GRAYSCALE:
        layout.colors = PictureColors::kGray;
        info->out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        layout.colors = PictureColors::kRgb;
        info->out_color_space = JCS_RGB;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        layout.colors = PictureColors::kCmyk;
        info->out_color_space = JCS_CMYK;
        // Adobe's programs write CMYK inverted (0 is full ink) and mark
        // their files with an Adobe marker; others write it as it is.
        layout.inverted = info->saw_Adobe_marker != 0;
        break;
    default:
        PageError(name_, 1, "a JPEG of " + std::to_string(info->num_components) + " components in colours libjpeg does not know");
    }
    const int64_t coefficients = CoefficientBytes(info, multipleScans);
    if (coefficients > JpegMemoryLimit(fileSize_)) {
        PageError(name_, 1, "decoding it needs " + std::to_string(coefficients) + " bytes of memory, more than " + MemoryLimitWords());
    }

    JOCTET* profile = nullptr;
    unsigned int profileBytes = 0;
    if (!reading->Run([&] { jpeg_read_icc_profile(info, &profile, &profileBytes); })) Fail(*reading);
    const std::unique_ptr<JOCTET, void (*)(void*)> owned(profile, std::free);
    if (profile != nullptr) layout.profile.assign(profile, profile + profileBytes);
    return layout;
}

std::vector<PageSize> JpegFile::PageSizes()
{
    if (!sizes_.empty()) return sizes_;
    JpegReading reading(JpegMemoryLimit(fileSize_));
    const JpegLayout layout = ReadHeader(&reading);
    // A profile that cannot be used stops the job before it starts.
    const SrgbConversion check(layout.profile, layout.colors, name_, 1);
    const bool turned = layout.orientation >= 5;
    sizes_.push_back({static_cast<int32_t>(turned ? layout.height : layout.width),
                      static_cast<int32_t>(turned ? layout.width : layout.height)});
    return sizes_;
}

// Appends `count` pixels as libjpeg decoded them (changed in place) to
// `samples` as 16-bit sRGB, through `conversion`.
void AppendPixels(const JpegLayout& layout, const SrgbConversion& conversion, JSAMPLE* pixels, size_t count,
                  std::vector<uint16_t>* samples)
{
    const size_t at = samples->size();
    if (layout.colors == PictureColors::kCmyk) {
        samples->resize(at + 3 * count);
        if (layout.inverted) {
            for (JSAMPLE* ink = pixels; ink < pixels + 4 * count; ++ink) *ink = static_cast<JSAMPLE>(255 - *ink);
        }
        conversion.CmykToRgb(pixels, count, samples->data() + at);
        return;
    }
    const size_t values = count * (layout.colors == PictureColors::kGray ? 1 : 3);
    samples->resize(at + values);
    for (size_t i = 0; i < values; ++i) (*samples)[at + i] = static_cast<uint16_t>(pixels[i] * 257u);
    conversion.Convert(samples->data() + at, count);
}

// Appends the columns of a sideways picture, `stored` as decoded (`height`
// rows of `width` pixels of kComponents bytes), as the rows it shows.  The
// rows are gathered kGroup at a time, in one pass down the stored rows
// that reads a short run of each.
template <size_t kComponents>
void AppendSideways(const std::vector<JSAMPLE>& stored, size_t width, size_t height, Sideways turn, const JpegLayout& layout,
                    const SrgbConversion& conversion, std::vector<uint16_t>* samples)
{
    constexpr size_t kGroup = 32;
    std::vector<JSAMPLE> shown(std::min(kGroup, width) * height * kComponents);
    for (size_t first = 0; first < width; first += kGroup) {
        const size_t count = std::min(kGroup, width - first);
        for (size_t y = 0; y < height; ++y) {
            const JSAMPLE* source = stored.data() + y * width * kComponents;
            JSAMPLE* target = shown.data() + (turn.bottomFirst ? height - 1 - y : y) * kComponents;
            for (size_t r = 0; r < count; ++r, target += height * kComponents) {
                const size_t column = turn.fromRight ? width - 1 - (first + r) : first + r;
                for (size_t c = 0; c < kComponents; ++c) target[c] = source[column * kComponents + c];
            }
        }
        for (size_t r = 0; r < count; ++r) AppendPixels(layout, conversion, shown.data() + r * height * kComponents, height, samples);
    }
}

bool JpegFile::NextPage(Image* image)
{
    if (sizes_.empty()) PageSizes();
    if (read_) return false;
    read_ = true;
    JpegReading reading(JpegMemoryLimit(fileSize_));
    const JpegLayout layout = ReadHeader(&reading);
    const SrgbConversion conversion(layout.profile, layout.colors, name_, 1);
    j_decompress_ptr info = reading.Info();
    // A progressive JPEG is read whole here, into the coefficient buffers.
    if (!reading.Run([&] { jpeg_start_decompress(info); })) Fail(reading);
    const size_t width = static_cast<size_t>(layout.width);
    const size_t height = static_cast<size_t>(layout.height);
    const size_t components = static_cast<size_t>(info->output_components);
    if (info->output_width != width || info->output_height != height ||
        components != (layout.colors == PictureColors::kGray ? 1u : layout.colors == PictureColors::kRgb ? 3u : 4u)) {
        PageError(name_, 1, "libjpeg decodes it to another size or other colours than its header gives");
    }
    const bool sideways = layout.orientation >= 5;
    StartImage(image, sideways ? layout.height : layout.width, sideways ? layout.width : layout.height,
               layout.colors == PictureColors::kGray ? 1 : 3);
    // A sideways picture's rows are kept as decoded, a byte a sample, until
    // its columns can be shown as rows; they too take memory only as they
    // are decoded.
    std::vector<JSAMPLE> stored;
    if (sideways) stored.reserve(width * height * components);
    std::vector<JSAMPLE> row(width * components);
    while (info->output_scanline < info->output_height) {
        const JDIMENSION y = info->output_scanline;
        JSAMPROW rows[1] = {row.data()};
        JDIMENSION got = 0;
        if (!reading.Run([&] { got = jpeg_read_scanlines(info, rows, 1); })) Fail(reading, " (row " + std::to_string(y) + ")");
        if (got != 1) PageError(name_, 1, "libjpeg gives no row " + std::to_string(y));
        if (sideways) {
            stored.insert(stored.end(), row.begin(), row.end());
        } else {
            AppendPixels(layout, conversion, row.data(), width, &image->samples);
        }
    }
    // The end of the picture: for a sequential JPEG, its last markers.
    if (!reading.Run([&] { jpeg_finish_decompress(info); })) Fail(reading);
    if (!sideways) {
        TurnUpright(image, layout.orientation);
        return true;
    }
    const Sideways turn = SidewaysOf(layout.orientation);
    switch (components) {
    case 1: AppendSideways<1>(stored, width, height, turn, layout, conversion, &image->samples); break;
    case 3: AppendSideways<3>(stored, width, height, turn, layout, conversion, &image->samples); break;
    default: AppendSideways<4>(stored, width, height, turn, layout, conversion, &image->samples); break;
    }
    return true;
}

}  // namespace

std::unique_ptr<PictureFile> OpenJpeg(InputStream stream, std::string name, int64_t fileSize, int64_t maxPixels)
{
    return std::make_unique<JpegFile>(std::move(stream), std::move(name), fileSize, maxPixels);
}

}  // namespace rasterout::host::picture
