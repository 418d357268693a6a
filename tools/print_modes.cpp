// Settings records, color mode formats and printability checks for the host.
#include "print_modes.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "host_error.h"
#include "setup/mode_tables.h"

namespace rasterout::host {
namespace {

// Top of the width field and of the search in WidestPrintableLine; SettingsRecord clamps to it, so
// it must fit the two bytes each record field takes.
constexpr int kMaxWidth = 32767;

// Letters of the input planes of each color mode, in plane order.
const char* const kInputLetters[8] = {"", "K", "CMY", "CMYK", "CMYk", "CMYKk", "CMYcmk", "CMYK"};

// Color mode 7: what each output plane sends for the input levels of its
// source plane; levels past a table send nothing.
constexpr uint8_t kLevelsCyanFirst[] = {0, 0, 1, 3, 3, 6, 6, 4, 9, 9};
constexpr uint8_t kLevelsMagentaFirst[] = {0, 1, 1, 1, 3, 3, 6, 9, 8, 11};
constexpr uint8_t kLevelsYellowBlackFirst[] = {0, 1, 2, 2, 2, 3, 3, 3};
constexpr uint8_t kLevelsYellowBlackSecond[] = {0, 0, 0, 1, 2, 1, 2, 3};
// One output plane of color mode 7: `source` indexes the input plane whose level picks the entry,
// `levels` is indexed by that level, and `levelCount` caps the index, so higher levels send 0.
struct SplitPlane {
    char letter;
    int bits;
    int source;
    const uint8_t* levels;
    int levelCount;
};
// Entries 0 to 3 and 4 to 7 each cover the four inputs once; DescribeMode marks 4 to 7 with the
// 0x80 letter bit and a "2" name. The 'k' entries count 5, so only the first five values of their
// eight-value tables are read. LevelsOf reads entries 0 to 3 as the input level counts: 10, 10, 8
// and 5.
constexpr SplitPlane kSplitPlanes[8] = {
    {'C', 4, 0, kLevelsCyanFirst, 10},        {'M', 4, 1, kLevelsMagentaFirst, 10},
    {'Y', 2, 2, kLevelsYellowBlackFirst, 8},  {'k', 2, 3, kLevelsYellowBlackFirst, 5},
    {'C', 4, 0, kLevelsMagentaFirst, 10},     {'M', 4, 1, kLevelsCyanFirst, 10},
    {'Y', 2, 2, kLevelsYellowBlackSecond, 8}, {'k', 2, 3, kLevelsYellowBlackSecond, 5},
};

// Quality codes the module knows, with the names the command line accepts.
struct QualityName {
    int16_t code;
    const char* name;
};
// This order sets the order of the suggestions in RequirePrintable and of the rows in ModesTable.
constexpr QualityName kQualities[] = {{15, "draft"}, {10, "normal"}, {5, "fine"}, {0, "photo"}};

// One ink option setting as the command line spells it.
struct InkOption {
    const char* flag;
    int16_t monochrome;
    int16_t altBlack;
    int16_t blackMix;
};
// The first entry, with an empty flag, clears every ink option; the loops compare each later entry
// against it and skip entries that change nothing.
constexpr InkOption kInkOptions[] = {
    {"", 0, 0, 0}, {"--mono", 1, 0, 0}, {"--alt-black", 0, 1, 0}, {"--black-mix 1", 0, 0, 1}};

// Role of an input plane's ink in a color mode.
InkRole RoleOf(int colorMode, char letter)
{
    // Only mode 5 tells dark black 'K' from light black; anywhere else 'K', 'k' and any letter not
    // listed are plain black.
    switch (letter) {
    case 'C': return InkRole::kCyan;
    case 'M': return InkRole::kMagenta;
    case 'Y': return InkRole::kYellow;
    case 'c': return InkRole::kLightCyan;
    case 'm': return InkRole::kLightMagenta;
    case 'K': return colorMode == 5 ? InkRole::kDarkBlack : InkRole::kBlack;
    default: return colorMode == 5 ? InkRole::kLightBlack : InkRole::kBlack;
    }
}

// Levels the host halftones an input plane to.
int LevelsOf(int colorMode, int plane, int bits, bool ternary)
{
    // Mode 7 ignores bits and takes the table's count. Otherwise ternary planes get 3 levels and
    // the rest get 1 << bits, so 2 bits give 4 levels.
    if (colorMode == kSplitColorMode) return kSplitPlanes[plane].levelCount;
    if (ternary) return 3;
    return 1 << bits;
}

// Settings with the ink options of `option`.
JobSettings WithOptions(JobSettings settings, const InkOption& option)
{
    // `settings` is a copy, so the caller's record is untouched. All three fields are overwritten,
    // so the empty entry resets them to 0.
    settings.monochrome = option.monochrome;
    settings.altBlack = option.altBlack;
    settings.blackMix = option.blackMix;
    return settings;
}

// The command-line words of a quality code.
std::string QualityWords(int16_t code)
{
    // 10 gives "10 (normal)"; a code not in the table, such as 7, gives just "7".
    for (const QualityName& quality : kQualities) {
        if (quality.code == code) return std::to_string(code) + " (" + quality.name + ")";
    }
    return std::to_string(code);
}

// The ink options that are set, as command-line flags.
std::string OptionWords(const JobSettings& settings)
{
    std::string words;
    // A value of 1 prints the bare flag and any other value is appended, so monochrome 2 gives "
    // --mono 2". Each piece starts with a space so it can follow other text directly.
    if (settings.monochrome != 0) {
        words += " --mono";
        if (settings.monochrome != 1) words.append(" ").append(std::to_string(settings.monochrome));
    }
    if (settings.altBlack != 0) {
        words += " --alt-black";
        if (settings.altBlack != 1) words.append(" ").append(std::to_string(settings.altBlack));
    }
    if (settings.blackMix != 0) words += " --black-mix " + std::to_string(settings.blackMix);
    return words;
}

// True when two formats take and send the same planes.
bool SameFormat(const ModeFormat& a, const ModeFormat& b)
{
    // Only the mode and each input's bits and ternary flag are compared; letters, roles, stream
    // planes and lines per block are not.
    if (a.colorMode != b.colorMode || a.inputs.size() != b.inputs.size()) return false;
    for (size_t p = 0; p < a.inputs.size(); ++p) {
        if (a.inputs[p].bits != b.inputs[p].bits || a.inputs[p].ternary != b.inputs[p].ternary) return false;
    }
    return true;
}

// Media codes grouped by media class, in class order.
std::vector<std::vector<int16_t>> MediaCodesByClass()
{
    // Codes 0 to 99 are grouped by MediaClass, which must return below 15. Class 0 keeps only code
    // 0, so other codes of class 0 are left out.
    std::vector<std::vector<int16_t>> classes(15);
    for (int16_t code = 0; code < 100; ++code) {
        const int16_t mediaClass = MediaClass(code);
        if (mediaClass != 0 || code == 0) classes[static_cast<size_t>(mediaClass)].push_back(code);
    }
    return classes;
}

// "mode 3: C1 M1 Y1 K1" for printable settings.
std::string ModeWords(const ModeFormat& format)
{
    return "color mode " + std::to_string(format.colorMode) + ": " + DescribePlanes(format);
}

}  // namespace

std::array<uint8_t, OUTPUT_SETTINGS_SIZE> SettingsRecord(const JobSettings& settings, int32_t width)
{
    // Zero-initialised, so any byte no field writes stays 0. Each value goes in low byte first,
    // for example 600 becomes 0x58 0x02.
    std::array<uint8_t, OUTPUT_SETTINGS_SIZE> record{};
    const auto put = [&record](int offset, int32_t value) {
        record[static_cast<size_t>(offset)] = static_cast<uint8_t>(value & 0xFF);
        record[static_cast<size_t>(offset) + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    };
    put(OUTPUT_SETTINGS_MEDIA_CODE, settings.mediaCode);
    put(OUTPUT_SETTINGS_MONOCHROME, settings.monochrome);
    put(OUTPUT_SETTINGS_RESOLUTION, settings.resolution);
    put(OUTPUT_SETTINGS_CONTINUOUS, settings.continuous);
    put(OUTPUT_SETTINGS_QUALITY_CODE, settings.qualityCode);
    put(OUTPUT_SETTINGS_ALT_BLACK, settings.altBlack);
    put(OUTPUT_SETTINGS_BLACK_MIX, settings.blackMix);
    // A width of 40000 is written as 32767 and a negative width as 0.
    put(OUTPUT_SETTINGS_WIDTH, std::clamp(width, 0, kMaxWidth));
    return record;
}

ModeFormat DescribeMode(const JobSettings& settings)
{
    ModeFormat format;
    // The tables pick the mode, and ColorModeLayoutOf(mode) gives the count of input planes; each
    // plane's depth and ternary flag are looked up by its index.
    const int16_t mode = SelectColorMode(settings.qualityCode, settings.mediaCode, settings.altBlack,
                                         settings.monochrome, settings.blackMix);
    const ColorModeLayout& layout = ColorModeLayoutOf(mode);
    for (int16_t p = 0; p < layout.inputPlanes; ++p) {
        InputPlane plane;
        // Assumes the mode is 0 to 7 and the plane count fits that mode's letter string.
        plane.letter = kInputLetters[mode][p];
        plane.bits = PlaneDepth(settings.qualityCode, settings.mediaCode, p, settings.monochrome, settings.altBlack,
                                settings.blackMix);
        plane.ternary = PlaneTernary(settings.qualityCode, settings.mediaCode, p, settings.monochrome,
                                     settings.altBlack, settings.blackMix) != 0;
        // A plane the tables give no depth makes the whole mode unprintable.
        if (plane.bits != 1 && plane.bits != 2 && plane.bits != 4) return ModeFormat{};
        plane.levels = LevelsOf(mode, p, plane.bits, plane.ternary);
        plane.role = RoleOf(mode, plane.letter);
        format.inputs.push_back(plane);
    }
    // Four inputs become eight stream planes; the 0x80 bit tells the second C, M, Y and k apart
    // from the first.
    if (mode == kSplitColorMode) {
        for (int p = 0; p < 8; ++p) {
            StreamPlane plane;
            plane.letter = static_cast<uint8_t>(kSplitPlanes[p].letter | (p >= 4 ? 0x80 : 0));
            plane.bits = kSplitPlanes[p].bits;
            plane.source = kSplitPlanes[p].source;
            plane.name = std::string(1, kSplitPlanes[p].letter) + (p >= 4 ? "2" : "");
            format.stream.push_back(plane);
        }
    } else {
        // Any other mode sends each input plane once, unchanged.
        for (size_t p = 0; p < format.inputs.size(); ++p) {
            StreamPlane plane;
            plane.letter = static_cast<uint8_t>(format.inputs[p].letter);
            plane.bits = format.inputs[p].bits;
            plane.ternary = format.inputs[p].ternary;
            plane.source = static_cast<int>(p);
            plane.name = std::string(1, format.inputs[p].letter);
            format.stream.push_back(plane);
        }
    }
    format.colorMode = mode;
    // Continuous wins over resolution: 600 with continuous set gives 8 lines, and a resolution
    // other than 300 or 600 gives 1.
    if (settings.resolution == 300 || settings.continuous == 1) {
        format.linesPerBlock = 8;
    } else {
        format.linesPerBlock = settings.resolution == 600 ? 16 : 1;
    }
    return format;
}

int SplitLevelValue(int plane, int level)
{
    // A plane or level out of range sends 0, just as levels past a table do.
    if (plane < 0 || plane >= 8 || level < 0 || level >= kSplitPlanes[plane].levelCount) return 0;
    return kSplitPlanes[plane].levels[level];
}

std::string StatusName(int32_t status)
{
    const char* name = nullptr;
    switch (status) {
    case OUTPUT_OK: name = "OUTPUT_OK"; break;
    case OUTPUT_WRONG_STATE: name = "OUTPUT_WRONG_STATE"; break;
    case OUTPUT_NO_MEMORY: name = "OUTPUT_NO_MEMORY"; break;
    case OUTPUT_BAD_ARGUMENT: name = "OUTPUT_BAD_ARGUMENT"; break;
    case OUTPUT_REFUSED: name = "OUTPUT_REFUSED"; break;
    case OUTPUT_OPEN_OK: name = "OUTPUT_OPEN_OK"; break;
    case OUTPUT_OPEN_FAILED: name = "OUTPUT_OPEN_FAILED"; break;
    default: break;
    }
    // OUTPUT_OK gives "OUTPUT_OK (n)" with its number; an unlisted 99 gives "unknown status 99".
    const std::string number = std::to_string(status);
    return name != nullptr ? std::string(name) + " (" + number + ")" : "unknown status " + number;
}

std::string DescribeSettings(const JobSettings& settings)
{
    // For example "media 0, quality 10 (normal) --mono".
    return "media " + std::to_string(settings.mediaCode) + ", quality " + QualityWords(settings.qualityCode) +
           OptionWords(settings);
}

std::string DescribePlanes(const ModeFormat& format)
{
    std::string text;
    for (const InputPlane& plane : format.inputs) {
        if (!text.empty()) text += ' ';
        text += plane.letter;
        // A 2-bit cyan plane reads "C2" and a ternary one "C3L".
        text += plane.ternary ? "3L" : std::to_string(plane.bits);
    }
    if (format.colorMode == kSplitColorMode) {
        text += " (sent as eight planes:";
        for (const StreamPlane& plane : format.stream) {
            // The 0x7F mask drops the second-copy marker so each letter prints plainly.
            text.append(" ").push_back(static_cast<char>(plane.letter & 0x7F));
            text.append(std::to_string(plane.bits));
        }
        text += ")";
    }
    return text;
}

int16_t ProbeSetup(const JobSettings& settings, int32_t width, bool* pageFailed)
{
    *pageFailed = false;
    void* slot = nullptr;
    // A failed open returns OUTPUT_NO_MEMORY whatever the module reported, and there is no slot to
    // close.
    if (OutputOpen(&slot) != OUTPUT_OPEN_OK) return OUTPUT_NO_MEMORY;
    const auto record = SettingsRecord(settings, width);
    int16_t status = OutputInitTwo(&slot, record.data(), OUTPUT_SETTINGS_SIZE);
    if (status == OUTPUT_OK) {
        status = OutputInitPart(&slot, record.data());
        *pageFailed = status != OUTPUT_OK;
    }
    // Reached on every path after a successful open, so the slot is closed whichever step failed.
    OutputClose(&slot);
    return status;
}

int32_t WidestPrintableLine(const JobSettings& settings)
{
    bool pageFailed = false;
    // Width 1 failing means nothing prints, and 0 is returned.
    if (ProbeSetup(settings, 1, &pageFailed) != OUTPUT_OK) return 0;
    // Wider lines need bigger blocks, so the printable widths are 1 .. N.
    int32_t good = 1;
    int32_t bad = kMaxWidth + 1;
    while (bad - good > 1) {
        const int32_t middle = good + (bad - good) / 2;
        if (ProbeSetup(settings, middle, &pageFailed) == OUTPUT_OK) {
            good = middle;
        } else {
            bad = middle;
        }
    }
    return good;
}

void RequirePrintable(const JobSettings& settings, int32_t width)
{
    const ModeFormat format = DescribeMode(settings);
    bool pageFailed = false;
    // An unprintable mode skips the module and counts as OUTPUT_BAD_ARGUMENT, which also keeps the
    // module's answer out of the message.
    const int16_t status = format.colorMode == 0 ? OUTPUT_BAD_ARGUMENT : ProbeSetup(settings, 1, &pageFailed);
    if (status != OUTPUT_OK) {
        std::ostringstream message;
        message << "these settings print nothing: " << DescribeSettings(settings) << " selects no color mode";
        if (status != OUTPUT_BAD_ARGUMENT) message << " (the module answered " << StatusName(status) << ")";
        bool qualityKnown = QualityClass(settings.qualityCode) != 0;
        if (!qualityKnown) message << "\n  quality " << settings.qualityCode << " is none of 15 (draft), 10 (normal), 5 (fine), 0 (photo)";
        message << "\n  with media " << settings.mediaCode << " these print:";
        bool any = false;
        // Every quality is tried with every ink option on the user's media. An option is listed
        // only if it prints and gives a format other than the same quality without options.
        for (const QualityName& quality : kQualities) {
            for (const InkOption& option : kInkOptions) {
                JobSettings other = WithOptions(settings, option);
                other.qualityCode = quality.code;
                const ModeFormat otherFormat = DescribeMode(other);
                if (otherFormat.colorMode == 0) continue;
                if (option.flag[0] != '\0' && SameFormat(otherFormat, DescribeMode(WithOptions(other, kInkOptions[0])))) continue;
                message << "\n    --quality " << QualityWords(quality.code) << (option.flag[0] ? " " : "") << option.flag
                        << "  -> " << ModeWords(otherFormat);
                any = true;
            }
        }
        if (!any) message << " nothing";
        if (qualityKnown) {
            message << "\n  with quality " << QualityWords(settings.qualityCode) << " these media codes print:";
            // Each class is tested by its first code only, and if it prints, all codes of that
            // class are listed.
            for (const std::vector<int16_t>& codes : MediaCodesByClass()) {
                JobSettings other = settings;
                other.mediaCode = codes.front();
                if (DescribeMode(other).colorMode == 0) continue;
                for (int16_t code : codes) message << ' ' << code;
            }
        }
        message << "\n  (rasterout modes lists every printable combination)";
        throw HostError(kExitSettings, message.str());
    }
    // This is checked before probing because SettingsRecord would clamp a wider width to
    // kMaxWidth, and the probe could then pass.
    if (width > kMaxWidth) {
        throw HostError(kExitSettings, "width " + std::to_string(width) + " pixels is beyond the widest line a job can have (" +
                                           std::to_string(kMaxWidth) + "); use --width to scale the pages");
    }
    // Width 1 already passed above, so a failure here is the line width alone; the message adds
    // the widest width found by the binary search.
    if (ProbeSetup(settings, width, &pageFailed) != OUTPUT_OK) {
        throw HostError(kExitSettings,
                        "width " + std::to_string(width) + " pixels does not fit the module's raster block buffers with " +
                            DescribeSettings(settings) + " at " + std::to_string(format.linesPerBlock) +
                            " lines per block (" + ModeWords(format) + "); the widest line these settings print is " +
                            std::to_string(WidestPrintableLine(settings)) + " pixels: use --width to scale the pages");
    }
}

std::vector<std::string> IneffectiveOptions(const JobSettings& settings)
{
    std::vector<std::string> warnings;
    const ModeFormat format = DescribeMode(settings);
    if (format.colorMode == 0) return warnings;
    // Each set option is cleared by itself. If the mode and planes stay the same, the option is
    // reported; for example, --mono on settings that already select a single K plane.
    const auto check = [&](bool set, JobSettings without, const char* flag) {
        if (set && SameFormat(format, DescribeMode(without))) {
            warnings.push_back(std::string(flag) + " changes nothing with media " + std::to_string(settings.mediaCode) +
                               " and quality " + QualityWords(settings.qualityCode) + " (" + ModeWords(format) + ")");
        }
    };
    JobSettings without = settings;
    without.monochrome = 0;
    check(settings.monochrome != 0, without, "--mono");
    without = settings;
    without.altBlack = 0;
    check(settings.altBlack != 0, without, "--alt-black");
    without = settings;
    without.blackMix = 0;
    check(settings.blackMix != 0, without, "--black-mix");
    return warnings;
}

std::string ModesTable()
{
    std::ostringstream table;
    table << "Settings that print, and the planes the host supplies (bits per pixel; 3L: three levels in 2-bit\n"
             "pixels, packed five to a byte by the module). Any other combination prints nothing.\n\n";
    // snprintf cuts any row longer than this buffer.
    char line[256];
    std::snprintf(line, sizeof line, "%-18s %-12s %-14s %-5s %s\n", "--media", "--quality", "options", "mode", "planes");
    table << line;
    for (const std::vector<int16_t>& codes : MediaCodesByClass()) {
        std::string media;
        for (int16_t code : codes) media.append(media.empty() ? "" : ",").append(std::to_string(code));
        // Code 0 stands for its whole class, so its label says that unlisted codes behave like it.
        if (codes.front() == 0) media = "0 (or unlisted)";
        for (const QualityName& quality : kQualities) {
            JobSettings settings;
            settings.mediaCode = codes.front();
            settings.qualityCode = quality.code;
            // The no-option format of this media and quality, against which option rows are
            // de-duplicated.
            const ModeFormat plain = DescribeMode(settings);
            for (const InkOption& option : kInkOptions) {
                const ModeFormat format = DescribeMode(WithOptions(settings, option));
                if (format.colorMode == 0) continue;
                if (option.flag[0] != '\0' && SameFormat(format, plain)) continue;
                const std::string qualityText = QualityWords(quality.code);
                std::snprintf(line, sizeof line, "%-18s %-12s %-14s %-5d %s\n", media.c_str(), qualityText.c_str(),
                              option.flag[0] ? option.flag : "-", format.colorMode, DescribePlanes(format).c_str());
                table << line;
            }
        }
    }
    table << "\nLines per block: --resolution 300: 8, 600: 16, 360: 1; --continuous: 8.\n"
             "--black-mix 2 acts as 1. Color mode 7 takes C M at levels 0..9, Y at 0..7 and K at 0..4.\n";
    return table.str();
}

std::string PlaneFileName(int page, int plane, const std::string& name, bool stream)
{
    char text[64];
    // Page 3, plane 1, name "M" and stream false give "page-003-plane1-M.png"; names too long for
    // 64 bytes are cut short.
    std::snprintf(text, sizeof text, "page-%03d-%s%d-%s.png", page, stream ? "stream" : "plane", plane, name.c_str());
    return text;
}

}  // namespace rasterout::host
