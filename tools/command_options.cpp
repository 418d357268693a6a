// Options shared by the print and decode commands.
#include <map>

#include "commands.h"

namespace rasterout::host {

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
    command->add_option("--black-mix", settings.blackMix, "black mix ink option (1 or 2 mixes two blacks)")->capture_default_str();
    command->add_flag("--continuous", options->continuous,
                      printing ? "continuous job: form feeds between pages" : "the stream is a continuous job, read as one roll");
    command->add_option("--width", options->width,
                        printing ? "line width in pixels; every page is scaled to it (default: the widest page, unscaled)"
                                 : "width of the pictures in pixels (default: the widest decoded line)")
        ->check(CLI::PositiveNumber);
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
