/*
 * Implements reference-counted strings, numbers, booleans, arrays and dictionaries as structs over
 * one base, behind C-style functions that take plain pointers. CFRetain, CFRelease and CFEqual
 * cast a pointer to that base and work from its count, its immortal flag and its virtual EqualTo.
 * Containers take a reference when a value goes in and give it back on replacement, removal or
 * destruction, so one release can cascade through nested objects. Pointers read out of a container
 * are borrowed: a caller who needs one for longer than the container holds it must retain it.
 */
#include "platform/corefoundation/corefoundation.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

struct KvCFAllocator : KvCFObject {
  KvCFAllocator() : KvCFObject(kKvCFAllocatorTypeID, true) {}
};

struct KvCFString : KvCFObject {
  KvCFString(std::string text, bool immortal = false)
      : KvCFObject(kKvCFStringTypeID, immortal), bytes(std::move(text)) {}
  bool EqualTo(const KvCFObject& other) const override {
    return other.type == type && static_cast<const KvCFString&>(other).bytes == bytes;
  }
  // Fixed at construction, which keeps the pointer from CFStringGetCStringPtr stable and lets
  // threads read the text without a lock.
  const std::string bytes;
};

// Holds its value in either integer or real; is_float says which one counts, and the other stays
// 0.
struct KvCFNumber : KvCFObject {
  KvCFNumber() : KvCFObject(kKvCFNumberTypeID) {}
  bool EqualTo(const KvCFObject& other) const override {
    if (other.type != type) return false;
    const auto& o = static_cast<const KvCFNumber&>(other);
    // One floating side is enough to compare both as doubles, so integer 3 equals real 3.0. Two
    // separate NaN objects are unequal, though CFEqual accepts the same object twice by its
    // pointer test.
    if (is_float || o.is_float) return AsDouble() == o.AsDouble();
    return integer == o.integer;
  }
  double AsDouble() const { return is_float ? real : static_cast<double>(integer); }
  bool is_float = false;
  int64_t integer = 0;
  double real = 0;
};

// Needs no EqualTo of its own: kTrue and kFalse are the only instances, so the base's identity
// test is also a value test.
struct KvCFBoolean : KvCFObject {
  explicit KvCFBoolean(bool v) : KvCFObject(kKvCFBooleanTypeID, true), value(v) {}
  const bool value;
};

namespace {

// Gives back one reference per entry. Null entries are harmless because CFRelease ignores them.
void ReleaseAll(std::vector<CFTypeRef>& values) {
  for (CFTypeRef v : values) CFRelease(v);
  values.clear();
}

}  // namespace

struct KvCFArray : KvCFObject {
  KvCFArray() : KvCFObject(kKvCFArrayTypeID) {}
  ~KvCFArray() override { ReleaseAll(values); }
  bool EqualTo(const KvCFObject& other) const override {
    if (other.type != type) return false;
    const auto& o = static_cast<const KvCFArray&>(other);
    if (o.values.size() != values.size()) return false;
    // Order matters here, and nested containers recurse through CFEqual.
    for (size_t i = 0; i < values.size(); ++i)
      if (!CFEqual(values[i], o.values[i])) return false;
    return true;
  }
  std::vector<CFTypeRef> values;
};

// Two parallel vectors: keys[i] belongs to values[i], so each insertion or removal must touch both
// at the same index.
struct KvCFDictionary : KvCFObject {
  KvCFDictionary() : KvCFObject(kKvCFDictionaryTypeID) {}
  ~KvCFDictionary() override {
    ReleaseAll(keys);
    ReleaseAll(values);
  }
  bool EqualTo(const KvCFObject& other) const override {
    if (other.type != type) return false;
    const auto& o = static_cast<const KvCFDictionary&>(other);
    if (o.keys.size() != keys.size()) return false;
    // Insertion order is ignored by looking up each key in the other dictionary. One direction
    // suffices: the sizes match, and CFDictionarySetValue adds a key only when Find has missed.
    for (size_t i = 0; i < keys.size(); ++i) {
      long j = o.Find(keys[i]);
      if (j < 0 || !CFEqual(values[i], o.values[j])) return false;
    }
    return true;
  }
  // Linear search by CFEqual, so a separately created string with the same bytes finds the entry.
  // The index serves both vectors; -1 means absent.
  long Find(CFTypeRef key) const {
    for (size_t i = 0; i < keys.size(); ++i)
      if (CFEqual(keys[i], key)) return static_cast<long>(i);
    return -1;
  }
  std::vector<CFTypeRef> keys;
  std::vector<CFTypeRef> values;
};

namespace {
// These have static storage, so they must be immortal: a CFRelease that reached delete would free
// memory that never came from the heap.
const KvCFAllocator kDefaultAllocator;
const KvCFAllocator kNullAllocator;
const KvCFBoolean kTrue(true);
const KvCFBoolean kFalse(false);
}  // namespace

const CFAllocatorRef kCFAllocatorDefault = &kDefaultAllocator;
const CFAllocatorRef kCFAllocatorNull = &kNullAllocator;
const CFBooleanRef kCFBooleanTrue = &kTrue;
const CFBooleanRef kCFBooleanFalse = &kFalse;
const CFArrayCallBacks kCFTypeArrayCallBacks = {0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

namespace {
const KvCFObject* Object(CFTypeRef p) { return static_cast<const KvCFObject*>(p); }
}  // namespace

// Returns its argument so that a retain can be nested in a store. Relaxed order is enough because
// the caller must already hold a reference, which keeps the object alive during the increment.
CFTypeRef CFRetain(CFTypeRef p) {
  const KvCFObject* object = Object(p);
  if (object != nullptr && !object->immortal)
    object->references.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void CFRelease(CFTypeRef p) {
  const KvCFObject* object = Object(p);
  if (object == nullptr || object->immortal) return;
  // fetch_sub returns the count before the decrement, so 1 marks the last owner. The
  // acquire-release order makes other threads' earlier writes to the object visible before its
  // destructor runs.
  if (object->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

CFIndex CFGetRetainCount(CFTypeRef p) {
  const KvCFObject* object = Object(p);
  if (object == nullptr) return 0;
  // The stored count of an immortal object never moves from 1, so the largest index is reported
  // instead.
  if (object->immortal) return std::numeric_limits<CFIndex>::max();
  return object->references.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef p) { return p == nullptr ? 0 : Object(p)->type; }

// Settles identity and null first, so EqualTo always gets two real objects. The overrides compare
// type before their static_cast, which is what makes mixed kinds unequal rather than misread.
Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return Object(a)->EqualTo(*Object(b));
}

CFTypeID CFStringGetTypeID() { return kKvCFStringTypeID; }
CFTypeID CFNumberGetTypeID() { return kKvCFNumberTypeID; }
CFTypeID CFBooleanGetTypeID() { return kKvCFBooleanTypeID; }
CFTypeID CFArrayGetTypeID() { return kKvCFArrayTypeID; }
CFTypeID CFDictionaryGetTypeID() { return kKvCFDictionaryTypeID; }

// Copies the text up to its terminating zero; the encoding is ignored and the bytes are stored as
// given.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding) {
  if (text == nullptr) return nullptr;
  return new KvCFString(text);
}

// Every call allocates a new object that CFRelease will not free, so keep the result instead of
// calling again for the same text.
CFStringRef KvCFConstantString(const char* text) { return new KvCFString(text, true); }

// Counts bytes, not characters: a two-byte UTF-8 letter adds 2.
CFIndex CFStringGetLength(CFStringRef text) {
  return text == nullptr ? 0 : static_cast<CFIndex>(text->bytes.size());
}

// Leaves out the terminating zero. A length of 5 gives 20, and an empty string gives 0, which
// CFStringGetCString refuses as a capacity, so callers add one.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding) {
  return length < 0 ? 0 : length * 4;
}

Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex capacity, CFStringEncoding) {
  if (text == nullptr || buffer == nullptr || capacity <= 0) return false;
  // The capacity must include the terminating zero: "abc" needs 4. On failure the buffer is left
  // untouched.
  if (static_cast<size_t>(capacity) < text->bytes.size() + 1) return false;
  std::memcpy(buffer, text->bytes.c_str(), text->bytes.size() + 1);
  return true;
}

const char* CFStringGetCStringPtr(CFStringRef text, CFStringEncoding) {
  return text == nullptr ? nullptr : text->bytes.c_str();
}

namespace {

// Copies the caller's bytes into a typed local, so value need not be aligned for T.
template <typename T>
void ReadAs(const void* value, KvCFNumber* n) {
  T v;
  std::memcpy(&v, value, sizeof v);
  if (std::is_floating_point<T>::value) {
    n->is_float = true;
    n->real = static_cast<double>(v);
  } else {
    n->integer = static_cast<int64_t>(v);
  }
}

// Converts the stored number to T, writes it in every case and reports whether it fitted. Both
// sides of each test compile for every T because these are ordinary ifs, hence the explicit casts.
template <typename T>
bool WriteAs(const KvCFNumber* n, void* value) {
  T v;
  bool exact;
  if (std::is_floating_point<T>::value) {
    v = static_cast<T>(n->AsDouble());
    // A number that was already floating counts as exact even if narrowing to float rounds it. An
    // integer must survive the round trip: 16777217 becomes 16777216 as a float and reports false.
    exact = static_cast<double>(v) == n->AsDouble() || n->is_float;
  } else if (n->is_float) {
    double d = n->real;
    // The negated comparisons also catch NaN, which fails both and ends up as the minimum.
    // Out-of-range reals clamp: 300.5 read as int8_t writes 127 and returns false.
    if (!(d >= static_cast<double>(std::numeric_limits<T>::min())) ||
        !(d <= static_cast<double>(std::numeric_limits<T>::max()))) {
      v = d > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
      exact = false;
    } else {
      v = static_cast<T>(d);
      // Truncation shows up here: 2.5 read as int32_t writes 2 and returns false, while 2.0
      // returns true.
      exact = static_cast<double>(v) == d;
    }
  } else {
    int64_t i = n->integer;
    exact = i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
            i <= static_cast<int64_t>(std::numeric_limits<T>::max());
    // Integers are not clamped as reals are; the cast keeps the low bits, so 300 read as int8_t
    // writes 44 and returns false.
    v = static_cast<T>(i);
  }
  std::memcpy(value, &v, sizeof v);
  return exact;
}

}  // namespace

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
  if (value == nullptr) return nullptr;
  auto* n = new KvCFNumber;
  switch (type) {
    case kCFNumberSInt8Type: ReadAs<int8_t>(value, n); break;
    case kCFNumberSInt16Type: ReadAs<int16_t>(value, n); break;
    case kCFNumberSInt32Type: ReadAs<int32_t>(value, n); break;
    case kCFNumberIntType: ReadAs<int>(value, n); break;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType: ReadAs<int64_t>(value, n); break;
    case kCFNumberFloat32Type: ReadAs<float>(value, n); break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: ReadAs<double>(value, n); break;
    // An unknown type must free the number allocated above before giving up.
    default: delete n; return nullptr;
  }
  return n;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
  if (number == nullptr || value == nullptr) return false;
  switch (type) {
    case kCFNumberSInt8Type: return WriteAs<int8_t>(number, value);
    case kCFNumberSInt16Type: return WriteAs<int16_t>(number, value);
    case kCFNumberSInt32Type: return WriteAs<int32_t>(number, value);
    case kCFNumberIntType: return WriteAs<int>(number, value);
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType: return WriteAs<int64_t>(number, value);
    case kCFNumberFloat32Type: return WriteAs<float>(number, value);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: return WriteAs<double>(number, value);
  }
  // Reached for a type outside the cases above; nothing has been written to value.
  return false;
}

Boolean CFNumberIsFloatType(CFNumberRef number) { return number != nullptr && number->is_float; }

Boolean CFBooleanGetValue(CFBooleanRef value) { return value != nullptr && value->value; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                         const CFArrayCallBacks*) {
  // A null values pointer is accepted when count is 0 and yields an empty array.
  if (count < 0 || (count > 0 && values == nullptr)) return nullptr;
  auto* a = new KvCFArray;
  for (CFIndex i = 0; i < count; ++i)
    a->values.push_back(CFRetain(static_cast<CFTypeRef>(values[i])));
  return a;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks*) {
  return new KvCFArray;
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
  if (array != nullptr) array->values.push_back(CFRetain(static_cast<CFTypeRef>(value)));
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  return array == nullptr ? 0 : static_cast<CFIndex>(array->values.size());
}

// Null can also mean that a null was stored at a valid index, since appending does not reject it.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  if (array == nullptr || index < 0 || static_cast<size_t>(index) >= array->values.size())
    return nullptr;
  return array->values[index];
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks*,
                                   const CFDictionaryValueCallBacks*) {
  if (count < 0 || (count > 0 && (keys == nullptr || values == nullptr))) return nullptr;
  auto* d = new KvCFDictionary;
  // Going through CFDictionarySetValue gives duplicates and nulls the same treatment as later
  // edits: the last value of a repeated key wins, and null keys are skipped.
  for (CFIndex i = 0; i < count; ++i) CFDictionarySetValue(d, keys[i], values[i]);
  return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  return new KvCFDictionary;
}

void CFDictionarySetValue(CFMutableDictionaryRef d, const void* key, const void* value) {
  if (d == nullptr || key == nullptr) return;
  CFTypeRef k = static_cast<CFTypeRef>(key);
  // Retained before the old value is released, because both may be the same object with the
  // dictionary as its last owner.
  CFTypeRef v = CFRetain(static_cast<CFTypeRef>(value));
  long i = d->Find(k);
  if (i >= 0) {
    CFRelease(d->values[i]);
    d->values[i] = v;
    return;
  }
  // The key is retained only on insertion; a replacement keeps the key object already stored.
  d->keys.push_back(CFRetain(k));
  d->values.push_back(v);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef d, const void* key) {
  if (d == nullptr) return;
  // The index is settled before anything is released, so passing the stored key itself works even
  // if its release below frees it.
  long i = d->Find(static_cast<CFTypeRef>(key));
  if (i < 0) return;
  CFRelease(d->keys[i]);
  CFRelease(d->values[i]);
  d->keys.erase(d->keys.begin() + i);
  d->values.erase(d->values.begin() + i);
}

// A missing key and a stored null value both return null; CFDictionaryContainsKey tells them
// apart.
const void* CFDictionaryGetValue(CFDictionaryRef d, const void* key) {
  if (d == nullptr) return nullptr;
  long i = d->Find(static_cast<CFTypeRef>(key));
  return i < 0 ? nullptr : d->values[i];
}

Boolean CFDictionaryContainsKey(CFDictionaryRef d, const void* key) {
  return d != nullptr && d->Find(static_cast<CFTypeRef>(key)) >= 0;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef d) {
  return d == nullptr ? 0 : static_cast<CFIndex>(d->keys.size());
}
