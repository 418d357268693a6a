// rastertorasterout: the CUPS filter of the printer.  It reads CUPS raster
// (standard input or a file), halftones every page to the inks of the color
// mode that the job's media type, print quality and ink option and the
// page's gray or color select, and writes the printer's raster command
// stream to standard output.  Messages go to standard error as ERROR:,
// INFO: and PAGE: lines for the scheduler; a canceled job (SIGTERM) ends
// the page being printed blank and stops.
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "cups_settings.h"
#include "host_error.h"
#include "job_driver.h"
#include "raster_page.h"

namespace rasterout::filter {
namespace {

using host::HostError;

// A raster stream, closed when the job ends.
class RasterReader {
public:
    // Reads raster from the open file `fd`.
    explicit RasterReader(int fd) : raster_(cupsRasterOpen(fd, CUPS_RASTER_READ))
    {
        if (raster_ == nullptr) throw HostError(host::kExitFile, "cannot read CUPS raster from the input");
    }
    // Closes the stream (not the file).
    ~RasterReader() { cupsRasterClose(raster_); }
    RasterReader(const RasterReader&) = delete;
    RasterReader& operator=(const RasterReader&) = delete;

    // The stream for libcups calls.
    cups_raster_t* Get() const { return raster_; }

private:
    cups_raster_t* raster_;
};

// Writes stream bytes to standard output; a failed write ends the job.
void WriteOut(const uint8_t* data, size_t size)
{
    if (size > 0 && std::fwrite(data, 1, size, stdout) != size) {
        throw HostError(host::kExitFile, std::string("cannot write the printer stream: ") + std::strerror(errno));
    }
}

// Set by SIGTERM, which the scheduler sends when the job is canceled.
volatile std::sig_atomic_t canceled = 0;

// Notes the cancel; the page being printed ends blank from here on.
extern "C" void CancelJob(int)
{
    canceled = 1;
}

// True when a page needs a module job of its own: the module takes width,
// resolution and ink options once per job, and a normal job's pages stand
// alone in the stream, so a new job simply continues the stream with the
// next page.
bool NeedsNewJob(const host::JobSettings& current, const host::JobSettings& page)
{
    return current.width != page.width || current.resolution != page.resolution ||
           current.monochrome != page.monochrome;
}

// Prints every page of the raster stream on `fd`; returns the pages printed.
int PrintRaster(int fd, const JobChoices& choices)
{
    RasterReader raster(fd);
    std::unique_ptr<host::JobSession> session;
    host::JobSettings current;
    int pages = 0;
    cups_page_header2_t header;
    while (canceled == 0 && cupsRasterReadHeader2(raster.Get(), &header) != 0) {
        ++pages;
        const PageFormat page = ReadPageHeader(header, choices);
        const host::ModeFormat format = host::DescribeMode(page.settings);
        if (session == nullptr || NeedsNewJob(current, page.settings)) {
            if (session != nullptr) session->Finish();
            session.reset();
            RequirePrintablePage(page, choices);
            session = std::make_unique<host::JobSession>(page.settings, WriteOut, nullptr);
            current = page.settings;
            std::fprintf(stderr, "DEBUG: rastertorasterout: color mode %d (%s), %d dpi, %d pixels wide\n",
                         format.colorMode, host::DescribePlanes(format).c_str(), page.settings.resolution,
                         page.settings.width);
        }
        std::fprintf(stderr, "INFO: Printing page %d\n", pages);
        // Copies are made before the raster stage (cupsManualCopies), so
        // every raster page is one sheet.
        std::fprintf(stderr, "PAGE: %d 1\n", pages);
        RasterPage rasterPage(raster.Get(), header, page.pixels, format, pages, &canceled);
        session->PrintPage(rasterPage, 0);
        if (canceled == 0) rasterPage.SkipRest();
    }
    if (session != nullptr) session->Finish();
    if (canceled != 0) std::fprintf(stderr, "INFO: Job canceled after %d pages\n", pages);
    return pages;
}

// The job's choices from the options argument and the queue's PPD.
JobChoices ReadChoices(const char* optionText)
{
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(optionText, 0, &options);
    // Frees the parsed options however reading them ends.
    struct Release {
        int count;
        cups_option_t* options;
        ~Release() { cupsFreeOptions(count, options); }
    } release{count, options};
    return ReadJobChoices(count, options, std::getenv("PPD"));
}

// Sends each line of a message to the scheduler as an ERROR: line.
void ReportError(const std::string& message)
{
    std::istringstream lines(message);
    std::string line;
    while (std::getline(lines, line)) std::fprintf(stderr, "ERROR: %s\n", line.c_str());
}

// Runs the filter on its command line; returns the exit status.
int Run(int argc, char** argv)
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return 1;
    }
    int fd = 0;
    if (argc == 7) {
        fd = open(argv[6], O_RDONLY);
        if (fd < 0) {
            ReportError(std::string("cannot open ") + argv[6] + ": " + std::strerror(errno));
            return 1;
        }
    }
    std::signal(SIGTERM, CancelJob);
    int status = 0;
    try {
        const JobChoices choices = ReadChoices(argv[5]);
        std::fprintf(stderr,
                     "DEBUG: rastertorasterout: MediaType=%s cupsPrintQuality=%s PhotoQuality=%s InkOption=%s\n",
                     choices.mediaType.c_str(), choices.quality.c_str(), choices.photo ? "True" : "False",
                     choices.ink.c_str());
        if (PrintRaster(fd, choices) == 0 && canceled == 0) {
            throw HostError(host::kExitFile, "the job holds no raster pages");
        }
        if (std::fflush(stdout) != 0) {
            throw HostError(host::kExitFile, std::string("cannot write the printer stream: ") + std::strerror(errno));
        }
    } catch (const HostError& error) {
        ReportError(error.what());
        status = 1;
    } catch (const std::bad_alloc&) {
        ReportError("out of memory");
        status = 1;
    }
    if (fd != 0) close(fd);
    return status;
}

}  // namespace
}  // namespace rasterout::filter

// Entry point of the filter.
int main(int argc, char** argv)
{
    return rasterout::filter::Run(argc, argv);
}
