// Fuzzing harness of the CUPS filter's raster path: arbitrary bytes are read
// by libcups as a CUPS raster stream and run through the filter's own page
// loop, ink conversion, halftoning and module calls, the printer stream
// thrown away.  A refusal (HostError) is a normal outcome; a crash, a
// sanitizer report, a leak, or a job that ends well without a page is not.
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cups_settings.h"
#include "harnesses.h"
#include "host_error.h"
#include "raster_job.h"

namespace rasterout_fuzz {
namespace {

using rasterout::filter::JobChoices;

// Pages are kept small so that an input takes milliseconds: a compressed
// stream repeats lines and runs of pixels, so a few bytes can describe a
// page of any size, and every line of a page is halftoned.  The filter's
// own checks refuse larger pages, as they do past the filter's real limit.
constexpr int64_t kMaxLines = 256;
constexpr int64_t kMaxPixels = int64_t{1} << 16;

// Stops the run with a message; libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_raster: %s\n", what);
    std::abort();
}

// The job's choices from the first byte: media type (bits 0-1), print
// quality (bits 2-3), photo quality (bit 4) and ink option (bits 5-6), read
// by the filter's own option reader.  Byte 0 is the queue's defaults.
JobChoices ChoicesOf(uint8_t choice)
{
    static const char* const kMedia[] = {"Plain", "Code7", "Code36", "Code51"};
    static const char* const kQuality[] = {"Normal", "Draft", "High", "Normal"};
    static const char* const kInk[] = {"Standard", "AltBlack", "BlackMix", "Standard"};
    cups_option_t* options = nullptr;
    int count = 0;
    count = cupsAddOption("MediaType", kMedia[choice & 3], count, &options);
    count = cupsAddOption("cupsPrintQuality", kQuality[(choice >> 2) & 3], count, &options);
    count = cupsAddOption("PhotoQuality", (choice & 0x10) != 0 ? "True" : "False", count, &options);
    count = cupsAddOption("InkOption", kInk[(choice >> 5) & 3], count, &options);
    const JobChoices choices = rasterout::filter::ReadJobChoices(count, options, nullptr);
    cupsFreeOptions(count, options);
    return choices;
}

}  // namespace

int FuzzRaster(const uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const JobChoices choices = ChoicesOf(data[0]);
    const uint8_t* stream = data + 1;
    const std::size_t length = size - 1;
    std::size_t position = 0;
    // The input as libcups reads it: in pieces of the sizes it asks for.
    const rasterout::filter::RasterRead read = [&](uint8_t* buffer, size_t want) -> ssize_t {
        const std::size_t count = std::min(want, length - position);
        if (count > 0) std::memcpy(buffer, stream + position, count);
        position += count;
        return static_cast<ssize_t>(count);
    };
    try {
        rasterout::filter::RasterStream raster(read);
        rasterout::filter::RasterJobOptions options;
        options.limits.maxLines = kMaxLines;
        options.limits.maxPixels = kMaxPixels;
        int64_t bytes = 0;
        const int pages = rasterout::filter::PrintRasterJob(
            raster, choices, [&bytes](const uint8_t*, size_t count) { bytes += static_cast<int64_t>(count); },
            options);
        if (pages < 1) Fail("a job ended well without a page");
        if (bytes == 0) Fail("a job ended well without a printer stream");
    } catch (const rasterout::host::HostError&) {
        // Refused input: the filter's normal answer.
    }
    return 0;
}

}  // namespace rasterout_fuzz

#ifndef RASTEROUT_FUZZ_REPLAY
// Allocations above 256 MiB fail instead of ending the run.  libcups gives a
// compressed stream a line buffer of the length the page header claims (up
// to 4 GiB) before it checks the header; the filter never touches it, so it
// costs nothing resident, but libFuzzer's malloc limit would report it as
// running out of memory.  Failing it is what a strict memory limit does, and
// libcups then refuses the header.  The filter's own C++ allocations still
// end the run when they ask for that much: a failed operator new is
// reported, not returned.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return rasterout_fuzz::FuzzRaster(data, size);
}
#endif
