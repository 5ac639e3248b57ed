// The media objects the video code passes around: times, block buffers
// (possibly made of several pieces, so the "make contiguous" paths are real),
// H.264 format descriptions built from one SPS and one or more PPS, and
// sample buffers of one sample with per-sample attachment dictionaries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/corefoundation/corefoundation.h"
#include "platform/corevideo/corevideo.h"

typedef int32_t CMTimeScale;
typedef int64_t CMTimeValue;
typedef int64_t CMTimeEpoch;
typedef uint32_t CMTimeFlags;
typedef uint32_t CMBlockBufferFlags;
typedef int32_t CMItemCount;
typedef uint32_t CMVideoCodecType;

enum : CMTimeFlags {
  kCMTimeFlags_Valid = 1u << 0,
  kCMTimeFlags_HasBeenRounded = 1u << 1,
  kCMTimeFlags_PositiveInfinity = 1u << 2,
  kCMTimeFlags_NegativeInfinity = 1u << 3,
  kCMTimeFlags_Indefinite = 1u << 4,
};

struct CMTime {
  CMTimeValue value;
  CMTimeScale timescale;
  CMTimeFlags flags;
  CMTimeEpoch epoch;
};

extern const CMTime kCMTimeInvalid;
extern const CMTime kCMTimePositiveInfinity;
CMTime CMTimeMake(int64_t value, int32_t timescale);
double CMTimeGetSeconds(CMTime time);
// -1, 0, 1; invalid times order before valid ones, infinity after.
int32_t CMTimeCompare(CMTime a, CMTime b);
inline bool CMTIME_IS_VALID(CMTime t) { return (t.flags & kCMTimeFlags_Valid) != 0; }

struct CMSampleTimingInfo {
  CMTime duration;
  CMTime presentationTimeStamp;
  CMTime decodeTimeStamp;
};

enum : CMVideoCodecType { kCMVideoCodecType_H264 = KvFourCC("avc1") };

enum : OSStatus {
  kCMBlockBufferNoErr = 0,
  kCMBlockBufferStructureAllocationFailedErr = -12700,
  kCMBlockBufferBlockAllocationFailedErr = -12701,
  kCMBlockBufferBadCustomBlockSourceErr = -12702,
  kCMBlockBufferBadOffsetParameterErr = -12703,
  kCMBlockBufferBadLengthParameterErr = -12704,
  kCMBlockBufferBadPointerParameterErr = -12705,
  kCMBlockBufferEmptyBBufErr = -12706,
  kCMBlockBufferUnallocatedBlockErr = -12707,
  kCMFormatDescriptionError_InvalidParameter = -12710,
  kCMFormatDescriptionError_ValueNotAvailable = -12718,
  kCMSampleBufferError_RequiredParameterMissing = -12731,
  kCMSampleBufferError_InvalidEntryCount = -12737,
};

enum : CMBlockBufferFlags { kCMBlockBufferAssureMemoryNowFlag = 1u << 0 };

struct KvCMBlockBuffer;
struct KvCMFormatDescription;
struct KvCMSampleBuffer;
typedef KvCMBlockBuffer* CMBlockBufferRef;
typedef const KvCMFormatDescription* CMFormatDescriptionRef;
typedef CMFormatDescriptionRef CMVideoFormatDescriptionRef;
typedef KvCMSampleBuffer* CMSampleBufferRef;

// --- Block buffers ---
// With |memory| null the buffer allocates |block_length| zero bytes of its own;
// else it copies |data_length| bytes from |memory| + |offset| (the caller
// keeps its memory, whichever block allocator it names).
OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef allocator, void* memory,
                                            size_t block_length, CFAllocatorRef block_allocator,
                                            const void* custom_block_source, size_t offset,
                                            size_t data_length, CMBlockBufferFlags flags,
                                            CMBlockBufferRef* out);
OSStatus CMBlockBufferCreateEmpty(CFAllocatorRef allocator, uint32_t capacity,
                                  CMBlockBufferFlags flags, CMBlockBufferRef* out);
// Appends one more piece (copied), making the buffer non-contiguous.
OSStatus CMBlockBufferAppendMemoryBlock(CMBlockBufferRef buffer, void* memory, size_t block_length,
                                        CFAllocatorRef block_allocator,
                                        const void* custom_block_source, size_t offset,
                                        size_t data_length, CMBlockBufferFlags flags);
size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer);
Boolean CMBlockBufferIsRangeContiguous(CMBlockBufferRef buffer, size_t offset, size_t length);
// A new single-piece buffer holding |length| bytes from |offset| (0 = to the end).
OSStatus CMBlockBufferCreateContiguous(CFAllocatorRef allocator, CMBlockBufferRef source,
                                       CFAllocatorRef block_allocator,
                                       const void* custom_block_source, size_t offset,
                                       size_t length, CMBlockBufferFlags flags,
                                       CMBlockBufferRef* out);
// The piece holding |offset|: its bytes from there, and the whole length.
OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef buffer, size_t offset,
                                     size_t* length_at_offset, size_t* total_length,
                                     char** data);
OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef buffer, size_t offset, size_t length,
                                    void* destination);
OSStatus CMBlockBufferReplaceDataBytes(const void* source, CMBlockBufferRef buffer, size_t offset,
                                       size_t length);

// --- Format descriptions ---
struct CMVideoDimensions {
  int32_t width;
  int32_t height;
};
// The first set must be an SPS (NAL type 7) and the rest PPS (8); the
// dimensions come from the SPS (cropping applied). |nal_length_size| is 1, 2 or 4.
OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(
    CFAllocatorRef allocator, size_t count, const uint8_t* const* pointers, const size_t* sizes,
    int nal_length_size, CMFormatDescriptionRef* out);
// Any of the outputs may be null.
OSStatus CMVideoFormatDescriptionGetH264ParameterSetAtIndex(CMFormatDescriptionRef description,
                                                            size_t index,
                                                            const uint8_t** pointer, size_t* size,
                                                            size_t* count, int* nal_length_size);
CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMFormatDescriptionRef description);
CMVideoCodecType CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description);
Boolean CMFormatDescriptionEqual(CMFormatDescriptionRef a, CMFormatDescriptionRef b);

// --- Sample buffers (one sample) ---
typedef OSStatus (*CMSampleBufferMakeDataReadyCallback)(CMSampleBufferRef, void*);
OSStatus CMSampleBufferCreate(CFAllocatorRef allocator, CMBlockBufferRef data, Boolean data_ready,
                              CMSampleBufferMakeDataReadyCallback make_ready, void* refcon,
                              CMFormatDescriptionRef description, CMItemCount samples,
                              CMItemCount timing_entries, const CMSampleTimingInfo* timing,
                              CMItemCount size_entries, const size_t* sizes,
                              CMSampleBufferRef* out);
// A sample of one picture (the buffer is retained; the description may be null).
OSStatus CMSampleBufferCreateForImageBuffer(CFAllocatorRef allocator, CVImageBufferRef image,
                                            Boolean data_ready,
                                            CMSampleBufferMakeDataReadyCallback make_ready,
                                            void* refcon, CMFormatDescriptionRef description,
                                            const CMSampleTimingInfo* timing,
                                            CMSampleBufferRef* out);
// Not retained for the caller; null for samples that carry no picture.
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sample);
// Not retained for the caller.
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef sample);
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sample);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sample);
CMTime CMSampleBufferGetDuration(CMSampleBufferRef sample);
// An array of one mutable dictionary per sample; null when there is none
// and |create| is false.
CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef sample, Boolean create);

extern const CFStringRef kCMSampleAttachmentKey_NotSync;
