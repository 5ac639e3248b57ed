// Compression sessions: NV12 pixel buffers in, length-prefixed H.264 sample
// buffers out on the session's own thread, backed by libx264. AverageBitRate
// sets the mean rate, DataRateLimits a VBV of that many bytes over that many
// seconds, MaxKeyFrameIntervalDuration the longest time between IDR pictures,
// ForceKeyFrame an IDR picture now. Non-IDR samples carry NotSync.
#pragma once

#include "platform/videotoolbox/videotoolbox.h"

struct KvVTCompressionSession;
typedef KvVTCompressionSession* VTCompressionSessionRef;

typedef uint32_t VTEncodeInfoFlags;
enum : VTEncodeInfoFlags {
  kVTEncodeInfo_Asynchronous = 1u << 0,
  kVTEncodeInfo_FrameDropped = 1u << 1,
};

// Runs on the session's thread, once per frame handed in, in order. A
// dropped or failed frame has no sample buffer.
typedef void (*VTCompressionOutputCallback)(void* output_refcon, void* frame_refcon,
                                            OSStatus status, VTEncodeInfoFlags flags,
                                            CMSampleBufferRef sample);

extern const CFStringRef kVTCompressionPropertyKey_RealTime;
extern const CFStringRef kVTCompressionPropertyKey_ProfileLevel;
extern const CFStringRef kVTCompressionPropertyKey_AllowFrameReordering;
extern const CFStringRef kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration;
extern const CFStringRef kVTCompressionPropertyKey_MaxKeyFrameInterval;
extern const CFStringRef kVTCompressionPropertyKey_AverageBitRate;
extern const CFStringRef kVTCompressionPropertyKey_DataRateLimits;
extern const CFStringRef kVTCompressionPropertyKey_ExpectedFrameRate;
extern const CFStringRef kVTProfileLevel_H264_Baseline_AutoLevel;
extern const CFStringRef kVTProfileLevel_H264_Main_AutoLevel;
extern const CFStringRef kVTProfileLevel_H264_High_AutoLevel;
extern const CFStringRef kVTEncodeFrameOptionKey_ForceKeyFrame;

// |codec| must be kCMVideoCodecType_H264; the source attributes may name the
// pixel format of the pool ('420f' when absent).
OSStatus VTCompressionSessionCreate(CFAllocatorRef allocator, int32_t width, int32_t height,
                                    CMVideoCodecType codec, CFDictionaryRef encoder_specification,
                                    CFDictionaryRef source_attributes,
                                    CFAllocatorRef compressed_allocator,
                                    VTCompressionOutputCallback callback, void* output_refcon,
                                    VTCompressionSessionRef* out);
// The session's pool (not retained for the caller); null once invalidated.
CVPixelBufferPoolRef VTCompressionSessionGetPixelBufferPool(VTCompressionSessionRef session);
// Queues one frame; the buffer must be NV12 of the session's size.
OSStatus VTCompressionSessionEncodeFrame(VTCompressionSessionRef session, CVImageBufferRef buffer,
                                         CMTime presentation, CMTime duration,
                                         CFDictionaryRef frame_properties, void* frame_refcon,
                                         VTEncodeInfoFlags* info_flags);
// Returns once every frame queued before the call has reached the callback
// (|until| is accepted; every pending frame is completed).
OSStatus VTCompressionSessionCompleteFrames(VTCompressionSessionRef session, CMTime until);
// Stops the session: frames still queued reach the callback with
// kVTInvalidSessionErr, so their records can be freed. Releasing the last
// reference invalidates too.
void VTCompressionSessionInvalidate(VTCompressionSessionRef session);
