// The rasterout program end to end: printing pictures of every kind and the
// test page in several color modes, decoding the streams, and checking that
// the decoded planes are the planes the host halftoned; and the exit codes
// and cleanup of failing runs.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "png_io.h"
#include "tool_test_support.h"

namespace {

namespace fs = std::filesystem;
using rasterout::host::GrayPicture;
using namespace rasterout::testing;

// A PNM file holding a P1 picture and a P4 picture: two pages.
std::string TwoBitmaps()
{
    std::string text = "P1\n# two pages in one file\n10 24\n";
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 10; ++x) text += (y < 4 || y > 20) && (x + y) % 3 == 0 ? "1 " : "0 ";
        text += "\n";
    }
    text += "P4 12 30\n";
    for (int y = 0; y < 30; ++y) {
        text += static_cast<char>(y % 4 == 0 ? 0xA5 : 0x00);
        text += static_cast<char>(y % 4 == 0 ? 0xF0 : 0x00);
    }
    return text;
}

// A binary PPM and a 16-bit PGM in one file.
std::string ColorAndDeepGray()
{
    std::string bytes = "P6 21 34 255\n";
    for (int y = 0; y < 34; ++y) {
        for (int x = 0; x < 21; ++x) {
            const Color color = Pattern(x, y, 21, 34);
            bytes += static_cast<char>(color.red * 255);
            bytes += static_cast<char>(color.green * 255);
            bytes += static_cast<char>(color.blue * 255);
        }
    }
    bytes += "P5 19 40 65535\n";
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 19; ++x) {
            const int value = y > 12 && y < 36 ? 65535 : x * 3000;
            bytes += static_cast<char>(value >> 8);
            bytes += static_cast<char>(value & 0xFF);
        }
    }
    return bytes;
}

// Levels of a plane picture, padded with level 0 to width x height.
std::vector<uint8_t> PaddedLevels(const GrayPicture& picture, int width, int height)
{
    const std::vector<uint8_t> levels = rasterout::host::PictureToLevels(picture);
    std::vector<uint8_t> padded(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (int y = 0; y < std::min(height, picture.height); ++y) {
        for (int x = 0; x < std::min(width, picture.width); ++x) {
            padded[static_cast<size_t>(y * width + x)] = levels[static_cast<size_t>(y * picture.width + x)];
        }
    }
    return padded;
}

// Where the first difference between two planes lies, or "" when equal.
std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual, int width)
{
    for (size_t at = 0; at < expected.size(); ++at) {
        if (expected[at] != actual[at]) {
            return "line " + std::to_string(at / static_cast<size_t>(width)) + " pixel " +
                   std::to_string(at % static_cast<size_t>(width)) + ": submitted level " + std::to_string(expected[at]) +
                   ", decoded " + std::to_string(actual[at]);
        }
    }
    return "";
}

// The plane pictures of a folder by file name.
std::map<std::string, GrayPicture> PlanePictures(const fs::path& folder)
{
    std::map<std::string, GrayPicture> pictures;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("-plane") != std::string::npos) pictures[name] = rasterout::host::ReadGrayPng(entry.path().string());
    }
    return pictures;
}

// True when a line of `text` begins with the words of `row`, spacing aside.
bool HasRow(const std::string& text, const std::string& row)
{
    const auto words = [](const std::string& line) {
        std::istringstream stream(line);
        return std::vector<std::string>(std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>());
    };
    const std::vector<std::string> wanted = words(row);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> found = words(line);
        if (found.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), found.begin())) return true;
    }
    return false;
}

// A temporary folder with the generated pictures, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    // Makes the folder and writes the pictures into it.
    void SetUp() override
    {
        char pattern[] = "/tmp/rasterout-tool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        WritePng(folder_ / "gray8.png", 37, 61, 1, 8);
        WritePng(folder_ / "gray16.png", 29, 45, 1, 16);
        WritePng(folder_ / "rgb8.png", 43, 57, 3, 8);
        WritePng(folder_ / "rgba16.png", 33, 70, 4, 16);
        WritePng(folder_ / "grayalpha8.png", 17, 50, 2, 8);
        WriteBilevelTiff(folder_ / "pages.tif", 45, 64, 3);
        WriteFile(folder_ / "bitmaps.pbm", TwoBitmaps());
        WriteFile(folder_ / "mixed.pnm", ColorAndDeepGray());
    }

    // Removes the folder and all the runs left in it.
    void TearDown() override { fs::remove_all(folder_); }

    // Names in the test folder, for checking that nothing was left behind.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
        return names;
    }

    fs::path folder_;
};

// One print-and-decode case: the inputs (none: the test page) and the settings.
struct RoundTrip {
    const char* inputs;
    const char* settings;
};

const RoundTrip kRoundTrips[] = {
    {"", "--width 240"},                                                  // color mode 3, 1 bit
    {"", "--width 240 --quality normal --resolution 600"},               // C M three-level, 16 lines a block
    {"", "--width 200 --quality fine --resolution 360"},                 // C M 4-bit, Y 2-bit, 1 line a block
    {"", "--width 240 --media 7 --quality normal --mono"},               // color mode 1
    {"", "--width 240 --media 7 --quality normal --black-mix 1"},        // color mode 5
    {"", "--width 240 --media 27 --quality normal"},                     // color mode 4, 4-bit and 2-bit
    {"", "--width 240 --quality normal --alt-black"},                    // color mode 4, three-level k
    {"", "--width 240 --media 51 --quality photo"},                      // color mode 7
    {"gray8.png rgb8.png grayalpha8.png", "--quality normal"},           // pages of different widths
    {"rgba16.png gray16.png", "--media 51 --quality photo --resolution 600"},
    {"rgb8.png", "--width 100 --media 27 --quality fine"},               // scaled up
    {"bitmaps.pbm mixed.pnm", "--media 7 --quality normal --black-mix 1 --resolution 360"},
    {"pages.tif", "--media 7 --quality normal --mono"},
    {"pages.tif gray8.png", "--quality fine --width 30"},                // scaled down
};

TEST_F(ToolTest, DecodedPlanesAreThePlanesTheHostSubmitted)
{
    for (const RoundTrip& trip : kRoundTrips) {
        SCOPED_TRACE(std::string("inputs '") + trip.inputs + "' settings " + trip.settings);
        fs::remove_all(folder_ / "dump");
        fs::remove_all(folder_ / "planes");
        const RunResult print = RunProgram(folder_, std::string("print ") + trip.inputs + " -o job.prn --quiet --dump-planes dump " + trip.settings);
        ASSERT_EQ(print.exitCode, 0) << print.output;
        EXPECT_EQ(print.output, "");
        const RunResult decode = RunProgram(folder_, std::string("decode job.prn -o preview.png --planes planes --summary ") + trip.settings);
        ASSERT_EQ(decode.exitCode, 0) << decode.output;

        const auto submitted = PlanePictures(folder_ / "dump");
        const auto decoded = PlanePictures(folder_ / "planes");
        ASSERT_FALSE(submitted.empty());
        for (const auto& [name, picture] : submitted) {
            SCOPED_TRACE(name);
            ASSERT_EQ(decoded.count(name), 1u);
            const GrayPicture& back = decoded.at(name);
            EXPECT_EQ(back.bits, picture.bits);
            const int width = std::max(picture.width, back.width);
            const int height = std::max(picture.height, back.height);
            EXPECT_EQ(FirstDifference(PaddedLevels(picture, width, height), PaddedLevels(back, width, height), width), "");
        }
        EXPECT_EQ(decoded.size(), submitted.size());
    }
}

TEST_F(ToolTest, ContinuousPagesFollowEachOtherOnOneRoll)
{
    // Print arguments, and the settings the stream is decoded with.
    const std::vector<std::pair<std::string, std::string>> jobs = {
        {"pages.tif", "--continuous"},
        {"pages.tif --page-lines 20", "--continuous --quality normal"},  // pages cut to 20 lines
        {"--width 160", "--continuous --media 51 --quality photo"},
    };
    for (const auto& [inputs, settings] : jobs) {
        SCOPED_TRACE(inputs + " " + settings);
        fs::remove_all(folder_ / "dump");
        fs::remove_all(folder_ / "planes");
        const RunResult print = RunProgram(folder_, "print -o roll.prn --quiet --dump-planes dump " + inputs + " " + settings);
        ASSERT_EQ(print.exitCode, 0) << print.output;
        const RunResult decode = RunProgram(folder_, "decode roll.prn --planes planes --summary " + settings);
        ASSERT_EQ(decode.exitCode, 0) << decode.output;
        EXPECT_NE(decode.output.find("1 page ("), std::string::npos) << decode.output;

        // Each page starts where the last block with ink of the page before
        // ended: blank blocks at the end of a page are never sent.
        const auto submitted = PlanePictures(folder_ / "dump");
        const auto decoded = PlanePictures(folder_ / "planes");
        std::map<std::string, std::vector<std::pair<int, const GrayPicture*>>> pagesOfPlane;
        std::map<int, std::vector<const GrayPicture*>> planesOfPage;
        for (const auto& [name, picture] : submitted) {
            const int page = std::stoi(name.substr(5, 3));
            pagesOfPlane[name.substr(9)].push_back({page, &picture});
            planesOfPage[page].push_back(&picture);
        }
        std::map<int, int> offset;
        int roll = 0;
        for (const auto& [page, planes] : planesOfPage) {
            offset[page] = roll;
            int lastInk = -1;
            for (const GrayPicture* picture : planes) {
                const std::vector<uint8_t> levels = rasterout::host::PictureToLevels(*picture);
                for (size_t at = 0; at < levels.size(); ++at) {
                    if (levels[at] != 0) lastInk = std::max(lastInk, static_cast<int>(at / static_cast<size_t>(picture->width)));
                }
            }
            roll += (lastInk + 1 + 7) / 8 * 8;
        }
        for (const auto& [plane, pages] : pagesOfPlane) {
            SCOPED_TRACE(plane);
            const std::string name = "page-001-" + plane;
            ASSERT_EQ(decoded.count(name), 1u);
            const GrayPicture& back = decoded.at(name);
            const int width = back.width;
            std::vector<uint8_t> expected(static_cast<size_t>(width) * static_cast<size_t>(std::max(roll, back.height)), 0);
            for (const auto& [page, picture] : pages) {
                const std::vector<uint8_t> levels = rasterout::host::PictureToLevels(*picture);
                for (int y = 0; y < picture->height && offset[page] + y < roll; ++y) {
                    for (int x = 0; x < std::min(width, picture->width); ++x) {
                        expected[static_cast<size_t>((offset[page] + y) * width + x)] = levels[static_cast<size_t>(y * picture->width + x)];
                    }
                }
            }
            const int height = static_cast<int>(expected.size()) / width;
            EXPECT_EQ(FirstDifference(expected, PaddedLevels(back, width, height), width), "");
        }
    }
}

TEST_F(ToolTest, TestPageStreamSkipsItsBlankBandAndGoesToStandardOutput)
{
    ASSERT_EQ(RunProgram(folder_, "print -o page.prn --quiet").exitCode, 0);
    ASSERT_EQ(RunProgram(folder_, "print -o - --quiet > piped.prn").exitCode, 0);
    EXPECT_EQ(ReadFile(folder_ / "page.prn"), ReadFile(folder_ / "piped.prn"));

    const RunResult summary = RunProgram(folder_, "decode page.prn --summary");
    ASSERT_EQ(summary.exitCode, 0) << summary.output;
    const std::string skips = "raster skips: ";
    const size_t at = summary.output.find(skips);
    ASSERT_NE(at, std::string::npos) << summary.output;
    std::istringstream words(summary.output.substr(at + skips.size()));
    int commands = 0;
    std::string over;
    int blocks = 0;
    words >> commands >> over >> blocks;
    // The blank band alone is over a tenth of the page: more than 30 blocks of 8 lines.
    EXPECT_GT(commands, 0);
    EXPECT_GT(blocks, 30) << summary.output;
    EXPECT_NE(summary.output.find("compression ratio"), std::string::npos);
    EXPECT_NE(summary.output.find("plane K:"), std::string::npos);
}

TEST_F(ToolTest, ModesListsThePrintableSettings)
{
    const RunResult modes = RunProgram(folder_, "modes");
    ASSERT_EQ(modes.exitCode, 0);
    EXPECT_TRUE(HasRow(modes.output, "51 0 (photo) - 7 C4 M4 Y4 K4")) << modes.output;
    EXPECT_TRUE(HasRow(modes.output, "7,8 10 (normal) --mono 1 K1")) << modes.output;
    EXPECT_TRUE(HasRow(modes.output, "0 (or unlisted) 10 (normal) - 3 C3L M3L Y1 K1")) << modes.output;
    EXPECT_FALSE(HasRow(modes.output, "36 5 (fine)")) << modes.output;
}

// A run that must fail: its arguments, exit code and a word of its message.
struct Failure {
    const char* arguments;
    int exitCode;
    const char* message;
};

TEST_F(ToolTest, FailuresGiveTheirExitCodeAndLeaveNoOutput)
{
    WriteFile(folder_ / "notes.txt", "not a picture\n");
    const std::string png = ReadFile(folder_ / "rgb8.png");
    WriteFile(folder_ / "cut.png", png.substr(0, png.size() / 2));
    WriteFile(folder_ / "short.pgm", "P5 10 10 255\n0123456789");
    ASSERT_EQ(RunProgram(folder_, "print -o good.prn --quiet --width 120").exitCode, 0);
    const std::string stream = ReadFile(folder_ / "good.prn");
    WriteFile(folder_ / "cut.prn", stream.substr(0, stream.size() - 3));
    WriteFile(folder_ / "noise.prn", "\x1b(X\x01\x00\x00");

    const Failure failures[] = {
        {"print missing.png -o out.prn", 2, "missing.png"},
        {"print notes.txt -o out.prn", 2, "not a PNG, TIFF, JPEG or PNM"},
        {"print rgb8.png cut.png -o out.prn", 2, "cut.png"},
        {"print short.pgm -o out.prn", 2, "end early"},
        {"print -o out.prn --quality 20", 3, "quality 20 is none of"},
        {"print -o out.prn --media 36 --quality fine", 3, "with media 36 these print"},
        {"print -o out.prn --media 51 --quality photo --width 20000", 3, "the widest line these settings print is"},
        {"print rgb8.png -o out.prn --width 40000", 3, "32767"},
        {"print -o out.prn --resolution 500", 1, "resolution"},
        {"print -o out.prn --page-lines 10", 1, "continuous"},
        {"print -o out.prn --bogus", 1, "bogus"},
        {"print", 1, "output"},
        {"decode missing.prn -o out.png", 2, "missing.prn"},
        {"decode cut.prn -o out.png", 5, "offset"},
        {"decode noise.prn -o out.png", 5, "offset 2: expected command letter"},
        {"decode good.prn -o out.png --media 7 --quality normal --mono", 5, "printed with"},
        {"decode good.prn", 1, "--summary"},
    };
    const std::set<std::string> before = Names();
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.arguments);
        const RunResult result = RunProgram(folder_, failure.arguments);
        EXPECT_EQ(result.exitCode, failure.exitCode) << result.output;
        EXPECT_NE(result.output.find(failure.message), std::string::npos) << result.output;
        EXPECT_EQ(Names(), before);  // no output, no temporary file
    }

    // A failing job leaves an existing output as it was.
    WriteFile(folder_ / "out.prn", "earlier job");
    EXPECT_EQ(RunProgram(folder_, "print rgb8.png cut.png -o out.prn").exitCode, 2);
    EXPECT_EQ(ReadFile(folder_ / "out.prn"), "earlier job");
}

}  // namespace
