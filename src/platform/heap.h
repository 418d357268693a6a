// The module's heap: every record and buffer comes zero-filled from here and
// goes back through HeapRelease, which clears the caller's pointer so that a
// second release does nothing.
#ifndef RASTEROUT_PLATFORM_HEAP_H
#define RASTEROUT_PLATFORM_HEAP_H

#include <cstddef>

namespace rasterout {

// Returns `bytes` zero-filled bytes (bytes > 0), or null when none are to be had.
void* HeapAllocate(std::size_t bytes);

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
