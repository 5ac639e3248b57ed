// Pixel buffers as the video code calls them: planar pictures whose rows are
// padded past the width (so code that assumes packed rows shows up in tests),
// locked around access, and pools that hand out buffers of one format.
// Formats: NV12 ('420f' full range, '420v' video range) and I420 ('y420').
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/corefoundation/corefoundation.h"

typedef int32_t CVReturn;
typedef uint64_t CVOptionFlags;

struct KvCVPixelBuffer;
struct KvCVPixelBufferPool;
typedef KvCVPixelBuffer* CVPixelBufferRef;
typedef CVPixelBufferRef CVImageBufferRef;
typedef KvCVPixelBufferPool* CVPixelBufferPoolRef;

enum : CVReturn {
  kCVReturnSuccess = 0,
  kCVReturnError = -6660,
  kCVReturnInvalidArgument = -6661,
  kCVReturnAllocationFailed = -6662,
  kCVReturnInvalidPixelFormat = -6680,
  kCVReturnInvalidSize = -6681,
  kCVReturnPoolAllocationFailed = -6690,
};

constexpr OSType KvFourCC(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
         uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3]));
}

enum : OSType {
  kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = KvFourCC("420v"),
  kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = KvFourCC("420f"),
  kCVPixelFormatType_420YpCbCr8Planar = KvFourCC("y420"),
  kCVPixelFormatType_32BGRA = KvFourCC("BGRA"),
};

enum : CVOptionFlags { kCVPixelBufferLock_ReadOnly = 1 };

// Attribute keys (pixel buffers and pools).
extern const CFStringRef kCVPixelBufferPixelFormatTypeKey;
extern const CFStringRef kCVPixelBufferWidthKey;
extern const CFStringRef kCVPixelBufferHeightKey;
extern const CFStringRef kCVPixelBufferOpenGLCompatibilityKey;
extern const CFStringRef kCVPixelBufferIOSurfacePropertiesKey;

CFTypeID CVPixelBufferGetTypeID();

// A buffer of |width| × |height| (both at least 1, at most 16384) in |format|.
CVReturn CVPixelBufferCreate(CFAllocatorRef allocator, size_t width, size_t height,
                             OSType format, CFDictionaryRef attributes, CVPixelBufferRef* out);
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer);
void CVPixelBufferRelease(CVPixelBufferRef buffer);

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer);
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
Boolean CVPixelBufferIsPlanar(CVPixelBufferRef buffer);
size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef buffer);
// Plane sizes in samples (NV12's chroma plane: width / 2 pairs); 0 past the planes.
size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef buffer, size_t plane);
size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef buffer, size_t plane);
size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef buffer, size_t plane);
// Null unless the buffer is locked (or past the planes).
void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef buffer, size_t plane);
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags);

// Pools. The pixel-buffer attributes give format, width and height.
CVReturn CVPixelBufferPoolCreate(CFAllocatorRef allocator, CFDictionaryRef pool_attributes,
                                 CFDictionaryRef pixel_buffer_attributes,
                                 CVPixelBufferPoolRef* out);
CVReturn CVPixelBufferPoolCreatePixelBuffer(CFAllocatorRef allocator, CVPixelBufferPoolRef pool,
                                            CVPixelBufferRef* out);
CFDictionaryRef CVPixelBufferPoolGetPixelBufferAttributes(CVPixelBufferPoolRef pool);
void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool);

// A buffer laid out as a camera hands it over: both planes |bytes_per_row| wide,
// |extra_rows| rows below the luma (half as many, rounded down, below the
// chroma) and the chroma plane right after the padded luma. NV12 formats only.
CVReturn KvCVPixelBufferCreateCameraLayout(size_t width, size_t height, OSType format,
                                           size_t bytes_per_row, size_t extra_rows,
                                           CVPixelBufferRef* out);
// A buffer with rows as wide as the caller says, as applications' own buffers
// come: '32BGRA' (one plane, |luma_bytes_per_row| bytes a row, at least 4 ×
// width) or an NV12 format (luma rows of |luma_bytes_per_row|, chroma rows of
// |chroma_bytes_per_row|, |gap| bytes between the two planes).
CVReturn KvCVPixelBufferCreateWithRows(size_t width, size_t height, OSType format,
                                       size_t luma_bytes_per_row, size_t chroma_bytes_per_row,
                                       size_t gap, CVPixelBufferRef* out);
// The rows and columns around the picture (only camera buffers have any: below).
void CVPixelBufferGetExtendedPixels(CVPixelBufferRef buffer, size_t* left, size_t* right,
                                    size_t* top, size_t* bottom);

// Tests: the next |count| lock calls fail with kCVReturnError (process-wide).
void KvCVFailNextLocks(int count);
// Tests: the next |count| pool allocations fail (process-wide).
void KvCVFailNextPoolAllocations(int count);
