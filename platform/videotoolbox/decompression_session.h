// Decompression sessions: length-prefixed H.264 sample buffers in, NV12
// pixel buffers (rows padded past the width) out through the output callback
// on the session's own thread, backed by libavcodec. Pictures leave in decode
// order, as a session without temporal processing hands them out: the
// library's display-order output is held until every earlier frame is out,
// and the wait drains what is held.
#pragma once

#include "platform/videotoolbox/videotoolbox.h"

struct KvVTDecompressionSession;
typedef KvVTDecompressionSession* VTDecompressionSessionRef;

typedef uint32_t VTDecodeFrameFlags;
enum : VTDecodeFrameFlags { kVTDecodeFrame_EnableAsynchronousDecompression = 1u << 0 };

typedef uint32_t VTDecodeInfoFlags;
enum : VTDecodeInfoFlags {
  kVTDecodeInfo_Asynchronous = 1u << 0,
  kVTDecodeInfo_FrameDropped = 1u << 1,
};

// Runs on the session's thread, once per frame handed in, in decode order. A
// dropped or failed frame has no image buffer.
typedef void (*VTDecompressionOutputCallback)(void* decompression_output_refcon,
                                              void* source_frame_refcon, OSStatus status,
                                              VTDecodeInfoFlags info_flags,
                                              CVImageBufferRef image_buffer,
                                              CMTime presentation_time_stamp,
                                              CMTime presentation_duration);
struct VTDecompressionOutputCallbackRecord {
  VTDecompressionOutputCallback decompressionOutputCallback;
  void* decompressionOutputRefCon;
};

// |format| must be an H.264 description; the destination attributes may name
// the pixel format ('420f' or '420v'; '420f' when absent).
OSStatus VTDecompressionSessionCreate(CFAllocatorRef allocator, CMFormatDescriptionRef format,
                                      CFDictionaryRef decoder_specification,
                                      CFDictionaryRef destination_attributes,
                                      const VTDecompressionOutputCallbackRecord* callback,
                                      VTDecompressionSessionRef* out);
// Queues one sample of the session's format. A failure is reported here and
// no callback follows for the frame.
OSStatus VTDecompressionSessionDecodeFrame(VTDecompressionSessionRef session,
                                           CMSampleBufferRef sample, VTDecodeFrameFlags flags,
                                           void* source_frame_refcon,
                                           VTDecodeInfoFlags* info_flags_out);
// Returns once every frame queued before the call has reached the callback;
// the library is drained, so decoding goes on from the next key frame.
OSStatus VTDecompressionSessionWaitForAsynchronousFrames(VTDecompressionSessionRef session);
// Whether |format| could be decoded by the session as it stands.
Boolean VTDecompressionSessionCanAcceptFormatDescription(VTDecompressionSessionRef session,
                                                         CMFormatDescriptionRef format);
// Stops the session: frames still queued reach the callback with
// kVTInvalidSessionErr. Releasing the last reference invalidates too.
void VTDecompressionSessionInvalidate(VTDecompressionSessionRef session);
