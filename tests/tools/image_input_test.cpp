// The rasterout program's picture inputs: pictures in every TIFF and PNG
// layout print as their plain twins; damaged pictures fail with the file,
// the page and the library's words and leave no output; memory stays
// bounded by the work whatever a header claims and however many pages a job
// has; scaled pages keep within the page length; pipes, folders and
// unreadable files as inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace rasterout::testing;

// --- fixtures ----------------------------------------------------------

// Sample `channel` (0 red, 1 green, 2 blue, -1 gray) of the fixture
// picture at (x, y), 0..255.
uint8_t PatternSample(int x, int y, int width, int height, int channel)
{
    const Color color = Pattern(x, y, width, height);
    const double value = channel < 0    ? 0.3 * color.red + 0.6 * color.green + 0.1 * color.blue
                         : channel == 0 ? color.red
                         : channel == 1 ? color.green
                                        : color.blue;
    return static_cast<uint8_t>(value * 255 + 0.5);
}

// Row y of the fixture picture as 8-bit gray (channels 1) or RGB (3).
std::vector<uint8_t> PatternRow(int y, int width, int height, int channels)
{
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < channels; ++c) row.push_back(PatternSample(x, y, width, height, channels == 1 ? -1 : c));
    }
    return row;
}

// The fixture picture as a binary PGM (channels 1) or PPM (3).
std::string PatternPnm(int width, int height, int channels)
{
    std::string bytes = (channels == 1 ? "P5 " : "P6 ") + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    for (int y = 0; y < height; ++y) {
        const std::vector<uint8_t> row = PatternRow(y, width, height, channels);
        bytes.append(row.begin(), row.end());
    }
    return bytes;
}

// Writes the fixture picture as an 8-bit gray or RGB PNG, Adam7-interlaced
// when asked.
void WritePatternPng(const fs::path& path, int width, int height, int channels, bool interlaced)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::vector<uint8_t>> rows;
    std::vector<png_bytep> pointers;
    for (int y = 0; y < height; ++y) rows.push_back(PatternRow(y, width, height, channels));
    for (std::vector<uint8_t>& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// How a generated TIFF is laid out.
struct TiffLayout {
    int width = 64;
    int height = 48;
    int channels = 1;  // 8-bit samples, 1 gray or 3 RGB; 0: bilevel
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0;  // 0: the whole picture in one strip
    uint32_t tileSide = 0;      // tiles of this side; 0: strips
    bool bottomUp = false;      // rows stored bottom first (orientation 4)
    int pages = 1;
    bool blank = false;  // bilevel pages white but for one dot
};

// Sets the tags of page `page` of `layout`.
void SetTiffTags(TIFF* tiff, const TiffLayout& layout, int page)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(layout.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(layout.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.channels == 0 ? 1 : 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::max(1, layout.channels));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 layout.channels == 0   ? PHOTOMETRIC_MINISWHITE
                 : layout.channels == 1 ? PHOTOMETRIC_MINISBLACK
                                        : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.bottomUp ? ORIENTATION_BOTLEFT : ORIENTATION_TOPLEFT);
    if (layout.tileSide > 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tileSide);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tileSide);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip > 0 ? layout.rowsPerStrip : static_cast<uint32_t>(layout.height));
    }
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, layout.pages);
}

// Picture row y of page `page` as the TIFF stores it.
std::vector<uint8_t> TiffPictureRow(const TiffLayout& layout, int page, int y)
{
    if (layout.channels > 0) return PatternRow(y, layout.width, layout.height, layout.channels);
    std::vector<uint8_t> row(static_cast<size_t>((layout.width + 7) / 8), 0);
    for (int x = 0; x < layout.width; ++x) {
        const bool ink = layout.blank ? (x == 10 && y == 100 + page) : (x + y * (page + 1)) % 7 == 0;
        if (ink) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return row;
}

// Writes a TIFF of the fixture picture (bilevel: dots) laid out as asked.
void WriteTiff(const fs::path& path, const TiffLayout& layout)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    for (int page = 0; page < layout.pages; ++page) {
        SetTiffTags(tiff, layout, page);
        std::vector<std::vector<uint8_t>> rows;  // in file order
        for (int r = 0; r < layout.height; ++r) rows.push_back(TiffPictureRow(layout, page, layout.bottomUp ? layout.height - 1 - r : r));
        if (layout.tileSide > 0) {
            const size_t side = layout.tileSide;
            const size_t pixelBytes = static_cast<size_t>(layout.channels);
            std::vector<uint8_t> tile(side * side * pixelBytes);
            for (uint32_t top = 0; top < static_cast<uint32_t>(layout.height); top += layout.tileSide) {
                for (uint32_t left = 0; left < static_cast<uint32_t>(layout.width); left += layout.tileSide) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (size_t y = 0; y < side && top + y < rows.size(); ++y) {
                        for (size_t x = 0; x < side && left + x < static_cast<size_t>(layout.width); ++x) {
                            for (size_t c = 0; c < pixelBytes; ++c) {
                                tile[(y * side + x) * pixelBytes + c] = rows[top + y][(left + x) * pixelBytes + c];
                            }
                        }
                    }
                    TIFFWriteTile(tiff, tile.data(), left, top, 0, 0);
                }
            }
        } else {
            for (int r = 0; r < layout.height; ++r) TIFFWriteScanline(tiff, rows[static_cast<size_t>(r)].data(), static_cast<uint32_t>(r), 0);
        }
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

// Changes the raw bytes of strip or tile `strip` of page `page`.
using RawEdit = std::function<void(int page, uint32_t strip, std::string* bytes)>;

// Rewrites a TIFF that WriteTiff wrote with `layout`: the same tags (the
// compression tag `compression` unless 0) and its raw, compressed strips or
// tiles passed through `edit`.
void EditRawStrips(const fs::path& path, const TiffLayout& layout, const RawEdit& edit, uint16_t compression = 0)
{
    std::vector<std::vector<std::string>> pages;
    TIFF* in = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    do {
        std::vector<std::string> strips;
        const bool tiled = TIFFIsTiled(in) != 0;
        const uint32_t count = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
        for (uint32_t s = 0; s < count; ++s) {
            std::string bytes(TIFFGetStrileByteCount(in, s), '\0');
            if (tiled) TIFFReadRawTile(in, s, bytes.data(), static_cast<tmsize_t>(bytes.size()));
            else TIFFReadRawStrip(in, s, bytes.data(), static_cast<tmsize_t>(bytes.size()));
            strips.push_back(bytes);
        }
        pages.push_back(strips);
    } while (TIFFReadDirectory(in) == 1);
    TIFFClose(in);

    TIFF* out = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    for (int page = 0; page < static_cast<int>(pages.size()); ++page) {
        SetTiffTags(out, layout, page);
        if (compression != 0) TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
        std::vector<std::string>& strips = pages[static_cast<size_t>(page)];
        for (uint32_t s = 0; s < strips.size(); ++s) {
            edit(page, s, &strips[s]);
            if (layout.tileSide > 0) TIFFWriteRawTile(out, s, strips[s].data(), static_cast<tmsize_t>(strips[s].size()));
            else TIFFWriteRawStrip(out, s, strips[s].data(), static_cast<tmsize_t>(strips[s].size()));
        }
        TIFFWriteDirectory(out);
    }
    TIFFClose(out);
}

// Writes a TIFF of one page of `layout` whose only strip holds `bytes`.
void WriteTiffWithStrip(const fs::path& path, const TiffLayout& layout, const std::string& bytes)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    SetTiffTags(tiff, layout, 0);
    TIFFWriteRawStrip(tiff, 0, const_cast<char*>(bytes.data()), static_cast<tmsize_t>(bytes.size()));
    TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
}

// Little-endian 16 and 32-bit numbers of a classic TIFF as libtiff writes it
// on this machine.
uint32_t Get(const std::string& bytes, size_t at, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// Stores a little-endian number of `size` bytes.
void Put(std::string* bytes, size_t at, int size, uint32_t value)
{
    for (int i = 0; i < size; ++i) (*bytes)[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Offset of directory `index` (0: the first) of a classic TIFF.
size_t DirectoryOffset(const std::string& bytes, int index)
{
    size_t at = Get(bytes, 4, 4);
    for (int i = 0; i < index; ++i) at = Get(bytes, at + 2 + 12 * Get(bytes, at, 2), 4);
    return at;
}

// Offset of the field holding the next directory's offset, after directory `index`.
size_t NextDirectoryField(const std::string& bytes, int index)
{
    const size_t at = DirectoryOffset(bytes, index);
    return at + 2 + 12 * Get(bytes, at, 2);
}

// Offset of the value of tag `tag` in the first directory.
size_t TagValueField(const std::string& bytes, uint16_t tag)
{
    const size_t at = DirectoryOffset(bytes, 0);
    for (uint32_t i = 0; i < Get(bytes, at, 2); ++i) {
        if (Get(bytes, at + 2 + 12 * i, 2) == tag) return at + 2 + 12 * i + 8;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// CRC-32 of PNG chunks.
uint32_t Crc32(const std::string& bytes, size_t from, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < from + size; ++i) {
        crc ^= static_cast<uint8_t>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

// Big-endian number of a PNG.
uint32_t Get32(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

// A PNG chunk: type, length and data from big-endian fields, with its CRC.
std::string PngChunk(const std::string& type, const std::string& data)
{
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(data.size() >> shift);
    chunk += type + data;
    const uint32_t crc = Crc32(chunk, 4, chunk.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(crc >> shift);
    return chunk;
}

// Offset of the first IDAT chunk (its length field) of a PNG.
size_t FirstIdat(const std::string& bytes)
{
    for (size_t at = 8; at + 8 <= bytes.size(); at += 12 + Get32(bytes, at)) {
        if (bytes.compare(at + 4, 4, "IDAT") == 0) return at;
    }
    ADD_FAILURE() << "no IDAT";
    return 0;
}

// Recomputes the CRC of the chunk at `at` after its data was changed.
void FixCrc(std::string* bytes, size_t at)
{
    const uint32_t length = Get32(*bytes, at);
    const uint32_t crc = Crc32(*bytes, at + 4, 4 + length);
    for (int i = 0; i < 4; ++i) (*bytes)[at + 8 + length + static_cast<size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
}

// The signature and header of a PNG of `width` x `height` 8-bit gray.
std::string PngHeader(uint32_t width, uint32_t height)
{
    std::string header = "\x89PNG\r\n\x1a\n";
    std::string fields;
    for (uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) fields += static_cast<char>(value >> shift);
    }
    fields += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, gray, deflate, no filter method, not interlaced
    return header + PngChunk("IHDR", fields);
}

// The start of a zlib stream: one stored block of a 16385-byte row
// announced, then its first bytes.
const std::string kFewIdatBytes("\x78\x01\x00\x01\x40\xfe\xbf\x00\x00\x00\x00\x00", 12);

// A folder with the program's inputs, whose names are checked after
// failures; AddressSanitizer keeps freed memory in quarantine, which
// would add every freed page to a child's peak, so children get a small one.
class ImageInputTest : public ::testing::Test {
protected:
    // The peak memory of a run of the program that reads no picture.  A
    // child's peak counts the pages it shares with this process when it is
    // forked, which can be many once earlier tests have run here.
    int64_t BaselineKiB() const { return RunProgram(folder_.Path(), "modes").peakKiB; }

    // Gives children of an instrumented build a small quarantine.
    static void SetUpTestSuite()
    {
        const char* options = std::getenv("ASAN_OPTIONS");
        std::string value = options != nullptr ? options : "";
        value += std::string(value.empty() ? "" : ":") + "quarantine_size_mb=16";
        setenv("ASAN_OPTIONS", value.c_str(), 1);
    }

    // Names in the folder, for checking that a failure left nothing.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_.Path())) names.insert(entry.path().filename().string());
        return names;
    }

    // Path of `name` in the folder.
    fs::path In(const std::string& name) const { return folder_.Path() / name; }

    ScratchFolder folder_;
};

// --- TIFF and PNG layouts ----------------------------------------------

// A picture and its plain twin (same pixels, simplest layout): both must
// print the very same stream.
struct Twin {
    const char* what;
    std::function<void(const fs::path&)> write;
    const std::string* stream;  // what the twin printed
};

// Wide enough that a page is decoded in several bands of rows (the reader
// decodes TIFF pages a million pixels at a time).
constexpr int kWide = 2048;
constexpr int kTall = 1100;

// A TIFF layout of the fixture picture, kWide x kTall.
std::function<void(const fs::path&)> Tiff(int channels, uint16_t compression, uint32_t rowsPerStrip, uint32_t tileSide, bool bottomUp)
{
    TiffLayout layout;
    layout.width = kWide;
    layout.height = kTall;
    layout.channels = channels;
    layout.compression = compression;
    layout.rowsPerStrip = rowsPerStrip;
    layout.tileSide = tileSide;
    layout.bottomUp = bottomUp;
    return [layout](const fs::path& path) { WriteTiff(path, layout); };
}

TEST_F(ImageInputTest, PicturesInEveryLayoutPrintAsTheirPlainTwin)
{
    std::string gray;
    std::string rgb;
    for (auto [channels, stream] : {std::pair{1, &gray}, std::pair{3, &rgb}}) {
        WriteFile(In("twin.pnm"), PatternPnm(kWide, kTall, channels));
        ASSERT_EQ(RunProgram(folder_.Path(), "print twin.pnm -o twin.prn --quiet").exitCode, 0);
        *stream = ReadFile(In("twin.prn"));
        EXPECT_GT(stream->size(), 1000u);
    }
    const Twin twins[] = {
        {"gray strips of 16 rows", Tiff(1, COMPRESSION_NONE, 16, 0, false), &gray},
        {"gray in one deflated strip", Tiff(1, COMPRESSION_ADOBE_DEFLATE, 0, 0, false), &gray},
        {"gray bottom up, strips of 7 rows", Tiff(1, COMPRESSION_LZW, 7, 0, true), &gray},
        {"gray bottom up in one strip", Tiff(1, COMPRESSION_PACKBITS, 0, 0, true), &gray},
        {"RGB LZW strips of 64 rows", Tiff(3, COMPRESSION_LZW, 64, 0, false), &rgb},
        {"RGB deflated tiles of 256, bottom up", Tiff(3, COMPRESSION_ADOBE_DEFLATE, 0, 256, true), &rgb},
        {"RGB tiles of 1024", Tiff(3, COMPRESSION_NONE, 0, 1024, false), &rgb},
        {"interlaced gray PNG", [](const fs::path& path) { WritePatternPng(path, kWide, kTall, 1, true); }, &gray},
        {"interlaced RGB PNG", [](const fs::path& path) { WritePatternPng(path, kWide, kTall, 3, true); }, &rgb},
    };
    for (const Twin& twin : twins) {
        SCOPED_TRACE(twin.what);
        twin.write(In("picture"));
        const RunResult picture = RunProgram(folder_.Path(), "print picture -o picture.prn --quiet");
        ASSERT_EQ(picture.exitCode, 0) << picture.output;
        EXPECT_TRUE(ReadFile(In("picture.prn")) == *twin.stream) << "the streams differ";
    }
}

// --- damaged pictures --------------------------------------------------

// A damaged picture: how to make it, and the words its error must hold
// besides the file's name.
struct Damage {
    const char* what;
    std::function<void(const fs::path&)> write;
    std::vector<std::string> words;
};

// A gray TIFF of `layout` with its raw strips changed by `edit`.
std::function<void(const fs::path&)> EditedTiff(const TiffLayout& layout, const RawEdit& edit, uint16_t compression = 0)
{
    return [layout, edit, compression](const fs::path& path) {
        WriteTiff(path, layout);
        EditRawStrips(path, layout, edit, compression);
    };
}

// A TIFF of `layout` with its file bytes changed by `edit`.
std::function<void(const fs::path&)> PatchedTiff(const TiffLayout& layout, const std::function<void(std::string*)>& edit)
{
    return [layout, edit](const fs::path& path) {
        WriteTiff(path, layout);
        std::string bytes = ReadFile(path);
        edit(&bytes);
        WriteFile(path, bytes);
    };
}

// A fixture PNG with its bytes changed by `edit`.
std::function<void(const fs::path&)> PatchedPng(const std::function<void(std::string*)>& edit)
{
    return [edit](const fs::path& path) {
        WritePng(path, 43, 57, 3, 8);
        std::string bytes = ReadFile(path);
        edit(&bytes);
        WriteFile(path, bytes);
    };
}

// Writes `bytes` as the picture.
std::function<void(const fs::path&)> Bytes(const std::string& bytes)
{
    return [bytes](const fs::path& path) { WriteFile(path, bytes); };
}

TEST_F(ImageInputTest, DamagedPicturesFailNamingFilePageAndCauseAndLeaveNoOutput)
{
    TiffLayout strips;
    strips.width = 300;
    strips.height = 200;
    strips.rowsPerStrip = 32;
    strips.compression = COMPRESSION_ADOBE_DEFLATE;
    TiffLayout lzw = strips;
    lzw.compression = COMPRESSION_LZW;
    lzw.channels = 3;
    TiffLayout fax;
    fax.width = 1000;
    fax.height = 800;
    fax.channels = 0;
    fax.compression = COMPRESSION_CCITTFAX4;
    TiffLayout plain = strips;
    plain.compression = COMPRESSION_NONE;
    TiffLayout twoPages = strips;
    twoPages.pages = 2;
    TiffLayout threePages = strips;
    threePages.pages = 3;
    const auto corrupt = [](uint32_t which, size_t from, char value) {
        return [which, from, value](int, uint32_t strip, std::string* bytes) {
            if (strip == which) std::fill(bytes->begin() + static_cast<std::ptrdiff_t>(from), bytes->end(), value);
        };
    };
    const auto cut = [](uint32_t which) {
        return [which](int, uint32_t strip, std::string* bytes) {
            if (strip == which) bytes->resize(bytes->size() / 2);
        };
    };
    const std::string pnmRows = std::string(40, '\x80');

    const Damage damages[] = {
        // Strips whose data does not decode.
        {"deflate stream with a broken header", EditedTiff(strips, corrupt(2, 0, '\x00')), {"page 1", "libtiff", "ZIPDecode"}},
        {"LZW strip of codes out of range", EditedTiff(lzw, corrupt(3, 0, '\xff')), {"page 1", "libtiff", "code not yet in table"}},
        {"deflate stream with garbage inside", EditedTiff(strips, corrupt(1, 20, '\x5a')), {"page 1", "libtiff"}},
        {"compression unknown to libtiff", EditedTiff(plain, [](int, uint32_t, std::string*) {}, 12345),
         {"page 1", "libtiff", "12345"}},
        // Strips cut short: fax data that ends before its last row, raw rows
        // missing, a strip beyond the end of the file, the file cut.
        {"fax strip cut short", EditedTiff(fax, cut(0)), {"page 1", "libtiff", "Premature EOF"}},
        {"uncompressed strip cut short", EditedTiff(plain, cut(4)), {"page 1", "strip 5 of 7", "too few"}},
        {"strip past the end of the file",
         PatchedTiff(plain,
                     [](std::string* bytes) { Put(bytes, Get(*bytes, TagValueField(*bytes, TIFFTAG_STRIPOFFSETS), 4), 4, 0x7FFF0000); }),
         {"page 1", "strip 1 of 7 lies past the end of the file"}},
        {"strip offsets past the end of the file",
         PatchedTiff(plain, [](std::string* bytes) { Put(bytes, TagValueField(*bytes, TIFFTAG_STRIPOFFSETS), 4, 0x7FFF0000); }),
         {"page 1", "libtiff", "StripOffsets"}},
        {"file cut before its directory", PatchedTiff(plain, [](std::string* bytes) { bytes->resize(bytes->size() - 40); }),
         {"page 1", "libtiff"}},
        // Directories after the first that cannot be read: the pages before
        // them must not print either.
        {"second directory past the end of the file",
         PatchedTiff(twoPages, [](std::string* bytes) { Put(bytes, NextDirectoryField(*bytes, 0), 4, 0x7FFF0000); }),
         {"page 2", "libtiff"}},
        {"second directory claims more entries than the file holds",
         PatchedTiff(twoPages, [](std::string* bytes) { Put(bytes, DirectoryOffset(*bytes, 1), 2, 0xFFFF); }),
         {"page 2", "libtiff"}},
        {"third directory loops back to the second",
         PatchedTiff(threePages, [](std::string* bytes) { Put(bytes, NextDirectoryField(*bytes, 2), 4, static_cast<uint32_t>(DirectoryOffset(*bytes, 1))); }),
         {"page 4", "directory"}},
        // PNG: cut short, a changed byte the CRC catches, changed data with
        // the CRC fixed that the zlib checksum catches.
        {"PNG cut short", PatchedPng([](std::string* bytes) { bytes->resize(bytes->size() / 2); }), {"page 1", "libpng"}},
        {"PNG with a bad CRC",
         PatchedPng([](std::string* bytes) {
             const size_t idat = FirstIdat(*bytes);
             (*bytes)[idat + 8 + Get32(*bytes, idat)] ^= 0x55;
         }),
         {"page 1", "libpng", "CRC"}},
        {"PNG data changed, CRC fixed",
         PatchedPng([](std::string* bytes) {
             const size_t idat = FirstIdat(*bytes);
             (*bytes)[idat + 8 + Get32(*bytes, idat) - 1] ^= 0x55;  // the zlib checksum's last byte
             FixCrc(bytes, idat);
         }),
         {"page 1", "libpng", "incorrect data check"}},
        // PNM samples that end early, in the second picture of a file too.
        {"PGM short", Bytes("P5 10 10 255\n" + pnmRows.substr(0, 99 - 40) + pnmRows), {"page 1", "end early"}},
        {"PPM short", Bytes("P6 10 4 255\n" + pnmRows + pnmRows), {"page 1", "end early"}},
        {"PBM short", Bytes("P4 20 20\n" + pnmRows.substr(0, 30)), {"page 1", "end early"}},
        {"ASCII PGM short", Bytes("P2 3 3 9\n1 2 3 4 5 6 7 8\n"), {"page 1", "expected a sample"}},
        {"second picture short", Bytes("P5 2 2 255\n1234P5 2 2 255\n123"), {"page 2", "end early"}},
    };
    const std::set<std::string> before = Names();
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        damage.write(In("damaged"));
        const std::set<std::string> written = Names();
        const RunResult result = RunProgram(folder_.Path(), "print damaged -o out.prn --quiet");
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find("damaged: page"), std::string::npos) << result.output;
        for (const std::string& word : damage.words) EXPECT_NE(result.output.find(word), std::string::npos) << word << "\n" << result.output;
        EXPECT_EQ(Names(), written);  // no output, no temporary file
    }
    fs::remove(In("damaged"));
    EXPECT_EQ(Names(), before);
}

// --- memory ------------------------------------------------------------

// Memory a child may take beyond a run that reads no picture: well below
// what any of these pictures claims (hundreds of megabytes and more), with
// room for AddressSanitizer's shadow.
constexpr int64_t kSmallPeakKiB = 64 * 1024;
constexpr int64_t kPagePeakKiB = 160 * 1024;  // one decoded fax page (70 MB) and more

// A picture whose header claims more than its file holds (or more than
// the limit): the message it fails with.
struct Claim {
    const char* what;
    std::function<void(const fs::path&)> write;
    const char* message;
};

// A TIFF of one strip of `bytes` for a huge page.
std::function<void(const fs::path&)> HugeTiff(int channels, uint16_t compression, int side, const std::string& bytes)
{
    TiffLayout layout;
    layout.width = side;
    layout.height = side;
    layout.channels = channels;
    layout.compression = compression;
    return [layout, bytes](const fs::path& path) { WriteTiffWithStrip(path, layout, bytes); };
}

TEST_F(ImageInputTest, HeadersClaimingHugePicturesCostNoMemory)
{
    const std::string zlib("\x78\x9c\x63\x60\x18\x05\xa3\x60\x14\x0c\x77\x00\x00", 13);
    const Claim claims[] = {
        {"PNG header of 11585 x 11585 and a few IDAT bytes", Bytes(PngHeader(11585, 11585) + PngChunk("IDAT", kFewIdatBytes)),
         "cut short or damaged"},
        {"21-byte PGM header", Bytes("P5\n11585 11585\n255\n\x01\x02"), "end early"},
        {"TIFF of 11000 x 11000 RGB in a deflated strip of 13 bytes", HugeTiff(3, COMPRESSION_ADOBE_DEFLATE, 11000, zlib),
         "too few"},
        {"TIFF of 11000 x 11000 fax lines in 20 bytes", HugeTiff(0, COMPRESSION_CCITTFAX4, 11000, std::string(20, '\0')),
         "too few"},
        {"TIFF of 11000 x 11000 gray whose strip runs past the end",
         [](const fs::path& path) {
             TiffLayout layout;
             layout.width = 11000;
             layout.height = 11000;
             WriteTiffWithStrip(path, layout, "0123456789");
             std::string bytes = ReadFile(path);
             Put(&bytes, TagValueField(bytes, TIFFTAG_STRIPBYTECOUNTS), 4, 121000000);
             WriteFile(path, bytes);
         },
         "past the end of the file"},
        // Beyond the limits: refused from the header alone.
        {"PNG of 16384 x 16384", Bytes(PngHeader(16384, 16384) + PngChunk("IDAT", kFewIdatBytes)), "limit is 134217728 pixels"},
        {"PBM of 11586 x 11586", Bytes("P4 11586 11586\n"), "limit is 134217728 pixels"},
        {"TIFF of 20000 x 20000", HugeTiff(1, COMPRESSION_NONE, 20000, "0123"), "limit is 134217728 pixels"},
        {"PBM of 1048577 x 1", Bytes("P4 1048577 1\n"), "limit is 1048576 pixels a side"},
    };
    const int64_t baseline = BaselineKiB();
    for (const Claim& claim : claims) {
        SCOPED_TRACE(claim.what);
        claim.write(In("claim"));
        EXPECT_LT(fs::file_size(In("claim")), 300u);
        const RunResult result = RunProgram(folder_.Path(), "print claim -o out.prn --quiet");
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find("claim: page 1"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(claim.message), std::string::npos) << result.output;
        EXPECT_LT(result.peakKiB, baseline + kSmallPeakKiB) << "a run without pictures: " << baseline << " KiB";
    }
}

TEST_F(ImageInputTest, PeakMemoryDoesNotGrowWithThePages)
{
    // Blank fax pages of A4 at 600 dpi: twelve of them take a few kilobytes
    // of file and 70 MB each when decoded.  Scaled down to print quickly.
    TiffLayout fax;
    fax.width = 4960;
    fax.height = 7016;
    fax.channels = 0;
    fax.compression = COMPRESSION_CCITTFAX4;
    fax.blank = true;
    WriteTiff(In("one.tif"), fax);
    fax.pages = 12;
    WriteTiff(In("twelve.tif"), fax);
    EXPECT_LT(fs::file_size(In("twelve.tif")), 20000u);

    const RunResult one = RunProgram(folder_.Path(), "print one.tif -o one.prn --width 600");
    ASSERT_EQ(one.exitCode, 0) << one.output;
    const RunResult twelve = RunProgram(folder_.Path(), "print twelve.tif -o twelve.prn --width 600");
    ASSERT_EQ(twelve.exitCode, 0) << twelve.output;
    EXPECT_NE(twelve.output.find("12 pages"), std::string::npos) << twelve.output;
    const int64_t baseline = BaselineKiB();
    EXPECT_LT(twelve.peakKiB, baseline + kPagePeakKiB) << "a run without pictures: " << baseline << " KiB";
    EXPECT_LT(twelve.peakKiB, one.peakKiB + 32 * 1024) << "one page: " << one.peakKiB << " KiB";
}

// --- scaling -----------------------------------------------------------

TEST_F(ImageInputTest, ScalingBeyondThePageLengthIsRefused)
{
    // A picture one pixel wide scaled to 2048: 2 Mi lines, and 2 Gi lines,
    // one more than 32 bits hold.
    WriteFile(In("tall.pbm"), "P4 1 1024\n" + std::string(1024, '\x80'));
    WriteFile(In("taller.pbm"), "P4 1 1048576\n" + std::string(1048576, '\x80'));
    const struct {
        const char* picture;
        const char* lines;
    } cases[] = {{"tall.pbm", "2097152 lines"}, {"taller.pbm", "2147483648 lines"}};
    for (const auto& scaled : cases) {
        SCOPED_TRACE(scaled.picture);
        const std::set<std::string> before = Names();
        const RunResult result = RunProgram(folder_.Path(), std::string("print ") + scaled.picture + " -o out.prn --width 2048");
        EXPECT_EQ(result.exitCode, 3) << result.output;
        EXPECT_NE(result.output.find(std::string(scaled.picture) + ": page 1"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(scaled.lines), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("limit is 1048576 lines"), std::string::npos) << result.output;
        EXPECT_EQ(Names(), before);
    }
}

// --- inputs ------------------------------------------------------------

// Runs the program with `arguments` and standard input from a pipe that
// holds `bytes` (less than the 64 KiB a pipe buffers) and has no writer
// left, as at the end of `cat picture | rasterout print - ...`.
RunResult RunWithPipe(const fs::path& folder, const std::string& arguments, const std::string& bytes)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    EXPECT_LT(bytes.size(), 65536u);
    EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    fcntl(ends[0], F_SETFD, 0);  // the child's shell passes it on as standard input
    const std::string end = std::to_string(ends[0]);
    RunResult result = RunProgram(folder, arguments + " <&" + end + " " + end + "<&-");
    close(ends[0]);
    return result;
}

TEST_F(ImageInputTest, PipedPicturesPrintAsTheirFiles)
{
    WritePng(In("rgb.png"), 43, 57, 3, 8);
    TiffLayout pages;
    pages.pages = 3;
    pages.channels = 0;
    pages.compression = COMPRESSION_CCITTFAX4;
    WriteTiff(In("pages.tif"), pages);
    WriteFile(In("two.pnm"), PatternPnm(30, 20, 1) + PatternPnm(25, 40, 3));
    for (const char* picture : {"rgb.png", "pages.tif", "two.pnm"}) {
        ASSERT_EQ(RunProgram(folder_.Path(), std::string("print ") + picture + " -o file.prn --quiet").exitCode, 0);
        const std::string expected = ReadFile(In("file.prn"));
        for (const char* input : {"-", "/dev/stdin"}) {
            SCOPED_TRACE(std::string(picture) + " through " + input);
            const RunResult result = RunWithPipe(folder_.Path(), std::string("print ") + input + " -o piped.prn --quiet", ReadFile(In(picture)));
            EXPECT_EQ(result.exitCode, 0) << result.output;
            EXPECT_TRUE(ReadFile(In("piped.prn")) == expected) << "the streams differ";
        }
    }
}

// An input that is no picture file: the exit code and a word of its message.
struct BadInput {
    const char* input;
    int exitCode;
    const char* message;
};

TEST_F(ImageInputTest, InputsThatAreNoPictureFilesAreNamed)
{
    fs::create_directory(In("pictures"));
    WriteFile(In("empty.png"), "");
    const BadInput inputs[] = {
        {"pictures", 2, "pictures: a folder, not a picture"},
        {"empty.png", 2, "empty.png: the file is empty"},
        {"/proc/self/mem", 2, "/proc/self/mem: cannot be read"},
        {"missing.png", 2, "missing.png: No such file"},
    };
    const std::set<std::string> before = Names();
    for (const BadInput& input : inputs) {
        SCOPED_TRACE(input.input);
        const RunResult result = RunProgram(folder_.Path(), std::string("print ") + input.input + " -o out.prn");
        EXPECT_EQ(result.exitCode, input.exitCode) << result.output;
        EXPECT_EQ(result.signal, 0);
        EXPECT_NE(result.output.find(input.message), std::string::npos) << result.output;
        EXPECT_EQ(Names(), before);
    }
    const RunResult piped = RunWithPipe(folder_.Path(), "print - -o out.prn", "");
    EXPECT_EQ(piped.exitCode, 2) << piped.output;
    EXPECT_NE(piped.output.find("standard input: the file is empty"), std::string::npos) << piped.output;
}

}  // namespace
