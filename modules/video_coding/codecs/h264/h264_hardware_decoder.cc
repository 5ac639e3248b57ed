/*
 * Decodes H.264 on a VideoToolbox session and hands out I420 pictures in display order. Decode
 * builds the format from in-band parameter sets, makes a new session when it changes, and submits
 * frames asynchronously. Each result returns through OutputCallback to OnPicture on the session's
 * thread, which converts it and puts it in the pool that reorders and delivers. The pool is
 * guarded by pool_mutex_; depth, uid and callback are atomics, since both threads use them.
 * Parameter sets must arrive before or with the first frame, or Decode refuses it.
 */
#include "modules/video_coding/codecs/h264/h264_hardware_decoder.h"

#include <libyuv.h>

#include "modules/video_coding/codecs/h264/h264_video_toolbox_nalu.h"
#include "modules/video_coding/receive_order.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

// One per frame in flight: made by Decode, freed by the output callback (or
// by Decode itself when the session refuses the frame).
struct FrameDecodeParams {
  uint32_t timestamp;
  int rotation;
  uint32_t order_value;
  bool restart;
};

void OutputCallback(void* decoder, void* params, OSStatus status, VTDecodeInfoFlags,
                    CVImageBufferRef image, CMTime, CMTime) {
  static_cast<H264VideoToolboxDecoder*>(decoder)->OnPicture(params, status, image);
}

}  // namespace

// --- Reorder pool ---

int H264ReorderPool::Held() const { return count_; }

void H264ReorderPool::Clear() {
  for (H264VideoToolboxFrame& slot : slots_) {
    slot.has_picture = false;
  }
  count_ = 0;
}

// Sends out the picture with the lowest order value among those before the next restart. With 8, 4
// and 0 held, the 0 being a restart, the search stops at the 0 and the pictures leave as 4, 8, 0.
// Slot 0 is not tested, so a restart at the front can be chosen.
void H264ReorderPool::DeliverOne(Deliver deliver, void* context) {
  if (count_ == 0) return;
  int chosen = 0;
  for (int i = 1; i < count_ && !slots_[i].restart; ++i) {
    if (slots_[i].order_value < slots_[chosen].order_value) chosen = i;
  }
  // The delivered picture carries the oldest time stamp in hand, so time
  // stamps leave in order while pictures leave in display order.
  int oldest = chosen;
  for (int i = 0; i < count_; ++i) {
    if (IsNewerTimestamp(slots_[oldest].frame.timestamp(), slots_[i].frame.timestamp()))
      oldest = i;
  }
  // Take order values 4 and 2 with times 100 and 200: the 2 leaves carrying 100, and the 4 keeps
  // 200 for its own turn.
  if (oldest != chosen) {
    const uint32_t ts = slots_[chosen].frame.timestamp();
    slots_[chosen].frame.set_timestamp(slots_[oldest].frame.timestamp());
    slots_[oldest].frame.set_timestamp(ts);
  }
  I420VideoFrame out;
  out.SwapFrame(&slots_[chosen].frame);
  // The remaining pictures keep their order at the front.
  for (int i = chosen; i + 1 < count_; ++i) {
    slots_[i].frame.SwapFrame(&slots_[i + 1].frame);
    slots_[i].order_value = slots_[i + 1].order_value;
    slots_[i].restart = slots_[i + 1].restart;
  }
  --count_;
  slots_[count_].has_picture = false;
  deliver(context, out);
}

void H264ReorderPool::Add(I420VideoFrame* picture, uint32_t order_value, bool restart,
                          uint32_t depth, Deliver deliver, void* context) {
  // A depth the slots cannot hold, 5 or more, means no reordering for this picture: it goes out at
  // once.
  if (depth >= static_cast<uint32_t>(kSlots)) {
    deliver(context, *picture);
    return;
  }
  if (count_ == kSlots) DeliverOne(deliver, context);
  H264VideoToolboxFrame& slot = slots_[count_];
  slot.frame.SwapFrame(picture);
  slot.order_value = order_value;
  slot.restart = restart;
  slot.has_picture = true;
  // With depth 2 and order values 0, 4, 2, 6, the first two are held, the third sends out 0 and
  // the fourth sends out 2. A loop is needed because the depth may have dropped since the last
  // picture.
  ++count_;
  // While the pool holds no more than |depth| pictures nothing is delivered.
  while (count_ > static_cast<int>(depth)) DeliverOne(deliver, context);
}

void H264ReorderPool::Flush(Deliver deliver, void* context) {
  while (count_ > 0) DeliverOne(deliver, context);
}

// --- Decoder ---

H264VideoToolboxDecoder::H264VideoToolboxDecoder() {}

H264VideoToolboxDecoder::~H264VideoToolboxDecoder() {
  DestroySession();
  CFRelease(format_);
}

// Nothing to prepare: the session needs a format, which Decode takes from the stream.
int32_t H264VideoToolboxDecoder::InitDecode(const VideoCodec*, int32_t) { return 0; }

int32_t H264VideoToolboxDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return 0;
}

void H264VideoToolboxDecoder::DestroySession() {
  if (session_ == nullptr) return;
  VTDecompressionSessionInvalidate(session_);
  CFRelease(session_);
  session_ = nullptr;
}

int32_t H264VideoToolboxDecoder::ResetDecompressionSession() {
  DestroySession();
  {
    // Taken only after the session is gone, as OnPicture needs the same mutex on the session's
    // thread. Held pictures are dropped, not delivered.
    std::lock_guard<std::mutex> lock(pool_mutex_);
    pool_.Clear();
  }
  if (format_ == nullptr) return 0;
  // Has to match the NV12 conversion in OnPicture.
  const int64_t format = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  CFNumberRef pixel_format = CFNumberCreate(nullptr, kCFNumberSInt64Type, &format);
  CFDictionaryRef io_surface = CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                                  &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
  const void* keys[3] = {kCVPixelBufferOpenGLCompatibilityKey, kCVPixelBufferIOSurfacePropertiesKey,
                         kCVPixelBufferPixelFormatTypeKey};
  const void* values[3] = {kCFBooleanTrue, io_surface, pixel_format};
  CFDictionaryRef attributes = CFDictionaryCreate(nullptr, keys, values, 3,
                                                  &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
  VTDecompressionOutputCallbackRecord record = {&OutputCallback, this};
  const OSStatus status =
      VTDecompressionSessionCreate(nullptr, format_, nullptr, attributes, &record, &session_);
  CFRelease(attributes);
  CFRelease(io_surface);
  CFRelease(pixel_format);
  if (status != 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "Failed to create decompression session: %d",
               static_cast<int>(status));
    DestroySession();
    return -1;
  }
  ++sessions_created_;
  return 0;
}

int32_t H264VideoToolboxDecoder::Decode(const EncodedImage& input_image, bool,
                                        const RTPFragmentationHeader*,
                                        const CodecSpecificInfo* codec_specific_info, int64_t) {
  if (input_image._buffer == nullptr || input_image._length == 0) return -1;
  if (H264AnnexBBufferHasVideoFormatDescription(input_image._buffer, input_image._length)) {
    CMVideoFormatDescriptionRef format =
        CreateVideoFormatDescription(input_image._buffer, input_image._length);
    if (format != nullptr) {
      // Key frames often repeat the same parameter sets; comparing them avoids a new session,
      // which would drop the pictures waiting in the pool. Either format_ takes over the new
      // reference or it is released.
      if (format_ == nullptr || !CMFormatDescriptionEqual(format, format_)) {
        CFRelease(format_);
        format_ = format;
        // The result can be ignored, since a failure leaves session_ null and the check below
        // returns -1.
        ResetDecompressionSession();
      } else {
        CFRelease(format);
      }
    }
  }
  if (format_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
               "Missing video format. Frame with sps/pps required.");
    return -1;
  }
  if (session_ == nullptr) return -1;
  CMSampleBufferRef sample = nullptr;
  if (!H264AnnexBBufferToCMSampleBuffer(input_image._buffer, input_image._length, format_,
                                        &sample)) {
    return -1;
  }
  FrameDecodeParams* params = new FrameDecodeParams{input_image._timeStamp,
                                                    input_image.rotation_, 0, false};
  if (codec_specific_info != nullptr && codec_specific_info->codecType == kVideoCodecH264) {
    const CodecSpecificInfoH264& h264 = codec_specific_info->codecSpecific.H264;
    // OnPicture reads the depth when a picture comes out, so a new value also governs earlier
    // frames still in the session.
    reorder_depth_ = h264.reorderDepth;
    params->order_value = h264.orderValue;
    params->restart = h264.restart;
  }
  // The callback may run on another thread and free params before this call returns, so they must
  // be complete here and not be touched after success.
  const OSStatus status = VTDecompressionSessionDecodeFrame(
      session_, sample, kVTDecodeFrame_EnableAsynchronousDecompression, params, nullptr);
  CFRelease(sample);
  if (status != 0) {
    // No callback follows a refused frame: its parameters are freed here.
    delete params;
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "Failed to decode frame with code: %d",
               static_cast<int>(status));
    return -1;
  }
  return 0;
}

void H264VideoToolboxDecoder::DeliverTo(void* context, I420VideoFrame& frame) {
  auto* self = static_cast<H264VideoToolboxDecoder*>(context);
  DecodedImageCallback* callback = self->callback_.load();
  if (callback != nullptr) callback->Decoded(self->uid_.load(), frame);
}

void H264VideoToolboxDecoder::OnPicture(void* opaque, OSStatus status, CVImageBufferRef image) {
  // Owning the parameters from the first line frees them on every return below.
  std::unique_ptr<FrameDecodeParams> params(static_cast<FrameDecodeParams*>(opaque));
  if (status != 0 || image == nullptr) {
    if (status != 0) {
      Trace::Add(kTraceError, kTraceVideoCoding, -1, "Failed to decode frame. Status: %d",
                 static_cast<int>(status));
    }
    return;
  }
  if (CVPixelBufferLockBaseAddress(image, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) return;
  const int width = static_cast<int>(CVPixelBufferGetWidthOfPlane(image, 0));
  const int height = static_cast<int>(CVPixelBufferGetHeightOfPlane(image, 0));
  I420VideoFrame picture;
  // Odd sizes round chroma up: a width of 175 gives strides of 88.
  picture.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
  const int result = libyuv::NV12ToI420(
      static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 0)),
      static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(image, 0)),
      static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 1)),
      static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(image, 1)), picture.buffer(kYPlane),
      picture.stride(kYPlane), picture.buffer(kUPlane), picture.stride(kUPlane),
      picture.buffer(kVPlane), picture.stride(kVPlane), width, height);
  // Unlocked before the result is looked at, so a failed conversion does not leave the buffer
  // locked.
  CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
  if (result != 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "Error converting NV12 to I420: %d", result);
    return;
  }
  picture.set_timestamp(params->timestamp);
  // Held while pictures are delivered too, so the callback must not call back into Reset, Release
  // or a flush: the mutex is not recursive.
  std::lock_guard<std::mutex> lock(pool_mutex_);
  pool_.Add(&picture, params->order_value, params->restart, reorder_depth_.load(), &DeliverTo,
            this);
}

void H264VideoToolboxDecoder::FlushRemainmingFrames() {
  if (session_ == nullptr) return;
  // Waits without the lock, because the callbacks being waited for need it to reach the pool.
  VTDecompressionSessionWaitForAsynchronousFrames(session_);
  std::lock_guard<std::mutex> lock(pool_mutex_);
  pool_.Flush(&DeliverTo, this);
}

int32_t H264VideoToolboxDecoder::Release() {
  if (session_ != nullptr) {
    VTDecompressionSessionWaitForAsynchronousFrames(session_);
    std::lock_guard<std::mutex> lock(pool_mutex_);
    pool_.Flush(&DeliverTo, this);
  }
  DestroySession();
  CFRelease(format_);
  format_ = nullptr;
  // Cleared after the flush, so that the last pictures still reach it; a new one has to be
  // registered before further use.
  callback_ = nullptr;
  return 0;
}

// Keeps format_ and the callback, so decoding can go on without new parameter sets, but drops the
// pictures held.
int32_t H264VideoToolboxDecoder::Reset() {
  ResetDecompressionSession();
  return 0;
}

VideoDecoder* H264HardwareDecoder::Create() {
  return new H264HardwareDecoder(new H264VideoToolboxDecoder());
}

}  // namespace TavixRTC
