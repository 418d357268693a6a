// The rasterout command: print pictures or the built-in test page to the
// printer stream, decode a stream back to pictures, list the color modes.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "host_error.h"
#include "image_page.h"
#include "job_driver.h"
#include "output_file.h"
#include "png_io.h"
#include "print_modes.h"
#include "progress_bar.h"
#include "stream_preview.h"
#include "test_page.h"

namespace rasterout::host {
namespace {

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

// Adds the options that choose the color mode and the job layout, worded
// for printing or for decoding.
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

// Copies the parsed flags into the settings.
void FinishSettings(CommandOptions* options)
{
    options->settings.monochrome = options->mono ? 1 : 0;
    options->settings.altBlack = options->altBlack ? 1 : 0;
    options->settings.continuous = options->continuous ? 1 : 0;
    options->settings.width = options->width;
    options->settings.pageLines = options->pageLines;
}

// Prints a note on standard error unless quiet.
void Note(const CommandOptions& options, const std::string& text)
{
    if (!options.quiet) std::fprintf(stderr, "rasterout: %s\n", text.c_str());
}

// Shows progress and keeps the halftoned planes for --dump-planes.
class PrintObserver : public JobObserver {
public:
    // Dumps into `folder` unless it is empty.
    PrintObserver(const ModeFormat& format, const std::string& folder, bool progress)
        : format_(format), folder_(folder), bar_(progress)
    {
    }

    // Makes room for the page's planes when dumping.
    void PageStarted(int page, int pages, int32_t width, int32_t lines) override
    {
        page_ = page;
        pages_ = pages;
        width_ = width;
        lines_ = lines;
        if (folder_.empty()) return;
        planes_.assign(format_.inputs.size(), std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(lines), 0));
    }

    // Moves the bar on and keeps the line's levels.
    void LineHalftoned(int, int32_t line, const LevelLine& levels) override
    {
        bar_.Update(page_, pages_, line, lines_);
        if (folder_.empty()) return;
        for (size_t p = 0; p < planes_.size(); ++p) {
            std::copy_n(levels[p].begin(), width_, planes_[p].begin() + static_cast<std::ptrdiff_t>(line) * width_);
        }
    }

    // Writes the page's planes when dumping.
    void PageFinished(int page) override
    {
        if (folder_.empty() || lines_ < 1) return;
        for (size_t p = 0; p < planes_.size(); ++p) {
            const InputPlane& plane = format_.inputs[p];
            WriteGrayPng(folder_ + "/" + PlaneFileName(page, static_cast<int>(p), std::string(1, plane.letter), false),
                         LevelsToPicture(planes_[p], width_, lines_, plane.bits));
        }
    }

    // Removes the bar before other messages.
    void Done() { bar_.Clear(); }

private:
    const ModeFormat& format_;
    std::string folder_;
    ProgressBar bar_;
    int page_ = 0;
    int pages_ = 0;
    int32_t width_ = 0;
    int32_t lines_ = 0;
    std::vector<std::vector<uint8_t>> planes_;
};

// rasterout print.
int RunPrint(CommandOptions& options)
{
    FinishSettings(&options);
    JobSettings& settings = options.settings;
    RequirePrintable(settings, 1);
    const ModeFormat format = DescribeMode(settings);
    for (const std::string& warning : IneffectiveOptions(settings)) Note(options, "warning: " + warning);

    std::vector<std::unique_ptr<InkPage>> pages;
    for (const std::string& input : options.inputs) {
        for (Image& image : ReadImagePages(input)) {
            pages.push_back(std::make_unique<ImagePage>(std::move(image), settings.width, format));
        }
    }
    if (pages.empty()) {
        const int32_t width = settings.width > 0 ? settings.width : DefaultTestPageWidth(settings);
        pages.push_back(std::make_unique<TestPage>(settings, format, width));
    }
    if (settings.width == 0) {
        for (const auto& page : pages) settings.width = std::max(settings.width, page->Width());
    }
    RequirePrintable(settings, settings.width);

    if (!options.dumpFolder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.dumpFolder, error);
        if (error) throw HostError(kExitFile, "cannot create " + options.dumpFolder + ": " + error.message());
    }
    OutputFile output(options.output);
    PrintObserver observer(format, options.dumpFolder, !options.quiet);
    const JobTotals totals = PrintJob(settings, pages, [&output](const uint8_t* data, size_t size) { output.Write(data, size); },
                                      &observer);
    output.Commit();
    observer.Done();
    if (totals.linesCut > 0) {
        Note(options, "warning: " + std::to_string(totals.linesCut) + " lines past --page-lines " +
                          std::to_string(settings.pageLines) + " were not printed");
    }
    Note(options, "wrote " + options.output + ": " + std::to_string(totals.bytes) + " bytes, " +
                      std::to_string(totals.pages) + (totals.pages == 1 ? " page" : " pages") + ", color mode " +
                      std::to_string(format.colorMode) + " (" + DescribePlanes(format) + "), width " +
                      std::to_string(settings.width) + ", " + std::to_string(totals.linesSubmitted) +
                      " lines with ink, " + std::to_string(totals.blankLines) + " blank lines skipped");
    return kExitOk;
}

// rasterout decode.
int RunDecode(CommandOptions& options)
{
    FinishSettings(&options);
    const JobSettings& settings = options.settings;
    if (options.output.empty() && options.planesFolder.empty() && !options.summary) {
        throw HostError(kExitUsage, "decode needs -o PREVIEW.png, --planes DIR or --summary");
    }
    RequirePrintable(settings, 1);
    const ModeFormat format = DescribeMode(settings);
    const std::string& input = options.inputs.front();
    std::ifstream stream(input, std::ios::binary);
    if (!stream) throw HostError(kExitFile, input + ": " + std::strerror(errno));
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) throw HostError(kExitFile, input + ": cannot be read");
    DecodedJob job;
    try {
        job = DecodeJob(bytes, settings);
    } catch (const HostError& error) {
        throw HostError(error.Code(), input + ": " + error.what());
    }
    if (job.pages.empty()) throw HostError(kExitMalformed, input + ": the stream holds no page");
    for (PreviewPage& page : job.pages) {
        // A page without ink still shows as one white line.
        if (page.height == 0) {
            page.height = 1;
            for (PlaneLevels& plane : page.inputPlanes) plane.levels.assign(static_cast<size_t>(job.width), 0);
            for (PlaneLevels& plane : page.streamPlanes) plane.levels.assign(static_cast<size_t>(job.width), 0);
        }
    }
    if (!options.output.empty()) {
        int32_t height = 0;
        const std::vector<uint8_t> rgb = CompositePreview(job, format, &height);
        WriteRgbPng(options.output, job.width, height, rgb);
        Note(options, "wrote " + options.output + ": " + std::to_string(job.width) + " x " + std::to_string(height) +
                          " pixels, " + std::to_string(job.pages.size()) + (job.pages.size() == 1 ? " page" : " pages"));
    }
    if (!options.planesFolder.empty()) {
        WritePlanePictures(job, format, options.planesFolder);
        Note(options, "wrote the plane pictures to " + options.planesFolder);
    }
    if (options.summary) std::fputs(StreamSummary(job, format).c_str(), stdout);
    return kExitOk;
}

}  // namespace
}  // namespace rasterout::host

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
