/*
 * Holds a byte range as pointer and length beside a shared_ptr that keeps its memory alive, so
 * copied and shared buffers compare and read alike.
 */
#include "platform/corefoundation/cf_data.h"

#include <cstring>
#include <utility>

struct KvCFData : KvCFObject {
  KvCFData(std::shared_ptr<const void> owner, const uint8_t* bytes, CFIndex length)
      : KvCFObject(kKvCFDataTypeID), owner(std::move(owner)), bytes(bytes), length(length) {}
  bool EqualTo(const KvCFObject& other) const override {
    if (other.type != type) return false;
    const auto& o = static_cast<const KvCFData&>(other);
    // Empty buffers are equal without memcmp, since a shared one may hold a null pointer.
    return o.length == length && (length == 0 || std::memcmp(o.bytes, bytes, length) == 0);
  }
  const std::shared_ptr<const void> owner;
  const uint8_t* const bytes;
  const CFIndex length;
};

CFTypeID CFDataGetTypeID() { return kKvCFDataTypeID; }

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
  if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
  // Length 0 still allocates one byte, so an empty copy has a non-null pointer.
  std::shared_ptr<uint8_t> copy(new uint8_t[length > 0 ? length : 1],
                                std::default_delete<uint8_t[]>());
  if (length > 0) std::memcpy(copy.get(), bytes, static_cast<size_t>(length));
  // Read before the move below, which leaves copy null.
  const uint8_t* start = copy.get();
  return new KvCFData(std::move(copy), start, length);
}

CFDataRef KvCFDataCreateShared(std::shared_ptr<const void> owner, const uint8_t* bytes,
                               CFIndex length) {
  // Null bytes pass only with length 0; the caller's block must stay unchanged while shared.
  if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
  return new KvCFData(std::move(owner), bytes, length);
}

CFIndex CFDataGetLength(CFDataRef data) { return data == nullptr ? 0 : data->length; }

const uint8_t* CFDataGetBytePtr(CFDataRef data) { return data == nullptr ? nullptr : data->bytes; }
