// The main-stream H.264 encoder on the platform's compression session:
// NV12 pixel buffers from the session's pool, key frames forced on request,
// outputs converted to Annex B with the frame's SEI on the session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/video_coding/video_codec_interface.h"
#include "platform/videotoolbox/compression_session.h"

class ParserH264;

namespace TavixRTC {

class Config;

namespace internal {
void SetVTSessionProperty(VTSessionRef session, CFStringRef key, int32_t value);
void SetVTSessionProperty(VTSessionRef session, CFStringRef key, uint32_t value);
void SetVTSessionProperty(VTSessionRef session, CFStringRef key, bool value);
void SetVTSessionProperty(VTSessionRef session, CFStringRef key, const int32_t (&values)[2]);
void SetVTSessionProperty(VTSessionRef session, CFStringRef key, CFStringRef value);
bool CopyVideoFrameToPixelBuffer(const I420VideoFrame& frame, CVPixelBufferRef buffer);
std::string CFStringToString(CFStringRef text);
}  // namespace internal

class H264VideoToolboxEncoder : public VideoEncoder {
 public:
  H264VideoToolboxEncoder(const Config* config, int stream_index);
  ~H264VideoToolboxEncoder() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t new_bitrate_kbit, uint32_t frame_rate) override;
  int32_t SetFrameRateToEncoder(uint32_t frame_rate) override;
  int32_t SetCodecApplicationMode(int) override { return 0; }
  int32_t SetCodecSEIInformation(const char*, int) override { return 0; }
  int32_t GetEncoderStatistics(EncoderStats* stats) override;
  void SetParasFromVNM(BcManager::EncodeParameters& params) override;
  int GetUniqueFrameIdx() override;
  void SetUniqueFrameIdx(int index) override;

  // The session's output, called by its callback.
  void OnEncodedFrame(OSStatus status, VTEncodeInfoFlags flags, CMSampleBufferRef sample,
                      const CodecSpecificInfo& info, int32_t width, int32_t height,
                      int64_t render_time_ms, uint32_t timestamp);

  void SetBitrateBps(uint32_t bps);

 private:
  int ResetCompressionSession();
  void ConfigureCompressionSession();
  void DestroyCompressionSession();
  void SetEncoderBitrateBps(uint32_t bps);

  const int stream_index_;
  std::mutex mutex_;  // the output state the session's thread shares
  EncodedImageCallback* callback_ = nullptr;
  VTCompressionSessionRef session_ = nullptr;
  uint32_t target_bitrate_bps_ = 0;
  uint32_t encoder_bitrate_bps_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t max_frame_rate_ = 0;
  uint32_t frame_rate_ = 0;
  int64_t presentation_ms_ = 0;
  bool initialized_ = false;
  int64_t pending_since_ms_ = 0;
  int unique_frame_index_ = 0;
  std::unique_ptr<ParserH264> parser_;
  std::vector<uint8_t> output_;
  // Period statistics.
  int64_t qp_sum_ = 0;
  int64_t kbps_sum_ = 0;
  int time_total_ = 0, time_min_ = 0, time_max_ = 0;
  int input_frames_ = 0, encoded_frames_ = 0;
};

}  // namespace TavixRTC
