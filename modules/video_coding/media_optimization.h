// The send half's bookkeeping of rates: the camera's frame rate, the bitrate
// and frame rate actually sent, the encoder's maximum and target bitrates,
// and the frame dropper and protection calculator that it owns.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/video_coding/frame_dropper.h"
#include "modules/video_coding/protection_bitrate_calculator.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {
namespace media_optimization {

// Guards its rate state with one lock and owns the dropper and the calculator; the clock is
// borrowed and must outlive it.
class MediaOptimization {
 public:
  explicit MediaOptimization(Clock* clock);
  ~MediaOptimization();

  void Reset();
  void SetEncodingData(uint32_t max_bit_rate, uint32_t target_bitrate, uint16_t width,
                       uint16_t height, uint32_t frame_rate, int num_temporal_layers,
                       int32_t mtu);
  uint32_t SetTargetRates(uint32_t target_bitrate);
  void EnableFrameDropper(bool enable);
  bool DropFrame();
  uint32_t InputFrameRate();
  uint32_t SentFrameRate();
  uint32_t SentBitRate();
  int32_t UpdateWithEncodedData(size_t encoded_length, uint32_t timestamp, int unused,
                                FrameType encoded_frame_type);
  // Returned without taking the lock and still owned here, so the pointer is valid only as long as
  // this object.
  ProtectionBitrateCalculator* GetProBrCalculator() { return protection_.get(); }

 private:
  static constexpr int kFrameCountHistorySize = 90;
  // Frames older than 2 s are left out of the camera frame rate.
  static constexpr int64_t kFrameHistoryWinMs = 2000;
  // Encoded samples live for 1 s, which bounds both sent averages.
  static constexpr int64_t kBitrateAverageWinMs = 1000;

  // One sent frame; size and completion time grow as further pieces with the same time stamp
  // arrive.
  struct EncodedFrameSample {
    size_t size_bytes;
    uint32_t timestamp;
    int64_t time_complete_ms;
  };

  void UpdateIncomingFrameRate();
  void ProcessIncomingFrameRate(int64_t now);
  void PurgeOldFrameSamples(int64_t now_ms);
  void UpdateSentBitrate(int64_t now_ms);
  void UpdateSentFramerate();

  // Created in the constructor and deleted by hand in the destructor.
  CriticalSectionWrapper* crit_sect_;
  Clock* clock_;
  // In bit/s, like the target; 0 sets no limit.
  uint32_t max_bit_rate_ = 0;
  uint32_t target_bit_rate_ = 0;
  uint16_t codec_width_ = 0;
  uint16_t codec_height_ = 0;
  float user_frame_rate_ = 0;
  int num_layers_ = 1;
  int32_t max_payload_size_ = 1460;
  std::unique_ptr<FrameDropper> frame_dropper_;
  // Capture times in ms, newest at index 0, -1 where unused.
  int64_t incoming_frame_times_[kFrameCountHistorySize];
  float incoming_frame_rate_ = 0;
  std::list<EncodedFrameSample> encoded_frame_samples_;  // newest first
  uint32_t avg_sent_bit_rate_bps_ = 0;
  uint32_t avg_sent_framerate_ = 0;
  std::unique_ptr<ProtectionBitrateCalculator> protection_;
};

}  // namespace media_optimization
}  // namespace TavixRTC
