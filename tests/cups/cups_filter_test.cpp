// The printer's CUPS filter.  Run directly on raster streams written here
// with libcups: every pixel format it reads, standard input or a file
// argument, pages of different widths, and the streams and settings it
// refuses.  Run through the standard CUPS filter chain (cupsfilter, no
// scheduler) with the printer's PPD on a two-page PDF made with
// Ghostscript.  Every stream is decoded, and the pages must carry ink where
// they have it and nowhere else.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host_error.h"
#include "print_modes.h"
#include "stream_preview.h"

namespace {

namespace fs = std::filesystem;
using rasterout::host::DecodedJob;
using rasterout::host::JobSettings;
using rasterout::host::PlaneLevels;
using rasterout::host::PreviewPage;

// What a command left: its exit code, standard output and standard error,
// and the largest resident set of the run.
struct RunResult {
    int exitCode = -1;  // -1 when it did not exit normally (a signal)
    std::vector<uint8_t> out;
    std::string err;
    int64_t peakKiB = 0;
};

// The bytes of a file (none when it cannot be read).
std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs a shell command, its output and errors caught in files in `folder`.
// The shell is waited for with wait4, whose peak resident set covers the
// programs the shell ran and waited for.
RunResult RunCommand(const std::string& command, const fs::path& folder)
{
    const fs::path out = folder / "run.out";
    const fs::path err = folder / "run.err";
    const std::string line = command + " >'" + out.string() + "' 2>'" + err.string() + "'";
    RunResult result;
    const pid_t child = fork();
    if (child < 0) return result;
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) return result;
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakKiB = usage.ru_maxrss;
    result.out = ReadBytes(out);
    const std::vector<uint8_t> text = ReadBytes(err);
    result.err.assign(text.begin(), text.end());
    return result;
}

// A private folder in the build tree, removed with everything in it when
// done.  Filters are run from it, and the build tree is where programs can
// run even where /tmp does not allow it.
class TempFolder {
public:
    // Creates the folder; Path() is empty when that fails.
    TempFolder()
    {
        std::error_code ignored;
        fs::create_directories(RASTEROUT_SCRATCH, ignored);
        std::string pattern = (fs::path(RASTEROUT_SCRATCH) / "run-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // Removes the folder.
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder.
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// A rectangle of pixels: columns left .. right-1, lines top .. bottom-1.
struct Box {
    int left;
    int top;
    int right;
    int bottom;
};

// The box grown by `by` pixels on every side (shrunk when negative).
Box Grown(const Box& box, int by)
{
    return {box.left - by, box.top - by, box.right + by, box.bottom + by};
}

// True when pixel (x, y) lies in the box.
bool Inside(const Box& box, int x, int y)
{
    return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

// Where a page is expected to carry ink on one plane: on a share of the
// pixels of `box` between the two bounds.
struct Ink {
    char plane;
    Box box;
    double minShare = 1.0;
    double maxShare = 1.0;
};

// The level of pixel (x, y) of a decoded plane `width` pixels wide.
uint8_t Level(const PlaneLevels& plane, int32_t width, int x, int y)
{
    return plane.levels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

// Checks every plane of a decoded page: each expected box carries its share
// of ink (edges of `margin` pixels left out), and no plane has ink outside
// its boxes grown by `margin`.
void ExpectInk(const PreviewPage& page, int32_t width, const std::vector<Ink>& expected, int margin,
               const std::string& where)
{
    for (const Ink& ink : expected) {
        const bool present = std::any_of(page.inputPlanes.begin(), page.inputPlanes.end(),
                                         [&](const PlaneLevels& plane) { return plane.name[0] == ink.plane; });
        EXPECT_TRUE(present) << where << ": no plane " << ink.plane;
    }
    for (const PlaneLevels& plane : page.inputPlanes) {
        std::vector<Box> allowed;
        for (const Ink& ink : expected) {
            if (ink.plane != plane.name[0]) continue;
            allowed.push_back(Grown(ink.box, margin));
            const Box core = Grown(ink.box, -margin);
            int64_t inked = 0;
            int64_t pixels = 0;
            for (int y = core.top; y < core.bottom; ++y) {
                for (int x = core.left; x < core.right; ++x) {
                    ++pixels;
                    if (x < width && y < page.height && Level(plane, width, x, y) != 0) ++inked;
                }
            }
            const double share = pixels > 0 ? static_cast<double>(inked) / static_cast<double>(pixels) : 0.0;
            EXPECT_GE(share, ink.minShare) << where << ", plane " << plane.name;
            EXPECT_LE(share, ink.maxShare) << where << ", plane " << plane.name;
        }
        int64_t stray = 0;
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (Level(plane, width, x, y) == 0) continue;
                if (std::none_of(allowed.begin(), allowed.end(), [&](const Box& box) { return Inside(box, x, y); })) {
                    ++stray;
                }
            }
        }
        EXPECT_EQ(stray, 0) << where << ": ink outside the page's marks on plane " << plane.name;
    }
}

// Decodes a stream printed with `settings`; a stream that does not decode
// fails the test and gives an empty job.
DecodedJob Decode(const std::vector<uint8_t>& stream, const JobSettings& settings)
{
    try {
        return rasterout::host::DecodeJob(stream, settings);
    } catch (const rasterout::host::HostError& error) {
        ADD_FAILURE() << "the stream does not decode: " << error.what();
    }
    return {};
}

// The settings a job is expected to print with.
JobSettings Chosen(int16_t media, int16_t quality, int16_t resolution, bool gray)
{
    JobSettings settings;
    settings.mediaCode = media;
    settings.qualityCode = quality;
    settings.resolution = resolution;
    settings.monochrome = gray ? 1 : 0;
    return settings;
}

// Plain paper at normal quality, 300 dpi: the PPD's defaults.
JobSettings PlainNormal(bool gray)
{
    return Chosen(0, 10, 300, gray);
}

// ---------------------------------------------------------------------------
// The filter run directly on raster streams written here.

// A page of a raster stream written by the test: full ink in `ink` on white.
struct CraftedPage {
    cups_cspace_t space = CUPS_CSPACE_W;
    unsigned bits = 8;
    unsigned width = 240;
    unsigned height = 96;
    unsigned dpi = 300;
    Box ink{40, 16, 80, 48};
    unsigned linesWritten = UINT_MAX;  // fewer than `height`: the stream ends inside the page
};

// A 16-bit box in white-valued spaces: 255 of 65535, ink on 99.6 %.
constexpr unsigned kDark16 = 0x00FF;

// Color channels of a raster color space.
unsigned Channels(cups_cspace_t space)
{
    if (space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB) return 3;
    return space == CUPS_CSPACE_CMYK ? 4 : 1;
}

// Writes the pages as a CUPS raster stream in the format of `mode`.
void WriteRaster(const fs::path& path, const std::vector<CraftedPage>& pages, cups_mode_t mode = CUPS_RASTER_WRITE)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    cups_raster_t* raster = cupsRasterOpen(fd, mode);
    ASSERT_NE(raster, nullptr);
    for (const CraftedPage& page : pages) {
        cups_page_header2_t header;
        std::memset(&header, 0, sizeof header);
        const unsigned channels = Channels(page.space);
        header.HWResolution[0] = header.HWResolution[1] = page.dpi;
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        header.cupsBitsPerColor = page.bits;
        header.cupsBitsPerPixel = page.bits * channels;
        header.cupsBytesPerLine = (page.width * header.cupsBitsPerPixel + 7) / 8;
        header.cupsColorOrder = CUPS_ORDER_CHUNKED;
        header.cupsColorSpace = page.space;
        ASSERT_NE(cupsRasterWriteHeader2(raster, &header), 0);
        // White is the highest value except in the ink-valued K space.  A
        // 16-bit box is a dark gray whose bytes differ, so that reading the
        // samples in the wrong byte order turns it nearly white.
        const unsigned full = page.bits == 16 ? 0xFFFF : (1u << page.bits) - 1;
        const unsigned white = page.space == CUPS_CSPACE_K ? 0 : full;
        const unsigned ink = page.bits == 16 ? kDark16 ^ (full - white) : full - white;
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        for (unsigned y = 0; y < std::min(page.height, page.linesWritten); ++y) {
            std::fill(line.begin(), line.end(), 0);
            for (unsigned x = 0; x < page.width; ++x) {
                const unsigned value = Inside(page.ink, static_cast<int>(x), static_cast<int>(y)) ? ink : white;
                for (unsigned c = 0; c < channels; ++c) {
                    const size_t sample = static_cast<size_t>(x) * channels + c;
                    if (page.bits == 16) {
                        const uint16_t word = static_cast<uint16_t>(value);
                        // Machine byte order, as libcups reads it back.
                        std::memcpy(line.data() + 2 * sample, &word, sizeof word);
                    } else if (page.bits == 8) {
                        line[sample] = static_cast<uint8_t>(value);
                    } else {
                        const size_t bit = sample * page.bits;
                        line[bit / 8] |= static_cast<uint8_t>(value << (8 - page.bits - bit % 8));
                    }
                }
            }
            ASSERT_EQ(cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine), header.cupsBytesPerLine);
        }
    }
    cupsRasterClose(raster);
    close(fd);
}

// Runs the filter as the scheduler does (job-id user title copies options
// [file]) with the printer's PPD, on `input` as its file argument or, when
// `asFile` is false, on its standard input.
RunResult RunFilter(const fs::path& folder, const fs::path& input, const std::string& options, bool asFile = false)
{
    std::string command = "PPD='" RASTEROUT_PPD "' '" RASTEROUT_FILTER "' 7 tester title 1 '" + options + "'";
    command += (asFile ? " '" : " <'") + input.string() + "'";
    return RunCommand(command, folder);
}

struct FormatCase {
    const char* name;
    cups_cspace_t space;
    unsigned bits;
};

// Cases print as their names in failure messages.
void PrintTo(const FormatCase& format, std::ostream* out)
{
    *out << format.name;
}

class FilterFormats : public ::testing::TestWithParam<FormatCase> {};

// Gray pages print with black ink alone, color pages with the black of a
// color mode; in both the black box is inked exactly and nothing else.
TEST_P(FilterFormats, InkExactlyWhereThePageHasIt)
{
    const FormatCase& format = GetParam();
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    CraftedPage page;
    page.space = format.space;
    page.bits = format.bits;
    WriteRaster(folder.Path() / "page.ras", {page});
    const RunResult run = RunFilter(folder.Path(), folder.Path() / "page.ras", "");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const bool gray = Channels(format.space) == 1;
    const DecodedJob job = Decode(run.out, PlainNormal(gray));
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].inputPlanes.size(), gray ? 1u : 4u);
    // Full ink is inked everywhere; the dark gray of 16-bit pages nearly so.
    const double share = format.bits == 16 ? 0.95 : 1.0;
    ExpectInk(job.pages[0], job.width, {{'K', page.ink, share}}, 0, format.name);
}

INSTANTIATE_TEST_SUITE_P(PixelFormats, FilterFormats,
                         ::testing::Values(FormatCase{"W8", CUPS_CSPACE_W, 8}, FormatCase{"W16", CUPS_CSPACE_W, 16},
                                           FormatCase{"SW8", CUPS_CSPACE_SW, 8}, FormatCase{"K8", CUPS_CSPACE_K, 8},
                                           FormatCase{"RGB8", CUPS_CSPACE_RGB, 8},
                                           FormatCase{"SRGB16", CUPS_CSPACE_SRGB, 16}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// The raster comes from standard input or from the file argument alike, and
// pages of different widths each get a job of their own in one stream.
TEST(Filter, ReadsStandardInputOrFileAndPagesOfDifferentWidths)
{
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    CraftedPage narrow;
    CraftedPage wide;
    wide.width = 400;
    wide.height = 64;
    wide.ink = {300, 8, 390, 20};
    WriteRaster(folder.Path() / "pages.ras", {narrow, wide});
    const RunResult fromStdin = RunFilter(folder.Path(), folder.Path() / "pages.ras", "");
    ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
    const RunResult fromFile = RunFilter(folder.Path(), folder.Path() / "pages.ras", "", true);
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(fromStdin.out, fromFile.out);
    EXPECT_NE(fromStdin.err.find("PAGE: 1 1\n"), std::string::npos) << fromStdin.err;
    EXPECT_NE(fromStdin.err.find("PAGE: 2 1\n"), std::string::npos) << fromStdin.err;
    EXPECT_EQ(fromStdin.err.find("ERROR:"), std::string::npos) << fromStdin.err;

    const DecodedJob job = Decode(fromStdin.out, PlainNormal(true));
    ASSERT_EQ(job.pages.size(), 2u);
    ExpectInk(job.pages[0], job.width, {{'K', narrow.ink}}, 0, "page 1");
    ExpectInk(job.pages[1], job.width, {{'K', wide.ink}}, 0, "page 2");
}

struct RefusalCase {
    const char* name;
    std::vector<CraftedPage> pages;
    const char* options;
    const char* error;        // the ERROR: line starts with this
    bool beforeOutput = true;  // refused before any byte of the stream is written
};

// A small RGB page.
CraftedPage ColorPage()
{
    CraftedPage page;
    page.space = CUPS_CSPACE_RGB;
    return page;
}

// The page with one change.
template <typename Change>
CraftedPage With(CraftedPage page, Change change)
{
    change(page);
    return page;
}

// Cases print as their names in failure messages.
void PrintTo(const RefusalCase& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class FilterRefusals : public ::testing::TestWithParam<RefusalCase> {};

// What the printer cannot print is refused with exit status 1 and an
// ERROR: line that names the setting or header field at fault.
TEST_P(FilterRefusals, ExitWithAnErrorNamingTheSetting)
{
    const RefusalCase& refusal = GetParam();
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    WriteRaster(folder.Path() / "job.ras", refusal.pages);
    const RunResult run = RunFilter(folder.Path(), folder.Path() / "job.ras", refusal.options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(std::string("ERROR: ") + refusal.error), std::string::npos) << run.err;
    if (refusal.beforeOutput) {
        EXPECT_TRUE(run.out.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterRefusals,
    ::testing::Values(
        // The IPP print-quality 5 is cupsPrintQuality High.
        RefusalCase{"QualityNotForMedia", {ColorPage()}, "MediaType=Code36 print-quality=5",
                    "cupsPrintQuality=High does not print with InkOption=Standard, ColorModel=RGB and "
                    "MediaType=Code36: choose cupsPrintQuality Normal"},
        RefusalCase{"PhotoOnPlainInColor", {ColorPage()}, "PhotoQuality=True",
                    "PhotoQuality=True does not print with InkOption=Standard, ColorModel=RGB and "
                    "MediaType=Plain: choose PhotoQuality False, or ColorModel Gray"},
        RefusalCase{"DraftOnPhotoMedia", {ColorPage()}, "MediaType=Code51 cupsPrintQuality=Draft",
                    "cupsPrintQuality=Draft does not print with InkOption=Standard, ColorModel=RGB and "
                    "MediaType=Code51: choose cupsPrintQuality Normal or High, or PhotoQuality True"},
        RefusalCase{"UnknownInkOption", {ColorPage()}, "InkOption=Sepia", "InkOption=Sepia is not an ink option"},
        RefusalCase{"UnknownMediaType", {ColorPage()}, "MediaType=Glossy", "MediaType=Glossy is not a media type"},
        RefusalCase{"ColorSpace", {With(ColorPage(), [](CraftedPage& p) { p.space = CUPS_CSPACE_CMYK; })}, "",
                    "cupsColorSpace 6"},
        RefusalCase{"Resolution", {With(CraftedPage(), [](CraftedPage& p) { p.dpi = 200; })}, "", "HWResolution 200"},
        RefusalCase{"BitsPerColor", {With(CraftedPage(), [](CraftedPage& p) { p.bits = 1; })}, "",
                    "cupsBitsPerColor 1"},
        RefusalCase{"TooWideForTheBlocks",
                    {With(CraftedPage(), [](CraftedPage& p) {
                        p.width = 32767;
                        p.dpi = 600;
                        p.linesWritten = 0;
                    })},
                    "",
                    "cupsWidth 32767 pixels at 600 dpi does not fit the printer's raster blocks"},
        RefusalCase{"NoPages", {}, "", "the job holds no raster pages"},
        RefusalCase{"EndsInsideAPage",
                    {CraftedPage(), With(CraftedPage(), [](CraftedPage& p) { p.linesWritten = 20; })},
                    "",
                    "the raster data of page 2 ended at line 20 of 96",
                    false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A command line that is not the filter convention gets the usage line.
TEST(Filter, WrongArgumentCountGetsUsage)
{
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const RunResult run = RunCommand("'" RASTEROUT_FILTER "' 7 tester title 1", folder.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Usage:"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------
// Damaged and hostile raster streams: written by libcups, then one page
// header changed, the stream cut, or bytes added after it.

// A raster stream as the test damages it.
struct DamagedStream {
    std::vector<CraftedPage> pages = {};
    cups_mode_t mode = CUPS_RASTER_WRITE;
    int patchedPage = 0;                             // page whose header `patch` changes; 0: none
    void (*patch)(cups_page_header2_t&) = nullptr;
    int cutPage = 0;                                 // page that the stream ends inside; 0: not cut
    size_t cutAt = 0;                                // bytes of that page (its header first) left
    std::string appended = {};                       // bytes added after the stream
};

// Stores `value` in an enumerated header field as its bytes: a stream may
// hold any value there, but an enum cannot be given one outside its range.
template <typename Enum>
void SetStored(Enum& field, uint32_t value)
{
    static_assert(sizeof field == sizeof value);
    std::memcpy(&field, &value, sizeof value);
}

// The first `count` pages.
std::vector<CraftedPage> FirstPages(const std::vector<CraftedPage>& pages, int count)
{
    return {pages.begin(), pages.begin() + count};
}

// Where page `page` (from 1) begins in the stream of `stream`'s pages: the
// size of the stream of the pages before it, which libcups writes the same
// whatever follows.
size_t PageOffset(const fs::path& folder, const DamagedStream& stream, int page)
{
    const fs::path prefix = folder / "prefix.ras";
    WriteRaster(prefix, FirstPages(stream.pages, page - 1), stream.mode);
    return ReadBytes(prefix).size();
}

// Writes the damaged stream to `path`.
void WriteDamaged(const fs::path& path, const DamagedStream& stream)
{
    WriteRaster(path, stream.pages, stream.mode);
    std::vector<uint8_t> bytes = ReadBytes(path);
    if (stream.patch != nullptr) {
        // The header is written as it is in memory, ahead of the page's
        // pixels, in every format here but AppleRaster.
        const size_t at = PageOffset(path.parent_path(), stream, stream.patchedPage);
        cups_page_header2_t header;
        ASSERT_LE(at + sizeof header, bytes.size());
        std::memcpy(&header, bytes.data() + at, sizeof header);
        stream.patch(header);
        std::memcpy(bytes.data() + at, &header, sizeof header);
    }
    if (stream.cutPage > 0) {
        const size_t at = PageOffset(path.parent_path(), stream, stream.cutPage) + stream.cutAt;
        ASSERT_LT(at, bytes.size());
        bytes.resize(at);
    }
    bytes.insert(bytes.end(), stream.appended.begin(), stream.appended.end());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The ERROR: lines of a run, without their prefix.
std::vector<std::string> ErrorLines(const std::string& err)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        if (line.rfind("ERROR: ", 0) == 0) lines.push_back(line.substr(7));
        start = end + 1;
    }
    return lines;
}

// True when an ERROR: line starts with `start` and holds every one of `words`.
bool HasError(const RunResult& run, const std::string& start, const std::vector<std::string>& words)
{
    for (const std::string& line : ErrorLines(run.err)) {
        if (line.rfind(start, 0) != 0) continue;
        if (std::all_of(words.begin(), words.end(),
                        [&](const std::string& word) { return line.find(word) != std::string::npos; })) {
            return true;
        }
    }
    return false;
}

// Three small gray pages.
std::vector<CraftedPage> ThreePages()
{
    return {CraftedPage(), CraftedPage(), CraftedPage()};
}

// Writes the damaged stream and runs the filter on it.
RunResult RunDamaged(const TempFolder& folder, const DamagedStream& stream)
{
    WriteDamaged(folder.Path() / "damaged.ras", stream);
    if (::testing::Test::HasFatalFailure()) return {};
    return RunFilter(folder.Path(), folder.Path() / "damaged.ras", "");
}

struct StreamFormatCase {
    const char* name;
    cups_mode_t mode;
};

// Cases print as their names in failure messages.
void PrintTo(const StreamFormatCase& format, std::ostream* out)
{
    *out << format.name;
}

class FilterStreamFormats : public ::testing::TestWithParam<StreamFormatCase> {};

// Every raster format libcups writes ends cleanly after its last page: the
// filter tells that end from a header cut short however libcups buffers.
TEST_P(FilterStreamFormats, EndCleanlyAfterTheLastPage)
{
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::vector<CraftedPage> pages = ThreePages();
    pages[1].ink = {100, 60, 200, 90};
    WriteRaster(folder.Path() / "pages.ras", pages, GetParam().mode);
    const RunResult run = RunFilter(folder.Path(), folder.Path() / "pages.ras", "");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ErrorLines(run.err).empty()) << run.err;
    EXPECT_NE(run.err.find("PAGE: 3 1\n"), std::string::npos) << run.err;
    const DecodedJob job = Decode(run.out, PlainNormal(true));
    ASSERT_EQ(job.pages.size(), 3u);
    ExpectInk(job.pages[1], job.width, {{'K', pages[1].ink}}, 0, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Formats, FilterStreamFormats,
                         ::testing::Values(StreamFormatCase{"Uncompressed", CUPS_RASTER_WRITE},
                                           StreamFormatCase{"Compressed", CUPS_RASTER_WRITE_COMPRESSED},
                                           StreamFormatCase{"Pwg", CUPS_RASTER_WRITE_PWG},
                                           StreamFormatCase{"Apple", CUPS_RASTER_WRITE_APPLE}),
                         [](const ::testing::TestParamInfo<StreamFormatCase>& info) {
                             return std::string(info.param.name);
                         });

struct LostPageCase {
    const char* name;
    DamagedStream stream;
    const char* error;               // the ERROR: line starts with this
    std::vector<std::string> words;  // and holds these
};

// Cases print as their names in failure messages.
void PrintTo(const LostPageCase& lost, std::ostream* out)
{
    *out << lost.name;
}

class FilterLostPages : public ::testing::TestWithParam<LostPageCase> {};

// A stream that goes on after a page with anything but a whole valid page
// header, or that ends inside a header or a page, loses pages: the job
// fails with an ERROR: line naming the page and what is wrong with it,
// never a success with the rest of the job gone.
TEST_P(FilterLostPages, FailTheJobNamingThePage)
{
    const LostPageCase& lost = GetParam();
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const RunResult run = RunDamaged(folder, lost.stream);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(HasError(run, lost.error, lost.words)) << run.err;
    EXPECT_EQ(run.err.find("holds no raster pages"), std::string::npos) << run.err;
}

// Changes of a header that libcups refuses.
void NoBitsPerColor(cups_page_header2_t& header)
{
    header.cupsBitsPerColor = 0;
}
void NoHeight(cups_page_header2_t& header)
{
    header.cupsHeight = 0;
}
void NoBitsPerPixel(cups_page_header2_t& header)
{
    header.cupsBitsPerPixel = 0;
}

// A header libcups refuses is reported with the fields libcups checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterLostPages,
    ::testing::Values(
        LostPageCase{"SecondHeaderRefused",
                     {.pages = ThreePages(), .patchedPage = 2, .patch = NoBitsPerColor},
                     "the header of page 2 is not CUPS raster",
                     {"cupsBitsPerColor 1 to 16"}},
        // A compressed stream is read ahead: the header is buffered whole.
        LostPageCase{"SecondHeaderRefusedCompressed",
                     {.pages = ThreePages(), .mode = CUPS_RASTER_WRITE_COMPRESSED, .patchedPage = 2,
                      .patch = NoBitsPerColor},
                     "the header of page 2 is not CUPS raster",
                     {"cupsBitsPerColor 1 to 16"}},
        LostPageCase{"SecondHeightZero",
                     {.pages = ThreePages(), .patchedPage = 2, .patch = NoHeight},
                     "the header of page 2 is not CUPS raster",
                     {"cupsHeight 1 or more"}},
        LostPageCase{"FirstHeaderRefused",
                     {.pages = ThreePages(), .patchedPage = 1, .patch = NoBitsPerPixel},
                     "the header of page 1 is not CUPS raster",
                     {"cupsBitsPerPixel 1 to 240"}},
        LostPageCase{"CutInsideFirstHeader",
                     {.pages = ThreePages(), .cutPage = 1, .cutAt = 20},
                     "the header of page 1 ends after 20 of its 1796 bytes",
                     {}},
        LostPageCase{"CutInsideSecondHeader",
                     {.pages = ThreePages(), .cutPage = 2, .cutAt = 900},
                     "the header of page 2 ends after 900 of its 1796 bytes",
                     {}},
        LostPageCase{"CutInsideSecondHeaderCompressed",
                     {.pages = ThreePages(), .mode = CUPS_RASTER_WRITE_COMPRESSED, .cutPage = 2, .cutAt = 900},
                     "the header of page 2 ends after 900 of its 1796 bytes",
                     {}},
        // Too little of the header is missing for libcups to read it on its
        // own: it asks for a buffer's worth instead.
        LostPageCase{"CutAtTheEndOfSecondHeaderCompressed",
                     {.pages = ThreePages(), .mode = CUPS_RASTER_WRITE_COMPRESSED, .cutPage = 2, .cutAt = 1790},
                     "the header of page 2 is cut short",
                     {}},
        LostPageCase{"CutInsideThirdPagePixels",
                     {.pages = ThreePages(), .cutPage = 3, .cutAt = 1796 + 240 * 30 + 7},
                     "the raster data of page 3 ended at line 30 of 96",
                     {}},
        LostPageCase{"CutInsideSecondPagePixelsCompressed",
                     {.pages = ThreePages(), .mode = CUPS_RASTER_WRITE_COMPRESSED, .cutPage = 2, .cutAt = 1796 + 5},
                     "the raster data of page 2 ended at line ",
                     {}},
        LostPageCase{"BytesAfterTheLastPage",
                     {.pages = ThreePages(), .appended = "RaS3"},
                     "the header of page 4 ends after 4 of its 1796 bytes",
                     {}}),
    [](const ::testing::TestParamInfo<LostPageCase>& info) { return std::string(info.param.name); });

struct HostileHeaderCase {
    const char* name;
    int page;                                // page whose header is changed
    void (*patch)(cups_page_header2_t&);
    const char* error;                       // the ERROR: line starts with this
};

// Cases print as their names in failure messages.
void PrintTo(const HostileHeaderCase& hostile, std::ostream* out)
{
    *out << hostile.name;
}

class FilterHostileHeaders : public ::testing::TestWithParam<HostileHeaderCase> {};

// Header fields that libcups passes but the filter cannot print are refused
// with exit status 1 and an ERROR: line naming the field, its value and the
// page, before any of the page's pixels are read: enumerated fields with
// values outside their enums, heights past what the filter prints, and
// line lengths other than what the pixels take.
TEST_P(FilterHostileHeaders, RefuseNamingTheFieldAndPage)
{
    const HostileHeaderCase& hostile = GetParam();
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const RunResult run =
        RunDamaged(folder, {.pages = ThreePages(), .patchedPage = hostile.page, .patch = hostile.patch});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(HasError(run, hostile.error, {})) << run.err;
    EXPECT_EQ(run.err.find("PAGE: " + std::to_string(hostile.page) + " "), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterHostileHeaders,
    ::testing::Values(
        HostileHeaderCase{"ColorSpaceOutOfRange", 2,
                          [](cups_page_header2_t& h) { SetStored(h.cupsColorSpace, 1000); },
                          "cupsColorSpace 1000 on page 2: the filter reads gray"},
        HostileHeaderCase{"ColorSpaceTopBit", 1,
                          [](cups_page_header2_t& h) { SetStored(h.cupsColorSpace, 0x80000000u); },
                          "cupsColorSpace 2147483648 on page 1"},
        HostileHeaderCase{"ColorOrderOutOfRange", 2, [](cups_page_header2_t& h) { SetStored(h.cupsColorOrder, 7); },
                          "cupsColorOrder 7 on page 2: the filter reads chunky pixels only"},
        HostileHeaderCase{"ColorOrderAllBits", 3,
                          [](cups_page_header2_t& h) { SetStored(h.cupsColorOrder, 0xFFFFFFFFu); },
                          "cupsColorOrder 4294967295 on page 3"},
        HostileHeaderCase{"HeightTwoToThe31", 2, [](cups_page_header2_t& h) { h.cupsHeight = 0x80000000u; },
                          "cupsHeight 2147483648 lines on page 2: the filter prints pages of 1 to 1048576 lines"},
        HostileHeaderCase{"HeightPastTheLimit", 1,
                          [](cups_page_header2_t& h) {
                              h.cupsHeight = static_cast<unsigned>(rasterout::host::kMaxPageLines) + 1;
                          },
                          "cupsHeight 1048577 lines on page 1: the filter prints pages of 1 to 1048576 lines"},
        HostileHeaderCase{"LineLengthOneOver", 2, [](cups_page_header2_t& h) { h.cupsBytesPerLine += 1; },
                          "cupsBytesPerLine 241 on page 2: a line of 240 pixels of 1 color at 8 bits takes 240 "
                          "bytes"},
        HostileHeaderCase{"BitsPerPixelNotOfTheColors", 2, [](cups_page_header2_t& h) { h.cupsBitsPerPixel = 16; },
                          "cupsBitsPerPixel 16 on page 2: pixels of 1 color at 8 bits take 8 bits"}),
    [](const ::testing::TestParamInfo<HostileHeaderCase>& info) { return std::string(info.param.name); });

struct LineLengthCase {
    const char* name;
    DamagedStream stream;
    const char* error;  // the ERROR: line starts with this
    int64_t peakMiB;    // bound of the run's peak resident set
};

// Cases print as their names in failure messages.
void PrintTo(const LineLengthCase& length, std::ostream* out)
{
    *out << length.name;
}

class FilterClaimedLineLength : public ::testing::TestWithParam<LineLengthCase> {};

// A line length of nearly 2 GiB in a header of a stream of a few KB is
// refused before anything is allocated for it: the run stays small.  The
// bounds are loose enough for sanitizer builds and far below the 2 GiB that
// a line buffer of the claimed length takes.
TEST_P(FilterClaimedLineLength, RefusedWithoutAllocatingIt)
{
    const LineLengthCase& length = GetParam();
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const RunResult run = RunDamaged(folder, length.stream);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(HasError(run, length.error, {"takes 240 bytes"})) << run.err;
    EXPECT_LT(run.peakKiB, length.peakMiB * 1024) << run.err;
}

// A line length that libcups takes for gray 8-bit pixels and that is far
// beyond the line.
void HugeLine(cups_page_header2_t& header)
{
    header.cupsBytesPerLine = 0x7FFFFFF0u;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterClaimedLineLength,
    ::testing::Values(
        LineLengthCase{"FirstPage", {.pages = {CraftedPage()}, .patchedPage = 1, .patch = HugeLine},
                       "cupsBytesPerLine 2147483632 on page 1", 128},
        LineLengthCase{"ThirdPage", {.pages = ThreePages(), .patchedPage = 3, .patch = HugeLine},
                       "cupsBytesPerLine 2147483632 on page 3", 128},
        // libcups gives a compressed stream a buffer of the claimed line
        // length as it reads the header.  The buffer is never touched, so
        // it costs nothing resident, except in a sanitizer build, which maps
        // shadow memory for it (about an eighth of its size).
        LineLengthCase{"FirstPageCompressed",
                       {.pages = {CraftedPage()}, .mode = CUPS_RASTER_WRITE_COMPRESSED, .patchedPage = 1,
                        .patch = HugeLine},
                       "cupsBytesPerLine 2147483632 on page 1", 512}),
    [](const ::testing::TestParamInfo<LineLengthCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The standard CUPS filter chain: PDF to raster to the printer stream.

// A private CUPS server directory: links to the system's filters and the
// built filter in their place, so cupsfilter runs the chain as a print
// queue would without anything installed.  The two-page PDF the chain runs
// is made here with Ghostscript, on the postcard page of the PPD.
class CupsChain : public ::testing::Test {
protected:
    // Whether the chain's programs were found when the tests were built.
    static bool ChainAvailable() { return *RASTEROUT_CUPSFILTER != '\0' && *RASTEROUT_GHOSTSCRIPT != '\0'; }

    static void SetUpTestSuite()
    {
        if (!ChainAvailable()) return;
        folder_ = std::make_unique<TempFolder>();
        const fs::path& root = folder_->Path();
        if (root.empty()) {
            problem_ = "cannot create a temporary folder";
            return;
        }
        // cupsfilter refuses filters in folders or files that others may
        // write to, whatever the umask.
        const fs::path filters = root / "bin" / "filter";
        const fs::path system = fs::path(RASTEROUT_CUPS_SERVERBIN) / "filter";
        try {
            fs::create_directories(filters);
            for (const fs::path& folder : {root, root / "bin", filters}) {
                fs::permissions(folder, static_cast<fs::perms>(0755));
            }
            for (const fs::directory_entry& entry : fs::directory_iterator(system)) {
                if (entry.path().filename() != "rastertorasterout") {
                    fs::create_symlink(entry.path(), filters / entry.path().filename());
                }
            }
            fs::copy_file(RASTEROUT_FILTER, filters / "rastertorasterout");
            fs::permissions(filters / "rastertorasterout", static_cast<fs::perms>(0755));
        } catch (const fs::filesystem_error& error) {
            problem_ = std::string("cannot set up the private filter folder: ") + error.what();
            return;
        }
        std::ofstream(root / "cups-files.conf") << "ServerBin " << (root / "bin").string() << "\n"
                                                << "ServerRoot " RASTEROUT_CUPS_SERVERROOT "\n"
                                                << "DataDir " RASTEROUT_CUPS_DATADIR "\n";

        // Page 1: a black square near the top left.  Page 2: a red square
        // near the bottom right.  Postcard, 283 x 420 points.
        std::ofstream(root / "marks.ps") << "%!PS\n"
                                            "<< /PageSize [283 420] >> setpagedevice\n"
                                            "0 setgray 36 288 72 72 rectfill showpage\n"
                                            "1 0 0 setrgbcolor 144 72 72 72 rectfill showpage\n";
        const RunResult gs = RunCommand("'" RASTEROUT_GHOSTSCRIPT "' -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite "
                                        "-sOutputFile='" +
                                            (root / "marks.pdf").string() + "' '" + (root / "marks.ps").string() + "'",
                                        root);
        if (gs.exitCode != 0) problem_ = "Ghostscript could not make the PDF: " + gs.err;
    }

    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override
    {
        if (!ChainAvailable()) GTEST_SKIP() << "cupsfilter or gs was not found when the tests were built";
        ASSERT_TRUE(problem_.empty()) << problem_;
    }

    // Runs the PDF through cupsfilter into the printer's format with the
    // PPD's filters and `options` (each "-o name=value").
    static RunResult RunChain(const std::string& options)
    {
        const fs::path& root = folder_->Path();
        return RunCommand("'" RASTEROUT_CUPSFILTER "' -c '" + (root / "cups-files.conf").string() +
                              "' -p '" RASTEROUT_PPD "' -m printer/foo -e -o PageSize=Postcard " + options + " '" +
                              (root / "marks.pdf").string() + "'",
                          root);
    }

    static inline std::unique_ptr<TempFolder> folder_;
    static inline std::string problem_;
};

// A 72-point square mark of the PDF, given by its left and top edges in
// points from the bottom left of the page, in pixels of the printed raster.
// The raster is the postcard's imageable area, whose left edge is 9 points
// in and whose top edge is 411 points up.
Box MarkBox(double left, double top, int dpi)
{
    const auto pixels = [dpi](double points) { return static_cast<int>(points * dpi / 72.0 + 0.5); };
    return {pixels(left - 9), pixels(411 - top), pixels(left - 9 + 72), pixels(411 - top + 72)};
}

struct ChainCase {
    const char* name;
    const char* options;
    JobSettings settings;  // what the filter is expected to print with
    std::vector<char> blackPlanes;  // planes that carry the black square of page 1
    std::vector<Ink> redInks;       // planes that carry the red square of page 2 (boxes set by the test)
};

// Cases print as their names in failure messages.
void PrintTo(const ChainCase& chain, std::ostream* out)
{
    *out << chain.name;
}

class CupsChainPrints : public CupsChain, public ::testing::WithParamInterface<ChainCase> {};

// Two pages through pdftopdf, the raster renderer and the filter: the
// stream decodes, has both pages, and has ink where the PDF has marks on
// the planes the colors need, and none anywhere else.
TEST_P(CupsChainPrints, InkWhereThePdfHasMarks)
{
    const ChainCase& chain = GetParam();
    const RunResult run = RunChain(chain.options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("ERROR:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("PAGE: 2 1\n"), std::string::npos) << run.err;

    const DecodedJob job = Decode(run.out, chain.settings);
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(job.stream.pageHeaders, 2);
    const int dpi = chain.settings.resolution;
    const int margin = dpi / 100;  // rounding of the square's edges to pixels
    std::vector<Ink> black;
    for (char plane : chain.blackPlanes) black.push_back({plane, MarkBox(36, 360, dpi)});
    std::vector<Ink> red = chain.redInks;
    for (Ink& ink : red) ink.box = MarkBox(144, 144, dpi);
    ExpectInk(job.pages[0], job.width, black, margin, std::string(chain.name) + ", page 1");
    ExpectInk(job.pages[1], job.width, red, margin, std::string(chain.name) + ", page 2");
}

INSTANTIATE_TEST_SUITE_P(
    Options, CupsChainPrints,
    ::testing::Values(
        // The PPD's defaults: plain paper, normal quality, color, 300 dpi.
        ChainCase{"Defaults", "", Chosen(0, 10, 300, false), {'K'}, {{'M', {}}, {'Y', {}}}},
        // Gray at 600 dpi prints with black ink alone: red as a mid gray,
        // dotted, not solid.
        ChainCase{"Gray600",
                  "-o ColorModel=Gray -o Resolution=600dpi -o MediaType=Code7 -o cupsPrintQuality=High",
                  Chosen(7, 5, 600, true),
                  {'K'},
                  {{'K', {}, 0.3, 0.8}}},
        // Photo quality on media code 51: four 4-bit inks sent as eight planes.
        ChainCase{"PhotoEightPlanes", "-o MediaType=Code51 -o PhotoQuality=True", Chosen(51, 0, 300, false),
                  {'K'},
                  {{'M', {}}, {'Y', {}}}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// A combination the printer cannot print stops the chain with the filter's
// ERROR: line, whichever way the options reach it.
TEST_F(CupsChain, UnprintableOptionsStopTheJob)
{
    const RunResult run = RunChain("-o PhotoQuality=True");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("ERROR: PhotoQuality=True does not print"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
}

// The PPD passes cupstestppd with the filter it names in place.  An
// installed filter belongs to root, so a run as another user can only have
// the filter's ownership reported as a warning.
TEST_F(CupsChain, PpdPassesCupstestppd)
{
    if (*RASTEROUT_CUPSTESTPPD == '\0') GTEST_SKIP() << "cupstestppd was not found when the tests were built";
    const std::string relaxed = geteuid() == 0 ? "" : " -W filters";
    const RunResult run = RunCommand("CUPS_SERVERBIN='" + (folder_->Path() / "bin").string() +
                                         "' '" RASTEROUT_CUPSTESTPPD "'" + relaxed + " '" RASTEROUT_PPD "'",
                                     folder_->Path());
    const std::string report(run.out.begin(), run.out.end());
    EXPECT_EQ(run.exitCode, 0) << report << run.err;
    EXPECT_NE(report.find(": PASS"), std::string::npos) << report;
    EXPECT_EQ(report.find("Missing"), std::string::npos) << report;
}

}  // namespace
