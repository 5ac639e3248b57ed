// One encoder behind the send half: before each frame it asks the back-channel
// manager for the frame type and target bitrate and recomputes the protection
// overhead; encoded frames come back through VCMEncodedFrameCallback.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/video_coding/media_optimization.h"
#include "modules/video_coding/video_codec_interface.h"
#include "modules/video_coding/video_coding_defines.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

class VCMEncodedFrameCallback : public EncodedImageCallback {
 public:
  VCMEncodedFrameCallback();
  ~VCMEncodedFrameCallback() override;

  int32_t Encoded(EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                  const RTPFragmentationHeader* fragmentation, unsigned int unique_frame_index,
                  int stream_index) override;
  int32_t EncodeSEI(char** data, int* length) override;

  int32_t SetTransportCallback(VCMPacketizationCallback* transport);
  void SetMediaOpt(media_optimization::MediaOptimization* media_opt);
  void SetPayloadType(uint8_t payload_type) { payload_type_ = payload_type; }
  void SetCodecType(VideoCodecType type) { codec_type_ = type; }
  void SetInternalSource(bool internal_source) { internal_source_ = internal_source; }
  void SetVideoFileCallback(VCMVideoFileCallback* callback) { video_file_callback_ = callback; }
  size_t EncodedBytes() const { return encoded_bytes_; }

 private:
  CriticalSectionWrapper* lock_;
  VCMPacketizationCallback* send_callback_ = nullptr;
  media_optimization::MediaOptimization* media_opt_ = nullptr;
  size_t encoded_bytes_ = 0;
  uint8_t payload_type_ = 0;
  VideoCodecType codec_type_ = kVideoCodecUnknown;
  bool internal_source_ = false;
  VCMVideoFileCallback* video_file_callback_ = nullptr;
};

class VCMGenericEncoder {
 public:
  VCMGenericEncoder(const Config* config, VideoEncoder& encoder, bool internal_source);
  ~VCMGenericEncoder();

  int32_t Release();
  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                     uint32_t max_payload_size);
  int32_t Encode(const I420VideoFrame& input_frame, const CodecSpecificInfo* codec_specific,
                 const std::vector<FrameType>& frame_types);
  int32_t SetRates(uint32_t new_bitrate_bps, uint32_t frame_rate);
  int32_t SetMaxVideoBitrate(uint32_t bitrate_bps);
  int32_t SetSendFecLevel(int /*level*/) { return 0; }
  int32_t SetFecMode(int /*mode*/, int /*value*/) { return 0; }
  int32_t SetChannelParameters(int32_t packet_loss, int rtt);
  int32_t SetFrameRateToEncoder(uint32_t frame_rate);
  int32_t SetCodecApplicationMode(int mode);
  int32_t SetCodecSEIInformation(const char* data, int length);
  int32_t Set264spspps(const uint8_t* data, int length);
  int32_t SetPeriodicKeyFrames(bool enable);
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size);
  void SetListener(VideoQualityListener* listener);
  void StartVideoFile(const char* file_name);
  void StopVideoFile();
  void RegisterBcManager(unsigned int uid, BcManager* bc);
  void DeRegisterBcManager();
  void DeRegisterBcManager(unsigned int uid);
  void ForceQuickEncKeyFrame(bool enable);
  int32_t GetEncoderStatistics(EncoderStats* stats);
  int32_t SwitchSWHWEncoder(bool to_hardware, unsigned int value);
  void SetGlobalBcManager(BcManager* bc);
  void SetMediaOpt(media_optimization::MediaOptimization* media_opt) { media_opt_ = media_opt; }
  int32_t RegisterEncodeCallback(VCMEncodedFrameCallback* callback);
  int32_t RequestFrame(const std::vector<FrameType>& frame_types);

  uint32_t BitRate() const { return bit_rate_; }
  uint32_t FrameRate() const { return frame_rate_; }
  bool InternalSource() const { return internal_source_; }
  VideoEncoder* encoder() const { return &encoder_; }

 private:
  // The send configuration it was made with; nothing here reads it yet.
  [[maybe_unused]] const Config* config_;
  VideoEncoder& encoder_;
  VideoCodecType codec_type_ = kVideoCodecUnknown;
  VCMEncodedFrameCallback* vcm_encoded_frame_callback_ = nullptr;
  uint32_t bit_rate_ = 0;
  uint32_t frame_rate_ = 0;
  const bool internal_source_;
  int last_width_ = 640;
  int last_height_ = 360;
  uint32_t max_bitrate_kbps_ = 0;
  BcManager* bc_manager_ = nullptr;
  BcManager::EncodeParameters encode_params_;
  int32_t last_target_bitrate_ = -1;
  int last_loss_ = -1;
  int last_rtt_ = 0;
  int32_t protected_target_ = 0;
  int64_t last_protection_time_ms_ = 0;
  media_optimization::MediaOptimization* media_opt_ = nullptr;
};

}  // namespace TavixRTC
