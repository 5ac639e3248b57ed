/*
 * Feeds a user's packets into a receive statistic and completes each window it yields with a delay
 * built from the call's round trip and the peer's own delay.
 */
#include "sdk/rtc/call/listener_stat.h"

#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/peer_manager.h"

namespace tavix {
namespace rtc {

template <class Stat>
int BasicListenerStat<Stat>::onFilterPacket(const rtc_packet_t& p) {
  using Seq = decltype(typename Stat::Packet().seq);
  using Ts = decltype(typename Stat::Packet().ts);
  // The casts narrow sequence and stamp to the types of this Stat's Packet, so both instantiations
  // share one body.
  stat_.onReceive(static_cast<Seq>(p.sequence), static_cast<Ts>(p.sent_ts), p.recv_ts,
                  static_cast<uint32_t>(p.payload.size()));
  return 0;
}

template <class Stat>
bool BasicListenerStat<Stat>::onListenerStat(uint64_t nowMs, uint32_t uid,
                                             protocol::simple_receive_stat_data& out) {
  if (!stat_.calculate(nowMs, kWindowMs, out)) return false;
  uint16_t peerDelay = 0;
  if (PeerManager* peers = PeerManager::from(*call_)) {
    if (!peers->getPeerDelay(uid, peerDelay)) peerDelay = 0;
  }
  // With a round trip of 80 and a peer delay of 25 the result is 40 + 25 = 65.
  out.delay = static_cast<uint16_t>(static_cast<uint16_t>(call_->rtt() / 2) + peerDelay);
  return true;
}

template class BasicListenerStat<commons::ReceiveStat>;
template class BasicListenerStat<commons::ReceiveStat2>;

}  // namespace rtc
}  // namespace tavix
