// The heap of the shipped library on POSIX systems: calloc, malloc and free.
#include <cstdlib>

#include "platform/heap.h"

namespace rasterout {

// Zero-filled allocation from the C heap.
void* HeapAllocate(std::size_t bytes)
{
    return bytes == 0 ? nullptr : std::calloc(1, bytes);
}

// Allocation from the C heap without clearing.
void* HeapAllocateUncleared(std::size_t bytes)
{
    return bytes == 0 ? nullptr : std::malloc(bytes);
}

// Releases a block from HeapAllocate and clears the caller's pointer.
void HeapRelease(void** pointer)
{
    if (pointer == nullptr || *pointer == nullptr) return;
    std::free(*pointer);
    *pointer = nullptr;
}

}  // namespace rasterout
