#include "video_engine/vie_channel_group.h"

#include "modules/bitrate_controller/remote_bitrate_estimator_single_stream.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

WrappingBitrateEstimator::WrappingBitrateEstimator(int engine_id, RemoteBitrateObserver* observer,
                                                   Clock* clock, uint32_t min_bitrate_bps)
    : observer_(observer),
      clock_(clock),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      engine_id_(engine_id),
      min_bitrate_bps_(min_bitrate_bps),
      rbe_(RemoteBitrateEstimatorFactory().Create(observer, clock, kAimdControl,
                                                  min_bitrate_bps)) {}

WrappingBitrateEstimator::~WrappingBitrateEstimator() = default;

void WrappingBitrateEstimator::IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                                              const RTPHeader& header) {
  CriticalSectionScoped cs(crit_sect_.get());
  // Presence, not the value: a send time of 0 comes round every 64 s.
  if (header.extension.hasAbsoluteSendTime) {
    if (!using_absolute_send_time_) {
      Trace::Add(kTraceStateInfo, kTraceVideoEngine, engine_id_,
                 "WrappingBitrateEstimator: Switching to absolute send time RBE.");
      using_absolute_send_time_ = true;
      PickEstimator();
    }
    packets_since_absolute_send_time_ = 0;
  } else if (using_absolute_send_time_) {
    ++packets_since_absolute_send_time_;
    if (packets_since_absolute_send_time_ >= 30) {
      Trace::Add(kTraceStateInfo, kTraceVideoEngine, engine_id_,
                 "WrappingBitrateEstimator: Switching to transmission time offset RBE.");
      using_absolute_send_time_ = false;
      PickEstimator();
    }
  }
  rbe_->IncomingPacket(arrival_time_ms, payload_size, header);
}

void WrappingBitrateEstimator::PickEstimator() {
  if (using_absolute_send_time_)
    rbe_.reset(AbsoluteSendTimeRemoteBitrateEstimatorFactory().Create(
        observer_, clock_, rate_control_type_, min_bitrate_bps_));
  else
    rbe_.reset(RemoteBitrateEstimatorFactory().Create(observer_, clock_, rate_control_type_,
                                                      min_bitrate_bps_));
}

void WrappingBitrateEstimator::OnRttUpdate(uint32_t rtt) {
  CriticalSectionScoped cs(crit_sect_.get());
  rbe_->OnRttUpdate(rtt);
}

void WrappingBitrateEstimator::RemoveStream(unsigned int ssrc) {
  CriticalSectionScoped cs(crit_sect_.get());
  rbe_->RemoveStream(ssrc);
}

bool WrappingBitrateEstimator::LatestEstimate(std::vector<unsigned int>* ssrcs,
                                              unsigned int* bitrate_bps) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return rbe_->LatestEstimate(ssrcs, bitrate_bps);
}

bool WrappingBitrateEstimator::GetStats(void* output) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return rbe_->GetStats(output);
}

int32_t WrappingBitrateEstimator::TimeUntilNextProcess() {
  CriticalSectionScoped cs(crit_sect_.get());
  return rbe_->TimeUntilNextProcess();
}

int32_t WrappingBitrateEstimator::Process() {
  CriticalSectionScoped cs(crit_sect_.get());
  return rbe_->Process();
}

void WrappingBitrateEstimator::SetRateControlType(RateControlType type) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (rate_control_type_ == type) return;
  rate_control_type_ = type;
  PickEstimator();
}

bool WrappingBitrateEstimator::using_absolute_send_time() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return using_absolute_send_time_;
}

RateControlType WrappingBitrateEstimator::rate_control_type() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return rate_control_type_;
}

ChannelGroup::ChannelGroup(int engine_id, ProcessThread* process_thread, const Config* config)
    : remb_(new VieRemb()),
      bitrate_controller_(
          BitrateController::CreateBitrateController(Clock::GetRealTimeClock(), true)),
      config_(config),
      process_thread_(process_thread) {
  if (config_ == nullptr) {
    own_config_.reset(new Config());
    config_ = own_config_.get();
  }
  remote_bitrate_estimator_.reset(
      new WrappingBitrateEstimator(engine_id, remb_.get(), Clock::GetRealTimeClock(), 30000));
  if (process_thread_ != nullptr) {
    process_thread_->RegisterModule(remote_bitrate_estimator_.get());
    process_thread_->RegisterModule(bitrate_controller_.get());
  }
}

ChannelGroup::~ChannelGroup() {
  if (process_thread_ != nullptr) {
    process_thread_->DeRegisterModule(bitrate_controller_.get());
    process_thread_->DeRegisterModule(remote_bitrate_estimator_.get());
  }
  // The estimator reports to the REMB path: it goes first.
  remote_bitrate_estimator_.reset();
  bitrate_controller_.reset();
  remb_.reset();
}

void ChannelGroup::AddChannel(int channel_id) { channels_.insert(channel_id); }

void ChannelGroup::RemoveChannel(int channel_id, unsigned int ssrc) {
  channels_.erase(channel_id);
  remote_bitrate_estimator_->RemoveStream(ssrc);
}

bool ChannelGroup::HasChannel(int channel_id) const { return channels_.count(channel_id) != 0; }

bool ChannelGroup::Empty() const { return channels_.empty(); }

bool ChannelGroup::SetChannelRembStatus(int, bool, bool, void*) { return false; }

void ChannelGroup::SetBandwidthEstimationConfig(const Config&) {
  remote_bitrate_estimator_->SetRateControlType(kAimdControl);
}

RtpRtcp::Configuration ChannelGroup::CreateRtpRtcpConfiguration() const {
  return RtpRtcp::Configuration();
}

}  // namespace TavixRTC
