// rasterout decode: a printer stream back to pictures and a summary.  The
// stream is read whole (the decoder's memory is a multiple of its size); the
// pictures are made and written a row at a time, and the summary makes none.
#include <cstdio>

#include "commands.h"
#include "host_error.h"
#include "input_file.h"
#include "png_io.h"
#include "stream_preview.h"

namespace rasterout::host {
namespace {

// The files of a picture written in parts, for a note: all of them when
// few, else the first and the last.
std::string PartList(const std::vector<std::string>& names)
{
    if (names.size() > 3) return names.front() + " ... " + names.back() + " (" + std::to_string(names.size()) + " files)";
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
}

}  // namespace

int RunDecode(CommandOptions& options)
{
    FinishSettings(&options);
    const JobSettings& settings = options.settings;
    if (options.output.empty() && options.planesFolder.empty() && !options.summary) {
        throw HostError(kExitUsage, "decode needs -o PREVIEW.png, --planes DIR or --summary");
    }
    RequirePrintable(settings, 1);
    const std::string& input = options.inputs.front();
    const std::string inputName = input == "-" ? "standard input" : input;
    const std::vector<uint8_t> bytes = ReadWholeInput(input, "a printer stream");
    DecodedLines job;
    try {
        job = DecodeLines(bytes, settings);
        if (job.stream.pages.empty()) throw HostError(kExitMalformed, "the stream holds no page");
        // Every picture asked for is checked before any is made.
        if (!options.output.empty()) RequirePreviewFits(job, options.output);
        if (!options.planesFolder.empty()) RequirePlanePicturesFit(job);
    } catch (const HostError& error) {
        throw HostError(error.Code(), inputName + ": " + error.what());
    }

    // Every file of this decode goes again if a later one fails.
    WrittenFiles written;
    const size_t pages = job.stream.pages.size();
    const std::string pageCount = std::to_string(pages) + (pages == 1 ? " page" : " pages");
    if (!options.output.empty()) {
        const std::vector<std::string> names = WriteCompositePreview(job, options.output, &written);
        const std::string size = std::to_string(job.width) + " x " + std::to_string(PreviewRows(job)) + " pixels";
        if (names.size() == 1) {
            Note(options, "wrote " + names.front() + ": " + size + ", " + pageCount);
        } else {
            Note(options, "wrote the preview in " + std::to_string(names.size()) + " parts of at most " +
                              std::to_string(kMaxPngRows) + " rows (" + size + ", " + pageCount + "): " + PartList(names));
        }
    }
    if (!options.planesFolder.empty()) {
        const std::vector<std::string> names = WritePlanePictures(job, options.planesFolder, &written);
        bool parts = false;
        for (const decode::DecodedPage& page : job.stream.pages) parts = parts || PictureRows(page) > kMaxPngRows;
        Note(options, "wrote " + std::to_string(names.size()) + " plane pictures to " + options.planesFolder +
                          (parts ? "; pages taller than " + std::to_string(kMaxPngRows) + " rows are in parts (" +
                                       PartList(names) + ")"
                                 : ""));
    }
    if (options.summary) std::fputs(StreamSummary(job).c_str(), stdout);
    written.Keep();
    return kExitOk;
}

}  // namespace rasterout::host
