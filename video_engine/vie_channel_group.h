// A group of channels sharing one REMB path, one bitrate controller and one
// receive-side estimator. The estimator follows the header extensions of the
// incoming packets: absolute send time when they carry it, otherwise the
// transmission time offset.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "modules/bitrate_controller/bitrate_controller.h"
#include "modules/rtp_rtcp/interface/remote_bitrate_estimator.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/process_thread.h"
#include "video_engine/vie_remb.h"

namespace TavixRTC {

class CallStats;
class EncoderStateFeedback;

class WrappingBitrateEstimator : public RemoteBitrateEstimator {
 public:
  WrappingBitrateEstimator(int engine_id, RemoteBitrateObserver* observer, Clock* clock,
                           uint32_t min_bitrate_bps = 30000);
  ~WrappingBitrateEstimator() override;

  void OnRttUpdate(uint32_t rtt) override;
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                      const RTPHeader& header) override;
  void RemoveStream(unsigned int ssrc) override;
  bool LatestEstimate(std::vector<unsigned int>* ssrcs, unsigned int* bitrate_bps) const override;
  bool GetStats(void* output) const override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  // Back to AIMD control when another was set.
  void SetRateControlType(RateControlType type);
  bool using_absolute_send_time() const;
  RateControlType rate_control_type() const;

 private:
  void PickEstimator();

  RemoteBitrateObserver* observer_;
  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  [[maybe_unused]] const int engine_id_;  // kept for the trace ids of later additions
  const uint32_t min_bitrate_bps_;
  RateControlType rate_control_type_ = kAimdControl;
  std::unique_ptr<RemoteBitrateEstimator> rbe_;
  bool using_absolute_send_time_ = false;
  int packets_since_absolute_send_time_ = 0;
};

class ChannelGroup {
 public:
  ChannelGroup(int engine_id, ProcessThread* process_thread, const Config* config);
  ~ChannelGroup();

  void AddChannel(int channel_id);
  void RemoveChannel(int channel_id, unsigned int ssrc);
  bool HasChannel(int channel_id) const;
  bool Empty() const;

  BitrateController* GetBitrateController() const { return bitrate_controller_.get(); }
  RemoteBitrateEstimator* GetRemoteBitrateEstimator() const {
    return remote_bitrate_estimator_.get();
  }
  CallStats* GetCallStats() const { return nullptr; }
  EncoderStateFeedback* GetEncoderStateFeedback() const { return nullptr; }
  VieRemb* remb() const { return remb_.get(); }

  bool SetChannelRembStatus(int channel_id, bool sender, bool receiver, void* channel);
  void SetBandwidthEstimationConfig(const Config& config);
  RtpRtcp::Configuration CreateRtpRtcpConfiguration() const;

 private:
  std::unique_ptr<VieRemb> remb_;
  std::unique_ptr<BitrateController> bitrate_controller_;
  std::unique_ptr<WrappingBitrateEstimator> remote_bitrate_estimator_;
  std::set<int> channels_;
  std::unique_ptr<Config> own_config_;
  const Config* config_;
  ProcessThread* process_thread_;
};

}  // namespace TavixRTC
