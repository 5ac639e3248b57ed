/*
 * Feeds arriving packets to the over-use detector of their SSRC and turns the combined result into
 * one receive bitrate for the observer. IncomingPacket updates the detector and the shared byte
 * counter, and UpdateEstimate merges the streams, steps the rate controller and hands the
 * resulting region back to the detectors as their sensitivity. UpdateEstimate runs from Process on
 * a timer, or straight from IncomingPacket when over-use calls for a faster cut. Arrival times and
 * the clock must share one time base, because stream age is the difference between them.
 */
#include "modules/bitrate_controller/remote_bitrate_estimator_single_stream.h"

#include <algorithm>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

namespace {
constexpr int64_t kProcessIntervalMs = 1000;
constexpr int64_t kStreamTimeOutMs = 2000;
}  // namespace

RemoteBitrateEstimatorSingleStream::RemoteBitrateEstimatorSingleStream(
    RemoteBitrateObserver* observer, Clock* clock)
    : clock_(clock),
      observer_(observer),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      last_process_time_(-1) {}

RemoteBitrateEstimatorSingleStream::~RemoteBitrateEstimatorSingleStream() {}

void RemoteBitrateEstimatorSingleStream::IncomingPacket(int64_t arrival_time_ms,
                                                        size_t payload_size,
                                                        const RTPHeader& header) {
  CriticalSectionScoped cs(crit_sect_.get());
  // The addition is modulo 2^32, so a negative offset subtracts: timestamp 1000 with offset -90
  // gives 910.
  const uint32_t rtp_timestamp =
      header.timestamp + static_cast<uint32_t>(header.extension.transmissionTimeOffset);
  // Indexing inserts a null pointer for a new SSRC, so the next line must fill it before use.
  auto& detector = overuse_detectors_[header.ssrc];
  if (!detector) detector.reset(new OveruseDetector(OverUseDetectorOptions()));
  incoming_bitrate_.Update(static_cast<uint32_t>(payload_size), arrival_time_ms);
  const BandwidthUsage prior_state = detector->State();
  // Sizes saturate at 65535 instead of wrapping in 16 bits. The -1 means there is no millisecond
  // send time, so frames are grouped and ordered by RTP timestamp.
  detector->Update(static_cast<uint16_t>(std::min<size_t>(payload_size, 0xFFFF)), -1,
                   rtp_timestamp, arrival_time_ms);
  if (detector->State() == kBwOverusing) {
    const unsigned int incoming = incoming_bitrate_.BitRate(arrival_time_ms);
    // A stream that has just become over-used acts at once; one that stays over-used waits until
    // the controller allows another cut.
    if (prior_state != kBwOverusing ||
        remote_rate_.TimeToReduceFurther(arrival_time_ms, incoming)) {
      UpdateEstimate(arrival_time_ms);
    }
  }
}

int32_t RemoteBitrateEstimatorSingleStream::Process() {
  CriticalSectionScoped cs(crit_sect_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  UpdateEstimate(now);
  last_process_time_ = now;
  return 0;
}

int32_t RemoteBitrateEstimatorSingleStream::TimeUntilNextProcess() {
  CriticalSectionScoped cs(crit_sect_.get());
  if (last_process_time_ < 0) return 0;
  return static_cast<int32_t>(last_process_time_ + kProcessIntervalMs - clock_->TimeInMilliseconds());
}

// The caller must hold crit_sect_.
void RemoteBitrateEstimatorSingleStream::UpdateEstimate(int64_t now_ms) {
  BandwidthUsage usage = kBwNormal;
  double sum_noise_var = 0.0;
  for (auto it = overuse_detectors_.begin(); it != overuse_detectors_.end();) {
    if (now_ms - it->second->time_of_last_received_packet() > kStreamTimeOutMs) {
      // erase returns the next iterator, so this branch must not advance it again.
      it = overuse_detectors_.erase(it);
      continue;
    }
    sum_noise_var += it->second->NoiseVar();
    // The enum order makes over-use the largest value, so one over-used stream decides for all.
    usage = std::max(usage, it->second->State());
    ++it;
  }
  // Returning here also keeps the mean below from dividing by zero.
  if (overuse_detectors_.empty()) {
    remote_rate_.Reset();
    return;
  }
  RateControlInput input;
  input.bw_state = usage;
  input.incoming_bitrate = incoming_bitrate_.BitRate(now_ms);
  input.noise_var = sum_noise_var / static_cast<double>(overuse_detectors_.size());
  // Update must come first because it stores the input that UpdateBandwidthEstimate consumes. The
  // region is read before that step, so a region change reaches the detectors on the next run.
  const RateControlRegion region = remote_rate_.Update(&input, now_ms);
  const unsigned int target = remote_rate_.UpdateBandwidthEstimate(now_ms);
  // The observer is called with crit_sect_ held.
  if (remote_rate_.ValidEstimate() && observer_) {
    std::vector<unsigned int> ssrcs;
    for (const auto& kv : overuse_detectors_) ssrcs.push_back(kv.first);
    observer_->OnReceiveBitrateChanged(ssrcs, target);
  }
  for (auto& kv : overuse_detectors_) kv.second->SetRateControlRegion(region);
}

void RemoteBitrateEstimatorSingleStream::OnRttUpdate(uint32_t rtt) {
  CriticalSectionScoped cs(crit_sect_.get());
  remote_rate_.SetRtt(rtt);
}

// An unknown SSRC is ignored. Removing the last stream leaves the rate controller as it is until
// the next UpdateEstimate resets it.
void RemoteBitrateEstimatorSingleStream::RemoveStream(unsigned int ssrc) {
  CriticalSectionScoped cs(crit_sect_.get());
  overuse_detectors_.erase(ssrc);
}

// On false the outputs are left untouched. With a valid estimate but no streams it returns true
// with an empty list and a bitrate of 0.
bool RemoteBitrateEstimatorSingleStream::LatestEstimate(std::vector<unsigned int>* ssrcs,
                                                        unsigned int* bitrate_bps) const {
  CriticalSectionScoped cs(crit_sect_.get());
  if (!remote_rate_.ValidEstimate()) return false;
  ssrcs->clear();
  for (const auto& kv : overuse_detectors_) ssrcs->push_back(kv.first);
  *bitrate_bps = overuse_detectors_.empty() ? 0 : remote_rate_.LatestEstimate();
  return true;
}

size_t RemoteBitrateEstimatorSingleStream::NumStreams() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return overuse_detectors_.size();
}

RemoteBitrateEstimator* RemoteBitrateEstimatorFactory::Create(RemoteBitrateObserver* observer,
                                                              Clock* clock, RateControlType,
                                                              uint32_t) const {
  return new RemoteBitrateEstimatorSingleStream(observer, clock);
}

RemoteBitrateEstimator* AbsoluteSendTimeRemoteBitrateEstimatorFactory::Create(
    RemoteBitrateObserver* observer, Clock* clock, RateControlType, uint32_t) const {
  return new RemoteBitrateEstimatorSingleStream(observer, clock);
}

}  // namespace TavixRTC
