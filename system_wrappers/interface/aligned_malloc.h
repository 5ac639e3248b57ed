// Memory blocks at an address that is a multiple of a power of two.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavixRTC {

// Null for size 0, an alignment that is not a power of two (0 included) or
// when the allocation fails. Free with AlignedFree.
void* AlignedMalloc(size_t size, size_t alignment);
// Null is allowed.
void AlignedFree(void* mem_block);

// (position + alignment - 1) rounded down to a multiple of alignment.
uintptr_t GetRightAlign(uintptr_t position, size_t alignment);
// The same for a pointer; null for a null pointer or an invalid alignment.
void* GetRightAlign(const void* pointer, size_t alignment);
// A non-zero power of two.
bool ValidAlignment(size_t alignment);

template <typename T>
T* AlignedMalloc(size_t size, size_t alignment) {
  return reinterpret_cast<T*>(AlignedMalloc(size, alignment));
}

// Frees an AlignedMalloc block when used as a unique_ptr deleter.
struct AlignedFreeDeleter {
  void operator()(void* ptr) const { AlignedFree(ptr); }
};

}  // namespace TavixRTC
