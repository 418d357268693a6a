// Running host programs and writing picture fixtures for their tests.
#include "tool_test_support.h"

#include <fcntl.h>
#include <cerrno>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace rasterout::testing {

namespace fs = std::filesystem;

// Forks a child that runs the command through /bin/sh. Both output streams share one pipe, so
// their text interleaves in the order written. If the pipe or the fork fails, the result keeps its
// defaults: exit code -1, no output, no peak.
RunResult RunCommand(const fs::path& folder, const std::string& command)
{
    RunResult result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return result;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return result;
    }
    if (child == 0) {
        // If /dev/null cannot be opened, the child keeps the parent's standard input.
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, 0);
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        // 127 is also the code the child exits with when execl fails.
        if (chdir(folder.c_str()) != 0) _exit(127);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its write end so that read returns 0 once the child side closes; otherwise
    // the loop below would never end.
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t got = 0;
    // A read interrupted by a signal (EINTR) is retried; any other error stops reading with
    // whatever output arrived so far.
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) != 0) {
        if (got > 0) result.output.append(buffer, static_cast<size_t>(got));
        else if (errno != EINTR) break;
    }
    close(pipeEnds[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 both reaps the child and fills its resource usage. On a failure other than EINTR, the
    // result keeps exit code -1 and peak 0.
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) return result;
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // ru_maxrss is the child's largest resident set, which Linux reports in kilobytes.
    result.peakKiB = usage.ru_maxrss;
    return result;
}

RunResult RunProgram(const fs::path& folder, const std::string& arguments)
{
    // exec makes the shell replace itself with the program, so the exit status, signal and peak
    // memory are the program's own. The program path is single-quoted; the arguments stay unquoted
    // shell words.
    return RunCommand(folder, "exec '" RASTEROUT_PROGRAM "' " + arguments);
}

Color Pattern(int x, int y, int width, int height)
{
    // Rows height/3 up to height/3 + 19 are opaque white; for height 90 these are rows 30 to 49.
    if (y >= height / 3 && y < height / 3 + 20) return {1, 1, 1};
    // max(1, ...) keeps a one-pixel width or height from dividing by zero; otherwise the ramp runs
    // from 0 at the first column to 1 at the last.
    const double across = static_cast<double>(x) / std::max(1, width - 1);
    const double down = static_cast<double>(y) / std::max(1, height - 1);
    return {across, 1.0 - down, (x + y) % 7 / 6.0, 0.25 + 0.75 * down};
}

void WritePng(const fs::path& path, int width, int height, int channels, int depth)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Indexed by the channel count 1 to 4; index 0 is a filler.
    const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA};
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, types[channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The largest sample: 255 at depth 8 and 65535 at depth 16. Each value is scaled to it and
    // rounded.
    const int top = (1 << depth) - 1;
    // Bytes per row; for example width 10 with 4 channels at 16 bits gives 80.
    std::vector<uint8_t> row(static_cast<size_t>(width * channels * depth / 8));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Color color = Pattern(x, y, width, height);
            const double gray = 0.3 * color.red + 0.6 * color.green + 0.1 * color.blue;
            std::vector<double> values;
            if (channels <= 2) values = {gray};
            else values = {color.red, color.green, color.blue};
            if (channels == 2 || channels == 4) values.push_back(color.alpha);
            for (size_t c = 0; c < values.size(); ++c) {
                const int value = static_cast<int>(values[c] * top + 0.5);
                const size_t at = static_cast<size_t>(x * channels) + c;
                // A 16-bit sample is stored high byte first, as PNG orders it. `at` counts
                // samples, so its byte index is doubled.
                if (depth == 16) {
                    row[2 * at] = static_cast<uint8_t>(value >> 8);
                    row[2 * at + 1] = static_cast<uint8_t>(value);
                } else {
                    row[at] = static_cast<uint8_t>(value);
                }
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void WriteBilevelTiff(const fs::path& path, int width, int height, int pages)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) throw std::runtime_error("cannot write " + path.string());
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, pages);
        // One bit per pixel, rounded up to whole bytes.
        std::vector<uint8_t> row(static_cast<size_t>((width + 7) / 8));
        for (int y = 0; y < height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            // Ink only in the top part of each page, less on each later page,
            // so that continuous pages end at different blocks.
            for (int x = 0; x < width && y < height / (page + 2); ++x) {
                // Bits fill from the most significant end, and with min-is-white photometry a set
                // bit is ink. On page 0, two pixels in five are inked.
                if ((x * (page + 1) + y) % 5 < 2) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
            TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0);
        }
        // Closes this page's directory, so the next loop sets fields for a new page.
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    // An unreadable file gives the same empty string as an empty one.
    if (!stream) return "";
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

ScratchFolder::ScratchFolder()
{
    char pattern[] = "/tmp/rasterout-test-XXXXXX";
    // mkdtemp overwrites the Xs in place, so `pattern` then names the created folder.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace rasterout::testing
