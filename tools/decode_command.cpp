// rasterout decode: a printer stream back to pictures and a summary.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "commands.h"
#include "host_error.h"
#include "png_io.h"
#include "stream_preview.h"

namespace rasterout::host {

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

}  // namespace rasterout::host
