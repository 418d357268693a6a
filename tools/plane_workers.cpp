// The batch pipeline's scheduling: one mutex guards the counters, two
// condition variables wake the helpers (work) and the calling thread
// (progress).
#include "plane_workers.h"

#include <algorithm>

namespace rasterout::host {

PlaneWorkers::PlaneWorkers(int threads)
{
    for (int i = 1; i < threads; ++i) helpers_.emplace_back([this] { Help(); });
}

PlaneWorkers::~PlaneWorkers()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

int PlaneWorkers::TakePlane()
{
    if (!running_ || failure_ != nullptr) return -1;
    int chosen = -1;
    for (int p = 0; p < static_cast<int>(done_.size()); ++p) {
        const size_t i = static_cast<size_t>(p);
        if (busy_[i] || done_[i] >= produced_) continue;
        if (chosen < 0 || done_[i] < done_[static_cast<size_t>(chosen)]) chosen = p;
    }
    return chosen;
}

void PlaneWorkers::RunPlane(int plane, std::unique_lock<std::mutex>& lock)
{
    const size_t i = static_cast<size_t>(plane);
    busy_[i] = true;
    ++busyCount_;
    const int slot = static_cast<int>(done_[i] % slots_);
    const std::function<void(int, int)>& halftone = *halftone_;
    lock.unlock();
    std::exception_ptr thrown;
    try {
        halftone(slot, plane);
    } catch (...) {
        thrown = std::current_exception();
    }
    lock.lock();
    busy_[i] = false;
    --busyCount_;
    ++done_[i];
    if (thrown != nullptr && failure_ == nullptr) failure_ = thrown;
    // The next batch of this plane may be waiting, and the calling thread
    // may be waiting for this one.
    work_.notify_all();
    progress_.notify_all();
}

void PlaneWorkers::Help()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        int plane = -1;
        work_.wait(lock, [&] { return stopping_ || (plane = TakePlane()) >= 0; });
        if (stopping_) return;
        RunPlane(plane, lock);
    }
}

void PlaneWorkers::RunPage(int64_t batches, int slots, int planes, const std::function<void(int64_t, int)>& produce,
                           const std::function<void(int, int)>& halftone,
                           const std::function<void(int64_t, int)>& submit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = true;
    halftone_ = &halftone;
    slots_ = std::max(1, slots);
    produced_ = 0;
    done_.assign(static_cast<size_t>(planes), 0);
    busy_.assign(static_cast<size_t>(planes), false);
    failure_ = nullptr;
    // However the page ends, no helper may still be halftoning into its
    // buffers when RunPage returns.
    struct EndPage {
        PlaneWorkers* pool;
        std::unique_lock<std::mutex>* lock;
        ~EndPage()
        {
            if (!lock->owns_lock()) lock->lock();
            pool->running_ = false;
            pool->progress_.wait(*lock, [this] { return pool->busyCount_ == 0; });
            pool->halftone_ = nullptr;
        }
    } endPage{this, &lock};

    const auto halftoned = [&](int64_t batch) {
        return std::all_of(done_.begin(), done_.end(), [batch](int64_t done) { return done > batch; });
    };
    int64_t submitted = 0;
    while (submitted < batches) {
        if (failure_ != nullptr) std::rethrow_exception(failure_);
        if (halftoned(submitted)) {
            // Handing lines over first frees a slot for the next batch.
            lock.unlock();
            submit(submitted, static_cast<int>(submitted % slots_));
            lock.lock();
            ++submitted;
        } else if (produced_ < batches && produced_ - submitted < slots_) {
            const int64_t batch = produced_;
            lock.unlock();
            produce(batch, static_cast<int>(batch % slots_));
            lock.lock();
            ++produced_;
            work_.notify_all();
        } else if (const int plane = busyCount_ >= static_cast<int>(helpers_.size()) ? TakePlane() : -1; plane >= 0) {
            // Only while every helper is busy: a group taken here would
            // otherwise keep an idle helper waiting and hold up the reading
            // and handing over that only this thread does.
            RunPlane(plane, lock);
        } else {
            progress_.wait(lock);
        }
    }
}

int DefaultHalftoneThreads(int groups)
{
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(std::min(cores, groups + 1), 1, 4);
}

}  // namespace rasterout::host
