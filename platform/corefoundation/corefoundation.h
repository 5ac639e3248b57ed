// Reference-counted value objects in the shape the video code calls: strings,
// numbers, booleans, arrays and dictionaries, created with a count of one,
// kept with CFRetain and freed by the last CFRelease. Containers retain what
// they hold. Counts are atomic, so objects may cross threads; a mutable
// dictionary is not locked and belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

typedef int32_t OSStatus;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef uint32_t CFStringEncoding;
typedef uint32_t OSType;
typedef unsigned char Boolean;

enum : OSStatus { noErr = 0, kCFParamError = -50 };
enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };

// The common base of every object. Immortal objects (the constants) ignore
// retains and releases.
struct KvCFObject {
  explicit KvCFObject(CFTypeID type_id, bool immortal = false)
      : type(type_id), immortal(immortal) {}
  virtual ~KvCFObject() = default;
  virtual bool EqualTo(const KvCFObject& other) const { return this == &other; }
  const CFTypeID type;
  const bool immortal;
  mutable std::atomic<long> references{1};
};

struct KvCFString;
struct KvCFNumber;
struct KvCFBoolean;
struct KvCFArray;
struct KvCFDictionary;
struct KvCFAllocator;

// Any object, as in the calls that take every kind.
typedef const void* CFTypeRef;
typedef const KvCFString* CFStringRef;
typedef const KvCFNumber* CFNumberRef;
typedef const KvCFBoolean* CFBooleanRef;
typedef const KvCFArray* CFArrayRef;
typedef KvCFArray* CFMutableArrayRef;
typedef const KvCFDictionary* CFDictionaryRef;
typedef KvCFDictionary* CFMutableDictionaryRef;
typedef const KvCFAllocator* CFAllocatorRef;

// Allocators are accepted and ignored: every object uses the C++ heap.
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFAllocatorRef kCFAllocatorNull;

enum : CFTypeID {
  kKvCFStringTypeID = 1,
  kKvCFNumberTypeID,
  kKvCFBooleanTypeID,
  kKvCFArrayTypeID,
  kKvCFDictionaryTypeID,
  kKvCFAllocatorTypeID,
  // Types of the layers above.
  kKvCVPixelBufferTypeID = 20,
  kKvCVPixelBufferPoolTypeID,
  kKvCMBlockBufferTypeID = 30,
  kKvCMFormatDescriptionTypeID,
  kKvCMSampleBufferTypeID,
  kKvVTCompressionSessionTypeID = 40,
  kKvVTDecompressionSessionTypeID,
};

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
// Same object, or same type and value (strings by bytes, numbers by value,
// containers element by element).
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

CFTypeID CFStringGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFArrayGetTypeID();
CFTypeID CFDictionaryGetTypeID();

// --- Strings (UTF-8 bytes) ---
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef text);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Writes the bytes and a terminating zero; false when |capacity| is too small.
Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex capacity,
                           CFStringEncoding encoding);
// The bytes while the string lives (null for a null string).
const char* CFStringGetCStringPtr(CFStringRef text, CFStringEncoding encoding);

// --- Numbers ---
enum CFNumberType {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberIntType = 9,
  kCFNumberLongLongType = 11,
  kCFNumberDoubleType = 13,
};
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
// Converts to |type|; false when the value does not fit exactly (it is still written).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
Boolean CFNumberIsFloatType(CFNumberRef number);

// --- Booleans ---
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef value);

// --- Arrays and dictionaries (the callbacks are accepted; values are always retained) ---
struct CFArrayCallBacks {
  CFIndex version;
};
struct CFDictionaryKeyCallBacks {
  CFIndex version;
};
struct CFDictionaryValueCallBacks {
  CFIndex version;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex count,
                         const CFArrayCallBacks* callbacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                       const CFArrayCallBacks* callbacks);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
// Null for an index out of range.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys,
                                   const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* key_callbacks,
                                   const CFDictionaryValueCallBacks* value_callbacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* key_callbacks,
                                                 const CFDictionaryValueCallBacks* value_callbacks);
// Keys compare with CFEqual; a key set again replaces its value.
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, const void* key);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);

// A string that is never freed, for the layers' constants (property keys).
// Made on first use, so constants are not to be read by other files' static
// initialisers.
CFStringRef KvCFConstantString(const char* text);
