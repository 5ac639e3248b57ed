// Immutable byte buffers. A buffer made from a shared block keeps the block
// alive instead of copying it: nobody can write through an immutable buffer,
// so sharing is indistinguishable from a copy and saves one on large images.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/corefoundation/corefoundation.h"

struct KvCFData;
typedef const KvCFData* CFDataRef;

enum : CFTypeID { kKvCFDataTypeID = 50 };

CFTypeID CFDataGetTypeID();
// A copy of |length| bytes.
CFDataRef CFDataCreate(CFAllocatorRef allocator, const uint8_t* bytes, CFIndex length);
// A buffer over |length| bytes at |bytes|, kept alive by |owner|.
CFDataRef KvCFDataCreateShared(std::shared_ptr<const void> owner, const uint8_t* bytes,
                               CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const uint8_t* CFDataGetBytePtr(CFDataRef data);
