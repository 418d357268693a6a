// The module's heap: every record and buffer comes from here, zero-filled
// unless asked otherwise, and goes back through HeapRelease, which clears
// the caller's pointer so that a second release does nothing.
#ifndef RASTEROUT_PLATFORM_HEAP_H
#define RASTEROUT_PLATFORM_HEAP_H

#include <cstddef>

namespace rasterout {

// Returns `bytes` zero-filled bytes (bytes > 0), or null when none are to be had.
void* HeapAllocate(std::size_t bytes);

// Returns `bytes` bytes (bytes > 0) that are not cleared first, or null when
// none are to be had.  For the large buffers whose every byte is written
// before it is read: clearing them costs a pass over all of their memory,
// and the operating system a fault on each of its pages, on every page
// printed, where a blank page writes a few bytes of each.
void* HeapAllocateUncleared(std::size_t bytes);

// Releases *pointer (null does nothing) and stores null in it.
void HeapRelease(void** pointer);

// Typed form of HeapRelease for any record or buffer pointer.
template <typename T>
inline void HeapReleaseTyped(T*& pointer)
{
    void* raw = pointer;
    HeapRelease(&raw);
    pointer = nullptr;
}

// Typed, zero-filled allocation of `count` records of T.
template <typename T>
inline T* HeapAllocateTyped(std::size_t count = 1)
{
    return static_cast<T*>(HeapAllocate(sizeof(T) * count));
}

}  // namespace rasterout

#endif
