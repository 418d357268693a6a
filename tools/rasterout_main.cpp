// The rasterout command: print pictures or the built-in test page to the
// printer stream, decode a stream back to pictures, list the color modes.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>

#include "commands.h"
#include "host_error.h"
#include "output_file.h"

// Parses the command line and runs the chosen command.
int main(int argc, char** argv)
{
    using namespace rasterout::host;
    CLI::App app{"rasterout: prints pictures or a built-in test page to the inkjet printer's raster stream\n"
                 "through the output module, and decodes such streams back to pictures."};
    app.require_subcommand(1);
    CommandOptions options;

    CLI::App* print = app.add_subcommand("print", "print pictures (PNG, TIFF, PNM) or, with none, the built-in test page");
    print->add_option("inputs", options.inputs, "pictures; every page of every file is a page of the job");
    print->add_option("-o,--output", options.output, "printer stream to write (a file, a device, or - for standard output)")
        ->required();
    AddSettingsOptions(print, &options, true);
    CLI::Option* continuous = print->get_option("--continuous");
    print->add_option("--page-lines", options.pageLines, "continuous jobs: lines per page (default: each page's height)")
        ->check(CLI::PositiveNumber)
        ->needs(continuous);
    print->add_flag("--quiet", options.quiet, "no progress bar and no notes");
    print->add_option("--dump-planes", options.dumpFolder, "write the halftoned planes handed to the module into DIR");

    CLI::App* decode = app.add_subcommand("decode", "decode a printer stream into a preview picture");
    decode->add_option("stream", options.inputs, "printer stream to read")->required()->expected(1);
    decode->add_option("-o,--output", options.output, "composite color preview (PNG) to write");
    decode->add_option("--planes", options.planesFolder, "write one gray picture per plane and page into DIR");
    decode->add_flag("--summary", options.summary, "print pages, blocks, raster skips, plane selections and bytes");
    AddSettingsOptions(decode, &options, false);
    decode->add_flag("--quiet", options.quiet, "no notes");

    CLI::App* modes = app.add_subcommand("modes", "list the settings that print and their planes");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    RemoveTemporariesOnSignals();
    try {
        if (print->parsed()) return RunPrint(options);
        if (decode->parsed()) return RunDecode(options);
        if (modes->parsed()) {
            std::fputs(ModesTable().c_str(), stdout);
            return kExitOk;
        }
    } catch (const HostError& error) {
        std::fprintf(stderr, "rasterout: %s\n", error.what());
        return error.Code();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "rasterout: out of memory\n");
        return kExitFile;
    }
    return kExitUsage;
}
