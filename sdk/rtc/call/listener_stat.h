// The reception statistics of one remote user's audio, video or data stream:
// a receive statistic fed by the user's packets and evaluated once a second,
// with the delay figure added to each produced window.
#pragma once

#include <cstdint>

#include "sdk/protocol/receive_stat.h"
#include "sdk/rtc/call_base/rtc_packet.h"

namespace tavix {
namespace rtc {

class CallContext;

template <class Stat>
class BasicListenerStat {
 public:
  static constexpr uint32_t kDeferMs = 5000;
  static constexpr uint32_t kWindowMs = 1000;

  explicit BasicListenerStat(CallContext& call) : call_(&call), stat_(kDeferMs) {}

  // Feeds the packet's sequence number, sender stamp, receive time and
  // payload size; never stops the packet.
  int onFilterPacket(const rtc_packet_t& p);
  // A window of the user |uid|; true when |out| holds a new one.
  bool onListenerStat(uint64_t nowMs, uint32_t uid, protocol::simple_receive_stat_data& out);
  void reset() { stat_.reset(); }
  const Stat& stat() const { return stat_; }

 private:
  CallContext* call_;
  Stat stat_;
};

using ListenerStat = BasicListenerStat<commons::ReceiveStat>;
using ListenerStat2 = BasicListenerStat<commons::ReceiveStat2>;

extern template class BasicListenerStat<commons::ReceiveStat>;
extern template class BasicListenerStat<commons::ReceiveStat2>;

}  // namespace rtc
}  // namespace tavix
