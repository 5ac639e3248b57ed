#include "modules/rtp_rtcp/source/rtp_packet_history.h"

#include <cstring>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr uint16_t kDefaultMaxNumber = 150;
}  // namespace

RTPPacketHistory::RTPPacketHistory(Clock* clock)
    : clock_(clock),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      store_(false),
      max_number_(kDefaultMaxNumber) {}

RTPPacketHistory::~RTPPacketHistory() {
  delete lock_;
}

void RTPPacketHistory::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  CriticalSectionScoped cs(lock_);
  if (enable) {
    max_number_ = number_to_store;
    store_ = true;
    while (records_.size() > max_number_) records_.pop_front();
  } else {
    records_.clear();
    store_ = false;
    max_number_ = 0;
  }
}

bool RTPPacketHistory::StorePackets() const {
  CriticalSectionScoped cs(lock_);
  return store_;
}

std::list<RTPPacketHistory::Record>::iterator RTPPacketHistory::Find(uint16_t sequence_number) {
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->sequence_number == sequence_number) return it;
  }
  return records_.end();
}

std::list<RTPPacketHistory::Record>::const_iterator RTPPacketHistory::Find(
    uint16_t sequence_number) const {
  return const_cast<RTPPacketHistory*>(this)->Find(sequence_number);
}

int32_t RTPPacketHistory::PutRTPPacket(const uint8_t* packet, uint16_t length,
                                       uint16_t /*max_packet_length*/, int64_t capture_time_ms,
                                       StorageType type, FrameType frame_type,
                                       uint32_t frame_number, int32_t stream) {
  if (type == kDontStore) return 0;
  CriticalSectionScoped cs(lock_);
  if (!store_) return 0;
  // Packets are built in buffers of this size; the maximum payload length the
  // caller passes is no limit on the whole packet.
  if (length > kRtpPacketBufferSize || length < 4 || packet == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Failed to store RTP packet, length: %d", length);
    return -1;
  }
  if (max_number_ == 0) return 0;
  if (records_.size() >= max_number_) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "RTP history packet list size(%d) >= %d",
               static_cast<int>(records_.size()), static_cast<int>(max_number_));
    while (records_.size() >= max_number_) records_.pop_front();
  }
  Record record;
  record.packet.assign(packet, packet + length);
  record.capture_time_ms = capture_time_ms < 1 ? clock_->TimeInMilliseconds() : capture_time_ms;
  record.last_resend_time_ms = 0;
  record.frame_number = frame_number;
  record.sequence_number = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  record.storage = type;
  record.frame_type = frame_type;
  record.stream = stream;
  records_.push_back(std::move(record));
  return 0;
}

int32_t RTPPacketHistory::ReplaceRTPHeader(const uint8_t* header, uint16_t sequence_number,
                                           uint16_t header_length) {
  CriticalSectionScoped cs(lock_);
  if (!store_) return -1;
  if (header_length > kRtpPacketBufferSize) {
    Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Failed to replace RTP packet, length: %d",
               header_length);
    return -1;
  }
  auto it = Find(sequence_number);
  if (it == records_.end() || it->packet.size() < header_length) return -1;
  memcpy(it->packet.data(), header, header_length);
  return 0;
}

bool RTPPacketHistory::HasRTPPacket(uint16_t sequence_number) const {
  CriticalSectionScoped cs(lock_);
  if (!store_) return false;
  auto it = Find(sequence_number);
  return it != records_.end() && !it->packet.empty();
}

bool RTPPacketHistory::GetRTPPacket(uint16_t sequence_number, uint32_t min_elapsed_time_ms,
                                    uint8_t* packet, uint16_t* length, int64_t* capture_time_ms,
                                    StorageType* type, FrameType* frame_type,
                                    uint32_t* frame_number, int32_t* stream) {
  CriticalSectionScoped cs(lock_);
  if (!store_) return false;
  auto it = Find(sequence_number);
  if (it == records_.end()) return false;
  if (it->packet.size() > *length) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Input buffer too short for packet %u",
               sequence_number);
    return false;
  }
  const int64_t now = clock_->TimeInMilliseconds();
  if (min_elapsed_time_ms > 0 && now - it->last_resend_time_ms < min_elapsed_time_ms) {
    *length = 0;
    return true;
  }
  memcpy(packet, it->packet.data(), it->packet.size());
  *length = static_cast<uint16_t>(it->packet.size());
  *capture_time_ms = it->capture_time_ms;
  *type = it->storage;
  *frame_type = it->frame_type;
  *frame_number = it->frame_number;
  *stream = it->stream;
  records_.erase(it);
  return true;
}

void RTPPacketHistory::UpdateResendTime(uint16_t sequence_number) {
  CriticalSectionScoped cs(lock_);
  auto it = Find(sequence_number);
  if (it == records_.end()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Failed to update resend time, seq num: %u.",
               sequence_number);
    return;
  }
  it->last_resend_time_ms = clock_->TimeInMilliseconds();
}

}  // namespace TavixRTC
