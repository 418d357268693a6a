// PDF documents: Ghostscript renders the pages to PWG raster in a child
// process writing to a pipe, and each page is read from the pipe as it
// comes and printed through the driver's raster callbacks, so a document is
// never held in memory whole.
#include "pdf_job.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"

extern char** environ;

namespace rasterout::app {
namespace {

// Ghostscript's program name, found on the PATH.
constexpr const char* kGhostscript = "gs";

// Starts Ghostscript on `file`, rendering pages `first` to `last` (counted
// from 1; a `last` past the end means to the end) to PWG raster of `type`
// (sRGB or sGray, 8 bits) at `dpi` on a sheet of `width` x `length`
// hundredths of mm, the pages scaled to fit.  Returns its pid and sets
// `*output` to the read end of the pipe its raster comes from; -1 when it
// cannot be started.
pid_t StartGhostscript(const char* file, unsigned first, unsigned last, bool gray, int dpi, int width, int length,
                       int* output)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    // Hundredths of mm to points, as whole points the way gs takes them.
    const int widthPoints = static_cast<int>((static_cast<long>(width) * 72 + 1270) / 2540);
    const int lengthPoints = static_cast<int>((static_cast<long>(length) * 72 + 1270) / 2540);
    std::vector<std::string> args = {
        kGhostscript,
        "-q",
        "-dSAFER",
        "-dBATCH",
        "-dNOPAUSE",
        "-dNOINTERACT",
        "-sDEVICE=pwgraster",
        gray ? "-dcupsColorSpace=18" : "-dcupsColorSpace=19",
        "-dcupsBitsPerColor=8",
        "-r" + std::to_string(dpi),
        "-dDEVICEWIDTHPOINTS=" + std::to_string(widthPoints),
        "-dDEVICEHEIGHTPOINTS=" + std::to_string(lengthPoints),
        "-dFIXEDMEDIA",
        "-dPDFFitPage",
        // Anything the document writes to standard output goes to standard
        // error, so that the pipe carries raster alone.
        "-sstdout=%stderr",
        "-sOutputFile=%stdout",
    };
    if (first > 1) args.push_back("-dFirstPage=" + std::to_string(first));
    if (last < static_cast<unsigned>(INT_MAX)) args.push_back("-dLastPage=" + std::to_string(last));
    args.push_back("-f");
    args.push_back(file);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, kGhostscript, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (failed != 0) {
        close(pipeFds[0]);
        errno = failed;
        return -1;
    }
    *output = pipeFds[0];
    return pid;
}

// Waits for Ghostscript to end; its exit status, or -1 when a signal ended it.
int WaitGhostscript(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Renders the job's page range once with Ghostscript and prints each page
// as it comes from the pipe; `*started` tells whether the job's start was
// sent and `*pages` counts the pages printed over all copies.  False (with
// the job's message set) when a page could not be printed or rendered.
bool PrintPdfCopy(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, bool gray, int dpi,
                  bool* started, unsigned* pages)
{
    int pipeFd = -1;
    const pid_t gs = StartGhostscript(papplJobGetFilename(job), options->first_page, options->last_page, gray, dpi,
                                      options->media.size_width, options->media.size_length, &pipeFd);
    if (gs < 0) {
        papplJobSetMessage(job, "cannot start Ghostscript to render the PDF: %s", std::strerror(errno));
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot start Ghostscript: %s", std::strerror(errno));
        return false;
    }

    bool printed = true;
    unsigned rendered = 0;
    cups_raster_t* raster = cupsRasterOpen(pipeFd, CUPS_RASTER_READ);
    std::vector<unsigned char> line;
    while (printed && raster != nullptr && !papplJobIsCanceled(job) &&
           cupsRasterReadHeader2(raster, &options->header) != 0) {
        ++rendered;
        const unsigned page = ++*pages;
        if (!*started) {
            *started = true;
            printed = RasterStartJob(job, options, device);
            if (!printed) break;
        }
        // The page callback checks the header (sizes, depth, line length)
        // before the line buffer is made from it.
        printed = RasterStartPage(job, options, device, page);
        if (!printed) break;
        line.resize(options->header.cupsBytesPerLine);
        for (unsigned y = 0; printed && y < options->header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, line.data(), options->header.cupsBytesPerLine) !=
                options->header.cupsBytesPerLine) {
                papplJobSetMessage(job, "the rendered raster of page %u ended early", page);
                printed = false;
                break;
            }
            printed = RasterWriteLine(job, options, device, y, line.data());
        }
        printed = RasterEndPage(job, options, device, page) && printed;
        if (printed) papplJobSetImpressionsCompleted(job, 1);
    }
    if (raster != nullptr) cupsRasterClose(raster);
    // Ghostscript is stopped (by its pid) when the job stopped reading.
    if (!printed || papplJobIsCanceled(job)) kill(gs, SIGTERM);
    close(pipeFd);
    const int status = WaitGhostscript(gs);
    if (printed && !papplJobIsCanceled(job)) {
        if (status != 0) {
            papplJobSetMessage(job, "Ghostscript could not render the PDF (exit status %d)", status);
            printed = false;
        } else if (rendered == 0) {
            papplJobSetMessage(job, options->first_page > 1 ? "the PDF has no pages in the page-ranges asked for"
                                                            : "the PDF has no pages to print");
            printed = false;
        }
    }
    return printed;
}

}  // namespace

bool PrintPdf(pappl_job_t* job, pappl_device_t* device, void* /*context*/)
{
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 0, true);
    if (options == nullptr) return false;
    const bool gray = options->print_color_mode == PAPPL_COLOR_MODE_MONOCHROME;
    // PAPPL 1.3.1 picks the resolution from print-quality when the job
    // names none (the highest for normal and high); the printer's default
    // is used instead unless the job asked for one.
    int dpi = options->printer_resolution[0];
    if (papplJobGetAttribute(job, "printer-resolution") == nullptr) {
        pappl_pr_driver_data_t data;
        if (papplPrinterGetDriverData(papplJobGetPrinter(job), &data) != nullptr) dpi = data.x_default;
    }
    if (dpi <= 0) dpi = 300;

    // Copies are whole runs of the page range, rendered again from the
    // spooled document rather than kept in memory.
    bool printed = true;
    bool started = false;
    unsigned pages = 0;
    const int copies = options->copies > 0 ? options->copies : 1;
    for (int copy = 0; printed && copy < copies && !papplJobIsCanceled(job); ++copy) {
        printed = PrintPdfCopy(job, options, device, gray, dpi, &started, &pages);
    }
    if (started) printed = RasterEndJob(job, options, device) && printed;
    papplJobDeletePrintOptions(options);
    return printed;
}

}  // namespace rasterout::app
