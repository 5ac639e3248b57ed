/*
 * Rates one link to a media server. Each pong gives a round-trip sample and packet totals, which
 * calcLastMileQuality turns into loss and a level from 1 to 5 for both directions, separately for
 * audio, video and their sum. Each VosQuality also counts how long its level has lasted, and
 * getQuality hands the worse direction of the sum to the controller's dual-link control.
 */
#include "sdk/rtc/call/vos_qos.h"

#include <algorithm>
#include <vector>

#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/peer_manager.h"
#include "sdk/rtc/call/vos_client.h"

namespace tavix {
namespace rtc {

using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_INFO;

// The count tells how many ratings in a row agree: level 1 at count 4 goes to 5 with another 1 and
// to 0 with a 0. A move between two levels that isQualityBad accepts goes on counting, so a bad
// link that wavers is not taken for a new state.
void VosQuality::update(int newLevel, int newLoss) {
  if (newLevel == 0) {
    count = 0;
  } else if (newLevel != level && !(isQualityBad(newLevel) && isQualityBad(level))) {
    count = 1;
  } else {
    ++count;
  }
  level = newLevel;
  loss = static_cast<uint32_t>(newLoss);
  time = commons::steady_now_ms();
}

// Folds the levels into a coarser scale, with -1 for unknown. Level 4 must last to count in full:
// with |threshold| 3 it gives 3 at count 2 and 4 at count 3.
int VosQuality::get(int threshold) const {
  switch (level) {
    case 1:
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return count >= threshold ? 4 : 3;
    case 5:
      return 4;
    case 6:
      return 5;
    case 0:
      return -1;
    default:
      return level;
  }
}

const char* VosQuality::desc(int level) {
  switch (level) {
    case 1:
      return "excellent";
    case 2:
      return "good";
    case 3:
      return "poor";
    case 4:
      return "bad";
    case 5:
      return "very bad";
    case 6:
      return "down";
    default:
      return "unknown";
  }
}

void VosQos::reset() {
  rtt_ = 0;
  samples_.clear();
  audio_ = video_ = both_ = LinkData();
  audioQ_ = videoQ_ = bothQ_ = QualityCollection();
}

int VosQos::calcTxQuality(int loss) {
  if (loss < 1) return 1;
  if (loss < 10) return 2;
  if (loss < 30) return 3;
  if (loss < 50) return 4;
  return 5;
}

// 0 means no rating: fewer than 91 packets sent, or more than one received beyond those sent. One
// extra is accepted as no loss. 200 sent and 170 received are 15 percent lost, which is level 3.
int VosQos::calcRxTxNetworkQuality(int sent, int received, int& loss) {
  if (sent < 91) return 0;
  if (received > sent) {
    loss = 0;
    return received == sent + 1 ? 1 : 0;
  }
  // In 64 bits: counts from a server can be anything.
  loss = static_cast<int>((static_cast<int64_t>(sent) - received) * 100 / sent);
  return calcTxQuality(loss);
}

// Averages the 4 lowest of the last 8 samples, so single spikes drop out: 40, 42, 45, 300 and 50
// give 177 / 4 = 44. With fewer than 4 samples all are used.
void VosQos::updateRtt(uint16_t sample) {
  if (samples_.empty()) commons::log(LOG_FILTER_INFO, "[ch%d] rtt: %d", link_.linkId(), sample);
  if (samples_.size() >= 8) samples_.pop_front();
  samples_.push_back(sample);
  std::vector<uint16_t> sorted(samples_.begin(), samples_.end());
  std::sort(sorted.begin(), sorted.end());
  size_t n = std::min<size_t>(4, sorted.size());
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += sorted[i];
  rtt_ = static_cast<uint16_t>(sum / n);
  if (CallManager* manager = link_.call().callManager()) manager->refreshRtt();
}

// The stat holds running totals, so the last rated values are subtracted. Each direction moves its
// baseline only when it was rated; a short window keeps growing instead, so 60 packets in one pong
// and 60 in the next are rated together as 120.
void VosQos::calcLastMileQuality(const protocol::LastMileStat& stat, LinkData& link, QualityCollection& quality) {
  int serverSent = static_cast<int>(stat.serverTx - link.lastServerSent);
  int clientReceived = static_cast<int>(link.received);
  int clientSent = static_cast<int>(stat.clientTx - link.lastClientSent);
  int serverReceived = static_cast<int>(stat.serverRx - link.lastServerReceived);
  const int id = link_.linkId();
  if (serverSent < clientReceived)
    commons::log(LOG_FILTER_DEBUG, "[ch%d] vos tx (%d) < client rx (%d)", id, serverSent, clientReceived);
  if (clientSent < serverReceived)
    commons::log(LOG_FILTER_DEBUG, "[ch%d] client tx (%d) < vos rx (%d)", id, clientSent, serverReceived);
  int rxLoss = 0;
  int txLoss = 0;
  int rx = calcRxTxNetworkQuality(serverSent, clientReceived, rxLoss);
  int tx = calcRxTxNetworkQuality(clientSent, serverReceived, txLoss);
  if (rx >= 3)
    commons::log(LOG_FILTER_DEBUG, "[ch%d] rx network quality: %s (%d/%d)", id, VosQuality::desc(rx), clientReceived,
                 serverSent);
  if (tx >= 3)
    commons::log(LOG_FILTER_DEBUG, "[ch%d] tx network quality: %s (%d/%d)", id, VosQuality::desc(tx), serverReceived,
                 clientSent);
  if (rx != 0) {
    quality.downlink.update(rx, rxLoss);
    link.lastServerSent = stat.serverTx;
    link.received = 0;
  }
  if (tx != 0) {
    quality.uplink.update(tx, txLoss);
    link.lastClientSent = stat.clientTx;
    link.lastServerReceived = stat.serverRx;
  }
  commons::log(LOG_FILTER_DEBUG, "[ch%d] to client: %s %d/%d, to vos: %s %d/%d", id, VosQuality::desc(rx), serverSent,
               clientReceived, VosQuality::desc(tx), clientSent, serverReceived);
  commons::log(LOG_FILTER_DEBUG, "OnPong and lost tx: %d rx:%d", txLoss, rxLoss);
}

void VosQos::onPong(const protocol::PPong1_v5& pong) {
  uint64_t now = commons::steady_now_ms();
  if (now > pong.pingTs) {
    uint64_t sample = now - pong.pingTs;
    updateRtt(static_cast<uint16_t>(std::min<uint64_t>(sample, 0xFFFF)));
  }
  // The signal carries this pong's own round trip, while the peers get the smoothed rtt_.
  int rtt = now > pong.pingTs ? static_cast<int>(std::min<uint64_t>(now - pong.pingTs, 0x7FFFFFFF)) : 0;
  if (auto* peers = dynamic_cast<PeerManager*>(link_.call().peerManager())) {
    peers->onVosRttUpdated(rtt_);
    for (const auto& d : pong.delays) peers->setPeerDelay(d.first, d.second);
  }
  commons::log(LOG_FILTER_DEBUG, "calc audio vos qos: -------");
  calcLastMileQuality(pong.audio, audio_, audioQ_);
  commons::log(LOG_FILTER_DEBUG, "calc video vos qos: -------");
  calcLastMileQuality(pong.video, video_, videoQ_);
  // The sum is rated on its own because it fills a window sooner: 50 audio and 50 video packets
  // are each too few, but 100 are enough.
  protocol::LastMileStat sum;
  sum.clientTx = pong.audio.clientTx + pong.video.clientTx;
  sum.serverRx = pong.audio.serverRx + pong.video.serverRx;
  sum.serverTx = pong.audio.serverTx + pong.video.serverTx;
  commons::log(LOG_FILTER_DEBUG, "calc a+v vos qos: -------");
  calcLastMileQuality(sum, both_, bothQ_);
  signal::VosQosData data;
  data.rtt = rtt;
  data.txLost = bothQ_.uplink.loss;
  data.rxLost = bothQ_.downlink.loss;
  data.audioTxLost = audioQ_.uplink.loss;
  data.audioRxLost = audioQ_.downlink.loss;
  data.videoTxLost = videoQ_.uplink.loss;
  data.videoRxLost = videoQ_.downlink.loss;
  link_.call().signals().vosQosStat.emit(link_.linkId(), data);
}

void VosQos::onSpeakerStat(const protocol::PSpeakerReport& report) {
  const auto& s = report.stat;
  const int id = link_.linkId();
  commons::log(LOG_FILTER_DEBUG, "[ch%d] speaker stat uid:%u delay:%u j95:%u j100:%u lost:%u,%u,%u b/w:%u", id,
               report.uid, s.delay, s.jitter.p95, s.jitter.max, s.loss.lossLate400, s.loss.lossLate800, s.loss.loss,
               s.bitrate);
  int loss = s.loss.lossLate400;
  int level = calcTxQuality(loss);
  if (level >= 3) commons::log(LOG_FILTER_DEBUG, "[ch%d] tx2 network quality: %s", id, VosQuality::desc(level));
  // Kept apart from uplink, and getQuality does not look at it.
  audioQ_.uplink2.update(level, loss);
  link_.call().signals().speakerStat.emit(id, report);
}

void VosQos::onPresenterStat(const protocol::PPresenterReport& report) {
  link_.call().signals().presenterStat.emit(link_.linkId(), report);
}

// On equal levels the count decides. At level 1 the smaller one is returned, so counts 7 and 3
// give 3 and both directions must last; at other levels the larger one is. The pointer leads into
// bothQ_, so a caller's reset() changes this link's own state.
VosQuality* VosQos::getQuality(bool* uplink) {
  VosQuality& up = bothQ_.uplink;
  VosQuality& down = bothQ_.downlink;
  VosQuality* worse;
  if (up.level > down.level) {
    worse = &up;
  } else if (down.level > up.level) {
    worse = &down;
  } else if (up.level == 1) {
    worse = up.count >= down.count ? &down : &up;
  } else {
    worse = up.count <= down.count ? &down : &up;
  }
  if (uplink != nullptr) *uplink = !(down.level > up.level);
  return worse;
}

}  // namespace rtc
}  // namespace tavix
