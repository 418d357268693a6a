// Support for the tests of the host programs: running a program and reading
// what it printed, its exit code and its peak memory, and small generated
// picture fixtures.
#ifndef RASTEROUT_TESTS_TOOLS_TOOL_TEST_SUPPORT_H
#define RASTEROUT_TESTS_TOOLS_TOOL_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace rasterout::testing {

// What a run of a program left.
struct RunResult {
    int exitCode = -1;    // -1 when it did not exit normally (a signal)
    int signal = 0;       // the signal that ended it, or 0
    std::string output;   // standard output and standard error together
    int64_t peakKiB = 0;  // largest resident set of the run, in KiB
};

// Runs `command` (shell words, run by /bin/sh) in `folder`, with standard
// input from /dev/null unless the command redirects it.
RunResult RunCommand(const std::filesystem::path& folder, const std::string& command);

// Runs the rasterout program with `arguments` (shell words) in `folder`.
RunResult RunProgram(const std::filesystem::path& folder, const std::string& arguments);

// A pixel of a generated picture: gray or RGB, and opacity, 0..1.
struct Color {
    double red;
    double green;
    double blue;
    double alpha = 1.0;
};

// The picture content of the generated fixtures: ramps and a hue across,
// with a band of white rows that the stream must skip.
Color Pattern(int x, int y, int width, int height);

// Writes a PNG of `channels` (1 gray, 2 gray+alpha, 3 RGB, 4 RGBA) at `depth`
// bits (8 or 16) with the Pattern content.
void WritePng(const std::filesystem::path& path, int width, int height, int channels, int depth);

// Writes a bilevel CCITT group 4 TIFF of `pages` pages, each with a
// different pattern.
void WriteBilevelTiff(const std::filesystem::path& path, int width, int height, int pages);

// Writes text or bytes to a file.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// The bytes of a file ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// A fresh folder under /tmp, removed with everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder.
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace rasterout::testing

#endif
