// Options shared by the print and decode commands.
#include <cstdint>
#include <limits>
#include <map>

#include "commands.h"

namespace rasterout::host {
namespace {

// Widest line the settings record can carry: its width field is a signed
// 16-bit number.
constexpr int32_t kWidestLine = std::numeric_limits<int16_t>::max();

// --width: a line is 1 to kWidestLine pixels.  Widths below 1 are refused
// here; wider ones reach RequirePrintable, which refuses them as settings that
// do not print (exit 3) and says how wide these settings go.
CLI::Validator LineWidth()
{
    const CLI::Range positive(int32_t{1}, std::numeric_limits<int32_t>::max());
    const std::string widest = std::to_string(kWidestLine);
    return CLI::Validator(
        [positive, widest](std::string& text) {
            return positive(text).empty() ? std::string()
                                          : "Value " + text + " is not a line width: lines are 1 to " + widest + " pixels wide";
        },
        "INT in [1 - " + widest + "]");
}

// Refuses an empty file name, which no file can take.
CLI::Validator NonEmptyName()
{
    return CLI::Validator(
        [](std::string& text) {
            return text.empty() ? std::string("the output needs a name: -o FILE, or -o - for standard output") : std::string();
        },
        "");
}

}  // namespace

CLI::Option* AddOutputOption(CLI::App* command, std::string* output, const std::string& help)
{
    return command->add_option("-o,--output", *output, help)->check(NonEmptyName());
}

void AddSettingsOptions(CLI::App* command, CommandOptions* options, bool printing)
{
    JobSettings& settings = options->settings;
    command->add_option("--media", settings.mediaCode, "media code")->capture_default_str();
    command->add_option("--quality", settings.qualityCode, "quality code, or draft (15), normal (10), fine (5), photo (0)")
        ->transform(CLI::Transformer(std::map<std::string, int>{{"draft", 15}, {"normal", 10}, {"fine", 5}, {"photo", 0}},
                                     CLI::ignore_case))
        ->capture_default_str();
    command->add_option("--resolution", settings.resolution, "300 (8 lines per block), 600 (16) or 360 (1)")
        ->check(CLI::IsMember({300, 360, 600}))
        ->capture_default_str();
    command->add_flag("--mono", options->mono, "monochrome ink option");
    command->add_flag("--alt-black", options->altBlack, "alternative black ink option");
    command->add_option("--black-mix", settings.blackMix, "black mix ink option: 0, or 1 or 2 to mix two blacks")
        ->check(CLI::IsMember({0, 1, 2}))
        ->capture_default_str();
    command->add_flag("--continuous", options->continuous,
                      printing ? "continuous job: form feeds between pages" : "the stream is a continuous job, read as one roll");
    command->add_option("--width", options->width,
                        printing ? "line width in pixels; every page is scaled to it (default: the widest page, unscaled)"
                                 : "width of the pictures in pixels (default: the widest decoded line)")
        ->check(LineWidth());
}

void FinishSettings(CommandOptions* options)
{
    options->settings.monochrome = options->mono ? 1 : 0;
    options->settings.altBlack = options->altBlack ? 1 : 0;
    options->settings.continuous = options->continuous ? 1 : 0;
    options->settings.width = options->width;
    options->settings.pageLines = options->pageLines;
}

void Note(const CommandOptions& options, const std::string& text)
{
    if (!options.quiet) std::fprintf(stderr, "rasterout: %s\n", text.c_str());
}

}  // namespace rasterout::host
