// Print settings as the host sees them: the settings record, the planes a
// color mode takes and sends, whether settings print, and the table of modes.
#ifndef RASTEROUT_TOOLS_PRINT_MODES_H
#define RASTEROUT_TOOLS_PRINT_MODES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rasterout/rasterout.h"

namespace rasterout::host {

// Longest page the host prints, in raster lines (1 Mi lines: over 145 feet
// at 600 dpi).  A longer page, as scaling a tall picture to a wide line can
// ask for, is refused before anything is printed.
inline constexpr int64_t kMaxPageLines = int64_t{1} << 20;

// The settings a job is printed (or decoded) with.
struct JobSettings {
    int16_t mediaCode = 0;
    int16_t qualityCode = 15;
    int16_t resolution = 300;
    int16_t monochrome = 0;
    int16_t altBlack = 0;
    int16_t blackMix = 0;
    int16_t continuous = 0;
    int32_t width = 0;      // line width in pixels; 0 until it is known
    int32_t pageLines = 0;  // continuous jobs: lines of a page; 0 for each page's own height
};

// What an ink plane stands for when colors are turned into ink.
enum class InkRole { kCyan, kMagenta, kYellow, kBlack, kDarkBlack, kLightBlack, kLightCyan, kLightMagenta };

// One plane the host supplies for each line.
struct InputPlane {
    char letter = 0;     // C M Y K c m k
    int bits = 0;        // bits per pixel in the host's line: 1, 2 or 4
    bool ternary = false;  // 2-bit pixels of levels 0..2, packed five to a byte by the module
    int levels = 0;      // levels the host halftones to (0 .. levels-1)
    InkRole role = InkRole::kBlack;
};

// One plane as the printer stream carries it.
struct StreamPlane {
    uint8_t letter = 0;  // plane-selection letter, bit 7 set for the second planes of color mode 7
    int bits = 0;        // bits per pixel of the decoded line (ternary: five pixels a byte instead)
    bool ternary = false;
    int source = 0;      // input plane it comes from
    std::string name;    // file-name-safe name: C, M, Y, K, k, C2 ...
};

// The planes of the color mode that settings select.
struct ModeFormat {
    int colorMode = 0;  // 0: the settings print nothing
    std::vector<InputPlane> inputs;
    std::vector<StreamPlane> stream;
    int linesPerBlock = 0;
};

// The 389-byte settings record for a width.
std::array<uint8_t, OUTPUT_SETTINGS_SIZE> SettingsRecord(const JobSettings& settings, int32_t width);

// The planes that settings select, from the module's mode tables; colorMode 0
// (and no planes) when they select nothing printable.
ModeFormat DescribeMode(const JobSettings& settings);

// Value that color mode 7 sends on output plane `plane` (0..7) for an input
// level; 0 for levels the plane's table does not cover.
int SplitLevelValue(int plane, int level);

// The name of a module status (OUTPUT_BAD_ARGUMENT ...), with its number.
std::string StatusName(int32_t status);

// "quality 10 (normal)"-style words for the settings that choose the mode.
std::string DescribeSettings(const JobSettings& settings);

// Short plane list: "C3L M3L Y1 K1" (3L: three-level).
std::string DescribePlanes(const ModeFormat& format);

// Sets up a job and a page of `width` on a scratch context; returns the
// status of the first call that fails (OUTPUT_OK when both succeed) and
// whether it was the page setup that failed.
int16_t ProbeSetup(const JobSettings& settings, int32_t width, bool* pageFailed);

// Widest line the settings can print (0 when none).
int32_t WidestPrintableLine(const JobSettings& settings);

// Checks that settings print at `width`; throws HostError (kExitSettings)
// naming the setting at fault and what would print instead.
void RequirePrintable(const JobSettings& settings, int32_t width);

// Warnings for ink options that change nothing with these settings.
std::vector<std::string> IneffectiveOptions(const JobSettings& settings);

// The table of settings to color modes and planes, as text.
std::string ModesTable();

// File name of a plane picture: "page-001-plane0-C.png" for the host's input
// planes, "page-001-stream4-C2.png" for the planes the stream carries.
std::string PlaneFileName(int page, int plane, const std::string& name, bool stream);

}  // namespace rasterout::host

#endif
