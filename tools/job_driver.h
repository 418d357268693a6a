// Driving the module for one job: the pages' ink lines are halftoned to the
// color mode's planes and handed over one raster line at a time, and every
// list the module returns goes to the byte sink in order.  The halftoning
// runs on a small pool of threads beside the reading and the hand-over.
#ifndef RASTEROUT_TOOLS_JOB_DRIVER_H
#define RASTEROUT_TOOLS_JOB_DRIVER_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "halftoner.h"
#include "ink_conversion.h"
#include "plane_workers.h"
#include "print_modes.h"

namespace rasterout::host {

// A page to print, read one line of ink amounts at a time, top to bottom.
class InkPage {
public:
    virtual ~InkPage() = default;
    // Width of the page's lines in pixels.
    virtual int32_t Width() const = 0;
    // Number of raster lines of the page.
    virtual int32_t Height() const = 0;
    // Fills the ink amounts of line y (planes x Width(), already sized).
    virtual void Inks(int32_t y, InkLine* inks) = 0;
    // Fills the integer ink amounts of line y (planes x Width(), already
    // sized) and its span.  The job driver reads pages through this; the
    // default converts what Inks gives, and a page that can fill integers
    // directly overrides it to save the floats.
    virtual void Amounts(int32_t y, AmountLine* amounts);

private:
    InkLine floats_;  // the default Amounts: the line Inks fills
};

// Levels of one line after halftoning: levels[plane][x].
using LevelLine = std::vector<std::vector<uint8_t>>;

// What a job reports while it runs; every hook does nothing by default.
class JobObserver {
public:
    virtual ~JobObserver() = default;
    // A page begins; `lines` lines of it will be printed.
    virtual void PageStarted(int /*page*/, int /*pages*/, int32_t /*width*/, int32_t /*lines*/) {}
    // The levels the host halftoned for a line, whether submitted or blank
    // (all 0 when the observer does not want levels).
    virtual void LineHalftoned(int /*page*/, int32_t /*line*/, const LevelLine& /*levels*/) {}
    // Whether LineHalftoned needs the levels; unpacking them for every line
    // costs time that an observer of progress alone can save.
    virtual bool WantsLevels() const { return true; }
    // A page was ended.
    virtual void PageFinished(int /*page*/) {}
};

// Receives the printer stream, a list entry at a time.
using ByteSink = std::function<void(const uint8_t* data, size_t size)>;

// Counts of one job.
struct JobTotals {
    int pages = 0;
    int64_t linesSubmitted = 0;  // lines with ink, handed to OutputProduceTwo
    int64_t blankLines = 0;      // lines without ink, not submitted
    int64_t linesCut = 0;        // continuous jobs: lines past the page length
    int64_t bytes = 0;
};

// One job on a module context, printed a page at a time as the pages
// arrive: a print filter reading a raster stream knows neither how many
// pages follow nor their sizes until it reaches them.  The context is closed
// when the session ends, whatever state the job was left in.
class JobSession {
public:
    // Opens a context and hands the module the job's settings (width
    // already set and printable).  The planes are halftoned on `threads`
    // threads (0: DefaultHalftoneThreads); the stream is the same for any
    // number.  Throws HostError (kExitModule) when the module refuses them.
    JobSession(const JobSettings& settings, ByteSink sink, JobObserver* observer, int threads = 0);
    // Closes the context.
    ~JobSession();
    JobSession(const JobSession&) = delete;
    JobSession& operator=(const JobSession&) = delete;

    // Prints the next page, reading its lines in order; `pages` is the
    // number of pages of the job for the observer, or 0 when not known.
    void PrintPage(InkPage& page, int pages);

    // Ends the job (a continuous job's last flush) and returns its counts.
    JobTotals Finish();

private:
    // Lines of a batch: one raster block at 600 dpi.  Handing planes to
    // other threads a batch at a time keeps the waiting small beside the
    // work.
    static constexpr int32_t kBatchLines = 16;
    // Batches in flight: one being read, the others being halftoned or
    // handed to the module.
    static constexpr int kSlots = 3;

    // The buffers of one batch of lines.
    struct Batch {
        int32_t lines = 0;
        std::vector<AmountLine> amounts;          // [line]
        std::vector<Halftoner::Levels> levels;    // [line * groups + group]
    };

    // Reads the lines of batch `batch` of `page` into `slot`.
    void ReadBatch(InkPage& page, int64_t batch, int32_t lines, Batch* slot);
    // Halftones the planes of group `group` (Halftoner::kLanes planes from
    // plane group x kLanes) of a read batch; packing waits for the hand-over.
    void HalftoneBatch(int group, Batch* slot);
    // Hands the lines of a halftoned batch to the module and the sink.
    void SubmitBatch(int number, int64_t batch, int32_t width, Batch* slot);

    JobSettings settings_;
    ModeFormat format_;
    std::array<uint8_t, OUTPUT_SETTINGS_SIZE> record_{};
    ByteSink sink_;
    JobObserver quiet_;
    JobObserver* observer_;
    JobTotals totals_;
    void* slot_ = nullptr;
    std::vector<Halftoner> halftoners_;  // the current page's, one a group of planes
    std::vector<Batch> batches_;        // kSlots of them
    std::vector<std::vector<uint8_t>> packed_;  // a line's planes as handed to the module
    LevelLine levels_;                  // a line's levels for the observer
    PlaneWorkers workers_;              // last, so its threads stop first
};

// Prints `pages` with `settings` (width already set and printable) and
// sends the stream to `sink`.  Throws HostError (kExitModule) when the
// module answers a call with a failure status.
JobTotals PrintJob(const JobSettings& settings, const std::vector<std::unique_ptr<InkPage>>& pages,
                   const ByteSink& sink, JobObserver* observer);

}  // namespace rasterout::host

#endif
