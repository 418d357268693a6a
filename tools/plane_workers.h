// A small pool of threads that halftones a page's planes in batches of
// lines while the calling thread fills the batches and hands the halftoned
// lines to the module, in order.
#ifndef RASTEROUT_TOOLS_PLANE_WORKERS_H
#define RASTEROUT_TOOLS_PLANE_WORKERS_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rasterout::host {

// Runs a page as a pipeline of batches through a ring of `slots` buffers.
// The calling thread pushes the page a batch at a time:
//   BeginPage(slots, planes, halftone, submit)   once a page;
//   AcquireSlot()   the slot to fill with the next batch, batches in order;
//   Produced()      that batch is filled;
//   EndPage()       every batch produced is submitted and the page ends.
// Meanwhile
//   halftone(slot, plane)  runs on any thread, each plane's batches in order
//                          and one at a time, so a plane's error diffusion
//                          runs exactly as it would on one thread;
//   submit(batch, slot)    runs on the calling thread inside AcquireSlot and
//                          EndPage, batches in order, once every plane of
//                          the batch is halftoned.
// A slot is handed out again only after its batch was submitted.  The
// calling thread halftones too while every helper is busy, so a pool of
// `threads` runs threads - 1 helper threads, started once and kept for
// every page.  (Letting a helper read the page when it had nothing to
// halftone was tried: text gained nothing measurable and photographs lost
// a tenth.)
//
// However a page ends, no helper is halftoning into its buffers any more
// when EndPage or AbandonPage returns or throws, nor after the pool is
// destroyed: the owner may free the buffers then.  Calls out of this order
// throw std::logic_error and change nothing.
class PlaneWorkers {
public:
    // Starts threads - 1 helper threads (none for 1 or less).
    explicit PlaneWorkers(int threads);
    // Stops the page, if one runs, and joins the helpers.
    ~PlaneWorkers();
    PlaneWorkers(const PlaneWorkers&) = delete;
    PlaneWorkers& operator=(const PlaneWorkers&) = delete;

    // Threads that halftone, the calling one included.
    int Threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // Starts a page of `planes` planes through `slots` buffers, with the
    // steps described above.
    void BeginPage(int slots, int planes, std::function<void(int, int)> halftone,
                   std::function<void(int64_t, int)> submit);

    // The slot the next batch is to be filled in.  While every slot holds
    // a batch not yet submitted it does the pipeline's work: submits the
    // oldest batch once it is halftoned, halftones a plane while every
    // helper is busy, or waits.  When a step throws, the page stops
    // (helpers finish the plane they are on and take no more) and the
    // exception is rethrown here.
    int AcquireSlot();

    // The batch in the slot AcquireSlot gave is filled: the helpers may
    // halftone it.
    void Produced();

    // Submits every batch produced, in order, and ends the page.  A step's
    // exception stops the page and is rethrown here.
    void EndPage();

    // Ends the page without submitting anything more: what the helpers are
    // halftoning is finished and nothing else is taken.  Does nothing when
    // no page runs.
    void AbandonPage() noexcept;

private:
    // What a helper thread does until the pool stops.
    void Help();
    // Picks the plane whose next batch is produced, not taken and oldest;
    // -1 when none.  Called with the lock held.
    int TakePlane();
    // Halftones plane `plane` of its next batch, the lock released while
    // it runs; called and returns with `lock` held.
    void RunPlane(int plane, std::unique_lock<std::mutex>& lock);
    // True when every plane of the oldest batch not submitted is
    // halftoned.  Called with the lock held.
    bool OldestHalftoned() const;
    // Submits the oldest batch, the lock released while it runs; called
    // with `lock` held, and returns with it held.
    void SubmitOldest(std::unique_lock<std::mutex>& lock);
    // Halftones a plane on the calling thread while every helper is busy,
    // or else waits for a helper's progress.  Called with `lock` held.
    void HalftoneOrWait(std::unique_lock<std::mutex>& lock);
    // Stops the page and waits until no helper is halftoning; takes the
    // lock again if a step left it released.
    void StopPage(std::unique_lock<std::mutex>& lock) noexcept;
    // Throws std::logic_error unless a page runs and a slot is or is not
    // acquired, as `acquired` says.
    void Require(bool acquired, const char* call) const;

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable work_;      // helpers wait here for a plane to halftone
    std::condition_variable progress_;  // the calling thread waits here for a batch to finish
    bool stopping_ = false;
    // The page being run; all guarded by mutex_.
    bool running_ = false;              // helpers may take planes
    bool acquired_ = false;             // a slot is being filled
    std::function<void(int, int)> halftone_;
    std::function<void(int64_t, int)> submit_;
    int slots_ = 1;
    int64_t produced_ = 0;              // batches produced
    int64_t submitted_ = 0;             // batches submitted
    std::vector<int64_t> done_;         // per plane: batches halftoned
    std::vector<bool> busy_;            // per plane: a thread is halftoning it
    int busyCount_ = 0;
    std::exception_ptr failure_;        // what a helper's halftoning threw
};

// Threads to run a page with when none are asked for: the machine's
// cores, at most one more than the groups of planes halftoned apart (the
// calling thread reads and hands over lines too) and at most four.
int DefaultHalftoneThreads(int groups);

}  // namespace rasterout::host

#endif
