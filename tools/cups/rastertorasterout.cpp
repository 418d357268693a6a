// rastertorasterout: the CUPS filter of the printer.  It reads CUPS raster
// (standard input or a file), halftones every page to the inks of the color
// mode that the job's media type, print quality and ink option and the
// page's gray or color select, and writes the printer's raster command
// stream to standard output.  Messages go to standard error as ERROR:,
// INFO: and PAGE: lines for the scheduler; a canceled job (SIGTERM) ends
// the page being printed blank and stops.  The exit status is 0 when every
// page of the stream printed (or the job was canceled), and 1 otherwise:
// bad options or page headers, and streams cut short or with a page header
// libcups refuses, each with an ERROR: line saying why.
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "cups_settings.h"
#include "host_error.h"
#include "raster_job.h"

namespace rasterout::filter {
namespace {

using host::HostError;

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

// The filter's input: reads from `fd`.  A read interrupted by a signal is
// tried again, except after a cancel, which ends the input so that the
// page being printed ends blank.
RasterRead ReadFromFile(int fd)
{
    return [fd](uint8_t* buffer, size_t size) -> ssize_t {
        for (;;) {
            const ssize_t got = read(fd, buffer, size);
            if (got >= 0) return got;
            if (canceled != 0) return 0;
            if (errno == EAGAIN) {
                // A non-blocking input: wait for data rather than spin.
                pollfd ready{fd, POLLIN, 0};
                poll(&ready, 1, -1);
            } else if (errno != EINTR) {
                return -1;
            }
        }
    };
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
        RasterStream stream(ReadFromFile(fd));
        RasterJobOptions options;
        options.messages = stderr;
        options.canceled = &canceled;
        PrintRasterJob(stream, choices, WriteOut, options);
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
