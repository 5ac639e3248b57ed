// Received telephone events in playing order, and which one plays when.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <list>

namespace TavixRTC {

// The start timestamp and event_no together identify an event; later packets with the same pair
// only update duration and end_bit.
struct DtmfEvent {
  uint32_t timestamp;
  int event_no;
  int volume;
  int duration;
  // Set once the sender has marked the event as finished; until then its duration may still grow.
  bool end_bit;

  DtmfEvent() : timestamp(0), event_no(0), volume(0), duration(0), end_bit(false) {}
  DtmfEvent(uint32_t ts, int ev, int vol, int dur, bool end)
      : timestamp(ts), event_no(ev), volume(vol), duration(dur), end_bit(end) {}
};

// Holds at most one entry per event, in wrap-aware time order, and does no locking of its own.
class DtmfBuffer {
 public:
  enum BufferReturnCodes {
    kOK = 0,
    kInvalidPointer = 1,
    kPayloadTooShort = 2,
    kInvalidEventParameters = 3,
    kInvalidSampleRate = 4,
  };
  // Events beyond this count push out the oldest.
  static constexpr size_t kMaxEvents = 64;

  explicit DtmfBuffer(int fs_hz);
  virtual ~DtmfBuffer() {}
  DtmfBuffer(const DtmfBuffer&) = delete;
  DtmfBuffer& operator=(const DtmfBuffer&) = delete;

  // Drops the events but keeps the limits derived from the sample rate.
  virtual void Flush() { buffer_.clear(); }
  static int ParseEvent(uint32_t rtp_timestamp, const uint8_t* payload, int payload_length_bytes,
                        DtmfEvent* event);
  virtual int InsertEvent(const DtmfEvent& event);
  // Timestamps compare modulo 2^32, so an event across the wrap is found.
  virtual bool GetEvent(uint32_t current_timestamp, DtmfEvent* event);
  virtual size_t Length() const { return buffer_.size(); }
  virtual bool Empty() const { return buffer_.empty(); }
  virtual int SetSampleRate(int fs_hz);

 private:
  typedef std::list<DtmfEvent> DtmfList;
  static bool SameEvent(const DtmfEvent& a, const DtmfEvent& b);
  static bool CompareEvents(const DtmfEvent& a, const DtmfEvent& b);
  bool MergeEvents(DtmfList::iterator it, const DtmfEvent& event);

  // 70 ms in samples, for example 560 at 8 kHz; stays 0 until a supported rate is set.
  int max_extrapolation_samples_;
  // 10 ms in samples, for example 80 at 8 kHz.
  int frame_len_samples_;
  DtmfList buffer_;
};

}  // namespace TavixRTC
