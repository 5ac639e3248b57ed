#include "sdk/rtc/report/call/call_counters.h"

#include <algorithm>

#include "sdk/commons/log.h"

namespace tavix {
namespace rtc {

using commons::log;
using io::tavix::varnel::QuarmoCounterItem;
using io::tavix::varnel::ReportItem;

namespace {

constexpr int kCounterUri = 1000;
constexpr int kCounterLevel = 20;
constexpr int kCounterRetries = 2;
constexpr int kNetwork2G = 3;

bool detailEnabled() { return (commons::log_config::enabled_filters & commons::LOG_FILTER_DEBUG) != 0; }

int32_t counterValue(uint64_t v) { return clampCounter(static_cast<int64_t>(std::min<uint64_t>(v, INT32_MAX))); }

int32_t algoOf(int32_t id) {
  const auto& table = peerCounterIds();
  auto it = table.find(id);
  return it == table.end() ? COUNTER_ALGO_AVERAGE : it->second.algo;
}

// Ids of the local video figures, in report order; the role pair follows.
constexpr int32_t kLocalIds[] = {83, 84, 88, 89, 85, 86, 87, 90, 91, 92, 109, 110, 111};
// Ids of the remote video figures after the four of the chosen stream set.
constexpr int32_t kFirstStreamIds[] = {93, 94, 95, 96};
constexpr int32_t kSecondStreamIds[] = {135, 136, 137, 138};
constexpr int32_t kRemoteIds[] = {97, 98, 99, 100, 172, 112, 170, 75, 139};
constexpr int kStreamFlagField = 6;  // the field of id 99

void readLocal(const protocol::PLocalVideoStat& s, int64_t (&v)[15]) {
  const uint64_t fields[15] = {s.sentBitrate, s.sentFrameRate, s.value6,  s.value7,  s.value1,
                               s.value2,      s.value3,        s.value10, s.value11, s.value12,
                               s.value13,     s.value14,       s.value15, s.value8,  s.value9};
  for (int i = 0; i < 15; ++i) v[i] = counterValue(fields[i]);
}

void readRemote(const protocol::PRemoteVideoStat& s, int64_t (&v)[15]) {
  const uint64_t fields[15] = {s.receivedBitrate, s.receivedFrameRate, s.extra.width,     s.extra.height,
                               s.delay,           s.extra.value2,      s.extra.flags,     s.extra.value4,
                               s.extra.value5,    s.extra.value6,      s.extra2.value2,   s.extra2.value3,
                               s.extra2.value4,   s.extra2.value5,     s.extra2.value6};
  for (int i = 0; i < 15; ++i) v[i] = counterValue(fields[i]);
}

}  // namespace

CallCounters::CallCounters(CounterReportHost& host)
    : host_(host), current_(kCallCounterCount, 0), last_(kCallCounterCount, -1) {
  current_[16] = -1;
  current_[17] = -1;
}


ReportItem CallCounters::makeCounterReport(int64_t peer, bool withPeer) {
  ReportItem item;
  startCounterReport(item, peer, withPeer);
  return item;
}

void CallCounters::startCounterReport(ReportItem& item, int64_t peer, bool withPeer) {
  item.uri = kCounterUri;
  item.__isset.quarmoCounter = true;
  auto& counter = item.quarmoCounter;
  counter.__isset.header = true;
  counter.__isset.items = true;
  counter.header.__set_sid(host_.sessionId());
  counter.header.__set_lts(host_.wallClockMs());
  if (withPeer) counter.header.__set_peer(peer);
}

int CallCounters::sendCounterReport(ReportItem& item, int level) {
  return host_.sendReport(item, level, kCounterRetries);
}

void CallCounters::reportCounters() {
  // The envelope type holds every report kind: one is kept for the cycle
  // instead of building and freeing all of them every few seconds.
  ReportItem& item = cycleItem_;
  startCounterReport(item, 0, false);
  // The items of the cycle before are written over in place (each holds
  // only an id and a value): building and freeing 31 of them each cycle
  // cost a third of the cycle.
  auto& items = item.quarmoCounter.items;
  items.reserve(kMaxCallItems);
  size_t used = 0;
  const int reportLevel = host_.reportLevel();
  const bool on2G = host_.networkType() == kNetwork2G;
  for (const auto& entry : callCounterOrder()) {
    const CounterId& c = entry.second;
    if (c.level != 0 && (!shouldReport(c.index, on2G) || c.level > reportLevel)) continue;
    if (used == items.size()) items.emplace_back();
    QuarmoCounterItem& counter = items[used++];
    counter.__set_id(c.id);
    counter.__set_value(current_[static_cast<size_t>(c.index)]);
    if (detailEnabled()) {
      log(commons::LOG_FILTER_DEBUG, "priority: %d, id: %d, index: %d, value: %d", entry.first, c.id, c.index,
          current_[static_cast<size_t>(c.index)]);
    }
    if (used >= kMaxCallItems) break;
  }
  items.resize(used);
  if (items.empty()) return;
  sendCounterReport(item, kCounterLevel);
  doneReportCounters();
}

void CallCounters::doneReportCounters() {
  host_.countersReported();
  last_ = current_;
}

bool CallCounters::shouldReport(int index) const { return shouldReport(index, host_.networkType() == kNetwork2G); }

bool CallCounters::shouldReport(int index, bool on2G) const {
  if (index < 0 || static_cast<size_t>(index) >= current_.size()) return false;
  const bool changed = current_[static_cast<size_t>(index)] != last_[static_cast<size_t>(index)];
  if (on2G) {
    switch (index) {
      case 13: case 14: case 41: case 49: case 59: case 60: case 63: case 64: case 65:
        return changed;
      default:
        return false;
    }
  }
  switch (index) {
    case 8: case 9: case 18: case 19: case 41: case 49:
      return true;
    default:
      return (index >= 59 && index <= 65) || changed;
  }
}

void CallCounters::addPeerCounter(uint32_t uid, int id, int value, CounterItems& items) {
  if (items.size() >= kMaxPeerItems) return;
  if (!shouldPeerReport(uid, id, value)) return;
  QuarmoCounterItem item;
  item.__set_id(id);
  item.__set_value(value);
  item.__set_tagErrorCode(6);
  items.push_back(std::move(item));
  history_[uid][id] = value;
}

bool CallCounters::shouldPeerReport(uint32_t uid, int id, int value) const {
  const auto& table = peerCounterIds();
  auto it = table.find(id);
  if (it == table.end()) {
    log(commons::LOG_FILTER_WARN, "peer uid %u counter %d not defined.", uid, id);
    return false;
  }
  if (it->second.level == 0) return true;
  if (id < 200 && it->second.level > host_.reportLevel()) return false;
  if (host_.networkType() != kNetwork2G) return true;
  // On 2G a figure goes out only when it moved since this user's last report.
  auto h = history_.find(uid);
  if (h == history_.end() || h->second.empty()) return false;
  auto v = h->second.find(id);
  return v == h->second.end() || v->second != value;
}

bool CallCounters::getRoleCounterIds(int& first, int& second, ROLE_COUNTER_TYPE type) const {
  static const int32_t kIds[3][3][2] = {
      // communication, broadcaster, audience
      {{156, 157}, {162, 163}, {168, 169}},
      {{152, 153}, {158, 159}, {164, 165}},
      {{154, 155}, {160, 161}, {166, 167}},
  };
  static const char* const kTypes[3] = {"VIDEO_LOCAL_UPLINK", "VIDEO_REMOTE_DOWNLINK", "AUDIO_REMOTE_DOWNLINK"};
  if (type < VIDEO_LOCAL_UPLINK || type > AUDIO_REMOTE_DOWNLINK) return false;
  const int profile = host_.channelProfile();
  int set;
  const char* label;
  if (profile == 0 || profile == 2) {
    set = 0;
    label = "communication";
  } else if (profile == 1) {
    const int role = host_.clientRole();
    if (role == 1 && host_.raisedToBroadcaster()) {
      set = 1;
      label = "Broadcaster";
    } else if (role == 1) {
      set = 2;
      label = "VIP Audience";
    } else if (role == 2) {
      set = 2;
      label = "Audience";
    } else {
      return false;
    }
  } else {
    return false;
  }
  first = kIds[type][set][0];
  second = kIds[type][set][1];
  if (detailEnabled()) log(commons::LOG_FILTER_DEBUG, "[cr] %s %s", kTypes[type], label);
  return true;
}

void CallCounters::onAudioStat(uint32_t uid, int32_t value1, int32_t value2) {
  ReportItem item = makeCounterReport(uid, true);
  int first = 0, second = 0;
  if (getRoleCounterIds(first, second, AUDIO_REMOTE_DOWNLINK)) {
    addPeerCounter(uid, first, value1, item.quarmoCounter.items);
    addPeerCounter(uid, second, value2, item.quarmoCounter.items);
  }
  sendCounterReport(item, kCounterLevel);
}

void CallCounters::combineRemote(RemoteAccum& acc, const RemoteAccum& sample, bool secondSet) {
  const int32_t* streamIds = secondSet ? kSecondStreamIds : kFirstStreamIds;
  for (int i = 0; i < 4; ++i) {
    acc.values[i] = calcPeerCounterStat64(algoOf(streamIds[i]), acc.taken, sample.values[i], acc.values[i]);
  }
  for (int i = 0; i < 9; ++i) {
    acc.values[4 + i] = calcPeerCounterStat64(algoOf(kRemoteIds[i]), acc.taken, sample.values[4 + i], acc.values[4 + i]);
  }
  int first = 0, second = 0;
  if (getRoleCounterIds(first, second, VIDEO_REMOTE_DOWNLINK)) {
    acc.values[13] = calcPeerCounterStat64(algoOf(first), acc.taken, sample.values[13], acc.values[13]);
    acc.values[14] = calcPeerCounterStat64(algoOf(second), acc.taken, sample.values[14], acc.values[14]);
  }
  ++acc.taken;
}

void CallCounters::onVideoStat(const protocol::PVideoStats& stats) {
  if (detailEnabled()) log(commons::LOG_FILTER_DEBUG, "onVideoStat VIDEO STATE cnt %d", videoSamples_);
  // One entry per user: a sample naming a user twice counts its first entry.
  std::vector<RemoteAccum> samples;
  for (const auto& remote : stats.remotes) {
    bool seen = std::any_of(samples.begin(), samples.end(), [&](const RemoteAccum& r) { return r.uid == remote.uid; });
    if (seen) continue;
    RemoteAccum r;
    r.uid = remote.uid;
    readRemote(remote, r.values);
    samples.push_back(r);
  }
  if (videoSamples_ == 0) {
    readLocal(stats.local, localAccum_);
    remoteAccum_ = std::move(samples);
  } else {
    int64_t local[kLocalFields];
    readLocal(stats.local, local);
    for (int i = 0; i < 13; ++i) {
      localAccum_[i] = calcPeerCounterStat64(algoOf(kLocalIds[i]), videoSamples_, local[i], localAccum_[i]);
    }
    int first = 0, second = 0;
    if (getRoleCounterIds(first, second, VIDEO_LOCAL_UPLINK)) {
      localAccum_[13] = calcPeerCounterStat64(algoOf(first), videoSamples_, local[13], localAccum_[13]);
      localAccum_[14] = calcPeerCounterStat64(algoOf(second), videoSamples_, local[14], localAccum_[14]);
    }
    std::vector<RemoteAccum> next;
    for (auto& acc : remoteAccum_) {
      auto s = std::find_if(samples.begin(), samples.end(), [&](const RemoteAccum& r) { return r.uid == acc.uid; });
      if (s == samples.end()) continue;  // users gone from this sample are dropped
      combineRemote(acc, *s, (s->values[kStreamFlagField] & 1) != 0);
      next.push_back(acc);
    }
    for (const auto& s : samples) {
      bool known = std::any_of(remoteAccum_.begin(), remoteAccum_.end(),
                               [&](const RemoteAccum& r) { return r.uid == s.uid; });
      if (!known) next.push_back(s);
    }
    remoteAccum_ = std::move(next);
  }
  if (++videoSamples_ < 3) return;
  videoSamples_ = 0;
  sendLocalVideo();
  for (auto& acc : remoteAccum_) sendRemoteVideo(acc);
  if (detailEnabled()) log(commons::LOG_FILTER_DEBUG, "onVideoStat end %d", videoSamples_);
}

void CallCounters::sendLocalVideo() {
  ReportItem item = makeCounterReport(0, false);
  auto& items = item.quarmoCounter.items;
  for (int i = 0; i < 13; ++i) addPeerCounter(0, kLocalIds[i], clampCounter(localAccum_[i]), items);
  int first = 0, second = 0;
  if (getRoleCounterIds(first, second, VIDEO_LOCAL_UPLINK)) {
    addPeerCounter(0, first, clampCounter(localAccum_[13]), items);
    addPeerCounter(0, second, clampCounter(localAccum_[14]), items);
  }
  sendCounterReport(item, kCounterLevel);
}

void CallCounters::sendRemoteVideo(RemoteAccum& acc) {
  const bool secondSet = (acc.values[kStreamFlagField] & 1) != 0;
  // A user who joined the statistics late is averaged over the samples it
  // took; with all three, calcPeerCounterStat has already divided.
  if (acc.taken == 2) {
    const int32_t* streamIds = secondSet ? kSecondStreamIds : kFirstStreamIds;
    for (int i = 0; i < 13; ++i) {
      int32_t id = i < 4 ? streamIds[i] : kRemoteIds[i - 4];
      if (algoOf(id) == COUNTER_ALGO_AVERAGE) acc.values[i] = (acc.values[i] + 1) / 2;
    }
  }
  ReportItem item = makeCounterReport(acc.uid, true);
  auto& items = item.quarmoCounter.items;
  const int32_t* streamIds = secondSet ? kSecondStreamIds : kFirstStreamIds;
  for (int i = 0; i < 4; ++i) addPeerCounter(acc.uid, streamIds[i], clampCounter(acc.values[i]), items);
  for (int i = 0; i < 9; ++i) addPeerCounter(acc.uid, kRemoteIds[i], clampCounter(acc.values[4 + i]), items);
  int first = 0, second = 0;
  if (getRoleCounterIds(first, second, VIDEO_REMOTE_DOWNLINK)) {
    addPeerCounter(acc.uid, first, clampCounter(acc.values[13]), items);
    addPeerCounter(acc.uid, second, clampCounter(acc.values[14]), items);
  }
  sendCounterReport(item, kCounterLevel);
}

void CallCounters::sendDataStreamItems(uint32_t uid, uint16_t streamId, int firstOffset, const int32_t* values,
                                       int count, int level) {
  const int stream = streamId & 0x3FFF;
  if (stream < 1 || stream > 5) return;
  ReportItem item = makeCounterReport(uid, true);
  for (int i = 0; i < count; ++i) addPeerCounter(uid, stream + firstOffset + i, values[i], item.quarmoCounter.items);
  sendCounterReport(item, level);
}

void CallCounters::onDataStreamListenerStat(uint32_t uid, uint16_t streamId,
                                            const protocol::simple_receive_stat_data& stat) {
  const int32_t values[4] = {stat.bitrate, stat.packetRate, int32_t{stat.delay} + stat.jitter.p95, stat.loss.loss};
  sendDataStreamItems(uid, streamId, 199, values, 4, 20);
}

void CallCounters::onStreamMessageError(const signal::DataStreamEventData& event) {
  const int32_t values[3] = {event.error, event.missed, event.cached};
  sendDataStreamItems(event.uid, event.streamId, 203, values, 3, 10);
}

int CallCounters::sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& cmd) {
  ReportItem item = makeCounterReport(cmd.uid, true);
  auto& items = item.quarmoCounter.items;
  addPeerCounter(cmd.uid, 122, counterValue(cmd.value1), items);
  addPeerCounter(cmd.uid, 123, counterValue(cmd.value3), items);
  addPeerCounter(cmd.uid, 125, counterValue(cmd.value2), items);
  addPeerCounter(cmd.uid, 124, counterValue(cmd.value4), items);
  return sendCounterReport(item, kCounterLevel);
}

int CallCounters::sendExternalVarnelCounters(const protocol::CmdReportVarnelCounters& cmd) {
  CounterItems valid;
  for (const auto& c : cmd.counters) {
    if (c.id < 3000 || c.id > 3999) {
      log(commons::LOG_FILTER_WARN, "[cr] skip invalid external counter %d value %d", c.id, c.value);
      continue;
    }
    QuarmoCounterItem item;
    item.__set_id(c.id);
    item.__set_value(c.value);
    item.__set_tagErrorCode(6);
    valid.push_back(std::move(item));
  }
  // The servers refuse a list of more than 1000 items: a longer one goes in
  // several reports, in order. A report goes out even with no item.
  int result = 0;
  size_t begin = 0;
  do {
    const size_t end = std::min(valid.size(), begin + kMaxExternalItems);
    ReportItem item = makeCounterReport(cmd.uid, true);
    item.quarmoCounter.items.assign(valid.begin() + static_cast<std::ptrdiff_t>(begin),
                                    valid.begin() + static_cast<std::ptrdiff_t>(end));
    const int r = sendCounterReport(item, kCounterLevel);
    if (r != 0 && result == 0) result = r;
    begin = end;
  } while (begin < valid.size());
  return result;
}

}  // namespace rtc
}  // namespace tavix
