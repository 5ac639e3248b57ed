#include "modules/video_coding/codecs/h264/h264_video_toolbox_encoder.h"

#include <libyuv.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "modules/video_coding/codecs/h264/h264_encoded_output.h"
#include "modules/video_coding/codecs/h264/h264_video_toolbox_nalu.h"
#include "modules/video_coding/h264/parser_h264.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/tick_time.h"

namespace TavixRTC {

namespace {

// What travels with a frame through the session, freed by the callback.
struct FrameRecord {
  H264VideoToolboxEncoder* encoder;
  CodecSpecificInfo info;
  int32_t width;
  int32_t height;
  int64_t render_time_ms;
  uint32_t timestamp;
};

void VTCompressionOutputCallback(void* encoder, void* params, OSStatus status,
                                 VTEncodeInfoFlags flags, CMSampleBufferRef sample) {
  (void)encoder;
  std::unique_ptr<FrameRecord> record(static_cast<FrameRecord*>(params));
  if (record == nullptr) return;
  record->encoder->OnEncodedFrame(status, flags, sample, record->info, record->width,
                                  record->height, record->render_time_ms, record->timestamp);
}

}  // namespace

namespace internal {

std::string CFStringToString(CFStringRef text) {
  if (text == nullptr) return std::string();
  CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8);
  std::string out(static_cast<size_t>(size) + 1, '\0');
  if (!CFStringGetCString(text, &out[0], size + 1, kCFStringEncodingUTF8)) return std::string();
  out.resize(std::strlen(out.c_str()));
  return out;
}

namespace {
void SetAndLog(VTSessionRef session, CFStringRef key, CFTypeRef value, const std::string& shown) {
  OSStatus status = VTSessionSetProperty(session, key, value);
  if (status != noErr)
    LOG(LS_ERROR) << "VTSessionSetProperty failed to set: " << CFStringToString(key) << " to "
                  << shown << ": " << status;
}
}  // namespace

void SetVTSessionProperty(VTSessionRef session, CFStringRef key, int32_t value) {
  CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
  SetAndLog(session, key, n, std::to_string(value));
  CFRelease(n);
}

void SetVTSessionProperty(VTSessionRef session, CFStringRef key, uint32_t value) {
  int64_t wide = value;
  CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &wide);
  SetAndLog(session, key, n, std::to_string(value));
  CFRelease(n);
}

void SetVTSessionProperty(VTSessionRef session, CFStringRef key, bool value) {
  SetAndLog(session, key, value ? kCFBooleanTrue : kCFBooleanFalse, value ? "true" : "false");
}

void SetVTSessionProperty(VTSessionRef session, CFStringRef key, const int32_t (&values)[2]) {
  CFNumberRef a = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &values[0]);
  CFNumberRef b = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &values[1]);
  const void* items[2] = {a, b};
  CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, items, 2, &kCFTypeArrayCallBacks);
  SetAndLog(session, key, array, std::to_string(values[0]) + "," + std::to_string(values[1]));
  CFRelease(array);
  CFRelease(a);
  CFRelease(b);
}

void SetVTSessionProperty(VTSessionRef session, CFStringRef key, CFStringRef value) {
  SetAndLog(session, key, value, CFStringToString(value));
}

bool CopyVideoFrameToPixelBuffer(const I420VideoFrame& frame, CVPixelBufferRef buffer) {
  size_t bw = CVPixelBufferGetWidthOfPlane(buffer, 0), bh = CVPixelBufferGetHeightOfPlane(buffer, 0);
  if (bw != static_cast<size_t>(frame.width()) || bh != static_cast<size_t>(frame.height())) {
    LOG(LS_ERROR) << "Video Toolbox Hardware Encode Size Error!";
    LOG(LS_ERROR) << "Encoder size: " << bw << "  " << bh;
    LOG(LS_ERROR) << "Frame size: " << frame.width() << "  " << frame.height();
    return false;
  }
  CVReturn locked = CVPixelBufferLockBaseAddress(buffer, 0);
  if (locked != kCVReturnSuccess) {
    LOG(LS_ERROR) << "Failed to lock base address: " << locked;
    return false;
  }
  auto* y = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
  auto* uv = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
  int converted = libyuv::I420ToNV12(
      frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane), frame.stride(kUPlane),
      frame.buffer(kVPlane), frame.stride(kVPlane), y,
      static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(buffer, 0)), uv,
      static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(buffer, 1)), frame.width(),
      frame.height());
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  if (converted != 0) {
    LOG(LS_ERROR) << "Error converting I420 VideoFrame to NV12 :" << converted;
    return false;
  }
  return true;
}

}  // namespace internal

H264VideoToolboxEncoder::H264VideoToolboxEncoder(const Config*, int stream_index)
    : stream_index_(stream_index), unique_frame_index_(std::rand() % 1000),
      parser_(new ParserH264) {}

H264VideoToolboxEncoder::~H264VideoToolboxEncoder() { Release(); }

int32_t H264VideoToolboxEncoder::InitEncode(const VideoCodec* settings, int32_t, uint32_t) {
  if (settings == nullptr) return VIDEO_CODEC_ERR_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  width_ = settings->width;
  height_ = settings->height;
  max_frame_rate_ = frame_rate_ = settings->maxFramerate;
  target_bitrate_bps_ = encoder_bitrate_bps_ = settings->startBitrate * 1000;
  output_.assign(static_cast<size_t>(width_) * height_ * 3 / 2, 0);
  initialized_ = true;
  return VIDEO_CODEC_OK;
}

int32_t H264VideoToolboxEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = callback;
  return 0;
}

void H264VideoToolboxEncoder::DestroyCompressionSession() {
  if (session_ == nullptr) return;
  VTCompressionSessionInvalidate(session_);
  CFRelease(session_);
  session_ = nullptr;
}

int H264VideoToolboxEncoder::ResetCompressionSession() {
  DestroyCompressionSession();
  int32_t format = static_cast<int32_t>(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
  CFNumberRef pixel_format = CFNumberCreate(nullptr, kCFNumberSInt32Type, &format);
  CFDictionaryRef io_surface = CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                                  &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
  const void* keys[3] = {kCVPixelBufferOpenGLCompatibilityKey,
                         kCVPixelBufferIOSurfacePropertiesKey, kCVPixelBufferPixelFormatTypeKey};
  const void* values[3] = {kCFBooleanTrue, io_surface, pixel_format};
  CFDictionaryRef attributes = CFDictionaryCreate(nullptr, keys, values, 3,
                                                  &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
  CFRelease(io_surface);
  CFRelease(pixel_format);
  OSStatus status = VTCompressionSessionCreate(
      kCFAllocatorDefault, width_, height_, kCMVideoCodecType_H264, nullptr, attributes,
      kCFAllocatorDefault, &VTCompressionOutputCallback, this, &session_);
  CFRelease(attributes);
  if (status != noErr) {
    LOG(LS_ERROR) << "Failed to create compression session: " << status;
    session_ = nullptr;
    return VIDEO_CODEC_ERROR;
  }
  ConfigureCompressionSession();
  parser_->ReinitParser();
  presentation_ms_ = 0;
  initialized_ = true;
  return VIDEO_CODEC_OK;
}

void H264VideoToolboxEncoder::ConfigureCompressionSession() {
  internal::SetVTSessionProperty(session_, kVTCompressionPropertyKey_RealTime, false);
  internal::SetVTSessionProperty(session_, kVTCompressionPropertyKey_ProfileLevel,
                                 kVTProfileLevel_H264_High_AutoLevel);
  internal::SetVTSessionProperty(session_, kVTCompressionPropertyKey_AllowFrameReordering, false);
  internal::SetVTSessionProperty(session_, kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration,
                                 static_cast<int32_t>(2));
  SetEncoderBitrateBps(target_bitrate_bps_);
}

void H264VideoToolboxEncoder::SetEncoderBitrateBps(uint32_t bps) {
  if (session_ == nullptr) return;
  internal::SetVTSessionProperty(session_, kVTCompressionPropertyKey_AverageBitRate, bps);
  // No two-second window may carry more than 1.8 times the average.
  int64_t bytes = static_cast<int64_t>(bps * 1.8 * 0.125 * 2);
  const int32_t limits[2] = {static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)), 2};
  internal::SetVTSessionProperty(session_, kVTCompressionPropertyKey_DataRateLimits, limits);
}

void H264VideoToolboxEncoder::SetBitrateBps(uint32_t bps) {
  target_bitrate_bps_ = bps;
  if (target_bitrate_bps_ != encoder_bitrate_bps_) {
    encoder_bitrate_bps_ = target_bitrate_bps_;
    SetEncoderBitrateBps(static_cast<uint32_t>(target_bitrate_bps_ * 0.95));
  }
}

int32_t H264VideoToolboxEncoder::SetRates(uint32_t kbit, uint32_t) {
  SetBitrateBps(kbit * 1000);
  return VIDEO_CODEC_OK;
}

int32_t H264VideoToolboxEncoder::SetFrameRateToEncoder(uint32_t frame_rate) {
  frame_rate_ = frame_rate;
  return VIDEO_CODEC_OK;
}

void H264VideoToolboxEncoder::SetParasFromVNM(BcManager::EncodeParameters& params) {
  SetRates(static_cast<uint32_t>(std::max(0, params.target_bitrate)), 0);
}

int H264VideoToolboxEncoder::GetUniqueFrameIdx() {
  std::lock_guard<std::mutex> lock(mutex_);
  return unique_frame_index_;
}

void H264VideoToolboxEncoder::SetUniqueFrameIdx(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  unique_frame_index_ = index;
}

int32_t H264VideoToolboxEncoder::Encode(const I420VideoFrame& frame,
                                        const CodecSpecificInfo* info,
                                        const std::vector<VideoFrameType>* frame_types) {
  if (session_ == nullptr) ResetCompressionSession();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++input_frames_;
    if (pending_since_ms_ == 0) pending_since_ms_ = TickTime::MillisecondTimestamp();
  }
  if (frame.IsZeroSize()) {
    LOG(LS_WARNING) << "Encode" << ": ";
    return VIDEO_CODEC_OK;
  }
  if (callback_ == nullptr || session_ == nullptr) return VIDEO_CODEC_UNINITIALIZED;
  CVPixelBufferPoolRef pool = VTCompressionSessionGetPixelBufferPool(session_);
  if (pool == nullptr) {
    LOG(LS_ERROR) << "Failed to get pixel buffer pool.";
    return VIDEO_CODEC_ERROR;
  }
  CVPixelBufferRef buffer = nullptr;
  CVReturn created = CVPixelBufferPoolCreatePixelBuffer(nullptr, pool, &buffer);
  if (created != kCVReturnSuccess) {
    LOG(LS_ERROR) << "Failed to create pixel buffer: " << created;
    return VIDEO_CODEC_ERROR;
  }
  if (!internal::CopyVideoFrameToPixelBuffer(frame, buffer)) {
    LOG(LS_ERROR) << "Failed to copy frame data.";
    CVPixelBufferRelease(buffer);
    return VIDEO_CODEC_ERROR;
  }
  bool force_key = false;
  if (frame_types != nullptr)
    for (VideoFrameType t : *frame_types) force_key |= t == kKeyFrame;
  CFDictionaryRef properties = nullptr;
  if (force_key) {
    const void* keys[1] = {kVTEncodeFrameOptionKey_ForceKeyFrame};
    const void* values[1] = {kCFBooleanTrue};
    properties = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                    &kCFTypeDictionaryValueCallBacks);
  }
  presentation_ms_ += 1000 / std::max<uint32_t>(1, frame_rate_);
  auto* record = new FrameRecord;
  record->encoder = this;
  if (info != nullptr) {
    record->info = *info;
  } else {
    record->info = CodecSpecificInfo{};
    record->info.codecType = kVideoCodecH264;
  }
  record->width = frame.width();
  record->height = frame.height();
  record->render_time_ms = frame.render_time_ms();
  record->timestamp = frame.timestamp();
  OSStatus status = VTCompressionSessionEncodeFrame(session_, buffer,
                                                    CMTimeMake(presentation_ms_, 1000),
                                                    kCMTimeInvalid, properties, record, nullptr);
  CFRelease(properties);
  CVPixelBufferRelease(buffer);
  if (status != noErr) {
    // No output callback follows a refused frame: its record is ours to free.
    delete record;
    LOG(LS_ERROR) << "Failed to encode frame with code: " << status;
    return VIDEO_CODEC_ERROR;
  }
  return VIDEO_CODEC_OK;
}

void H264VideoToolboxEncoder::OnEncodedFrame(OSStatus status, VTEncodeInfoFlags flags,
                                             CMSampleBufferRef sample,
                                             const CodecSpecificInfo& info, int32_t width,
                                             int32_t height, int64_t render_time_ms,
                                             uint32_t timestamp) {
  if (status != noErr) {
    LOG(LS_ERROR) << "H264 encode failed.";
    return;
  }
  if (flags & kVTEncodeInfo_FrameDropped) {
    LOG(LS_INFO) << "H264 encode dropped frame.";
    return;
  }
  if (sample == nullptr) return;
  bool key = false;
  CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, false);
  if (attachments != nullptr && CFArrayGetCount(attachments) > 0) {
    auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
    key = !CFDictionaryContainsKey(d, kCMSampleAttachmentKey_NotSync);
  }
  std::vector<uint8_t> annexb;
  RTPFragmentationHeader* converted = nullptr;
  if (!H264CMSampleBufferToAnnexBBuffer(sample, key, &annexb, &converted)) return;
  delete converted;
  std::lock_guard<std::mutex> lock(mutex_);
  if (callback_ == nullptr) return;
  ++unique_frame_index_;
  RTPFragmentationHeader fragmentation;
  unsigned length = WriteEncodedOutput(parser_.get(), callback_, stream_index_ == 0,
                                       annexb.data(), static_cast<unsigned>(annexb.size()),
                                       static_cast<unsigned>(unique_frame_index_), &output_,
                                       &fragmentation);
  EncodedImage image;
  image._buffer = output_.data();
  image._length = image._size = length;
  image._frameType = key ? kKeyFrame : kDeltaFrame;
  image._encodedWidth = static_cast<uint32_t>(width);
  image._encodedHeight = static_cast<uint32_t>(height);
  image._completeFrame = true;
  image.rotation_ = 0;
  image._timeStamp = timestamp;
  image.capture_time_ms_ = render_time_ms;
  ++encoded_frames_;
  if (pending_since_ms_ != 0) {
    int t = static_cast<int>(TickTime::MillisecondTimestamp() - pending_since_ms_);
    time_total_ += t;
    time_min_ = time_min_ == 0 ? t : std::min(time_min_, t);
    time_max_ = std::max(time_max_, t);
  }
  pending_since_ms_ = 0;
  kbps_sum_ += target_bitrate_bps_ / 1000;
  qp_sum_ += parser_->slice_qp > 0 ? parser_->slice_qp : 0;
  int32_t result = callback_->Encoded(image, &info, &fragmentation,
                                      static_cast<unsigned int>(unique_frame_index_),
                                      stream_index_);
  if (result != 0) LOG(LS_ERROR) << "Encode callback failed: " << result;
}

int32_t H264VideoToolboxEncoder::GetEncoderStatistics(EncoderStats* stats) {
  if (!initialized_ || stats == nullptr) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  stats->reserved0 = stats->reserved1 = 0;
  if (encoded_frames_ > 0) {
    stats->avg_qp = static_cast<int32_t>(qp_sum_ / encoded_frames_);
    stats->avg_target_kbps = static_cast<int32_t>(kbps_sum_ / encoded_frames_);
  }
  stats->encode_time_total_ms = time_total_;
  stats->encode_time_min_ms = time_min_;
  stats->encode_time_max_ms = time_max_;
  stats->input_frames = input_frames_;
  stats->encoded_frames = encoded_frames_;
  stats->skipped_frames = 0;
  stats->reserved2 = 0;
  qp_sum_ = kbps_sum_ = 0;
  time_total_ = time_min_ = time_max_ = input_frames_ = encoded_frames_ = 0;
  return 0;
}

int32_t H264VideoToolboxEncoder::Release() {
  if (session_ != nullptr) {
    // Pending frames are delivered before the session goes.
    VTCompressionSessionCompleteFrames(session_, kCMTimePositiveInfinity);
    DestroyCompressionSession();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = nullptr;
  output_.clear();
  output_.shrink_to_fit();
  return VIDEO_CODEC_OK;
}

}  // namespace TavixRTC
