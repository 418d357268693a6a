// Job options and page headers to module settings, and the checks that
// name the setting a job must change to print.
#include "cups_settings.h"

#include <cups/ppd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "host_error.h"

namespace rasterout::filter {
namespace {

using host::HostError;
using host::kExitSettings;

// The widest line the module's settings record can carry.
constexpr uint32_t kMaxWidth = 32767;

// The value of an enumerated page header field as the stream holds it.  A
// stream can carry any 32-bit value there, and loading an enum from a value
// outside its range is undefined, so the field is read as its bytes.
template <typename Enum>
uint32_t StoredValue(const Enum& field)
{
    static_assert(sizeof(Enum) == sizeof(uint32_t), "page header enums are 32-bit fields");
    uint32_t value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// A print quality choice, its quality code and the IPP print-quality
// value that stands for it.  CUPS ties cupsPrintQuality to print-quality,
// whose three values these are; photo quality is an option of its own.
struct QualityChoice {
    const char* name;
    int16_t code;
    const char* ippValue;
};
constexpr QualityChoice kQualities[] = {{"Draft", 15, "3"}, {"Normal", 10, "4"}, {"High", 5, "5"}};

// The quality code of photo quality (PhotoQuality True).
constexpr int16_t kPhotoQualityCode = 0;

// An ink option choice and the settings fields it sets.  Black ink only is
// not among them: it is what a gray page (ColorModel Gray) asks for.
struct InkChoice {
    const char* name;
    int16_t altBlack;
    int16_t blackMix;
};
constexpr InkChoice kInks[] = {{"Standard", 0, 0}, {"AltBlack", 1, 0}, {"BlackMix", 0, 1}};

// True when two option values name the same choice (CUPS compares choice
// names without regard to case).
bool Same(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Sets the media code of a MediaType value: Plain is code 0, CodeN code N.
void ApplyMediaType(const std::string& value, JobChoices* choices)
{
    long code = -1;
    if (Same(value, "Plain")) {
        code = 0;
    } else if (value.size() > 4 && strncasecmp(value.c_str(), "Code", 4) == 0) {
        char* end = nullptr;
        errno = 0;
        code = std::strtol(value.c_str() + 4, &end, 10);
        if (errno != 0 || *end != '\0' || code < 0 || code > INT16_MAX) code = -1;
    }
    if (code < 0) {
        throw HostError(kExitSettings, "MediaType=" + value +
                                           " is not a media type of this printer (Plain, or CodeN for media code N)");
    }
    choices->mediaType = value;
    choices->settings.mediaCode = static_cast<int16_t>(code);
}

// Sets the quality code of a cupsPrintQuality value.
void ApplyQuality(const std::string& value, JobChoices* choices)
{
    for (const QualityChoice& quality : kQualities) {
        if (Same(value, quality.name)) {
            choices->quality = quality.name;
            choices->settings.qualityCode = quality.code;
            return;
        }
    }
    throw HostError(kExitSettings, "cupsPrintQuality=" + value +
                                       " is not a print quality of this printer (Draft, Normal or High)");
}

// Sets photo quality from a PhotoQuality value.
void ApplyPhoto(const std::string& value, JobChoices* choices)
{
    for (const char* yes : {"True", "Yes", "On"}) {
        if (Same(value, yes)) {
            choices->photo = true;
            return;
        }
    }
    for (const char* no : {"False", "No", "Off"}) {
        if (Same(value, no)) {
            choices->photo = false;
            return;
        }
    }
    throw HostError(kExitSettings, "PhotoQuality=" + value + " is neither True nor False");
}

// Sets the ink option fields of an InkOption value.
void ApplyInk(const std::string& value, JobChoices* choices)
{
    for (const InkChoice& ink : kInks) {
        if (Same(value, ink.name)) {
            choices->ink = ink.name;
            choices->settings.altBlack = ink.altBlack;
            choices->settings.blackMix = ink.blackMix;
            return;
        }
    }
    throw HostError(kExitSettings, "InkOption=" + value +
                                       " is not an ink option of this printer (Standard, AltBlack or BlackMix)");
}

// The options the filter reads, with the function that applies a value.
struct OptionReader {
    const char* name;
    void (*apply)(const std::string&, JobChoices*);
};
constexpr OptionReader kOptions[] = {
    {"MediaType", ApplyMediaType},
    {"cupsPrintQuality", ApplyQuality},
    {"PhotoQuality", ApplyPhoto},
    {"InkOption", ApplyInk},
};

// The marked choice of each option in the PPD after its defaults and the
// job's options are applied; empty where the PPD is missing or lacks one.
// The PPD interface is the only one through which a filter sees the
// defaults an administrator set for a queue, so its deprecation is
// silenced here and nowhere else.
std::vector<std::string> MarkedChoices(int optionCount, cups_option_t* options, const char* ppdPath)
{
    std::vector<std::string> marked(std::size(kOptions));
    if (ppdPath == nullptr || *ppdPath == '\0') return marked;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ppd_file_t* ppd = ppdOpenFile(ppdPath);
    if (ppd == nullptr) {
        int line = 0;
        const ppd_status_t status = ppdLastError(&line);
        throw HostError(host::kExitFile, std::string("cannot read the PPD ") + ppdPath + ": " + ppdErrorString(status) +
                                             " on line " + std::to_string(line));
    }
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, optionCount, options);
    for (size_t i = 0; i < std::size(kOptions); ++i) {
        if (const ppd_choice_t* choice = ppdFindMarkedChoice(ppd, kOptions[i].name)) marked[i] = choice->choice;
    }
    ppdClose(ppd);
#pragma GCC diagnostic pop
    return marked;
}

// True when the settings select a color mode whose job and page the module
// sets up.
bool Prints(const host::JobSettings& settings)
{
    bool pageFailed = false;
    return host::DescribeMode(settings).colorMode != 0 && host::ProbeSetup(settings, 1, &pageFailed) == OUTPUT_OK;
}

// "A, B or C" (or "A, B and C") of names.
std::string Alternatives(const std::vector<std::string>& names, const char* last = " or ")
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? last : ", ";
        text += names[i];
    }
    return text;
}

// One setting of a page as the job names it, and the values of it that
// would make the page print with the other settings unchanged.
struct Setting {
    std::string option;
    std::string value;
    std::vector<std::string> printing;
    bool mentioned = true;  // named among the settings a refused page has
};

// The page's settings with the single changes that would print, in the
// order a user most likely wants to change them: quality first, the media
// loaded last.
std::vector<Setting> SettingsOfPage(const PageFormat& page, const JobChoices& choices)
{
    const host::JobSettings& settings = page.settings;
    std::vector<Setting> all;
    if (choices.photo) {
        // Photo quality stands in for the print quality, so turning it
        // off is the one quality change.
        Setting photo{"PhotoQuality", "True", {}};
        JobChoices without = choices;
        ApplyQuality(choices.quality, &without);
        host::JobSettings changed = settings;
        changed.qualityCode = without.settings.qualityCode;
        if (Prints(changed)) photo.printing.push_back("False");
        all.push_back(photo);
    } else {
        Setting quality{"cupsPrintQuality", choices.quality, {}};
        for (const QualityChoice& other : kQualities) {
            host::JobSettings changed = settings;
            changed.qualityCode = other.code;
            if (other.code != settings.qualityCode && Prints(changed)) quality.printing.push_back(other.name);
        }
        Setting photo{"PhotoQuality", "False", {}, false};
        host::JobSettings changed = settings;
        changed.qualityCode = kPhotoQualityCode;
        if (Prints(changed)) photo.printing.push_back("True");
        all.push_back(quality);
        all.push_back(photo);
    }
    Setting ink{"InkOption", choices.ink, {}};
    for (const InkChoice& other : kInks) {
        host::JobSettings changed = settings;
        changed.altBlack = other.altBlack;
        changed.blackMix = other.blackMix;
        if (other.name != choices.ink && Prints(changed)) ink.printing.push_back(other.name);
    }
    const bool gray = settings.monochrome == 1;
    Setting color{"ColorModel", gray ? "Gray" : "RGB", {}};
    host::JobSettings otherColor = settings;
    otherColor.monochrome = gray ? 0 : 1;
    if (Prints(otherColor)) color.printing.push_back(gray ? "RGB" : "Gray");
    all.push_back(ink);
    all.push_back(color);
    all.push_back({"MediaType", choices.mediaType, {}});
    return all;
}

}  // namespace

JobChoices ReadJobChoices(int optionCount, cups_option_t* options, const char* ppdPath)
{
    JobChoices choices;
    const std::vector<std::string> marked = MarkedChoices(optionCount, options, ppdPath);
    for (size_t i = 0; i < std::size(kOptions); ++i) {
        // The job's own value first: the PPD ignores values it does not list,
        // and a value the printer cannot take must be refused, not replaced.
        const char* given = cupsGetOption(kOptions[i].name, optionCount, options);
        if (given != nullptr) {
            kOptions[i].apply(given, &choices);
        } else if (!marked[i].empty()) {
            kOptions[i].apply(marked[i], &choices);
        }
    }
    const char* ippQuality = cupsGetOption("print-quality", optionCount, options);
    if (ippQuality != nullptr && cupsGetOption("cupsPrintQuality", optionCount, options) == nullptr) {
        bool known = false;
        for (const QualityChoice& quality : kQualities) {
            if (Same(ippQuality, quality.ippValue)) {
                ApplyQuality(quality.name, &choices);
                known = true;
            }
        }
        if (!known) {
            throw HostError(kExitSettings, std::string("print-quality=") + ippQuality +
                                               " is not a print quality (3 draft, 4 normal, 5 high)");
        }
    }
    if (choices.photo) choices.settings.qualityCode = kPhotoQualityCode;
    return choices;
}

PageFormat ReadPageHeader(const cups_page_header2_t& header, const JobChoices& choices, int page,
                          const PageLimits& limits)
{
    const std::string onPage = " on page " + std::to_string(page);
    PageFormat format;
    format.settings = choices.settings;
    const unsigned across = header.HWResolution[0];
    const unsigned down = header.HWResolution[1];
    if (across != down) {
        throw HostError(kExitSettings, "HWResolution " + std::to_string(across) + "x" + std::to_string(down) +
                                           " dpi" + onPage +
                                           ": the printer prints the same resolution across and down "
                                           "(Resolution 300dpi or 600dpi)");
    }
    if (across != 300 && across != 600 && across != 360) {
        throw HostError(kExitSettings, "HWResolution " + std::to_string(across) + " dpi" + onPage +
                                           ": the printer prints at 300, 360 or 600 dpi (Resolution 300dpi or "
                                           "600dpi)");
    }
    format.settings.resolution = static_cast<int16_t>(across);

    const uint32_t order = StoredValue(header.cupsColorOrder);
    if (order != CUPS_ORDER_CHUNKED) {
        throw HostError(kExitSettings, "cupsColorOrder " + std::to_string(order) + onPage +
                                           ": the filter reads chunky pixels only (cupsColorOrder 0)");
    }
    const uint32_t space = StoredValue(header.cupsColorSpace);
    switch (space) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW: format.pixels.channels = 1; break;
    case CUPS_CSPACE_K:
        format.pixels.channels = 1;
        format.pixels.inkIsHigh = true;
        break;
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB: format.pixels.channels = 3; break;
    default:
        throw HostError(kExitSettings, "cupsColorSpace " + std::to_string(space) + onPage +
                                           ": the filter reads gray (0, 3, 18) or RGB (1, 19) pages (ColorModel Gray "
                                           "or RGB)");
    }
    // A gray page is printed with black ink alone where the media and
    // quality allow it.
    format.settings.monochrome = format.pixels.channels == 1 ? 1 : 0;
    if (header.cupsBitsPerColor != 8 && header.cupsBitsPerColor != 16) {
        throw HostError(kExitSettings, "cupsBitsPerColor " + std::to_string(header.cupsBitsPerColor) + onPage +
                                           ": the filter reads 8 or 16 bits per color");
    }
    format.pixels.bits = static_cast<int>(header.cupsBitsPerColor);
    if (header.cupsWidth < 1 || header.cupsWidth > kMaxWidth) {
        throw HostError(kExitSettings, "cupsWidth " + std::to_string(header.cupsWidth) + " pixels" + onPage +
                                           ": the printer takes lines of 1 to " + std::to_string(kMaxWidth) +
                                           " pixels; choose a smaller PageSize or Resolution");
    }
    if (header.cupsHeight < 1 || header.cupsHeight > limits.maxLines) {
        throw HostError(kExitSettings, "cupsHeight " + std::to_string(header.cupsHeight) + " lines" + onPage +
                                           ": the filter prints pages of 1 to " + std::to_string(limits.maxLines) +
                                           " lines");
    }
    const uint64_t pixels = uint64_t{header.cupsWidth} * header.cupsHeight;
    if (pixels > static_cast<uint64_t>(limits.maxPixels)) {
        throw HostError(kExitSettings, "cupsWidth " + std::to_string(header.cupsWidth) + " x cupsHeight " +
                                           std::to_string(header.cupsHeight) + onPage + ": pages of at most " +
                                           std::to_string(limits.maxPixels) + " pixels are printed here");
    }
    const unsigned pixelBits = static_cast<unsigned>(format.pixels.channels * format.pixels.bits);
    const std::string pixelWords = std::to_string(format.pixels.channels) +
                                   (format.pixels.channels == 1 ? " color" : " colors") + " at " +
                                   std::to_string(format.pixels.bits) + " bits";
    if (header.cupsBitsPerPixel != pixelBits) {
        throw HostError(kExitSettings, "cupsBitsPerPixel " + std::to_string(header.cupsBitsPerPixel) + onPage +
                                           ": pixels of " + pixelWords + " take " + std::to_string(pixelBits) +
                                           " bits");
    }
    // The line buffer is as long as the header says a line is, so the
    // length must be exactly that of the pixels: a larger one would have
    // the filter allocate what a few header bytes claim.
    const uint64_t lineBytes = (uint64_t{header.cupsWidth} * pixelBits + 7) / 8;
    if (header.cupsBytesPerLine != lineBytes) {
        throw HostError(kExitSettings, "cupsBytesPerLine " + std::to_string(header.cupsBytesPerLine) + onPage +
                                           ": a line of " + std::to_string(header.cupsWidth) + " pixels of " +
                                           pixelWords + " takes " + std::to_string(lineBytes) + " bytes");
    }
    format.settings.width = static_cast<int32_t>(header.cupsWidth);
    return format;
}

void RequirePrintablePage(const PageFormat& page, const JobChoices& choices)
{
    const host::JobSettings& settings = page.settings;
    if (!Prints(settings)) {
        const std::vector<Setting> all = SettingsOfPage(page, choices);
        size_t named = all.size() - 1;  // the media type when nothing else helps
        for (size_t i = 0; i < all.size(); ++i) {
            if (!all[i].printing.empty()) {
                named = i;
                break;
            }
        }
        std::vector<std::string> others;
        std::vector<std::string> remedies;
        for (size_t i = 0; i < all.size(); ++i) {
            if (i != named && all[i].mentioned) others.push_back(all[i].option + "=" + all[i].value);
            if (!all[i].printing.empty()) remedies.push_back(all[i].option + " " + Alternatives(all[i].printing));
        }
        std::string message = all[named].option + "=" + all[named].value + " does not print with " +
                              Alternatives(others, " and ") + ": ";
        if (remedies.empty()) {
            message += "choose another MediaType";
        } else {
            message += "choose ";
            for (size_t i = 0; i < remedies.size(); ++i) message += (i > 0 ? ", or " : "") + remedies[i];
        }
        throw HostError(kExitSettings, message);
    }
    bool pageFailed = false;
    if (host::ProbeSetup(settings, settings.width, &pageFailed) == OUTPUT_OK) return;
    throw HostError(kExitSettings, "cupsWidth " + std::to_string(settings.width) + " pixels at " +
                                       std::to_string(settings.resolution) +
                                       " dpi does not fit the printer's raster blocks; the widest line is " +
                                       std::to_string(host::WidestPrintableLine(settings)) +
                                       " pixels: choose a smaller PageSize or Resolution");
}

}  // namespace rasterout::filter
