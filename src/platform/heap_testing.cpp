// Counting heap with planned failures; see heap_testing.h.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/heap.h"
#include "platform/heap_testing.h"

namespace rasterout {
namespace {

// Each block carries its size in a header so that releases can count bytes.
constexpr std::size_t kHeader = 16;

std::atomic<int64_t> allocationCount{0};
std::atomic<int64_t> releaseCount{0};
std::atomic<int64_t> failureCount{0};
std::atomic<int64_t> liveBlocks{0};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
std::atomic<int64_t> countdown{0};   // allocations left before the planned failure
std::atomic<bool> failForever{false};

// Decides whether this allocation is the one planned to fail.
bool ShouldFail()
{
    int64_t left = countdown.load();
    if (left <= 0) return false;
    if (countdown.fetch_sub(1) == 1) {
        if (failForever.load()) countdown.store(1);
        return true;
    }
    return false;
}

}  // namespace

void HeapTestingReset()
{
    allocationCount = 0;
    releaseCount = 0;
    failureCount = 0;
    liveBlocks = 0;
    liveBytes = 0;
    peakBytes = 0;
    countdown = 0;
    failForever = false;
}

void HeapTestingFailAt(int64_t nth)
{
    failForever = false;
    countdown = nth > 0 ? nth : 0;
}

void HeapTestingFailFrom(int64_t nth)
{
    failForever = nth > 0;
    countdown = nth > 0 ? nth : 0;
}

HeapCounters HeapTestingCounters()
{
    return HeapCounters{allocationCount.load(), releaseCount.load(), failureCount.load(),
                        liveBlocks.load(), liveBytes.load(), peakBytes.load()};
}

namespace {

// Allocation, zero-filled when `clear` says, that honours a planned failure
// and counts the block.
void* CountedAllocation(std::size_t bytes, bool clear)
{
    if (bytes == 0) return nullptr;
    if (ShouldFail()) {
        ++failureCount;
        return nullptr;
    }
    auto* raw = static_cast<unsigned char*>(clear ? std::calloc(1, bytes + kHeader) : std::malloc(bytes + kHeader));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &bytes, sizeof bytes);
    ++allocationCount;
    ++liveBlocks;
    int64_t now = liveBytes.fetch_add(static_cast<int64_t>(bytes)) + static_cast<int64_t>(bytes);
    int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return raw + kHeader;
}

}  // namespace

// Zero-filled allocation that honours a planned failure and counts the block.
void* HeapAllocate(std::size_t bytes)
{
    return CountedAllocation(bytes, true);
}

// The same without clearing.
void* HeapAllocateUncleared(std::size_t bytes)
{
    return CountedAllocation(bytes, false);
}

// Releases a counted block and clears the caller's pointer.
void HeapRelease(void** pointer)
{
    if (pointer == nullptr || *pointer == nullptr) return;
    auto* raw = static_cast<unsigned char*>(*pointer) - kHeader;
    std::size_t bytes = 0;
    std::memcpy(&bytes, raw, sizeof bytes);
    ++releaseCount;
    --liveBlocks;
    liveBytes -= static_cast<int64_t>(bytes);
    std::free(raw);
    *pointer = nullptr;
}

}  // namespace rasterout
