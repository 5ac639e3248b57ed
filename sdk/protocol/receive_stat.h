// Receive statistics: how a stream of packets arrives (loss, delay variation,
// bitrate and packet rate) over windows of received packets, as the listener
// reports carry them.
//
// One calculation serves every user: receive_window_stat() turns a window,
// given by its bounds and its packets in sequence order, into the record.
// ReceiveStat (16-bit sequence numbers and timestamps, audio and video) and
// ReceiveStat2 (32-bit, stream messages) collect packets and cut them into
// one-second windows evaluated a defer time late, so that late and re-sent
// packets still count; compute_receive_stat() evaluates a window its caller
// collected itself.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sdk/protocol/report_messages.h"

namespace tavix {
namespace rtc {
namespace protocol {

// A window counts only with at least 1000 ms of arrivals and an expected
// packet count within [10, 2499].
constexpr int64_t kMinReceiveWindowMs = 1000;
constexpr int64_t kMinReceiveWindowSeqs = 10;
constexpr int64_t kMaxReceiveWindowSeqs = 2499;

// One received packet of a window; Seq and Ts are compared modulo their width.
template <class Seq, class Ts>
struct receive_window_packet {
  Seq seq = 0;
  Ts ts = 0;                // the sender's millisecond stamp
  uint32_t size = 0;        // payload bytes
  uint64_t receivedMs = 0;  // steady ms
};

// Fills |out| from the window [seqBegin, seqEnd] received between rtsBegin and
// rtsEnd, |packets| in sequence order (the first is the window's lowest
// sequence number). True when the expected count (seqEnd - seqBegin + 1,
// modulo the width of Seq) lies in [10, 2499]; |out| is filled either way.
// Rates divide by the full span rtsEnd - rtsBegin (the record's duration
// saturates at 65535), jitters saturate at 65535.
template <class Seq, class Ts>
bool receive_window_stat(uint64_t rtsBegin, uint64_t rtsEnd, Seq seqBegin, Seq seqEnd,
                         const std::vector<receive_window_packet<Seq, Ts>>& packets,
                         simple_receive_stat_data& out);

extern template bool receive_window_stat<uint16_t, uint16_t>(
    uint64_t, uint64_t, uint16_t, uint16_t,
    const std::vector<receive_window_packet<uint16_t, uint16_t>>&, simple_receive_stat_data&);
extern template bool receive_window_stat<uint32_t, uint32_t>(
    uint64_t, uint64_t, uint32_t, uint32_t,
    const std::vector<receive_window_packet<uint32_t, uint32_t>>&, simple_receive_stat_data&);
extern template bool receive_window_stat<uint32_t, uint16_t>(
    uint64_t, uint64_t, uint32_t, uint32_t,
    const std::vector<receive_window_packet<uint32_t, uint16_t>>&, simple_receive_stat_data&);

struct received_packet {
  uint32_t seq = 0;
  uint16_t sentTs = 0;     // low 16 bits of the sender's ms clock
  int64_t receivedMs = 0;  // monotonic ms
  uint32_t size = 0;       // payload bytes
};

// Fills |out| from a window collected by the caller, packets in arrival order:
// the window runs from the first packet's sequence number and receive time to
// the last one's. False (and |out| left as it was) when the window is shorter
// than 1000 ms or its expected count is out of range. delay is left 0: the
// call layer sets it where it knows the user's delay.
bool compute_receive_stat(const std::vector<received_packet>& window,
                          simple_receive_stat_data* out);

}  // namespace protocol
}  // namespace rtc

namespace commons {

// Collects packets and evaluates them in windows; see the file comment.
// Engine thread only.
template <class Seq, class Ts>
class BasicReceiveStat {
 public:
  using Packet = rtc::protocol::receive_window_packet<Seq, Ts>;
  static constexpr uint32_t kMaxPayload = 1400;
  static constexpr size_t kMaxPackets = 2499;
  static constexpr uint32_t kMinDurationMs = 1000;
  static constexpr uint32_t kMaxDurationMs = 50000;

  explicit BasicReceiveStat(uint32_t deferMs) : deferMs_(deferMs) {}

  void reset();
  void onReceive(Seq seq, Ts ts, uint64_t receiveTime, uint32_t payloadSize);
  // True when |out| holds a new window of about |durationMs|.
  bool calculate(uint64_t nowMs, uint32_t durationMs, rtc::protocol::simple_receive_stat_data& out);
  bool getLatestSeq(Seq& seq) const;

  size_t heldPackets() const { return seqPackets_.size(); }
  size_t heldReceiveTimes() const { return rtsPackets_.size(); }

 private:
  // a is earlier than b, modulo the width of Seq.
  static bool earlier(Seq a, Seq b);
  void collect(Seq seqBegin, Seq seqEnd, std::vector<Packet>& out) const;

  bool initialised_ = false;
  uint64_t lastRts_ = 0;
  uint64_t latestRts_ = 0;
  uint32_t deferMs_;
  Seq lastSeq_ = 0;
  Seq latestSeq_ = 0;
  std::map<Seq, Packet> seqPackets_;
  std::multimap<uint64_t, Seq> rtsPackets_;
};

extern template class BasicReceiveStat<uint16_t, uint16_t>;
extern template class BasicReceiveStat<uint32_t, uint32_t>;

// Audio and video: 16-bit sequence numbers and timestamps.
using ReceiveStat = BasicReceiveStat<uint16_t, uint16_t>;
// Stream messages: 32-bit sequence numbers and timestamps.
using ReceiveStat2 = BasicReceiveStat<uint32_t, uint32_t>;

}  // namespace commons
}  // namespace tavix
