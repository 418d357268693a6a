// Driving the module for one job: the pages' ink lines are halftoned to the
// color mode's planes and handed over one raster line at a time, and every
// list the module returns goes to the byte sink in order.  The halftoning
// runs on a small pool of threads beside the reading and the hand-over.
// Lines are pushed to the driver one at a time (StartPage, NextLine and
// WriteLine for each line, EndPage), or pulled from an InkPage by PrintPage,
// which pushes them the same way.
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
    int64_t linesPadded = 0;     // lines a page ended without, printed blank
    int64_t bytes = 0;
};

// One job on a module context, printed a page at a time as the pages
// arrive: a print filter reading a raster stream knows neither how many
// pages follow nor their sizes until it reaches them.  The context is closed
// when the session ends, whatever state the job was left in.
//
// A page is pushed a line at a time, top to bottom, on one thread:
//   StartPage(width, height, pages);
//   for each line: fill NextLine(), then WriteLine();
//   EndPage();
// and the job ends with Finish.  Lines are gathered into batches that the
// pool halftones while the next lines are filled; NextLine blocks while
// every batch buffer is in the pipeline.  Calls out of this order (a line
// without a page, a page ended twice, a line of the wrong shape, more
// lines than the page's height) throw HostError (kExitModule) and change
// nothing but a misshaped line buffer, which is made whole again.  When a step of the page fails (the module, the sink, the
// observer, or the page PrintPage reads), the page stops with the error
// and the session takes no more pages: only destroying it remains.  A page
// the caller leaves open (say its own read failed) may still be ended by
// EndPage, or the session destroyed; either way no helper thread is still
// writing into the page's buffers after that.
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

    // Prints the next page, reading its printed lines in order (not the
    // lines a continuous job cuts) and pushing them; `pages` is the number
    // of pages of the job for the observer, or 0 when not known.
    void PrintPage(InkPage& page, int pages);

    // Starts the next page, `width` pixels wide (the width of the lines
    // pushed; what passes the job's width is not printed) and `height`
    // lines high; `pages` as for PrintPage.  Sets the page up in the module
    // and allocates the page's buffers.
    void StartPage(int32_t width, int32_t height, int pages);
    // Lines of the current page that print: its height, or a continuous
    // job's page length when that is shorter.  Lines pushed past them are
    // dropped and counted in linesCut.
    int32_t PrintedLines() const { return printedLines_; }
    // The buffer of the next line: planes x width ink amounts and a span.
    // Fill it and commit it with WriteLine; its planes keep their number
    // and size.  Pixels outside the span are taken as paper white and may
    // hold anything, so a line need only write its span.  May block,
    // handing halftoned batches to the module or halftoning, while every
    // batch buffer is in the pipeline.
    AmountLine& NextLine();
    // Commits the line NextLine gave; a full batch goes to the pool.
    void WriteLine();
    // Copies the span of `line` (planes x at least its span's end, the
    // span clipped to the page) into the next line's buffer and commits it.
    void WriteLine(const AmountLine& line);
    // Ends the page: the printed lines not pushed are printed blank, so
    // that the page keeps the length it was started with (and the observer
    // told of); every batch is handed to the module, then the page's form
    // feed or flush.  Returns the lines added blank (also counted in
    // linesPadded): a page is never silently shorter than its start said,
    // and a caller whose input ended early can tell, or fail the job
    // instead by not ending the page.
    int32_t EndPage();

    // Ends the job (a continuous job's last flush) and returns its counts.
    // Refused while a page is open, after a failed page, or a second time.
    JobTotals Finish();

private:
    // Where the session is in the call order.
    enum class State { kBetweenPages, kInPage, kFailed, kFinished };

    // Lines of a batch: one raster block at 600 dpi.  Handing planes to
    // other threads a batch at a time keeps the waiting small beside the
    // work.
    static constexpr int32_t kBatchLines = 16;
    // Batches in flight: one being filled, the others being halftoned or
    // handed to the module.
    static constexpr int kSlots = 3;

    // The buffers of one batch of lines.
    struct Batch {
        int32_t lines = 0;
        std::vector<AmountLine> amounts;          // [line]
        std::vector<Halftoner::Levels> levels;    // [line * groups + group]
    };

    // Halftones the planes of group `group` (Halftoner::kLanes planes from
    // plane group x kLanes) of a filled batch; packing waits for the hand-over.
    void HalftoneBatch(int group, Batch* slot);
    // Hands the lines of a halftoned batch to the module and the sink.
    void SubmitBatch(int64_t batch, Batch* slot);
    // Hands the batch being filled to the pool.
    void HandOverBatch();
    // Throws HostError (kExitModule) for a call `call` made in the wrong
    // state: the session must be in `wanted`.
    void RequireState(State wanted, const char* call) const;
    // True when a line buffer still has the job's planes at the page's width.
    bool Shaped(const AmountLine& line) const;
    // Stops the page after a failed step: the helpers are stopped and the
    // session takes no more pages.
    void FailPage() noexcept;

    JobSettings settings_;
    ModeFormat format_;
    std::array<uint8_t, OUTPUT_SETTINGS_SIZE> record_{};
    ByteSink sink_;
    JobObserver quiet_;
    JobObserver* observer_;
    JobTotals totals_;
    void* slot_ = nullptr;
    State state_ = State::kBetweenPages;
    // The current page.
    int page_ = 0;                  // its number
    int32_t pageWidth_ = 0;         // width of the lines pushed
    int32_t width_ = 0;             // width printed: the page's, at most the job's
    int32_t height_ = 0;            // lines the page claims
    int32_t printedLines_ = 0;      // lines that print
    int32_t pushed_ = 0;            // lines written
    bool lineOpen_ = false;         // NextLine gave a line not yet written
    int filling_ = -1;              // batch buffer being filled; -1 none
    int32_t fillingLines_ = 0;      // lines written into it
    AmountLine cut_;                // continuous jobs: where lines past the page length go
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
