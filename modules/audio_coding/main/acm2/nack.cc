/*
 * Tracks gaps in one stream's sequence numbers and estimates when each absent packet would play.
 * Arriving packets drive the list: a forward jump adds the skipped numbers, a late arrival takes
 * its own out. Decoded packets drop what playout has passed and refresh the remaining times.
 * GetNackList then picks the entries that still leave time for a round trip. Both inputs share the
 * last received number and its 64-bit unwrapped value, which must change together.
 */
#include "modules/audio_coding/main/acm2/nack.h"

namespace TavixRTC {
namespace acm2 {

Nack* Nack::Create(int nack_threshold_packets) { return new Nack(nack_threshold_packets); }

Nack::Nack(int nack_threshold_packets) : nack_threshold_packets_(nack_threshold_packets) {}

int64_t Nack::Unwrap(uint16_t sequence_number) const {
  // The signed 16-bit difference picks the nearest number in either direction: with 65534 last
  // received at 65534, number 1 gives +3 and unwraps to 65537.
  const int16_t diff =
      static_cast<int16_t>(static_cast<uint16_t>(sequence_number - sequence_num_last_received_rtp_));
  return last_received_unwrapped_ + diff;
}

void Nack::UpdateSampleRate(int sample_rate_hz) {
  // A rate below 8 kHz would make the kHz figure 0 and every time to play a
  // division by zero.
  if (sample_rate_hz < 8000) return;
  sample_rate_khz_ = sample_rate_hz / 1000;
}

void Nack::UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp) {
  if (!any_rtp_received_) {
    sequence_num_last_received_rtp_ = sequence_number;
    timestamp_last_received_rtp_ = timestamp;
    last_received_unwrapped_ = sequence_number;
    any_rtp_received_ = true;
    // Until something is decoded, playout times are measured from the first received packet.
    if (!any_rtp_decoded_) {
      sequence_num_last_decoded_rtp_ = sequence_number;
      timestamp_last_decoded_rtp_ = timestamp;
    }
    return;
  }
  if (sequence_number == sequence_num_last_received_rtp_) return;

  const int64_t unwrapped = Unwrap(sequence_number);
  // Done before the order check, so a reordered or retransmitted packet leaves the list without
  // moving the reference.
  nack_list_.erase(unwrapped);
  if (!IsNewerSequenceNumber(sequence_number, sequence_num_last_received_rtp_)) return;

  // Both calls measure from the previous packet, so they must run before the fields below are
  // overwritten.
  UpdateSamplesPerPacket(sequence_number, timestamp);
  UpdateList(unwrapped);

  sequence_num_last_received_rtp_ = sequence_number;
  timestamp_last_received_rtp_ = timestamp;
  last_received_unwrapped_ = unwrapped;
  LimitNackListSize();
}

void Nack::UpdateSamplesPerPacket(uint16_t sequence_number, uint32_t timestamp) {
  const uint32_t timestamp_increase = timestamp - timestamp_last_received_rtp_;
  const uint16_t sequence_increase = sequence_number - sequence_num_last_received_rtp_;
  // The caller has ruled out equal numbers, so the divisor is not zero. A step of 1920 over two
  // packets gives 960.
  samples_per_packet_ = static_cast<int>(timestamp_increase / sequence_increase);
}

void Nack::UpdateList(int64_t sequence_number) {
  ChangeFromLateToMissing(sequence_number);
  if (sequence_number > last_received_unwrapped_ + 1) AddToList(sequence_number);
}

void Nack::ChangeFromLateToMissing(int64_t sequence_number) {
  const int64_t upper = sequence_number - nack_threshold_packets_;
  for (auto& [seq, element] : nack_list_) {
    // Keys ascend, so the entries from here on are still only late.
    if (seq >= upper) break;
    element.is_missing = true;
  }
}

void Nack::AddToList(int64_t sequence_number) {
  // Only the newest max-size numbers of a gap can stay in the list, so only
  // they are inserted: a jump of 30000 would otherwise insert 30000 entries
  // only to trim them again.
  int64_t first = last_received_unwrapped_ + 1;
  const int64_t keep_from = sequence_number - static_cast<int64_t>(max_nack_list_size_);
  if (first < keep_from) first = keep_from;
  // With threshold 2, last received 5 and 10 arriving, 6 and 7 start as missing, 8 and 9 as late.
  const int64_t missing_below = sequence_number - nack_threshold_packets_;
  for (int64_t n = first; n < sequence_number; ++n) {
    const uint32_t ts = EstimateTimestamp(n);
    nack_list_[n] = NackElement{TimeToPlay(ts), ts, n < missing_below};
  }
}

uint32_t Nack::EstimateTimestamp(int64_t sequence_number) const {
  const uint16_t diff = static_cast<uint16_t>(sequence_number - last_received_unwrapped_);
  return static_cast<uint32_t>(diff) * static_cast<uint32_t>(samples_per_packet_) +
         timestamp_last_received_rtp_;
}

int32_t Nack::TimeToPlay(uint32_t timestamp) const {
  // Signed: a packet whose timestamp lies before the last decoded one is
  // already past its playout, not 2^32 samples away.
  const int32_t diff = static_cast<int32_t>(timestamp - timestamp_last_decoded_rtp_);
  return diff / sample_rate_khz_;
}

void Nack::LimitNackListSize() {
  // The last received number is never listed itself: at 1000 with a maximum of 500, keys 500 to
  // 999 may stay.
  const int64_t limit = last_received_unwrapped_ - static_cast<int64_t>(max_nack_list_size_);
  nack_list_.erase(nack_list_.begin(), nack_list_.upper_bound(limit - 1));
}

void Nack::UpdateEstimatedPlayoutTimeBy10ms() {
  // Entries due within this 10 ms step go before the subtraction, so those at the front never
  // count down to zero.
  while (!nack_list_.empty() && nack_list_.begin()->second.time_to_play_ms <= 10)
    nack_list_.erase(nack_list_.begin());
  for (auto& entry : nack_list_) entry.second.time_to_play_ms -= 10;
}

void Nack::UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp) {
  // No newer packet since the last call counts as another 10 ms of playout, handled in the else
  // branch.
  if (IsNewerSequenceNumber(sequence_number, sequence_num_last_decoded_rtp_) ||
      !any_rtp_decoded_) {
    sequence_num_last_decoded_rtp_ = sequence_number;
    timestamp_last_decoded_rtp_ = timestamp;
    // Unwrap needs a received packet as its reference.
    if (any_rtp_received_) {
      nack_list_.erase(nack_list_.begin(), nack_list_.upper_bound(Unwrap(sequence_number)));
    }
    for (auto& entry : nack_list_)
      entry.second.time_to_play_ms = TimeToPlay(entry.second.estimated_timestamp);
  } else {
    UpdateEstimatedPlayoutTimeBy10ms();
    timestamp_last_decoded_rtp_ += static_cast<uint32_t>(sample_rate_khz_ * 10);
  }
  any_rtp_decoded_ = true;
}

std::vector<uint16_t> Nack::GetNackList(int round_trip_time_ms) const {
  std::vector<uint16_t> sequence_numbers;
  for (const auto& [seq, element] : nack_list_) {
    // Strictly greater: at a round trip of 100 ms, an entry due in 100 ms is left out. Nothing is
    // removed, so a repeated call can return the same numbers.
    if (element.is_missing && element.time_to_play_ms > round_trip_time_ms)
      sequence_numbers.push_back(static_cast<uint16_t>(seq));
  }
  return sequence_numbers;
}

std::vector<std::pair<uint16_t, Nack::NackElement>> Nack::GetNackListCopy() const {
  std::vector<std::pair<uint16_t, NackElement>> copy;
  copy.reserve(nack_list_.size());
  for (const auto& [seq, element] : nack_list_)
    copy.emplace_back(static_cast<uint16_t>(seq), element);
  return copy;
}

int Nack::SetMaxNackListSize(size_t max_nack_list_size) {
  if (max_nack_list_size == 0 || max_nack_list_size > kNackListSizeLimit) return -1;
  max_nack_list_size_ = max_nack_list_size;
  LimitNackListSize();
  return 0;
}

// The threshold and the maximum list size survive; the sample rate returns to 48 kHz, so any other
// rate must be set again.
void Nack::Reset() {
  nack_list_.clear();
  sequence_num_last_received_rtp_ = 0;
  timestamp_last_received_rtp_ = 0;
  any_rtp_received_ = false;
  sequence_num_last_decoded_rtp_ = 0;
  timestamp_last_decoded_rtp_ = 0;
  any_rtp_decoded_ = false;
  sample_rate_khz_ = 48;
  samples_per_packet_ = 960;
  last_received_unwrapped_ = 0;
}

}  // namespace acm2
}  // namespace TavixRTC
