// The filter's page loop: a CUPS raster stream read through libcups and
// printed page by page to a byte sink.  The filter and its fuzz harness run
// the same loop, each with its own input and output.
#ifndef RASTEROUT_TOOLS_CUPS_RASTER_JOB_H
#define RASTEROUT_TOOLS_CUPS_RASTER_JOB_H

#include <cups/raster.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "cups_settings.h"
#include "job_driver.h"

namespace rasterout::filter {

// Reads up to `size` bytes of the raster input into `buffer`; returns the
// bytes read, 0 at the end of the input, or -1 with errno set when the
// input cannot be read.
using RasterRead = std::function<ssize_t(uint8_t* buffer, size_t size)>;

// A CUPS raster stream read by libcups from a read function.  The reads
// libcups makes for a page header are watched, so that a stream that ends
// after its last page is told apart from one whose next header is cut
// short or refused: libcups answers all three alike.
class RasterStream {
public:
    // Opens the stream on the input; throws HostError with libcups' reason
    // when the input does not begin as CUPS raster.
    explicit RasterStream(RasterRead read);
    // Closes the stream (not the input).
    ~RasterStream();
    RasterStream(const RasterStream&) = delete;
    RasterStream& operator=(const RasterStream&) = delete;

    // Reads the header of page `page`; false when the stream ended cleanly
    // before it.  Throws HostError naming the page when the header is cut
    // short, when libcups refuses it, or when the input cannot be read.
    bool ReadHeader(int page, cups_page_header2_t* header);

    // Throws HostError when reading the input failed, so that pixels that
    // ended early are reported as the read error behind them.
    void ThrowReadFailure(int page) const;

    // The stream, for reading a page's pixels.
    cups_raster_t* Get() const { return raster_; }

private:
    // libcups' read callback: reads through read_ and notes what a header
    // read asked for and got.
    static ssize_t Deliver(void* context, unsigned char* buffer, size_t size);

    // What the callback saw during one header read.
    struct HeaderReads {
        bool watching = false;
        bool asked = false;    // libcups asked the input for bytes
        size_t firstAsk = 0;   // bytes of its first request
        size_t delivered = 0;  // bytes the input gave
    };

    RasterRead read_;
    cups_raster_t* raster_ = nullptr;
    size_t delivered_ = 0;     // bytes the input gave in all
    size_t headerBytes_ = 0;   // size of a header in this stream, from the first one read
    HeaderReads header_;
    std::string failure_;      // why reading the input failed; empty while it has not
};

// How PrintRasterJob runs besides its stream and sink.
struct RasterJobOptions {
    PageLimits limits;                                      // the largest page printed
    std::FILE* messages = nullptr;                          // INFO:, PAGE: and DEBUG: lines; none when null
    const volatile std::sig_atomic_t* canceled = nullptr;  // set once the job is canceled; null: never
};

// Prints every page of the raster stream, sending the printer stream to
// `sink`; returns the pages printed.  Pages whose width, resolution or gray
// or color differ start a module job of their own.  Throws HostError when a
// page cannot be printed, when the stream holds no page, or when it ends
// anywhere but after a page: a job never ends well with pages lost.  Once
// `*options.canceled` is set, the page being printed ends blank and the job
// stops.
int PrintRasterJob(RasterStream& stream, const JobChoices& choices, const host::ByteSink& sink,
                   const RasterJobOptions& options);

}  // namespace rasterout::filter

#endif
