/*
 * Sorts arrays whose element type is known only at run time, either directly or by a separate
 * array of keys. The two public functions check their arguments and turn the type tag into a
 * template instance. Large arrays of small integers go to Boost's spreadsort and the rest to
 * std::sort, with the same resulting order. Sorting by key orders pairs of key and original
 * position first, then moves the data elements once, so elements of any size can be handled as raw
 * bytes.
 */
#include "system_wrappers/interface/sort.h"

#include <algorithm>
#include <boost/sort/spreadsort/integer_sort.hpp>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace TavixRTC {

namespace {

// From this many elements on, 8- to 32-bit integers are sorted by spreadsort.
constexpr uint32_t kRadixThreshold = 1000;

template <typename T>
struct SortKey {
  T key;
  // Position of the element before sorting; it tells KeySortArray where to fetch the data from.
  uint32_t index;
};

// Digits travel as unsigned long, which holds at least 32 bits on every platform, hence the
// four-byte limit. Floats fail the integral test and are compared instead.
template <typename T>
constexpr bool kRadixSortable = sizeof(T) <= 4 && std::is_integral<T>::value;

// The radix sort reads unsigned digits: flipping the sign bit of a signed
// value keeps its order and keeps the sort's arithmetic unsigned.
template <typename T>
unsigned long RadixDigits(T value, unsigned offset) {
  using U = typename std::make_unsigned<T>::type;
  // For int8_t the bias is 0x80: -128 becomes 0, -1 becomes 127, 0 becomes 128 and 127 becomes
  // 255, so the unsigned order matches the signed one. Unsigned types have a bias of 0 and pass
  // unchanged.
  constexpr U kBias = std::is_signed<T>::value ? static_cast<U>(U(1) << (sizeof(T) * 8 - 1)) : 0;
  return static_cast<unsigned long>(static_cast<U>(static_cast<U>(value) ^ kBias)) >> offset;
}

// Ascending order in which a NaN comes after every number: plain < is no
// strict weak order once a NaN is in the array, and std::sort may then read
// outside it.
template <typename T>
bool Less(T a, T b) {
  if constexpr (std::is_floating_point<T>::value) {
    // The order of these two tests matters: with a NaN on both sides the answer must be false,
    // which makes all NaNs equivalent to each other.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
  }
  return a < b;
}

template <typename T>
void SortArray(void* data, uint32_t n) {
  T* begin = static_cast<T*>(data);
  if constexpr (kRadixSortable<T>) {
    // An array of 999 elements still goes to std::sort; 1000 is the first size to use spreadsort.
    if (n >= kRadixThreshold) {
      boost::sort::spreadsort::integer_sort(
          begin, begin + n, [](T v, unsigned offset) { return RadixDigits(v, offset); },
          std::less<T>());
      return;
    }
  }
  std::sort(begin, begin + n, Less<T>);
}

// Sorts entries by key only; entries with equal keys end in no particular order.
template <typename T>
void SortKeys(SortKey<T>* keys, uint32_t n) {
  // The comparison must agree with the digits from RadixDigits, since spreadsort may finish small
  // groups by comparing.
  auto by_key = [](const SortKey<T>& a, const SortKey<T>& b) { return Less(a.key, b.key); };
  if constexpr (kRadixSortable<T>) {
    if (n >= kRadixThreshold) {
      boost::sort::spreadsort::integer_sort(
          keys, keys + n,
          [](const SortKey<T>& k, unsigned offset) { return RadixDigits(k.key, offset); }, by_key);
      return;
    }
  }
  std::sort(keys, keys + n, by_key);
}

// Reorders data by the values in key but leaves the key array itself as it was, so afterwards the
// two no longer match by position. Keys {30, 10, 20} with data {A, B, C} sort to indexes {1, 2,
// 0}, and data becomes {B, C, A}.
template <typename T>
int32_t KeySortArray(void* data, void* key, uint32_t n, uint32_t size) {
  std::unique_ptr<SortKey<T>[]> keys(new (std::nothrow) SortKey<T>[n]);
  std::unique_ptr<char[]> sorted(new (std::nothrow) char[static_cast<size_t>(n) * size]);
  // Both buffers are obtained before data is written, so a failed allocation leaves the caller's
  // array unchanged. Zero elements is no failure: a zero-length new still gives a non-null
  // pointer.
  if (!keys || !sorted) return -1;
  const T* key_values = static_cast<const T*>(key);
  for (uint32_t i = 0; i < n; ++i) keys[i] = {key_values[i], i};
  SortKeys(keys.get(), n);
  const char* in = static_cast<const char*>(data);
  // Gathering into a second buffer keeps every source element intact until it has been copied;
  // writing straight into data would overwrite elements that are still needed.
  for (uint32_t i = 0; i < n; ++i) {
    // Copies bytes without running constructors or assignments, so elements must be trivially
    // copyable.
    memcpy(sorted.get() + static_cast<size_t>(i) * size,
           in + static_cast<size_t>(keys[i].index) * size, size);
  }
  memcpy(data, sorted.get(), static_cast<size_t>(n) * size);
  return 0;
}

}  // namespace

int32_t Sort(void* data, uint32_t num_of_elements, Type type) {
  if (data == nullptr) return -1;
  switch (type) {
    case TYPE_Word8: SortArray<int8_t>(data, num_of_elements); break;
    case TYPE_UWord8: SortArray<uint8_t>(data, num_of_elements); break;
    case TYPE_Word16: SortArray<int16_t>(data, num_of_elements); break;
    case TYPE_UWord16: SortArray<uint16_t>(data, num_of_elements); break;
    case TYPE_Word32: SortArray<int32_t>(data, num_of_elements); break;
    case TYPE_UWord32: SortArray<uint32_t>(data, num_of_elements); break;
    case TYPE_Word64: SortArray<int64_t>(data, num_of_elements); break;
    case TYPE_UWord64: SortArray<uint64_t>(data, num_of_elements); break;
    case TYPE_Float32: SortArray<float>(data, num_of_elements); break;
    case TYPE_Float64: SortArray<double>(data, num_of_elements); break;
  }
  return 0;
}

int32_t KeySort(void* data, void* key, uint32_t num_of_elements, uint32_t size_of_element,
                Type key_type) {
  if (data == nullptr || key == nullptr) return -1;
  // The product is formed in 64 bits so that it cannot wrap: 65536 elements of 65536 bytes give
  // 4294967296, one above the limit, and are refused.
  if (static_cast<uint64_t>(num_of_elements) * size_of_element > 0xFFFFFFFFu) return -1;
  switch (key_type) {
    case TYPE_Word8: return KeySortArray<int8_t>(data, key, num_of_elements, size_of_element);
    case TYPE_UWord8: return KeySortArray<uint8_t>(data, key, num_of_elements, size_of_element);
    case TYPE_Word16: return KeySortArray<int16_t>(data, key, num_of_elements, size_of_element);
    case TYPE_UWord16: return KeySortArray<uint16_t>(data, key, num_of_elements, size_of_element);
    case TYPE_Word32: return KeySortArray<int32_t>(data, key, num_of_elements, size_of_element);
    case TYPE_UWord32: return KeySortArray<uint32_t>(data, key, num_of_elements, size_of_element);
    case TYPE_Word64: return KeySortArray<int64_t>(data, key, num_of_elements, size_of_element);
    case TYPE_UWord64: return KeySortArray<uint64_t>(data, key, num_of_elements, size_of_element);
    case TYPE_Float32: return KeySortArray<float>(data, key, num_of_elements, size_of_element);
    case TYPE_Float64: return KeySortArray<double>(data, key, num_of_elements, size_of_element);
  }
  // Reached only with a key type outside the cases above; data has not been touched.
  return -1;
}

}  // namespace TavixRTC
