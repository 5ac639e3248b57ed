// The module facade over the send and receive halves, with the encode queue
// and its thread.
#pragma once

#include <atomic>
#include <deque>

#include "modules/video_coding/video_coding.h"
#include "modules/video_coding/video_receiver.h"
#include "modules/video_coding/video_sender.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavixRTC {

class VideoCodingModuleImpl : public VideoCodingModule {
 public:
  VideoCodingModuleImpl(const Config* config, int32_t id, Clock* clock,
                        EventFactory* event_factory, bool owns_event_factory);
  ~VideoCodingModuleImpl() override;

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t InitializeSender() override;
  int32_t RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores,
                            uint32_t max_payload_size) override;
  int32_t SendCodec(VideoCodec* current_send_codec) const override;
  VideoCodecType SendCodec() const override;
  int32_t RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type,
                                  bool internal_source) override;
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) override;
  int32_t SetRates(uint32_t bitrate_bps, uint32_t frame_rate) override;
  int32_t SetFrameRateToEncoder(uint32_t frame_rate) override;
  int32_t SetMaxVideoBitrate(uint32_t bitrate_bps) override;
  int32_t SetSendFecLevel(int level) override;
  int32_t SetFecMode(int mode, int value) override;
  int32_t SetCodecApplicationMode(int mode) override;
  int32_t SetCodecSEIInformation(const char* data, int length) override;
  int32_t Bitrate(unsigned int* bitrate) const override;
  int32_t FrameRate(unsigned int* frame_rate) const override;
  int32_t SetChannelParameters(uint32_t target_bitrate, uint8_t loss_rate,
                               int64_t rtt) override;
  int32_t SetReceiveChannelParameters(int64_t rtt) override;
  int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) override;
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) override;
  int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback) override;
  int32_t RegisterProtectionCallback(VCMProtectionCallback* callback) override;
  int32_t SetVideoProtection(VCMVideoProtection protection, bool enable) override;
  int32_t AddVideoFrame(const I420VideoFrame& frame, const VideoContentMetrics* content_metrics,
                        const CodecSpecificInfo* codec_specific_info) override;
  int32_t IntraFrameRequest(int stream_index) override;
  int32_t EnableFrameDropper(bool enable) override;
  int32_t SentFrameCount(unsigned int& frame_count) const override;

  int32_t InitializeReceiver() override;
  int32_t RegisterReceiveCodec(const VideoCodec* receive_codec, int32_t number_of_cores,
                               bool require_key_frame) override;
  int32_t RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type,
                                  bool internal_render_timing) override;
  int32_t RegisterReceiveCallback(VCMReceiveCallback* receive_callback) override;
  int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) override;
  int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* callback) override;
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) override;
  int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) override;
  int32_t Decode(uint16_t max_wait_time_ms) override;
  int32_t RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) override;
  int32_t DecodeDualFrame(uint16_t max_wait_time_ms) override;
  int32_t ResetDecoder() override;
  int32_t ReceiveCodec(VideoCodec* current_receive_codec) const override;
  VideoCodecType ReceiveCodec() const override;
  int32_t IncomingPacket(const uint8_t* incoming_payload, uint32_t payload_length,
                         const TavixRtcRTPHeader& rtp_info, int uid) override;
  int32_t SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) override;
  int32_t SetMaximumPlayoutDelay(uint32_t max_playout_delay_ms) override;
  int32_t SetRenderDelay(uint32_t time_ms) override;
  int32_t Delay() const override;
  int32_t ReceivedFrameCount(unsigned int& frame_count) const override;
  uint32_t DiscardedPackets() const override;
  int SetReceiverRobustnessMode(int robustness_mode,
                                VCMDecodeErrorMode decode_error_mode) override;
  int32_t SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) override;
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                       int max_incomplete_time_ms) override;
  int SetMinReceiverDelay(int desired_delay_ms) override;
  void RegisterDecoderBcManager(BcManager* bc) override;
  int32_t PumpFrame(uint16_t max_wait_time_ms) override;
  int32_t FlushDecoderFrames() override;

  int SetSenderNackMode(int mode) override;
  int SetSenderReferenceSelection(bool enable) override;
  int SetSenderFEC(bool enable) override;
  int SetSenderKeyFramePeriod(int period_ms) override;
  int StartDebugRecording(const char* file_name_utf8) override;
  int StopDebugRecording() override;
  void EnableAutoMuting() override;
  void DisableAutoMuting() override;
  bool VideoMuted() const override;
  void SetListener(VideoQualityListener* listener) override;
  void RegisterVideoFileCallback(VCMVideoFileCallback* callback) override;
  void StartVideoFile(const char* file_name) override;
  void StopVideoFile() override;
  void RegisterEncoderBcManager(unsigned int uid, BcManager* bc) override;
  void DeRegisterEncoderBcManager() override;
  void DeRegisterEncoderBcManager(unsigned int uid) override;
  void ForceQuickEncKeyFrame(bool enable) override;
  int32_t GetEncoderStatistics(EncoderStats* stats) override;
  void SetGlobalBcManager(BcManager* bc) override;
  int32_t Set264spspps(const uint8_t* data, int length) override;

  // Frames waiting for the encode thread (for tests).
  size_t QueuedFrames();
  vcm::VideoSender* sender() { return sender_; }
  vcm::VideoReceiver* receiver() { return receiver_; }

 private:
  struct FrameToEncode {
    I420VideoFrame* frame = nullptr;
    VideoContentMetrics* content_metrics = nullptr;
    CodecSpecificInfo* codec_specific_info = nullptr;
    void Free();
  };
  static constexpr size_t kMaxQueuedFrames = 5;

  static bool EncodeThreadFun(void* obj);
  bool DeliverFrameProcess();
  int32_t EnqueueFrame(const I420VideoFrame& frame, const VideoContentMetrics* metrics,
                       const CodecSpecificInfo* info);
  bool DequeueFrame(FrameToEncode* out);
  void RemoveAllFrames();
  int32_t StartEncodeThread();
  int32_t StopEncodeThread();

  int32_t id_;
  vcm::VideoSender* sender_;
  EventFactory* event_factory_;
  vcm::VideoReceiver* receiver_;
  bool owns_event_factory_;
  std::atomic<ThreadWrapper*> encode_thread_{nullptr};
  // Threads that did not stop in time; waited for before the module goes.
  std::deque<ThreadWrapper*> unstopped_threads_;
  std::deque<FrameToEncode> queue_;
  CriticalSectionWrapper* queue_lock_;
};

}  // namespace TavixRTC
