// The rasterout command: print pictures or the built-in test page to the
// printer stream, decode a stream back to pictures, list the color modes.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "commands.h"
#include "host_error.h"
#include "output_file.h"

namespace {

using namespace rasterout::host;

// Throws HostError (kExitFile) when what went to standard output (the
// modes table, a summary, a stream with -o -) did not all reach it: a full
// disk must not end in success.
void RequireStandardOutputWritten()
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        throw HostError(kExitFile, std::string("cannot write standard output") + (errno != 0 ? ": " : "") +
                                       (errno != 0 ? std::strerror(errno) : ""));
    }
}

// Parses the command line and runs the chosen command; returns the exit
// code, or throws what the command threw.
int ParseAndRun(int argc, char** argv)
{
    CLI::App app{"rasterout: prints pictures or a built-in test page to the inkjet printer's raster stream\n"
                 "through the output module, and decodes such streams back to pictures."};
    app.require_subcommand(1);
    CommandOptions options;

    CLI::App* print = app.add_subcommand("print", "print pictures (PNG, TIFF, JPEG, PNM) or, with none, the built-in test page");
    print->add_option("inputs", options.inputs, "pictures; every page of every file is a page of the job");
    AddOutputOption(print, &options.output, "printer stream to write (a file, a device, or - for standard output)")->required();
    AddSettingsOptions(print, &options, true);
    CLI::Option* continuous = print->get_option("--continuous");
    print->add_option("--page-lines", options.pageLines, "continuous jobs: lines per page (default: each page's height)")
        ->check(CLI::Range(int64_t{1}, kMaxPageLines))
        ->needs(continuous);
    print->add_flag("--quiet", options.quiet, "no progress bar and no notes");
    print->add_option("--dump-planes", options.dumpFolder, "write the halftoned planes handed to the module into DIR");

    CLI::App* decode = app.add_subcommand("decode", "decode a printer stream into a preview picture");
    decode->add_option("stream", options.inputs, "printer stream to read")->required()->expected(1);
    AddOutputOption(decode, &options.output,
                    "composite color preview (PNG) to write; one taller than 1,000,000 rows is written in parts "
                    "NAME-part1.png, NAME-part2.png, ... split between pages where they fit");
    decode->add_option("--planes", options.planesFolder,
                       "write one gray picture per plane and page into DIR (a page taller than 1,000,000 rows in "
                       "parts ...-part1.png, ...-part2.png)");
    decode->add_flag("--summary", options.summary, "print pages, blocks, raster skips, plane selections and bytes");
    AddSettingsOptions(decode, &options, false);
    decode->add_flag("--quiet", options.quiet, "no notes");

    CLI::App* modes = app.add_subcommand("modes", "list the settings that print and their planes");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error) == 0 ? kExitOk : kExitUsage;
        RequireStandardOutputWritten();  // --help
        return code;
    }
    RemoveTemporariesOnSignals();
    int code = kExitUsage;
    if (print->parsed()) code = RunPrint(options);
    if (decode->parsed()) code = RunDecode(options);
    if (modes->parsed()) {
        std::fputs(ModesTable().c_str(), stdout);
        code = kExitOk;
    }
    RequireStandardOutputWritten();
    return code;
}

// Ends the program with a message on standard error and an exit code.
int Report(const char* message, int code)
{
    std::fprintf(stderr, "rasterout: %s\n", message);
    return code;
}

}  // namespace

// Runs the command and turns every error into a message and an exit code:
// nothing ends the program by abort, and the temporary output file is
// removed as the stack unwinds.
int main(int argc, char** argv)
{
    try {
        return ParseAndRun(argc, argv);
    } catch (const HostError& error) {
        return Report(error.what(), error.Code());
    } catch (const std::bad_alloc&) {
        return Report("out of memory", kExitFile);
    } catch (const std::system_error& error) {
        // Files and folders the standard library could not read or write
        // (std::filesystem::filesystem_error, std::ios_base::failure).
        return Report(error.what(), kExitFile);
    } catch (const std::exception& error) {
        // Nothing else is thrown on purpose; what is left comes from the
        // input's sizes or content, so it counts as input that cannot be printed.
        return Report((std::string("stopped by an unexpected error: ") + error.what()).c_str(), kExitFile);
    } catch (...) {
        return Report("stopped by an unexpected error", kExitFile);
    }
}
