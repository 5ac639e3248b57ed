// The send half of the video coding module: decides whether a frame may be
// encoded at all, has the current encoder encode it and keeps the rates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "modules/video_coding/codec_database.h"
#include "modules/video_coding/generic_encoder.h"
#include "modules/video_coding/media_optimization.h"
#include "modules/video_coding/video_coding_defines.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {
namespace vcm {

// Runs nothing by itself: the owner asks how long is left, does its work at 0 and then calls
// Processed. It has no lock, and the clock must outlive it.
class VCMProcessTimer {
 public:
  VCMProcessTimer(int64_t period_ms, Clock* clock)
      : clock_(clock), period_ms_(period_ms), latest_ms_(clock->TimeInMilliseconds()) {}
  int64_t Period() const { return period_ms_; }
  int64_t TimeUntilProcess() const;
  // Counts the next period from now and not from when it was due. With a period of 1000, a timer
  // due at 1000 but served at 1300 is next due at 2300, so late calls don't pile up.
  void Processed() { latest_ms_ = clock_->TimeInMilliseconds(); }

 private:
  Clock* clock_;
  int64_t period_ms_;
  int64_t latest_ms_;
};

// Register a codec before sending frames, and repeat calls whose settings are not stored when the
// encoder changes. The sender keeps raw pointers to the configuration, clock and callbacks, which
// must stay alive while it can use them.
class VideoSender {
 public:
  VideoSender(const Config* config, int32_t id, Clock* clock);
  ~VideoSender();

  int32_t InitializeSender();
  int32_t RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores,
                            uint32_t max_payload_size);
  int32_t SendCodec(VideoCodec* current_send_codec) const;
  VideoCodecType SendCodec() const;
  int32_t RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type,
                                  bool internal_source);
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size);
  int32_t SetRates(uint32_t bitrate_bps, uint32_t frame_rate);
  int32_t SetFrameRateToEncoder(uint32_t frame_rate);
  int32_t SetMaxVideoBitrate(uint32_t bitrate_bps);
  int32_t SetSendFecLevel(int level);
  int32_t SetFecMode(int mode, int value);
  int32_t SetCodecApplicationMode(int mode);
  int32_t SetCodecSEIInformation(const char* data, int length);
  int32_t Set264spspps(const uint8_t* data, int length);
  int32_t Bitrate(unsigned int* bitrate) const;
  int32_t FrameRate(unsigned int* frame_rate) const;
  int32_t SetChannelParameters(uint32_t target_bitrate, uint8_t loss_rate, int64_t rtt);
  int32_t RegisterTransportCallback(VCMPacketizationCallback* transport);
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback);
  int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback);
  int32_t RegisterProtectionCallback(VCMProtectionCallback* callback);
  int32_t SetVideoProtection(VCMVideoProtection protection, bool enable);
  int32_t AddVideoFrame(const I420VideoFrame& frame, const VideoContentMetrics* content_metrics,
                        const CodecSpecificInfo* codec_specific_info);
  int32_t IntraFrameRequest(int stream_index);
  int32_t EnableFrameDropper(bool enable);
  int32_t SentFrameCount(unsigned int& frame_count) const;
  int SetSenderNackMode(int mode);
  int SetSenderReferenceSelection(bool enable);
  int SetSenderFEC(bool enable);
  int SetSenderKeyFramePeriod(int period_ms);
  int StartDebugRecording(const char* file_name_utf8);
  int StopDebugRecording();
  void EnableAutoMuting();
  void DisableAutoMuting();
  bool VideoMuted() const;
  void SetListener(VideoQualityListener* listener);
  void RegisterVideoFileCallback(VCMVideoFileCallback* callback);
  void StartVideoFile(const char* file_name);
  void StopVideoFile();
  void RegisterBcManager(unsigned int uid, BcManager* bc);
  void DeRegisterBcManager();
  void DeRegisterBcManager(unsigned int uid);
  void ForceQuickEncKeyFrame(bool enable);
  int32_t GetEncoderStatistics(EncoderStats* stats);
  void SetGlobalBcManager(BcManager* bc);

  int64_t TimeUntilNextProcess();
  int32_t Process();

  // Read-outs for tests.
  media_optimization::MediaOptimization* media_optimization() { return &media_opt_; }
  // Starts out true and turns false with each successful codec registration until
  // EnableFrameDropper is called.
  bool frame_dropper_enabled() const { return frame_dropper_enabled_; }

 private:
  const Config* config_;
  int32_t id_;
  [[maybe_unused]] Clock* clock_;  // the module timers hold their own pointer to it
  // Guards only the statistics callback pointer.
  CriticalSectionWrapper* process_crit_sect_;
  // Guards the encoder pointer and what is used along with it: frame types, debug file, stored
  // settings and the failure count.
  CriticalSectionWrapper* send_crit_sect_;
  // Borrowed from codec_data_base_ and never deleted here. It is null before the first
  // registration, after InitializeSender and once an external encoder in use is removed.
  VCMGenericEncoder* encoder_ = nullptr;
  VCMEncodedFrameCallback encoded_frame_callback_;
  // One entry per simulcast stream, at least one, giving the type to ask for with the next frame.
  std::vector<FrameType> next_frame_types_;
  media_optimization::MediaOptimization media_opt_;
  VCMSendStatisticsCallback* send_stats_callback_ = nullptr;
  FILE* encoder_input_file_ = nullptr;
  // Declared after the frame callback and the rate control, whose addresses are handed to it or to
  // its encoder. Members go in reverse order, so both still exist while the database is destroyed.
  VCMCodecDataBase codec_data_base_;
  bool frame_dropper_enabled_ = true;
  VCMProcessTimer send_stats_timer_;
  int32_t encode_failures_ = 0;
  uint32_t max_video_bitrate_ = 0;
  // -1 means never set; 0 is a real level and is passed on to a new encoder.
  int send_fec_level_ = -1;
  int fec_mode_ = 0;
  int fec_mode_value_ = 1000;
  int codec_application_mode_ = 0;
  VCMVideoFileCallback* video_file_callback_ = nullptr;
  // Given to the current encoder at once and to each one registered later, even when null.
  BcManager* global_bc_manager_ = nullptr;
};

}  // namespace vcm
}  // namespace TavixRTC
