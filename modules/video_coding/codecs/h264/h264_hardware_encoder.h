// The H.264 encoder the codec database makes: a main-stream encoder
// (hardware when allowed, falling back to software at once on failure) and a
// small low-rate low-stream copy in software, switched on by the back channel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/video_codec_interface.h"

namespace TavixRTC {

class Config;

// Keeps about |target| frames per second of the frames offered, by the
// real-time clock.
class LowStreamDecimator {
 public:
  void Reset();
  void SetTargetFrameRate(uint32_t fps) { target_ = fps; }
  // True when the frame offered now is to be dropped.
  bool DropFrame(int64_t now_ms);

 private:
  uint32_t target_ = 5;
  int64_t next_ms_ = -1;
};

class H264HardwareEncoder : public VideoEncoder {
 public:
  static VideoEncoder* Create(const Config* config, bool custom_mode);
  static bool isH264HardwareSupported() { return true; }

  // The encoders are owned; |main_hardware| may be null.
  H264HardwareEncoder(const Config* config, VideoEncoder* main_software,
                      VideoEncoder* main_hardware, VideoEncoder* low_software);
  ~H264HardwareEncoder() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t SwitchSWHWEncoder(bool use_hardware, unsigned int stream) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t packet_loss, int rtt) override;
  int32_t SetRates(uint32_t new_bitrate_kbit, uint32_t frame_rate) override;
  int32_t SetFrameRateToEncoder(uint32_t frame_rate) override;
  int32_t SetCodecApplicationMode(int mode) override;
  int32_t SetCodecSEIInformation(const char* data, int length) override;
  void SetListener(VideoQualityListener* listener) override;
  int32_t GetEncoderStatistics(EncoderStats* stats) override;
  void SetGlobalBcManager(BcManager* bc) override;
  void SetParasFromVNM(BcManager::EncodeParameters& params) override;
  const char* ImplementationName() const { return "H264 Hardware Encoder"; }

  // Read-outs for tests.
  const VideoCodec& low_settings() const { return low_settings_; }
  bool main_uses_hardware() const { return use_hardware_[0]; }
  bool main_paused() const { return main_paused_; }

 private:
  int32_t ResetEncoder(VideoEncoder* encoder, const VideoCodec& settings);
  void ShapeLowStream(const VideoCodec& settings);

  const Config* config_;
  std::unique_ptr<VideoEncoder> slots_[2][2];  // [stream][hardware]
  VideoEncoder* active_[2] = {nullptr, nullptr};
  bool use_hardware_[2] = {false, false};
  I420VideoFrame low_picture_;
  LowStreamDecimator decimator_;
  VideoCodec main_settings_{};
  VideoCodec low_settings_{};
  int32_t cores_ = 1;
  uint32_t max_payload_ = 0;
  int low_state_ = -1;
  bool low_on_ = false;
  EncodedImageCallback* callback_ = nullptr;
  BcManager* bc_ = nullptr;
  VideoQualityListener* listener_ = nullptr;
  bool main_paused_ = false;
};

}  // namespace TavixRTC
