// A small pool of threads that halftones a page's planes in batches of
// lines while the calling thread reads the page and hands the halftoned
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

// Runs a page as a pipeline of batches through a ring of `slots` buffers:
//   produce(batch, slot)   on the calling thread, batches in order;
//   halftone(slot, plane)  on any thread, each plane's batches in order and
//                          one at a time, so a plane's error diffusion runs
//                          exactly as it would on one thread;
//   submit(batch, slot)    on the calling thread, batches in order, once
//                          every plane of the batch is halftoned.
// A slot is produced again only after its batch was submitted.  The calling
// thread halftones too while every helper is busy, so a pool of `threads`
// runs threads - 1 helper threads, started once and kept for every page.
// (Letting a helper read the page when it had nothing to halftone was
// tried: text gained nothing measurable and photographs lost a tenth.)
class PlaneWorkers {
public:
    // Starts threads - 1 helper threads (none for 1 or less).
    explicit PlaneWorkers(int threads);
    // Stops and joins the helpers.
    ~PlaneWorkers();
    PlaneWorkers(const PlaneWorkers&) = delete;
    PlaneWorkers& operator=(const PlaneWorkers&) = delete;

    // Threads that halftone, the calling one included.
    int Threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // Runs `batches` batches of `planes` planes as described above.  When a
    // step throws, the page stops: helpers finish the batch they are on and
    // take no more, and the exception is rethrown here.
    void RunPage(int64_t batches, int slots, int planes, const std::function<void(int64_t, int)>& produce,
                 const std::function<void(int, int)>& halftone, const std::function<void(int64_t, int)>& submit);

private:
    // What a helper thread does until the pool stops.
    void Help();
    // Picks the plane whose next batch is produced, not taken and oldest;
    // -1 when none.  Called with the lock held.
    int TakePlane();
    // Halftones plane `plane` of its next batch, the lock released while
    // it runs; called and returns with `lock` held.
    void RunPlane(int plane, std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable work_;      // helpers wait here for a plane to halftone
    std::condition_variable progress_;  // the calling thread waits here for a batch to finish
    bool stopping_ = false;
    // The page being run; all guarded by mutex_.
    bool running_ = false;
    const std::function<void(int, int)>* halftone_ = nullptr;
    int slots_ = 1;
    int64_t produced_ = 0;              // batches produced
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
