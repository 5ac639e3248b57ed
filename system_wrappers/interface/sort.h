// Sorting of number arrays, with a radix-based sort for large integer arrays.
#pragma once

#include <cstdint>

namespace TavixRTC {

enum Type : int {
  TYPE_Word8,
  TYPE_UWord8,
  TYPE_Word16,
  TYPE_UWord16,
  TYPE_Word32,
  TYPE_UWord32,
  TYPE_Word64,
  TYPE_UWord64,
  TYPE_Float32,
  TYPE_Float64,
};

// Sorts |num_of_elements| values ascending in place (a NaN after every
// number); -1 for null data, 0 otherwise (nothing is done for an unknown type).
int32_t Sort(void* data, uint32_t num_of_elements, Type data_type);

// Reorders |data| (elements of |size_of_element| bytes) into the ascending
// order of |key|; the keys are not changed. -1 for null arrays, an unknown
// key type, a total size above 0xFFFFFFFF or no memory.
int32_t KeySort(void* data, void* key, uint32_t num_of_elements, uint32_t size_of_element,
                Type key_type);

}  // namespace TavixRTC
