// Spreads outgoing RTP packets over time: while pacing is on, packets are
// queued as small descriptors by priority and released from Process within
// the byte budget of each interval; padding fills what is left.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>

#include "system_wrappers/interface/module.h"

namespace TavixRTC {

class CriticalSectionWrapper;

namespace paced_sender {

// A byte budget refilled at a target rate; it never falls more than 100 ms
// of its rate into debt.
class IntervalBudget {
 public:
  explicit IntervalBudget(int initial_target_rate_kbps)
      : target_rate_kbps_(initial_target_rate_kbps), bytes_remaining_(0) {}
  void set_target_rate_kbps(int rate) { target_rate_kbps_ = rate; }
  void IncreaseBudget(int delta_time_ms);
  void UseBudget(int bytes);
  int bytes_remaining() const { return bytes_remaining_; }

 private:
  int target_rate_kbps_;
  int bytes_remaining_;
};

struct Packet {
  uint32_t ssrc;
  uint16_t sequence_number;
  int64_t capture_time_ms;
  int bytes;
};

// Packets in arrival order; a sequence number already queued is not added again.
class PacketList {
 public:
  bool empty() const { return packets_.empty(); }
  Packet front() const { return packets_.front(); }
  void pop_front();
  void push_back(const Packet& packet);

 private:
  std::list<Packet> packets_;
  std::set<uint16_t> sequence_numbers_;
};

}  // namespace paced_sender

class PacedSender : public Module {
 public:
  enum Priority {
    kHighPriority = 0,    // retransmissions, audio, telephone events
    kNormalPriority = 2,  // video media
    kLowPriority = 3,     // padding
  };

  class Callback {
   public:
    // True: sent, or no longer available; false: offer it again later.
    virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                  int64_t capture_time_ms) = 0;
    // Bytes of padding actually sent.
    virtual int TimeToSendPadding(int bytes) = 0;

   protected:
    virtual ~Callback() {}
  };

  PacedSender(Callback* callback, int target_bitrate_kbps, float pace_multiplier);
  ~PacedSender() override;

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;
  // True: send now. False: queued, the callback will ask for it. A priority
  // that has no queue queues nothing and answers "send now".
  virtual bool SendPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                          int64_t capture_time_ms, int bytes);
  // Age of the oldest queued packet; 0 when nothing is queued.
  virtual int QueueInMs() const;

  void Pause();
  void Resume();
  void SetStatus(bool enable);
  bool Enabled() const;
  void UpdateBitrate(int target_bitrate_kbps, int max_padding_bitrate_kbps,
                     int pad_up_to_bitrate_kbps);

 private:
  void UpdateBytesPerInterval(uint32_t delta_time_ms);
  bool ShouldSendNextPacket(paced_sender::PacketList** packet_list);
  void GetNextPacketFromList(paced_sender::PacketList* packets, uint32_t* ssrc,
                             uint16_t* sequence_number, int64_t* capture_time_ms);
  void UpdateMediaBytesSent(int bytes);
  paced_sender::PacketList* ListFor(Priority priority);

  Callback* const callback_;
  const float pace_multiplier_;
  bool enabled_;
  bool paused_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::unique_ptr<paced_sender::IntervalBudget> media_budget_;
  std::unique_ptr<paced_sender::IntervalBudget> padding_budget_;
  std::unique_ptr<paced_sender::IntervalBudget> pad_up_to_bitrate_budget_;
  int64_t time_last_update_;  // ticks
  int64_t time_last_send_;    // ticks
  int64_t capture_time_ms_last_queued_;
  int64_t capture_time_ms_last_sent_;
  std::unique_ptr<paced_sender::PacketList> high_priority_packets_;
  std::unique_ptr<paced_sender::PacketList> normal_priority_packets_;
  std::unique_ptr<paced_sender::PacketList> low_priority_packets_;
};

}  // namespace TavixRTC
