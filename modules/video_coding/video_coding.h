// The video coding module: raw frames in, encoded frames out through the
// registered callbacks. Frames handed to AddVideoFrame wait in a short queue
// (at most 5, the oldest dropped) for the thread "VideoEncodeThread".
#pragma once

#include <cstdint>

#include "modules/video_coding/session_info.h"
#include "modules/video_coding/video_codec_interface.h"
#include "modules/video_coding/video_coding_defines.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/module.h"

namespace TavixRTC {

class Config;
class VCMReceiveCallback;
class VCMReceiveStatisticsCallback;
class VCMDecoderTimingCallback;
class VCMFrameTypeCallback;
class VCMPacketRequestCallback;
class VCMRenderBufferSizeCallback;

class VideoCodingModule : public Module {
 public:
  static VideoCodingModule* Create(const Config* config, int32_t id);
  static VideoCodingModule* Create(const Config* config, int32_t id, Clock* clock,
                                   EventFactory* event_factory);
  static void Destroy(VideoCodingModule* module);

  static int32_t NumberOfCodecs();
  static int32_t NumberOfSizes();
  static int32_t CodecSize(int index, uint16_t* width, uint16_t* height);
  static int32_t Codec(const Config* config, int index, VideoCodec* codec);
  static int32_t Codec(const Config* config, VideoCodecType type, VideoCodec* codec);

  ~VideoCodingModule() override {}

  // --- Send side ---
  virtual int32_t InitializeSender() = 0;
  virtual int32_t RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores,
                                    uint32_t max_payload_size) = 0;
  virtual int32_t SendCodec(VideoCodec* current_send_codec) const = 0;
  virtual VideoCodecType SendCodec() const = 0;
  virtual int32_t RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type,
                                          bool internal_source) = 0;
  virtual int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) = 0;
  virtual int32_t SetRates(uint32_t bitrate_bps, uint32_t frame_rate) = 0;
  virtual int32_t SetFrameRateToEncoder(uint32_t frame_rate) = 0;
  virtual int32_t SetMaxVideoBitrate(uint32_t bitrate_bps) = 0;
  virtual int32_t SetSendFecLevel(int level) = 0;
  virtual int32_t SetFecMode(int mode, int value) = 0;
  virtual int32_t SetCodecApplicationMode(int mode) = 0;
  virtual int32_t SetCodecSEIInformation(const char* data, int length) = 0;
  virtual int32_t Bitrate(unsigned int* bitrate) const = 0;
  virtual int32_t FrameRate(unsigned int* frame_rate) const = 0;
  virtual int32_t SetChannelParameters(uint32_t target_bitrate, uint8_t loss_rate,
                                       int64_t rtt) = 0;
  virtual int32_t SetReceiveChannelParameters(int64_t rtt) = 0;
  virtual int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) = 0;
  virtual int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) = 0;
  virtual int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback) = 0;
  virtual int32_t RegisterProtectionCallback(VCMProtectionCallback* callback) = 0;
  virtual int32_t SetVideoProtection(VCMVideoProtection protection, bool enable) = 0;
  virtual int32_t AddVideoFrame(const I420VideoFrame& frame,
                                const VideoContentMetrics* content_metrics = nullptr,
                                const CodecSpecificInfo* codec_specific_info = nullptr) = 0;
  virtual int32_t IntraFrameRequest(int stream_index) = 0;
  virtual int32_t EnableFrameDropper(bool enable) = 0;
  virtual int32_t SentFrameCount(unsigned int& frame_count) const = 0;

  // --- Receive side (served by the receive half) ---
  virtual int32_t InitializeReceiver() = 0;
  virtual int32_t RegisterReceiveCodec(const VideoCodec* receive_codec, int32_t number_of_cores,
                                       bool require_key_frame) = 0;
  virtual int32_t RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type,
                                          bool internal_render_timing) = 0;
  virtual int32_t RegisterReceiveCallback(VCMReceiveCallback* receive_callback) = 0;
  virtual int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) = 0;
  virtual int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* callback) = 0;
  virtual int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) = 0;
  virtual int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) = 0;
  virtual int32_t Decode(uint16_t max_wait_time_ms) = 0;
  virtual int32_t RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) = 0;
  virtual int32_t DecodeDualFrame(uint16_t max_wait_time_ms) = 0;
  virtual int32_t ResetDecoder() = 0;
  virtual int32_t ReceiveCodec(VideoCodec* current_receive_codec) const = 0;
  virtual VideoCodecType ReceiveCodec() const = 0;
  virtual int32_t IncomingPacket(const uint8_t* incoming_payload, uint32_t payload_length,
                                 const TavixRtcRTPHeader& rtp_info, int uid) = 0;
  virtual int32_t SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) = 0;
  virtual int32_t SetMaximumPlayoutDelay(uint32_t max_playout_delay_ms) = 0;
  virtual int32_t SetRenderDelay(uint32_t time_ms) = 0;
  virtual int32_t Delay() const = 0;
  virtual int32_t ReceivedFrameCount(unsigned int& frame_count) const = 0;
  virtual uint32_t DiscardedPackets() const = 0;

  virtual int SetSenderNackMode(int mode) = 0;
  virtual int SetSenderReferenceSelection(bool enable) = 0;
  virtual int SetSenderFEC(bool enable) = 0;
  virtual int SetSenderKeyFramePeriod(int period_ms) = 0;
  virtual int SetReceiverRobustnessMode(int robustness_mode,
                                        VCMDecodeErrorMode decode_error_mode) = 0;
  virtual int32_t SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) = 0;
  virtual void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                               int max_incomplete_time_ms) = 0;
  virtual int SetMinReceiverDelay(int desired_delay_ms) = 0;
  virtual int StartDebugRecording(const char* file_name_utf8) = 0;
  virtual int StopDebugRecording() = 0;
  virtual void EnableAutoMuting() = 0;
  virtual void DisableAutoMuting() = 0;
  virtual bool VideoMuted() const = 0;
  virtual void SetListener(VideoQualityListener* listener) = 0;
  virtual void RegisterVideoFileCallback(VCMVideoFileCallback* callback) = 0;
  virtual void StartVideoFile(const char* file_name) = 0;
  virtual void StopVideoFile() = 0;
  virtual void RegisterEncoderBcManager(unsigned int uid, BcManager* bc) = 0;
  virtual void RegisterDecoderBcManager(BcManager* bc) = 0;
  virtual void DeRegisterEncoderBcManager() = 0;
  virtual void DeRegisterEncoderBcManager(unsigned int uid) = 0;
  virtual void ForceQuickEncKeyFrame(bool enable) = 0;
  virtual int32_t GetEncoderStatistics(EncoderStats* stats) = 0;
  virtual void SetGlobalBcManager(BcManager* bc) = 0;
  virtual int32_t PumpFrame(uint16_t max_wait_time_ms) = 0;
  virtual int32_t FlushDecoderFrames() = 0;
  virtual int32_t Set264spspps(const uint8_t* data, int length) = 0;
};

}  // namespace TavixRTC
