// rasterout decode with bounded memory: hand-made streams of a few dozen
// bytes whose raster skips claim pages of millions of lines (the summary
// makes no pictures, the pictures are refused with their size), a long roll
// printed by the program itself whose preview is split into parts that
// libpng reads back, the removal of a half-written set of parts, and inputs
// that cannot be read.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "png_io.h"
#include "tool_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace rasterout::testing;

// --- Printer stream pieces --------------------------------------------------

// A command: 1B 28, its letter, the parameter length (low byte first) and
// the parameters.
std::string Command(char letter, const std::string& parameters)
{
    std::string bytes = "\x1b(";
    bytes += letter;
    bytes += static_cast<char>(parameters.size() & 0xFF);
    bytes += static_cast<char>(parameters.size() >> 8);
    return bytes + parameters;
}

// A page header: I, then J with the lines per block.
std::string PageHeader(int linesPerBlock)
{
    return Command('I', std::string(1, '\x01')) + Command('J', std::string(1, static_cast<char>(linesPerBlock)));
}

// A raster skip over `blocks` block positions (high byte first).
std::string Skip(int blocks)
{
    return Command('e', std::string{static_cast<char>(blocks >> 8), static_cast<char>(blocks & 0xFF)});
}

// A raster block whose first line is `codes` (run-length codes without the
// line end) and whose other lines are blank.
std::string Block(int linesPerBlock, const std::string& codes)
{
    return Command('F', codes + "\x80" + std::string(static_cast<size_t>(linesPerBlock - 1), '\x80'));
}

// Run-length codes for `bytes` bytes of FF: repeat codes of 2 to 128
// bytes, a literal for a last single byte.
std::string InkBytes(int bytes)
{
    std::string codes;
    for (; bytes > 1; bytes -= 128) {
        codes += static_cast<char>(257 - std::min(bytes, 128));
        codes += '\xff';
    }
    if (bytes == 1) codes += std::string("\x00\xff", 2);
    return codes;
}

// A page of 16-line blocks that skips `skips` x 32767 blocks, then sends one
// black line of `inkBytes` bytes (1-bit: eight pixels a byte).
std::string SkippingPage(int skips, int inkBytes)
{
    std::string bytes = PageHeader(16);
    for (int i = 0; i < skips; ++i) bytes += Skip(32767);
    return bytes + Command('L', "K") + Block(16, InkBytes(inkBytes));
}

// --- Pictures ---------------------------------------------------------------

// A gray PGM, white but for black top and bottom rows, so that each printed
// page ends at its last line.
std::string TallPicture(int width, int height)
{
    std::string bytes = "P5 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    for (int y = 0; y < height; ++y) bytes += std::string(static_cast<size_t>(width), y == 0 || y == height - 1 ? '\0' : '\xff');
    return bytes;
}

// A PNG read back through libpng's simplified reader as 8-bit gray.
struct ReadBack {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> gray;
    std::string error;  // empty when read
};

// Reads `path` as libpng's readers do, with their default size limits.
ReadBack ReadAsGray(const fs::path& path)
{
    ReadBack back;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        back.error = image.message;
        return back;
    }
    image.format = PNG_FORMAT_GRAY;
    back.width = image.width;
    back.height = image.height;
    back.gray.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, back.gray.data(), 0, nullptr) == 0) back.error = image.message;
    png_image_free(&image);
    return back;
}

// Whether row y of a gray picture is black, white or neither ('k', 'w', '?').
char RowTone(const std::vector<uint8_t>& gray, uint32_t width, uint32_t y)
{
    bool black = true;
    bool white = true;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t value = gray[static_cast<size_t>(y) * width + x];
        black = black && value < 64;
        white = white && value == 255;
    }
    return black ? 'k' : white ? 'w' : '?';
}

// Every name under a folder, relative to it.
std::set<std::string> NamesUnder(const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(entry.path(), folder).string());
    }
    return names;
}

// Generous for a run under AddressSanitizer, far below a picture of the
// claimed page.
constexpr int64_t kSmallPeakKiB = 150 * 1024;

// The roll: 330 pages of 16 x 3200 pixels.
constexpr int kRollPages = 330;
constexpr int kPageRows = 3200;
constexpr int kPageGap = 16;

// The print arguments that make the roll from tall.pgm.
std::string RollInputs()
{
    std::string inputs;
    for (int i = 0; i < kRollPages; ++i) inputs += "tall.pgm ";
    return inputs;
}

// --- Hostile streams ----------------------------------------------------------

// A short stream that claims a huge page, the settings it decodes with, the
// extent the summary must give, and the sizes the refusals must name.
struct Hostile {
    const char* name;
    std::string stream;
    const char* settings;
    const char* extent;       // in the summary
    const char* previewSize;  // in the refusal of -o
    const char* planeSize;    // in the refusal of --planes
};

TEST(DecodeCommand, ClaimedPagesAreSummarizedWithoutPicturesAndTheirPicturesRefused)
{
    const Hostile cases[] = {
        // 55 bytes: two skips and a line of 1024 pixels claim 1024 x 1,048,560.
        {"two skips", SkippingPage(2, 128), "", "16 lines per block, 1048560 lines;", "1,024 x 1,048,560 pixels",
         "1,024 x 1,048,560 pixels"},
        // Each page alone would fit: the limits hold for the whole preview.
        {"two pages", SkippingPage(2, 64) + SkippingPage(2, 64), "", "page 2: 16 lines per block, 1048560 lines;",
         "512 x 2,097,136 pixels", "512 x 2,097,120 pixels"},
        // A continuous roll goes on over its page headers.
        {"roll", PageHeader(16) + Skip(32767) + Skip(32767) + PageHeader(16) + Skip(32767) + Skip(32767) +
                     Command('L', "K") + Block(16, InkBytes(64)),
         "--continuous --mono", "16 lines per block, 2097104 lines;", "512 x 2,097,104 pixels", "512 x 2,097,104 pixels"},
        // A narrow page refused for its rows: 100 skips claim 52 million.
        {"hundred skips", SkippingPage(100, 1), "", "16 lines per block, 52427216 lines;", "8 x 52,427,216 pixels",
         "8 x 52,427,216 pixels"},
    };
    for (const Hostile& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        ScratchFolder folder;
        WriteFile(folder.Path() / "claim.prn", hostile.stream);
        const std::string settings = std::string(" ") + hostile.settings;

        const RunResult summary = RunProgram(folder.Path(), "decode claim.prn --summary" + settings);
        EXPECT_EQ(summary.exitCode, 0) << summary.output;
        EXPECT_NE(summary.output.find(hostile.extent), std::string::npos) << summary.output;
        EXPECT_LT(summary.peakKiB, kSmallPeakKiB);

        const std::set<std::string> before = NamesUnder(folder.Path());
        const struct {
            std::string arguments;
            const char* size;
        } refusals[] = {
            {"-o preview.png", hostile.previewSize},
            {"--planes planes", hostile.planeSize},
            {"-o preview.png --planes planes --summary", hostile.previewSize},
        };
        for (const auto& refusal : refusals) {
            SCOPED_TRACE(refusal.arguments);
            const RunResult run = RunProgram(folder.Path(), "decode claim.prn " + refusal.arguments + settings);
            EXPECT_EQ(run.exitCode, 5) << run.output;
            EXPECT_NE(run.output.find(refusal.size), std::string::npos) << run.output;
            // The base billion pixels and a thousand more for each byte of the stream.
            const std::string limit = "past the limit of 1," +
                                      std::to_string(hostile.stream.size() / 1000 % 1000 + 1000).substr(1) + "," +
                                      std::to_string(hostile.stream.size() % 1000 + 1000).substr(1) +
                                      ",000 pixels and 50,000,000 rows";
            EXPECT_NE(run.output.find(limit), std::string::npos) << run.output;
            EXPECT_LT(run.peakKiB, kSmallPeakKiB);
            EXPECT_EQ(NamesUnder(folder.Path()), before);
        }
    }
}

TEST(DecodeCommand, BytesNoLevelGivesAreRefusedEvenForTheSummary)
{
    ScratchFolder folder;
    // Quality normal sends C as three-level bytes 0..242; 243 is none.
    const std::string stream = PageHeader(1) + Command('L', "CMYK") + Command('F', std::string("\x00\xf3\x80", 3)) +
                               Command('F', "") + Command('F', "") + Command('F', "");
    WriteFile(folder.Path() / "bad.prn", stream);
    for (const char* outputs : {"--summary", "-o preview.png", "--planes planes"}) {
        SCOPED_TRACE(outputs);
        const RunResult run = RunProgram(folder.Path(), std::string("decode bad.prn --quality normal ") + outputs);
        EXPECT_EQ(run.exitCode, 5) << run.output;
        EXPECT_NE(run.output.find("page 1, plane C, line 0: byte 0 is 243"), std::string::npos) << run.output;
        EXPECT_EQ(NamesUnder(folder.Path()), std::set<std::string>{"bad.prn"});
    }
}

// --- The long roll ------------------------------------------------------------

// A 330-page roll printed by the program: its preview and its page's plane
// pictures are taller than PNG readers take, and come out in parts.
class LongRoll : public ::testing::Test {
protected:
    // Prints the roll, with --continuous or as pages.
    void Print(bool continuous)
    {
        WriteFile(folder_.Path() / "tall.pgm", TallPicture(16, kPageRows));
        const RunResult print = RunProgram(folder_.Path(), "print " + RollInputs() + "-o roll.prn --quiet --mono" +
                                                               (continuous ? " --continuous" : ""));
        ASSERT_EQ(print.exitCode, 0) << print.output;
    }

    // The folder of the run.
    const fs::path& Folder() const { return folder_.Path(); }

private:
    ScratchFolder folder_;
};

TEST_F(LongRoll, ContinuousRollPreviewsInPartsThatReadersTake)
{
    ASSERT_NO_FATAL_FAILURE(Print(true));
    const RunResult decode = RunProgram(Folder(), "decode roll.prn --mono --continuous -o preview.png --planes planes");
    ASSERT_EQ(decode.exitCode, 0) << decode.output;
    EXPECT_LT(decode.peakKiB, kSmallPeakKiB);
    EXPECT_NE(decode.output.find("preview-part1.png, preview-part2.png"), std::string::npos) << decode.output;
    EXPECT_NE(decode.output.find("page-001-plane0-K-part2.png"), std::string::npos) << decode.output;
    EXPECT_FALSE(fs::exists(Folder() / "preview.png"));

    // The parts, one under the other, are the whole roll: black at the top
    // and bottom row of every page, white between.
    const uint32_t rollRows = kRollPages * kPageRows;
    uint32_t row = 0;
    for (const char* name : {"preview-part1.png", "preview-part2.png", "planes/page-001-plane0-K-part1.png",
                             "planes/page-001-plane0-K-part2.png"}) {
        SCOPED_TRACE(name);
        const ReadBack part = ReadAsGray(Folder() / name);
        ASSERT_EQ(part.error, "");
        EXPECT_EQ(part.width, 16u);
        EXPECT_LE(part.height, 1000000u);
        std::string wrong;
        for (uint32_t y = 0; y < part.height && wrong.empty(); ++y, row = (row + 1) % rollRows) {
            const uint32_t within = row % kPageRows;
            const char expected = within == 0 || within == kPageRows - 1 ? 'k' : 'w';
            if (RowTone(part.gray, part.width, y) != expected) wrong = "row " + std::to_string(y) + " is not " + expected;
        }
        EXPECT_EQ(wrong, "");
    }
    EXPECT_EQ(row, 0u);  // both pictures ended with the roll
}

TEST_F(LongRoll, PagesTallerTogetherThanAPictureSplitAtAPageBoundary)
{
    ASSERT_NO_FATAL_FAILURE(Print(false));
    const RunResult decode = RunProgram(Folder(), "decode roll.prn --mono -o preview.png");
    ASSERT_EQ(decode.exitCode, 0) << decode.output;
    EXPECT_LT(decode.peakKiB, kSmallPeakKiB);

    // 310 pages and their gaps fill the first part as far as they fit.
    const uint32_t firstPages = 310;
    const uint32_t heights[] = {firstPages * (kPageRows + kPageGap) - kPageGap,
                                (kRollPages - firstPages) * (kPageRows + kPageGap) - kPageGap};
    for (int part = 0; part < 2; ++part) {
        SCOPED_TRACE(part + 1);
        const ReadBack back = ReadAsGray(Folder() / ("preview-part" + std::to_string(part + 1) + ".png"));
        ASSERT_EQ(back.error, "");
        ASSERT_EQ(back.height, heights[part]);
        std::string wrong;
        for (uint32_t y = 0; y < back.height && wrong.empty(); ++y) {
            const uint32_t within = y % (kPageRows + kPageGap);
            const char expected = within >= kPageRows ? '?' : within == 0 || within == kPageRows - 1 ? 'k' : 'w';
            if (RowTone(back.gray, back.width, y) != expected) wrong = "row " + std::to_string(y) + " is not " + expected;
        }
        EXPECT_EQ(wrong, "");
    }
}

TEST_F(LongRoll, AFailedPartRemovesThePartsAndPicturesWrittenBeforeIt)
{
    ASSERT_NO_FATAL_FAILURE(Print(true));
    // A folder where a part's file must go makes that part fail.
    const struct {
        const char* arguments;
        const char* blocked;
    } cases[] = {
        {"-o preview.png", "preview-part2.png"},
        {"-o preview.png --planes planes", "planes/page-001-plane0-K-part2.png"},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.arguments);
        fs::create_directories(Folder() / failure.blocked);
        const std::set<std::string> before = NamesUnder(Folder());
        const RunResult run = RunProgram(Folder(), std::string("decode roll.prn --mono --continuous ") + failure.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(failure.blocked), std::string::npos) << run.output;
        EXPECT_EQ(NamesUnder(Folder()), before);
        fs::remove_all(Folder() / failure.blocked);
    }
}

// --- Inputs -------------------------------------------------------------------

TEST(DecodeCommand, InputsThatAreNoStreamEndWithAMessage)
{
    ScratchFolder folder;
    fs::create_directory(folder.Path() / "jobs");
    WriteFile(folder.Path() / "claim.prn", SkippingPage(2, 128));
    const struct {
        const char* arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {"decode jobs --summary", 2, "jobs: a folder, not a printer stream"},
        {"decode /proc/self/mem --summary", 2, "/proc/self/mem: cannot be read"},
        {"decode missing.prn -o preview.png", 2, "missing.prn: No such file"},
        {"decode - --summary < jobs", 2, "standard input: a folder, not a printer stream"},
        {"decode - --summary < claim.prn", 0, "1048560 lines"},
        {"decode claim.prn --summary --width 40000", 3, "40000"},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.arguments);
        const RunResult result = RunProgram(folder.Path(), run.arguments);
        EXPECT_EQ(result.exitCode, run.exitCode) << result.output;
        EXPECT_EQ(result.signal, 0);
        EXPECT_NE(result.output.find(run.message), std::string::npos) << result.output;
        EXPECT_EQ(NamesUnder(folder.Path()), (std::set<std::string>{"claim.prn", "jobs"}));
    }
}

}  // namespace
