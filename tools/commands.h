// The subcommands of the rasterout program: their options as parsed and
// the functions that run them.
#ifndef RASTEROUT_TOOLS_COMMANDS_H
#define RASTEROUT_TOOLS_COMMANDS_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "print_modes.h"

namespace rasterout::host {

// Options of the print and decode commands, as parsed.
struct CommandOptions {
    JobSettings settings;
    bool mono = false;
    bool altBlack = false;
    bool continuous = false;
    int32_t width = 0;
    int32_t pageLines = 0;
    bool quiet = false;
    std::vector<std::string> inputs;
    std::string output;
    std::string dumpFolder;
    std::string planesFolder;
    bool summary = false;
};

// Adds -o/--output to `command`, refusing an empty name before the command
// runs.
CLI::Option* AddOutputOption(CLI::App* command, std::string* output, const std::string& help);

// Adds the options that choose the color mode and the job layout to
// `command`, worded for printing or for decoding.
void AddSettingsOptions(CLI::App* command, CommandOptions* options, bool printing);

// Copies the parsed flags into the settings.
void FinishSettings(CommandOptions* options);

// Prints a note on standard error unless quiet.
void Note(const CommandOptions& options, const std::string& text);

// rasterout print: prints the pictures (or the test page) to the output;
// returns the exit code or throws HostError.
int RunPrint(CommandOptions& options);

// rasterout decode: decodes a stream into a preview, plane pictures and a
// summary; returns the exit code or throws HostError.
int RunDecode(CommandOptions& options);

}  // namespace rasterout::host

#endif
