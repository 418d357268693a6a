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

bool PlaneWorkers::CanProduce() const
{
    return running_ && failure_ == nullptr && !producing_ && produced_ < batches_ && produced_ - submitted_ < slots_;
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

void PlaneWorkers::RunProduce(std::unique_lock<std::mutex>& lock)
{
    producing_ = true;
    const int64_t batch = produced_;
    const std::function<void(int64_t, int)>& produce = *produce_;
    lock.unlock();
    std::exception_ptr thrown;
    try {
        produce(batch, static_cast<int>(batch % slots_));
    } catch (...) {
        thrown = std::current_exception();
    }
    lock.lock();
    producing_ = false;
    ++produced_;
    if (thrown != nullptr && failure_ == nullptr) failure_ = thrown;
    work_.notify_all();
    progress_.notify_all();
}

void PlaneWorkers::Help()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        int plane = -1;
        // Halftoning first; reading the next batch when there is none, as
        // on pages of text where reading is most of the work.
        work_.wait(lock, [&] { return stopping_ || (plane = TakePlane()) >= 0 || CanProduce(); });
        if (stopping_) return;
        if (plane >= 0) {
            RunPlane(plane, lock);
        } else {
            RunProduce(lock);
        }
    }
}

void PlaneWorkers::RunPage(int64_t batches, int slots, int planes, const std::function<void(int64_t, int)>& produce,
                           const std::function<void(int, int)>& halftone,
                           const std::function<void(int64_t, int)>& submit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = true;
    produce_ = &produce;
    halftone_ = &halftone;
    slots_ = std::max(1, slots);
    batches_ = batches;
    produced_ = 0;
    submitted_ = 0;
    done_.assign(static_cast<size_t>(planes), 0);
    busy_.assign(static_cast<size_t>(planes), false);
    failure_ = nullptr;
    // However the page ends, no helper may still be reading the page or
    // halftoning into its buffers when RunPage returns.
    struct EndPage {
        PlaneWorkers* pool;
        std::unique_lock<std::mutex>* lock;
        ~EndPage()
        {
            if (!lock->owns_lock()) lock->lock();
            pool->running_ = false;
            pool->progress_.wait(*lock, [this] { return pool->busyCount_ == 0 && !pool->producing_; });
            pool->produce_ = nullptr;
            pool->halftone_ = nullptr;
        }
    } endPage{this, &lock};
    work_.notify_all();

    const auto halftoned = [&](int64_t batch) {
        return batch < produced_ &&
               std::all_of(done_.begin(), done_.end(), [batch](int64_t done) { return done > batch; });
    };
    while (submitted_ < batches) {
        if (failure_ != nullptr) std::rethrow_exception(failure_);
        if (halftoned(submitted_)) {
            // Handing lines over first frees a slot for the next batch.
            const int64_t batch = submitted_;
            lock.unlock();
            submit(batch, static_cast<int>(batch % slots_));
            lock.lock();
            ++submitted_;
            work_.notify_all();
        } else if (CanProduce()) {
            RunProduce(lock);
        } else if (const int plane = busyCount_ + (producing_ ? 1 : 0) >= static_cast<int>(helpers_.size())
                                         ? TakePlane()
                                         : -1;
                   plane >= 0) {
            // Only while every helper is busy: a group taken here would
            // otherwise keep an idle helper waiting and hold up the hand-
            // over that only this thread does.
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
