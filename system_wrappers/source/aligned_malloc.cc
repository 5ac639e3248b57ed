/*
 * Hands out heap blocks at a chosen power-of-two alignment by allocating more than asked and
 * storing the address of the whole allocation just below the returned block. AlignedFree reads
 * that address back, so it must be given only null or a pointer from AlignedMalloc.
 */
#include "system_wrappers/interface/aligned_malloc.h"

#include <cstdlib>
#include <cstring>

namespace TavixRTC {

namespace {
// Bytes before the returned block that hold the address of the whole allocation.
constexpr size_t kHeader = sizeof(uintptr_t);
}  // namespace

bool ValidAlignment(size_t alignment) {
  return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

uintptr_t GetRightAlign(uintptr_t position, size_t alignment) {
  // Adding alignment - 1 and then clearing the low bits rounds up: 0x1009 at alignment 16 becomes
  // 0x1018, then 0x1010.
  return (position + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
}

void* GetRightAlign(const void* pointer, size_t alignment) {
  if (pointer == nullptr || !ValidAlignment(alignment)) return nullptr;
  return reinterpret_cast<void*>(GetRightAlign(reinterpret_cast<uintptr_t>(pointer), alignment));
}

void* AlignedMalloc(size_t size, size_t alignment) {
  if (size == 0 || !ValidAlignment(alignment)) return nullptr;
  // Leaves room for the header plus at most alignment - 1 bytes of padding after it.
  void* memory = malloc(size + alignment + kHeader - 1);
  if (memory == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(memory) + kHeader;
  const uintptr_t aligned = GetRightAlign(start, alignment);
  const uintptr_t whole = reinterpret_cast<uintptr_t>(memory);
  memcpy(reinterpret_cast<void*>(aligned - kHeader), &whole, kHeader);
  return reinterpret_cast<void*>(aligned);
}

void AlignedFree(void* mem_block) {
  if (mem_block == nullptr) return;
  uintptr_t whole;
  memcpy(&whole, reinterpret_cast<char*>(mem_block) - kHeader, kHeader);
  free(reinterpret_cast<void*>(whole));
}

}  // namespace TavixRTC
