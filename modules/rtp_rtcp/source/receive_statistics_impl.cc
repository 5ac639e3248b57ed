#include "modules/rtp_rtcp/source/receive_statistics_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

namespace {
constexpr int kDefaultMaxReorderingThreshold = 50;
constexpr int64_t kStatisticsTimeoutMs = 8000;
constexpr int64_t kStatisticsProcessIntervalMs = 1000;
constexpr uint32_t kMaxCumulativeLoss = 0xFFFFFF;  // 24 bits in a report block

bool IsNewer(uint16_t a, uint16_t b) { return a != b && static_cast<int16_t>(a - b) >= 0; }
}  // namespace

StreamStatisticianImpl::StreamStatisticianImpl(Clock* clock)
    : clock_(clock),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      incoming_bitrate_(1000, 8000),
      ssrc_(0),
      max_reordering_threshold_(kDefaultMaxReorderingThreshold),
      jitter_q4_(0),
      jitter_max_q4_(0),
      cumulative_loss_(0),
      last_receive_time_ms_(0),
      last_receive_time_secs_(0),
      last_receive_time_frac_(0),
      last_received_timestamp_(0),
      received_seq_first_(0),
      received_seq_max_(0),
      received_seq_wraps_(0),
      first_packet_(true),
      received_packet_overhead_(12),
      received_byte_count_(0),
      received_retransmitted_packets_(0),
      received_inorder_packet_count_(0),
      last_report_inorder_packets_(0),
      last_report_old_packets_(0),
      last_report_extended_seq_max_(0),
      last_reported_statistics_() {}

StreamStatisticianImpl::~StreamStatisticianImpl() {}

void StreamStatisticianImpl::ResetStatistics() {
  CriticalSectionScoped cs(crit_sect_.get());
  last_report_inorder_packets_ = 0;
  last_report_old_packets_ = 0;
  last_report_extended_seq_max_ = 0;
  last_reported_statistics_ = Statistics();
  jitter_q4_ = 0;
  jitter_max_q4_ = 0;
  cumulative_loss_ = 0;
  received_seq_wraps_ = 0;
  received_seq_max_ = 0;
  received_seq_first_ = 0;
  received_byte_count_ = 0;
  received_retransmitted_packets_ = 0;
  received_inorder_packet_count_ = 0;
  first_packet_ = true;
}

uint32_t StreamStatisticianImpl::ExtendedHighest() const {
  return (static_cast<uint32_t>(received_seq_wraps_) << 16) | received_seq_max_;
}

void StreamStatisticianImpl::IncomingPacket(const RTPHeader& header, size_t bytes,
                                            bool retransmitted) {
  CriticalSectionScoped cs(crit_sect_.get());
  const bool in_order = InOrderPacketInternal(header.sequenceNumber);
  ssrc_ = header.ssrc;
  incoming_bitrate_.Update(bytes, clock_->TimeInMilliseconds());
  received_byte_count_ += static_cast<uint32_t>(bytes);

  if (first_packet_) {
    first_packet_ = false;
    received_seq_first_ = header.sequenceNumber;
    received_seq_max_ = header.sequenceNumber;
    received_inorder_packet_count_ = 1;
    clock_->CurrentNtp(last_receive_time_secs_, last_receive_time_frac_);
    last_receive_time_ms_ = clock_->TimeInMilliseconds();
    last_received_timestamp_ = header.timestamp;
    return;
  }

  if (in_order) {
    uint32_t secs = 0, frac = 0;
    clock_->CurrentNtp(secs, frac);
    ++received_inorder_packet_count_;
    // Only a newer number below the highest wraps; a restart jumping back
    // does not.
    if (IsNewer(header.sequenceNumber, received_seq_max_) &&
        header.sequenceNumber < received_seq_max_) {
      ++received_seq_wraps_;
    }
    received_seq_max_ = header.sequenceNumber;
    if (header.timestamp != last_received_timestamp_ && received_inorder_packet_count_ > 1 &&
        header.payload_type_frequency > 0) {
      const uint32_t frequency = static_cast<uint32_t>(header.payload_type_frequency);
      const uint32_t receive_rtp = RtpUtility::ConvertNTPTimeToRTP(secs, frac, frequency);
      const uint32_t last_receive_rtp = RtpUtility::ConvertNTPTimeToRTP(
          last_receive_time_secs_, last_receive_time_frac_, frequency);
      const int32_t time_diff_samples = static_cast<int32_t>(
          (receive_rtp - last_receive_rtp) - (header.timestamp - last_received_timestamp_));
      const uint32_t d = static_cast<uint32_t>(std::abs(static_cast<int64_t>(time_diff_samples)));
      if (d < 450000) {
        const int32_t jitter_diff_q4 =
            static_cast<int32_t>((d << 4) + 8) - static_cast<int32_t>(jitter_q4_);
        jitter_q4_ = static_cast<uint32_t>(static_cast<int32_t>(jitter_q4_) + (jitter_diff_q4 >> 4));
      }
    }
    last_received_timestamp_ = header.timestamp;
    last_receive_time_secs_ = secs;
    last_receive_time_frac_ = frac;
    last_receive_time_ms_ = clock_->TimeInMilliseconds();
  } else if (retransmitted) {
    ++received_retransmitted_packets_;
  } else {
    ++received_inorder_packet_count_;
  }
  const uint16_t packet_oh = static_cast<uint16_t>(header.headerLength + header.paddingLength);
  received_packet_overhead_ =
      static_cast<uint16_t>((15 * received_packet_overhead_ + packet_oh) >> 4);
}

void StreamStatisticianImpl::SetMaxReorderingThreshold(int max_reordering_threshold) {
  CriticalSectionScoped cs(crit_sect_.get());
  max_reordering_threshold_ = max_reordering_threshold;
}

bool StreamStatisticianImpl::GetStatistics(Statistics* statistics, bool reset) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (received_seq_first_ == 0 && received_byte_count_ == 0) return false;
  if (!reset) {
    if (last_report_inorder_packets_ == 0) return false;
    *statistics = last_reported_statistics_;
    return true;
  }
  if (last_report_inorder_packets_ == 0) {
    last_report_extended_seq_max_ = static_cast<int64_t>(received_seq_first_) - 1;
  }
  const int64_t extended_max = ExtendedHighest();
  const int64_t expected = std::max<int64_t>(0, extended_max - last_report_extended_seq_max_);
  const int64_t received =
      static_cast<int64_t>(received_inorder_packet_count_ - last_report_inorder_packets_) +
      static_cast<int64_t>(received_retransmitted_packets_ - last_report_old_packets_);
  const int64_t missing = std::max<int64_t>(0, expected - received);
  uint8_t fraction_lost = 0;
  if (expected > 0) {
    fraction_lost = static_cast<uint8_t>(std::min<uint64_t>(
        255, (uint64_t{255} * static_cast<uint64_t>(missing)) / static_cast<uint64_t>(expected)));
  }
  // The cumulative count is RFC 3550's expected less received, late packets
  // included: an interval that received more than it expected gives back what
  // earlier reports counted as lost (adding only positive intervals kept
  // every packet that arrived after its report as lost for good). An interval
  // without forward progress, a restart's among them, leaves it as it is.
  if (expected > 0) {
    cumulative_loss_ = static_cast<uint32_t>(std::min<int64_t>(
        kMaxCumulativeLoss,
        std::max<int64_t>(0, static_cast<int64_t>(cumulative_loss_) + expected - received)));
  }
  jitter_max_q4_ = std::max(jitter_max_q4_, jitter_q4_);

  Statistics s;
  s.fraction_lost = fraction_lost;
  s.cumulative_lost = cumulative_loss_;
  s.extended_max_sequence_number = static_cast<uint32_t>(extended_max);
  s.jitter = jitter_q4_ >> 4;
  s.max_jitter = jitter_max_q4_ >> 4;
  last_reported_statistics_ = s;
  last_report_inorder_packets_ = received_inorder_packet_count_;
  last_report_old_packets_ = received_retransmitted_packets_;
  last_report_extended_seq_max_ = extended_max;
  *statistics = s;
  return true;
}

void StreamStatisticianImpl::GetDataCounters(uint32_t* bytes_received,
                                             uint32_t* packets_received) const {
  CriticalSectionScoped cs(crit_sect_.get());
  if (bytes_received) *bytes_received = received_byte_count_;
  if (packets_received) {
    *packets_received = received_retransmitted_packets_ + received_inorder_packet_count_;
  }
}

uint32_t StreamStatisticianImpl::BitrateReceived() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return incoming_bitrate_.Rate(clock_->TimeInMilliseconds());
}

void StreamStatisticianImpl::LastReceiveTimeNtp(uint32_t* secs, uint32_t* frac) const {
  CriticalSectionScoped cs(crit_sect_.get());
  *secs = last_receive_time_secs_;
  *frac = last_receive_time_frac_;
}

int64_t StreamStatisticianImpl::LastReceiveTimeNtpMs() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return Clock::NtpToMs(last_receive_time_secs_, last_receive_time_frac_);
}

uint16_t StreamStatisticianImpl::PacketOverhead() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return received_packet_overhead_;
}

bool StreamStatisticianImpl::IsRetransmitOfOldPacket(const RTPHeader& header, int min_rtt) const {
  CriticalSectionScoped cs(crit_sect_.get());
  if (InOrderPacketInternal(header.sequenceNumber)) return false;
  const uint32_t frequency_khz = static_cast<uint32_t>(std::max(header.payload_type_frequency, 0)) / 1000;
  // Below 1 kHz there is no timestamp distance in milliseconds to compare.
  if (frequency_khz == 0) return false;
  const int64_t time_diff_ms = clock_->TimeInMilliseconds() - last_receive_time_ms_;
  const uint32_t timestamp_diff = header.timestamp - last_received_timestamp_;
  const int32_t rtp_time_stamp_diff_ms = static_cast<int32_t>(timestamp_diff / frequency_khz);
  int32_t max_delay_ms;
  if (min_rtt == 0) {
    const float jitter_std = std::sqrt(static_cast<float>(jitter_q4_ >> 4));
    max_delay_ms = static_cast<int32_t>((2 * jitter_std) / static_cast<float>(frequency_khz));
    if (max_delay_ms == 0) max_delay_ms = 1;
  } else {
    max_delay_ms = (min_rtt / 3) + 1;
  }
  return time_diff_ms > static_cast<int64_t>(rtp_time_stamp_diff_ms) + max_delay_ms;
}

bool StreamStatisticianImpl::IsPacketInOrder(uint16_t sequence_number) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return InOrderPacketInternal(sequence_number);
}

bool StreamStatisticianImpl::InOrderPacketInternal(uint16_t sequence_number) const {
  if (last_receive_time_ms_ == 0) return true;
  if (IsNewer(sequence_number, received_seq_max_)) return true;
  // A jump back by more than the threshold is a restart of the sender.
  return !IsNewer(sequence_number,
                  static_cast<uint16_t>(received_seq_max_ - max_reordering_threshold_));
}

ReceiveStatistics* ReceiveStatistics::Create(Clock* clock) {
  return new ReceiveStatisticsImpl(clock);
}

ReceiveStatisticsImpl::ReceiveStatisticsImpl(Clock* clock)
    : clock_(clock),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      last_rate_update_ms_(0) {}

ReceiveStatisticsImpl::~ReceiveStatisticsImpl() {}

void ReceiveStatisticsImpl::IncomingPacket(const RTPHeader& header, size_t bytes,
                                           bool retransmitted) {
  CriticalSectionScoped cs(crit_sect_.get());
  auto& statistician = statisticians_[header.ssrc];
  if (!statistician) statistician.reset(new StreamStatisticianImpl(clock_));
  statistician->IncomingPacket(header, bytes, retransmitted);
}

void ReceiveStatisticsImpl::ChangeSsrc(uint32_t from_ssrc, uint32_t to_ssrc) {
  CriticalSectionScoped cs(crit_sect_.get());
  auto from = statisticians_.find(from_ssrc);
  if (from == statisticians_.end() || statisticians_.count(to_ssrc)) return;
  std::unique_ptr<StreamStatisticianImpl> moved = std::move(from->second);
  statisticians_.erase(from);
  statisticians_[to_ssrc] = std::move(moved);
}

StatisticianMap ReceiveStatisticsImpl::GetActiveStatisticians() const {
  CriticalSectionScoped cs(crit_sect_.get());
  StatisticianMap active;
  const int64_t now_ntp_ms = clock_->CurrentNtpInMilliseconds();
  for (const auto& kv : statisticians_) {
    if (now_ntp_ms - kv.second->LastReceiveTimeNtpMs() >= kStatisticsTimeoutMs) continue;
    active[kv.first] = kv.second.get();
  }
  return active;
}

StreamStatistician* ReceiveStatisticsImpl::GetStatistician(uint32_t ssrc) const {
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = statisticians_.find(ssrc);
  return it == statisticians_.end() ? nullptr : it->second.get();
}

void ReceiveStatisticsImpl::SetMaxReorderingThreshold(int max_reordering_threshold) {
  CriticalSectionScoped cs(crit_sect_.get());
  for (auto& kv : statisticians_) kv.second->SetMaxReorderingThreshold(max_reordering_threshold);
}

int32_t ReceiveStatisticsImpl::TimeUntilNextProcess() {
  CriticalSectionScoped cs(crit_sect_.get());
  const int64_t left = last_rate_update_ms_ + kStatisticsProcessIntervalMs - clock_->TimeInMilliseconds();
  return static_cast<int32_t>(std::max<int64_t>(0, left));
}

int32_t ReceiveStatisticsImpl::Process() {
  CriticalSectionScoped cs(crit_sect_.get());
  last_rate_update_ms_ = clock_->TimeInMilliseconds();
  return 0;
}

}  // namespace TavixRTC
