/*
 * Pixel buffers and pools are built here in plain heap memory, as reference-counted objects
 * released through CFRelease. Each creation function checks its arguments, works out a stride and
 * an offset per plane, and puts all planes in one zeroed block. The plane getters read that layout
 * back, and a plane's address is handed out only while the buffer's lock count is above zero. A
 * pool keeps just a checked size and format and passes them to the ordinary creation function. Two
 * process-wide counters can make upcoming locks or pool allocations fail on demand.
 */
#include "platform/corevideo/corevideo.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Rows end on a 64-byte boundary and carry at least 32 more bytes, so a
// reader that takes the width for the stride reads the wrong pixels.
size_t PaddedRow(size_t bytes) { return ((bytes + 32 + 63) / 64) * 64; }

std::atomic<int> g_fail_locks{0};
std::atomic<int> g_fail_pool{0};

// Uses up one pending failure, if there is one. A failed exchange reloads n, so the loop tests the
// fresh count and two threads can't both take the last failure or push the counter below zero.
// With a count of 2, two calls return true and the third returns false.
bool TakeFailure(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 0) {
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

bool KnownFormat(OSType f) {
  return f == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
         f == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange ||
         f == kCVPixelFormatType_420YpCbCr8Planar;
}

// Returns false without touching the output when the key is absent or its value is not a CFNumber.
bool ReadSize(CFDictionaryRef attributes, CFStringRef key, long* out) {
  auto n = static_cast<CFNumberRef>(CFDictionaryGetValue(attributes, key));
  if (n == nullptr || CFGetTypeID(n) != CFNumberGetTypeID()) return false;
  return CFNumberGetValue(n, kCFNumberLongLongType, out) != 0;
}

}  // namespace

const CFStringRef kCVPixelBufferPixelFormatTypeKey =
    KvCFConstantString("PixelFormatType");
const CFStringRef kCVPixelBufferWidthKey = KvCFConstantString("Width");
const CFStringRef kCVPixelBufferHeightKey = KvCFConstantString("Height");
const CFStringRef kCVPixelBufferOpenGLCompatibilityKey =
    KvCFConstantString("OpenGLCompatibility");
const CFStringRef kCVPixelBufferIOSurfacePropertiesKey =
    KvCFConstantString("IOSurfaceProperties");

// Array entries at or beyond the plane count stay zero. Plane addresses point into the vector, so
// they die with the object.
struct KvCVPixelBuffer : KvCFObject {
  KvCVPixelBuffer() : KvCFObject(kKvCVPixelBufferTypeID) {}
  OSType format = 0;
  size_t width = 0;
  size_t height = 0;
  size_t planes = 0;
  size_t plane_width[3] = {0, 0, 0};
  size_t plane_height[3] = {0, 0, 0};
  size_t stride[3] = {0, 0, 0};
  size_t offset[3] = {0, 0, 0};
  // Padding rows below the luma plane; they are not counted in the plane heights.
  size_t extended_bottom = 0;
  std::vector<uint8_t> memory;
  // A count of outstanding locks, not a mutex: several holders may lock at once and none excludes
  // another.
  std::atomic<int> locks{0};
};

struct KvCVPixelBufferPool : KvCFObject {
  KvCVPixelBufferPool() : KvCFObject(kKvCVPixelBufferPoolTypeID) {}
  // Balances the retain taken when the pool is created.
  ~KvCVPixelBufferPool() override { CFRelease(attributes); }
  OSType format = 0;
  size_t width = 0;
  size_t height = 0;
  CFDictionaryRef attributes = nullptr;
};

CFTypeID CVPixelBufferGetTypeID() { return kKvCVPixelBufferTypeID; }

// Accepts only the three 4:2:0 formats; BGRA buffers come from KvCVPixelBufferCreateWithRows. The
// attributes dictionary is ignored.
CVReturn CVPixelBufferCreate(CFAllocatorRef, size_t width, size_t height, OSType format,
                             CFDictionaryRef, CVPixelBufferRef* out) {
  if (out == nullptr) return kCVReturnInvalidArgument;
  *out = nullptr;
  if (!KnownFormat(format)) return kCVReturnInvalidPixelFormat;
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return kCVReturnInvalidSize;
  auto* b = new KvCVPixelBuffer;
  b->format = format;
  b->width = width;
  b->height = height;
  // Chroma is halved rounding up, so an odd last column or row still has a sample: 5x3 luma gets
  // 3x2 chroma.
  size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  if (format == kCVPixelFormatType_420YpCbCr8Planar) {
    b->planes = 3;
    size_t w[3] = {width, cw, cw}, h[3] = {height, ch, ch};
    for (int p = 0; p < 3; ++p) {
      b->plane_width[p] = w[p];
      b->plane_height[p] = h[p];
      b->stride[p] = PaddedRow(w[p]);
    }
  } else {
    b->planes = 2;
    b->plane_width[0] = width;
    b->plane_height[0] = height;
    b->stride[0] = PaddedRow(width);
    b->plane_width[1] = cw;
    b->plane_height[1] = ch;
    // Cb and Cr are interleaved, two bytes per chroma sample. For width 100 that is 50 samples,
    // 100 bytes, padded to a stride of 192.
    b->stride[1] = PaddedRow(cw * 2);
  }
  // Planes follow each other without a gap. A 100x50 two-plane buffer has 192 * 50 = 9600 luma
  // bytes, so chroma starts at 9600 and its 25 rows bring the total to 14400.
  size_t total = 0;
  for (size_t p = 0; p < b->planes; ++p) {
    b->offset[p] = total;
    total += b->stride[p] * b->plane_height[p];
  }
  b->memory.assign(total, 0);
  *out = b;
  return kCVReturnSuccess;
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer) {
  CFRetain(buffer);
  return buffer;
}

void CVPixelBufferRelease(CVPixelBufferRef buffer) { CFRelease(buffer); }

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef b) { return b ? b->format : 0; }
size_t CVPixelBufferGetWidth(CVPixelBufferRef b) { return b ? b->width : 0; }
size_t CVPixelBufferGetHeight(CVPixelBufferRef b) { return b ? b->height : 0; }
Boolean CVPixelBufferIsPlanar(CVPixelBufferRef b) { return b != nullptr; }
size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef b) { return b ? b->planes : 0; }

size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef b, size_t p) {
  return b && p < b->planes ? b->plane_width[p] : 0;
}
size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef b, size_t p) {
  return b && p < b->planes ? b->plane_height[p] : 0;
}
size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef b, size_t p) {
  return b && p < b->planes ? b->stride[p] : 0;
}

void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef b, size_t p) {
  // Without an outstanding lock the result is null, so callers must lock first.
  if (b == nullptr || p >= b->planes || b->locks.load() <= 0) return nullptr;
  return b->memory.data() + b->offset[p];
}

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef b, CVOptionFlags) {
  if (b == nullptr) return kCVReturnInvalidArgument;
  // Tested before the count goes up, so a failed lock leaves nothing to unlock.
  if (TakeFailure(g_fail_locks)) return kCVReturnError;
  b->locks.fetch_add(1);
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef b, CVOptionFlags) {
  if (b == nullptr) return kCVReturnInvalidArgument;
  int n = b->locks.load();
  // The count stops at zero; an unlock with no matching lock gets kCVReturnError.
  while (n > 0) {
    if (b->locks.compare_exchange_weak(n, n - 1)) return kCVReturnSuccess;
  }
  return kCVReturnError;
}

CVReturn CVPixelBufferPoolCreate(CFAllocatorRef, CFDictionaryRef, CFDictionaryRef attributes,
                                 CVPixelBufferPoolRef* out) {
  if (out == nullptr) return kCVReturnInvalidArgument;
  *out = nullptr;
  long format = 0, width = 0, height = 0;
  if (!ReadSize(attributes, kCVPixelBufferPixelFormatTypeKey, &format) ||
      !ReadSize(attributes, kCVPixelBufferWidthKey, &width) ||
      !ReadSize(attributes, kCVPixelBufferHeightKey, &height))
    return kCVReturnInvalidArgument;
  if (!KnownFormat(static_cast<OSType>(format))) return kCVReturnInvalidPixelFormat;
  // The values are still signed here, so negative sizes are refused before the casts to size_t.
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return kCVReturnInvalidSize;
  auto* pool = new KvCVPixelBufferPool;
  pool->format = static_cast<OSType>(format);
  pool->width = static_cast<size_t>(width);
  pool->height = static_cast<size_t>(height);
  CFRetain(attributes);
  pool->attributes = attributes;
  *out = pool;
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferPoolCreatePixelBuffer(CFAllocatorRef allocator, CVPixelBufferPoolRef pool,
                                            CVPixelBufferRef* out) {
  if (out == nullptr) return kCVReturnInvalidArgument;
  *out = nullptr;
  if (pool == nullptr) return kCVReturnInvalidArgument;
  if (TakeFailure(g_fail_pool)) return kCVReturnPoolAllocationFailed;
  // Nothing is recycled: each call makes a new buffer that the caller must release and that
  // doesn't depend on the pool staying alive.
  return CVPixelBufferCreate(allocator, pool->width, pool->height, pool->format, nullptr, out);
}

// The dictionary is not retained for the caller; the pool's own reference keeps it valid.
CFDictionaryRef CVPixelBufferPoolGetPixelBufferAttributes(CVPixelBufferPoolRef pool) {
  return pool ? pool->attributes : nullptr;
}

void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool) { CFRelease(pool); }

// Lays out two planes with one shared stride and padding rows under each, so chroma does not start
// at stride * height when there are extra rows.
CVReturn KvCVPixelBufferCreateCameraLayout(size_t width, size_t height, OSType format,
                                           size_t bytes_per_row, size_t extra_rows,
                                           CVPixelBufferRef* out) {
  if (out == nullptr) return kCVReturnInvalidArgument;
  *out = nullptr;
  if (format != kCVPixelFormatType_420YpCbCr8BiPlanarFullRange &&
      format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)
    return kCVReturnInvalidPixelFormat;
  // The stride must hold a chroma row, which is the width rounded up to even: width 5 needs 6
  // bytes.
  if (width < 1 || height < 1 || width > 16384 || height > 16384 || extra_rows > 64 ||
      bytes_per_row < ((width + 1) / 2) * 2)
    return kCVReturnInvalidSize;
  auto* b = new KvCVPixelBuffer;
  b->format = format;
  b->width = width;
  b->height = height;
  b->planes = 2;
  b->plane_width[0] = width;
  b->plane_height[0] = height;
  b->plane_width[1] = (width + 1) / 2;
  b->plane_height[1] = (height + 1) / 2;
  b->stride[0] = b->stride[1] = bytes_per_row;
  b->extended_bottom = extra_rows;
  // For 1920x1080 with stride 1920 and 8 extra rows, chroma starts at 1920 * 1088 = 2088960.
  b->offset[1] = bytes_per_row * (height + extra_rows);
  // Chroma gets half the padding, rounded down: 8 extra rows add 4 here, and 3 add 1.
  b->memory.assign(b->offset[1] + bytes_per_row * (b->plane_height[1] + extra_rows / 2), 0);
  *out = b;
  return kCVReturnSuccess;
}

// Lets the caller choose each stride exactly, plus a gap in bytes between the planes. For BGRA
// there is one plane, and the gap and chroma stride are range-checked but otherwise unused.
CVReturn KvCVPixelBufferCreateWithRows(size_t width, size_t height, OSType format,
                                       size_t luma_bytes_per_row, size_t chroma_bytes_per_row,
                                       size_t gap, CVPixelBufferRef* out) {
  if (out == nullptr) return kCVReturnInvalidArgument;
  *out = nullptr;
  const bool bgra = format == kCVPixelFormatType_32BGRA;
  if (!bgra && format != kCVPixelFormatType_420YpCbCr8BiPlanarFullRange &&
      format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)
    return kCVReturnInvalidPixelFormat;
  if (width < 1 || height < 1 || width > 16384 || height > 16384 || gap > (size_t{1} << 20))
    return kCVReturnInvalidSize;
  // The conditional takes in the whole || expression, so the chroma minimum applies only to the
  // two-plane formats.
  if (bgra ? luma_bytes_per_row < 4 * width
           : luma_bytes_per_row < width || chroma_bytes_per_row < ((width + 1) / 2) * 2)
    return kCVReturnInvalidSize;
  // The limit of 69632 bytes fits the widest BGRA row, 65536 bytes, with 4096 to spare, and bounds
  // the allocation.
  if (luma_bytes_per_row > 4 * 16384 + 4096 || chroma_bytes_per_row > 4 * 16384 + 4096)
    return kCVReturnInvalidSize;
  auto* b = new KvCVPixelBuffer;
  b->format = format;
  b->width = width;
  b->height = height;
  b->plane_width[0] = width;
  b->plane_height[0] = height;
  b->stride[0] = luma_bytes_per_row;
  if (bgra) {
    b->planes = 1;
    b->memory.assign(luma_bytes_per_row * height, 0);
  } else {
    b->planes = 2;
    b->plane_width[1] = (width + 1) / 2;
    b->plane_height[1] = (height + 1) / 2;
    b->stride[1] = chroma_bytes_per_row;
    // With stride 704, height 480 and a gap of 4096, chroma starts at 337920 + 4096 = 342016.
    b->offset[1] = luma_bytes_per_row * height + gap;
    b->memory.assign(b->offset[1] + chroma_bytes_per_row * b->plane_height[1], 0);
  }
  *out = b;
  return kCVReturnSuccess;
}

// Any output may be null. Only the bottom can be non-zero, counted in luma rows.
void CVPixelBufferGetExtendedPixels(CVPixelBufferRef b, size_t* left, size_t* right, size_t* top,
                                    size_t* bottom) {
  if (left) *left = 0;
  if (right) *right = 0;
  if (top) *top = 0;
  if (bottom) *bottom = b ? b->extended_bottom : 0;
}

// Replaces whatever count was pending instead of adding to it; a negative count clears it.
void KvCVFailNextLocks(int count) { g_fail_locks.store(count < 0 ? 0 : count); }
void KvCVFailNextPoolAllocations(int count) { g_fail_pool.store(count < 0 ? 0 : count); }
