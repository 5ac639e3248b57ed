/*
 * Turns telephone-event payloads into records, keeps them in a list sorted by start time and picks
 * the one to play at a given timestamp. Repeated packets of one event merge on insertion, and the
 * playback query erases an event once it is used up. The sample rate sets how far an event without
 * its end bit may be stretched.
 */
#include "modules/audio_coding/netjitter/dtmf_buffer.h"

namespace TavixRTC {

namespace {
// a - b as a signed distance modulo 2^32.
int32_t Distance(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
}  // namespace

DtmfBuffer::DtmfBuffer(int fs_hz) : max_extrapolation_samples_(0), frame_len_samples_(0) {
  SetSampleRate(fs_hz);
}

// The duration is big-endian, so bytes 0x03 0x20 give 800. Ranges are left to InsertEvent: a
// volume of 40 parses here but is refused there.
int DtmfBuffer::ParseEvent(uint32_t rtp_timestamp, const uint8_t* payload,
                           int payload_length_bytes, DtmfEvent* event) {
  if (!payload || !event) return kInvalidPointer;
  if (payload_length_bytes < 4) return kPayloadTooShort;
  event->event_no = payload[0];
  event->end_bit = (payload[1] & 0x80) != 0;
  event->volume = payload[1] & 0x3F;
  event->duration = payload[2] << 8 | payload[3];
  event->timestamp = rtp_timestamp;
  return kOK;
}

int DtmfBuffer::InsertEvent(const DtmfEvent& event) {
  if (event.event_no < 0 || event.event_no > 15 || event.volume < 0 || event.volume > 36 ||
      event.duration <= 0 || event.duration > 65535)
    return kInvalidEventParameters;
  for (auto it = buffer_.begin(); it != buffer_.end(); ++it) {
    if (SameEvent(event, *it)) {
      MergeEvents(it, event);
      return kOK;
    }
  }
  buffer_.push_back(event);
  // Sorting comes before trimming, so the earliest event is dropped, which can be the one just
  // added.
  buffer_.sort(CompareEvents);
  while (buffer_.size() > kMaxEvents) buffer_.pop_front();
  return kOK;
}

bool DtmfBuffer::GetEvent(uint32_t current_timestamp, DtmfEvent* event) {
  auto it = buffer_.begin();
  while (it != buffer_.end()) {
    uint32_t event_end = it->timestamp + static_cast<uint32_t>(it->duration);
    bool next_available = false;
    // At 8 kHz an open event at 1000 with duration 160 may run to 1000 + 160 + 560 = 1720, or to
    // 1500 if the next one starts there.
    if (!it->end_bit) {
      event_end += static_cast<uint32_t>(max_extrapolation_samples_);
      auto next = it;
      ++next;
      if (next != buffer_.end()) {
        if (Distance(next->timestamp, event_end) < 0) event_end = next->timestamp;
        next_available = true;
      }
    }
    if (Distance(current_timestamp, it->timestamp) >= 0 &&
        Distance(event_end, current_timestamp) >= 0) {
      if (event) *event = *it;
      if (it->end_bit &&
          Distance(current_timestamp + static_cast<uint32_t>(frame_len_samples_), event_end) >= 0)
        buffer_.erase(it);
      return true;
    }
    if (Distance(current_timestamp, it->timestamp) < 0) {
      ++it;
      continue;
    }
    // The event ended before |current_timestamp|.
    if (!it->end_bit && next_available) {
      it = buffer_.erase(it);
      continue;
    }
    // A late query still reports the expired event once before removing it.
    if (event) *event = *it;
    buffer_.erase(it);
    return true;
  }
  return false;
}

int DtmfBuffer::SetSampleRate(int fs_hz) {
  if (fs_hz != 8000 && fs_hz != 16000 && fs_hz != 32000 && fs_hz != 48000)
    return kInvalidSampleRate;
  max_extrapolation_samples_ = 7 * fs_hz / 100;
  frame_len_samples_ = fs_hz / 100;
  return kOK;
}

bool DtmfBuffer::SameEvent(const DtmfEvent& a, const DtmfEvent& b) {
  return a.event_no == b.event_no && a.timestamp == b.timestamp;
}

bool DtmfBuffer::CompareEvents(const DtmfEvent& a, const DtmfEvent& b) {
  if (a.timestamp == b.timestamp) return a.event_no < b.event_no;
  // The unsigned difference keeps order across the wrap: 0xFFFFFF00 sorts before 0x100, 0x200
  // later.
  return static_cast<uint32_t>(b.timestamp - a.timestamp) < 0x7FFFFFFF;
}

bool DtmfBuffer::MergeEvents(DtmfList::iterator it, const DtmfEvent& event) {
  // A reordered packet cannot shorten the event, and the end bit freezes its duration.
  if (!it->end_bit && event.duration > it->duration) it->duration = event.duration;
  if (event.end_bit) it->end_bit = true;
  return true;
}

}  // namespace TavixRTC
