// PNG writing and reading through libpng.
#include "png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "host_error.h"
#include "output_file.h"

namespace rasterout::host {
namespace {

// What the libpng callbacks leave behind.
struct PngState {
    // The message libpng's error callback left; an empty one after a failure means libpng gave no
    // message, and callers then report "out of memory".
    std::string error;
};

// libpng's error callback: keeps the message and leaves libpng.
void PngFailure(png_structp png, png_const_charp message)
{
    static_cast<PngState*>(png_get_error_ptr(png))->error = message;
    // Jumps back to the setjmp armed before the failing call: in DecodeGray or in the PngRowWriter
    // method that made the call.
    std::longjmp(png_jmpbuf(png), 1);
}

// libpng's warning callback: warnings are not reported.
void PngWarning(png_structp, png_const_charp) {}

// Packs pixel values of `bits` bits into a row, first pixel in the high bits.
void PackValues(const uint8_t* values, int32_t width, int bits, uint8_t* packed)
{
    // At 8 bits a byte is a pixel, so the row is copied as it is.
    if (bits == 8) {
        std::memcpy(packed, values, static_cast<size_t>(width));
        return;
    }
    const int perByte = 8 / bits;
    // Zeroes the ceil(width / perByte) bytes first, because each pixel is ORed in below; for
    // example, width 5 at 2 bits clears 2 bytes.
    std::memset(packed, 0, (static_cast<size_t>(width) + static_cast<size_t>(perByte) - 1) / static_cast<size_t>(perByte));
    for (int32_t x = 0; x < width; ++x) {
        // The shift puts pixel x at its place in its byte; for example, at 2 bits pixel 1 shifts
        // by 8 - 2 * 2 = 4, which is the second pair from the top.
        packed[x / perByte] = static_cast<uint8_t>(packed[x / perByte] | (values[x] << (8 - bits * (x % perByte + 1))));
    }
}

// Decodes a gray PNG as stored; false with state->error on failure.
bool DecodeGray(FILE* stream, PngState* state, GrayPicture* picture, std::vector<uint8_t>* raw,
                std::vector<png_bytep>* rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, PngFailure, PngWarning);
    // Returns false with state->error still empty, so the caller reports "out of memory".
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Any libpng error after this returns here; the structs are freed and false is returned with
    // the message PngFailure kept.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, stream);
    png_read_info(png, info);
    // Refuses 16-bit, colour, palette and interlaced files, since the unpacking in ReadGrayPng
    // expects 1, 2, 4 or 8 bits a pixel in one pass.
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
    // The buffers belong to the caller, so a long jump back to the setjmp above skips no
    // destructor here; rows points into raw, one entry per picture row.
    raw->assign(rowBytes * static_cast<size_t>(picture->height), 0);
    rows->resize(static_cast<size_t>(picture->height));
    for (int32_t y = 0; y < picture->height; ++y) (*rows)[static_cast<size_t>(y)] = raw->data() + rowBytes * static_cast<size_t>(y);
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

// libpng's write structures, the messages its callbacks leave, and the file.
struct PngRowWriter::State {
    explicit State(const std::string& path) : file(path) {}
    // Frees libpng's structures; the file goes unless committed.
    ~State()
    {
        // Finish has already destroyed the structs and left png null, so they are freed only once.
        if (png != nullptr) png_destroy_write_struct(&png, &info);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    OutputFile file;
    PngState messages;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

PngRowWriter::PngRowWriter(const std::string& path, int32_t width, int32_t height, int bits, bool rgb)
    : path_(path), height_(height)
{
    if (width < 1 || height < 1) {
        throw HostError(kExitFile, path + ": nothing to write (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    }
    // RGB takes three bytes a pixel; gray rounds width * bits up to whole bytes, so 10 pixels at 1
    // bit take 2 bytes.
    rowBytes_ = rgb ? static_cast<size_t>(width) * 3 : (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    state_ = std::make_unique<State>(path);
    state_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state_->messages, PngFailure, PngWarning);
    if (state_->png == nullptr) Fail();
    state_->info = png_create_info_struct(state_->png);
    if (state_->info == nullptr) Fail();
    errno = 0;
    // A jump here calls Fail, which throws out of the constructor; state_ is then destroyed, which
    // frees libpng's structures and leaves no file.
    if (setjmp(png_jmpbuf(state_->png))) Fail();
    png_init_io(state_->png, state_->file.Stream());
    png_set_IHDR(state_->png, state_->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 rgb ? 8 : bits, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state_->png, state_->info);
}

PngRowWriter::~PngRowWriter() = default;

void PngRowWriter::WriteRow(const uint8_t* row)
{
    if (rowsWritten_ >= height_) {
        throw HostError(kExitFile, "cannot write " + path_ + ": more rows than its height " + std::to_string(height_));
    }
    errno = 0;
    // Each method arms its own setjmp, since a jump buffer set in a function that has returned
    // cannot be jumped to.
    if (setjmp(png_jmpbuf(state_->png))) Fail();
    png_write_row(state_->png, row);
    ++rowsWritten_;
}

void PngRowWriter::Finish()
{
    // A picture with missing rows is never committed; the destructor then removes the unfinished
    // file.
    if (rowsWritten_ != height_) {
        throw HostError(kExitFile, "cannot write " + path_ + ": " + std::to_string(rowsWritten_) + " of its " +
                                       std::to_string(height_) + " rows were made");
    }
    errno = 0;
    if (setjmp(png_jmpbuf(state_->png))) Fail();
    png_write_end(state_->png, nullptr);
    // Freed before Commit, so the file is complete before it gets its name.
    png_destroy_write_struct(&state_->png, &state_->info);
    state_->file.Commit();
}

void PngRowWriter::Fail()
{
    // errno is cleared before each libpng call: a write that failed inside
    // libpng leaves the stream's reason in it.
    const int reason = errno;
    // An empty message means a libpng create call returned null, which libpng does when it cannot
    // allocate.
    std::string message = state_->messages.error.empty() ? "out of memory" : state_->messages.error;
    if (reason != 0) message += std::string(" (") + std::strerror(reason) + ")";
    throw HostError(kExitFile, "cannot write " + path_ + ": " + message);
}

void WriteGrayPng(const std::string& path, const GrayPicture& picture)
{
    PngRowWriter writer(path, picture.width, picture.height, picture.bits, false);
    // PackValues fills exactly RowBytes() bytes for 1, 2, 4 or 8 bits, so one buffer serves every
    // row.
    std::vector<uint8_t> packed(writer.RowBytes());
    for (int32_t y = 0; y < picture.height; ++y) {
        PackValues(picture.values.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.width), picture.width,
                   picture.bits, packed.data());
        writer.WriteRow(packed.data());
    }
    writer.Finish();
}

GrayPicture ReadGrayPng(const std::string& path)
{
    // The stream is closed on every return and throw, DecodeGray's failures included.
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
    // Pixels a byte: 8 at 1 bit, 1 at 8 bits.
    const int perByte = 8 / picture.bits;
    for (int32_t y = 0; y < picture.height; ++y) {
        for (int32_t x = 0; x < picture.width; ++x) {
            // Reverses PackValues; for example, at 4 bits pixel 3 is in byte 1 with shift 8 - 4 *
            // 2 = 0, so it is the low nibble.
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
    // Inverts each level: at 2 bits top is 3, so level 0 (no ink) stores 3 (white) and level 3
    // stores 0 (black).
    for (size_t i = 0; i < levels.size(); ++i) picture.values[i] = static_cast<uint8_t>(top - levels[i]);
    return picture;
}

void PackLevelRow(const uint8_t* levels, int32_t width, int bits, uint8_t* packed)
{
    const int top = (1 << bits) - 1;
    const int perByte = 8 / bits;
    // Clears (width * bits + 7) / 8 bytes, the same count as PngRowWriter's RowBytes for gray.
    std::memset(packed, 0, (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8);
    for (int32_t x = 0; x < width; ++x) {
        // Does the inversion of LevelsToPicture and the packing of PackValues in one pass, so a
        // row goes straight to WriteRow.
        packed[x / perByte] = static_cast<uint8_t>(packed[x / perByte] | ((top - levels[x]) << (8 - bits * (x % perByte + 1))));
    }
}

std::vector<uint8_t> PictureToLevels(const GrayPicture& picture)
{
    std::vector<uint8_t> levels(picture.values.size());
    const int top = (1 << picture.bits) - 1;
    // The same inversion undoes itself, so levels come back exactly as LevelsToPicture took them.
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<uint8_t>(top - picture.values[i]);
    return levels;
}

}  // namespace rasterout::host
