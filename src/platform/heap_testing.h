// The counting heap, linked into tests, benchmarks and fuzzers in place of the
// system heap.  It counts allocations and live bytes and can make the Nth
// allocation from now fail.  The shipped library never contains it.
#ifndef RASTEROUT_PLATFORM_HEAP_TESTING_H
#define RASTEROUT_PLATFORM_HEAP_TESTING_H

#include <cstddef>
#include <cstdint>

namespace rasterout {

struct HeapCounters {
    int64_t allocations;  // successful allocations since the last reset
    int64_t releases;
    int64_t failures;     // allocations made to fail
    int64_t liveBlocks;   // blocks allocated and not yet released
    int64_t liveBytes;
    int64_t peakBytes;    // highest liveBytes since the last reset
};

// Sets every counter to zero (live counts included) and cancels a planned failure.
void HeapTestingReset();

// Makes the nth allocation from now fail (1 = the next one); 0 cancels.
void HeapTestingFailAt(int64_t nth);

// Makes every allocation from the nth on fail until reset or cancelled.
void HeapTestingFailFrom(int64_t nth);

// Returns a snapshot of the counters.
HeapCounters HeapTestingCounters();

}  // namespace rasterout

#endif
