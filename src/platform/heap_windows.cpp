// The heap of the Windows library: the global heap, zero-filled unless asked otherwise.
#include <windows.h>

#include "platform/heap.h"

namespace rasterout {

// Zero-filled allocation from the Windows global heap.
void* HeapAllocate(std::size_t bytes)
{
    return bytes == 0 ? nullptr : static_cast<void*>(GlobalAlloc(GMEM_ZEROINIT, bytes));
}

// Allocation from the Windows global heap without clearing.
void* HeapAllocateUncleared(std::size_t bytes)
{
    return bytes == 0 ? nullptr : static_cast<void*>(GlobalAlloc(GMEM_FIXED, bytes));
}

// Releases a block from HeapAllocate and clears the caller's pointer.
void HeapRelease(void** pointer)
{
    if (pointer == nullptr || *pointer == nullptr) return;
    GlobalFree(static_cast<HGLOBAL>(*pointer));
    *pointer = nullptr;
}

}  // namespace rasterout
