// The page loop of the filter and the raster stream it reads.
#include "raster_job.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "host_error.h"
#include "raster_page.h"

namespace rasterout::filter {
namespace {

using host::HostError;

// The words for page `page` in messages.
std::string PageWords(int page)
{
    return "page " + std::to_string(page);
}

// libcups' last error with its line end removed; empty when it has none.
std::string LibcupsError()
{
    const char* text = cupsRasterErrorString();
    std::string message = text != nullptr ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

// The error of a page header that libcups read whole but refused.  libcups
// does not say which field it objects to, so the message names the fields
// it checks, with the values it takes.
HostError RefusedHeader(int page)
{
    return HostError(host::kExitFile,
                     "the header of " + PageWords(page) +
                         " is not CUPS raster that libcups reads: it takes cupsBitsPerColor 1 to 16, "
                         "cupsBitsPerPixel 1 to 240, cupsBytesPerLine 1 to 2147483647 holding whole pixels, "
                         "cupsHeight 1 or more, and a known cupsColorSpace where cupsNumColors is 0");
}

// Writes a line for the scheduler, when the job has somewhere to write it.
void Say(std::FILE* messages, const std::string& line)
{
    if (messages != nullptr) std::fprintf(messages, "%s\n", line.c_str());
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

}  // namespace

RasterStream::RasterStream(RasterRead read) : read_(std::move(read))
{
    raster_ = cupsRasterOpenIO(Deliver, this, CUPS_RASTER_READ);
    if (raster_ == nullptr) {
        ThrowReadFailure(1);
        const std::string reason = delivered_ == 0 ? "the input is empty" : LibcupsError();
        throw HostError(host::kExitFile, "cannot read CUPS raster from the input: " + reason);
    }
}

RasterStream::~RasterStream()
{
    cupsRasterClose(raster_);
}

ssize_t RasterStream::Deliver(void* context, unsigned char* buffer, size_t size)
{
    RasterStream& stream = *static_cast<RasterStream*>(context);
    if (stream.header_.watching && !stream.header_.asked) {
        stream.header_.asked = true;
        stream.header_.firstAsk = size;
    }
    const ssize_t got = stream.read_(buffer, size);
    if (got < 0) {
        if (stream.failure_.empty()) stream.failure_ = std::strerror(errno);
        return -1;
    }
    stream.delivered_ += static_cast<size_t>(got);
    if (stream.header_.watching) stream.header_.delivered += static_cast<size_t>(got);
    return got;
}

void RasterStream::ThrowReadFailure(int page) const
{
    if (!failure_.empty()) {
        throw HostError(host::kExitFile, "cannot read the raster input at " + PageWords(page) + ": " + failure_);
    }
}

bool RasterStream::ReadHeader(int page, cups_page_header2_t* header)
{
    header_ = HeaderReads{};
    header_.watching = true;
    const bool read = cupsRasterReadHeader2(raster_, header) != 0;
    header_.watching = false;
    // Nothing is buffered before the first header, so libcups asks for the
    // whole of it at once: that is the header size of this stream's format.
    if (page == 1 && header_.asked) headerBytes_ = header_.firstAsk;
    if (read) return true;
    ThrowReadFailure(page);

    // libcups reads a header with one request for all of it when none of it
    // is buffered; a compressed stream is read ahead, so part or all of the
    // next header may already be buffered, and libcups then asks for the
    // rest, or for a buffer's worth, or for nothing.  The stream ended
    // cleanly only when a whole header was asked for and nothing came.
    if (header_.asked && header_.delivered == 0 && header_.firstAsk == headerBytes_) return false;
    if (header_.asked && header_.delivered < header_.firstAsk) {
        if (header_.firstAsk <= headerBytes_) {
            const size_t held = headerBytes_ - header_.firstAsk + header_.delivered;
            throw HostError(host::kExitFile, "the header of " + PageWords(page) + " ends after " +
                                                 std::to_string(held) + " of its " + std::to_string(headerBytes_) +
                                                 " bytes: the raster stream is cut short");
        }
        if (header_.delivered == 0) {
            throw HostError(host::kExitFile,
                            "the header of " + PageWords(page) + " is cut short: the raster stream ends inside it");
        }
        // Less than a request for a buffer's worth came after a buffered
        // part: the header may be whole, or not.
        throw HostError(host::kExitFile, "the header of " + PageWords(page) +
                                             " is cut short or refused by libcups: the raster stream ends "
                                             "inside it or the page header is not valid");
    }
    throw RefusedHeader(page);
}

int PrintRasterJob(RasterStream& stream, const JobChoices& choices, const host::ByteSink& sink,
                   const RasterJobOptions& options)
{
    static const volatile std::sig_atomic_t never = 0;
    const volatile std::sig_atomic_t* canceled = options.canceled != nullptr ? options.canceled : &never;
    std::unique_ptr<host::JobSession> session;
    host::JobSettings current;
    int pages = 0;
    cups_page_header2_t header;
    while (*canceled == 0) {
        const int number = pages + 1;
        try {
            if (!stream.ReadHeader(number, &header)) break;
        } catch (const HostError&) {
            // A cancel interrupts the read, which then looks cut short.
            if (*canceled != 0) break;
            throw;
        }
        ++pages;
        const PageFormat page = ReadPageHeader(header, choices, number, options.limits);
        const host::ModeFormat format = host::DescribeMode(page.settings);
        if (session == nullptr || NeedsNewJob(current, page.settings)) {
            if (session != nullptr) session->Finish();
            session.reset();
            RequirePrintablePage(page, choices);
            session = std::make_unique<host::JobSession>(page.settings, sink, nullptr);
            current = page.settings;
            Say(options.messages, "DEBUG: rastertorasterout: color mode " + std::to_string(format.colorMode) + " (" +
                                      host::DescribePlanes(format) + "), " +
                                      std::to_string(page.settings.resolution) + " dpi, " +
                                      std::to_string(page.settings.width) + " pixels wide");
        }
        Say(options.messages, "INFO: Printing page " + std::to_string(number));
        // Copies are made before the raster stage (cupsManualCopies), so
        // every raster page is one sheet.
        Say(options.messages, "PAGE: " + std::to_string(number) + " 1");
        RasterPage rasterPage(stream.Get(), header, page.pixels, format, number, canceled);
        try {
            rasterPage.Print(*session);
        } catch (const HostError&) {
            stream.ThrowReadFailure(number);
            throw;
        }
    }
    if (session != nullptr) session->Finish();
    if (*canceled != 0) {
        Say(options.messages, "INFO: Job canceled after " + std::to_string(pages) + " pages");
    } else if (pages == 0) {
        throw HostError(host::kExitFile, "the job holds no raster pages");
    }
    return pages;
}

}  // namespace rasterout::filter
