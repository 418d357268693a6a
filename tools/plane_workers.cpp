// The batch pipeline's scheduling: one mutex guards the counters, two
// condition variables wake the helpers (work) and the calling thread
// (progress).
#include "plane_workers.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace rasterout::host {

PlaneWorkers::PlaneWorkers(int threads)
{
    for (int i = 1; i < threads; ++i) helpers_.emplace_back([this] { Help(); });
}

PlaneWorkers::~PlaneWorkers()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        StopPage(lock);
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
    // Not replaced while any plane is busy: BeginPage comes only after
    // StopPage saw every helper idle.
    const std::function<void(int, int)>& halftone = halftone_;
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

bool PlaneWorkers::OldestHalftoned() const
{
    const int64_t batch = submitted_;
    return batch < produced_ &&
           std::all_of(done_.begin(), done_.end(), [batch](int64_t done) { return done > batch; });
}

void PlaneWorkers::SubmitOldest(std::unique_lock<std::mutex>& lock)
{
    const int64_t batch = submitted_;
    lock.unlock();
    try {
        submit_(batch, static_cast<int>(batch % slots_));
    } catch (...) {
        lock.lock();
        throw;
    }
    lock.lock();
    ++submitted_;
}

void PlaneWorkers::HalftoneOrWait(std::unique_lock<std::mutex>& lock)
{
    // Only while every helper is busy: a group taken here would otherwise
    // keep an idle helper waiting and hold up the filling and handing over
    // that only this thread does.
    const int plane = busyCount_ >= static_cast<int>(helpers_.size()) ? TakePlane() : -1;
    if (plane >= 0) {
        RunPlane(plane, lock);
    } else {
        progress_.wait(lock);
    }
}

void PlaneWorkers::StopPage(std::unique_lock<std::mutex>& lock) noexcept
{
    if (!lock.owns_lock()) lock.lock();
    running_ = false;
    acquired_ = false;
    progress_.wait(lock, [this] { return busyCount_ == 0; });
    halftone_ = nullptr;
    submit_ = nullptr;
}

void PlaneWorkers::Require(bool acquired, const char* call) const
{
    if (!running_) throw std::logic_error(std::string("PlaneWorkers::") + call + " without a page");
    if (acquired_ != acquired) {
        throw std::logic_error(std::string("PlaneWorkers::") + call +
                               (acquired ? " without a slot acquired" : " while a slot is being filled"));
    }
}

void PlaneWorkers::BeginPage(int slots, int planes, std::function<void(int, int)> halftone,
                             std::function<void(int64_t, int)> submit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) throw std::logic_error("PlaneWorkers::BeginPage while a page runs");
    halftone_ = std::move(halftone);
    submit_ = std::move(submit);
    slots_ = std::max(1, slots);
    produced_ = 0;
    submitted_ = 0;
    done_.assign(static_cast<size_t>(planes), 0);
    busy_.assign(static_cast<size_t>(planes), false);
    failure_ = nullptr;
    acquired_ = false;
    running_ = true;
}

int PlaneWorkers::AcquireSlot()
{
    std::unique_lock<std::mutex> lock(mutex_);
    Require(false, "AcquireSlot");
    try {
        while (true) {
            if (failure_ != nullptr) std::rethrow_exception(failure_);
            if (OldestHalftoned()) {
                // Handing lines over first frees a slot for the next batch.
                SubmitOldest(lock);
            } else if (produced_ - submitted_ < slots_) {
                break;
            } else {
                HalftoneOrWait(lock);
            }
        }
    } catch (...) {
        StopPage(lock);
        throw;
    }
    acquired_ = true;
    return static_cast<int>(produced_ % slots_);
}

void PlaneWorkers::Produced()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Require(true, "Produced");
        acquired_ = false;
        ++produced_;
    }
    work_.notify_all();
}

void PlaneWorkers::EndPage()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) throw std::logic_error("PlaneWorkers::EndPage without a page");
    // A slot acquired and never produced holds nothing to hand over.
    acquired_ = false;
    try {
        while (submitted_ < produced_) {
            if (failure_ != nullptr) std::rethrow_exception(failure_);
            if (OldestHalftoned()) {
                SubmitOldest(lock);
            } else {
                HalftoneOrWait(lock);
            }
        }
    } catch (...) {
        StopPage(lock);
        throw;
    }
    StopPage(lock);
}

void PlaneWorkers::AbandonPage() noexcept
{
    std::unique_lock<std::mutex> lock(mutex_);
    StopPage(lock);
}

int DefaultHalftoneThreads(int groups)
{
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(std::min(cores, groups + 1), 1, 4);
}

}  // namespace rasterout::host
