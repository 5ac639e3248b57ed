/*
 * Maps numbered engine counters to named fields, giving each period in two forms: a message with
 * rates and counts, and records of raw counts for the call statistics. ConvertVideoStats fills the
 * local side first, then walks the remote list and builds a message entry and a record for each
 * user it keeps. ApplyPeerView is a second step on the message alone, for facts the counters do
 * not hold. The records therefore still include users that this step drops from the message.
 */
#include "chat_engine/bridge/video_stats.h"

#include <algorithm>

namespace tavix {
namespace rtc {
namespace che {
namespace {

using protocol::video_stat_kbps;
using protocol::video_stat_per_second;

// A count into a 16-bit field: negative as 0, above 65535 as 65535.
uint16_t Sat16(int64_t v) { return static_cast<uint16_t>(std::min<int64_t>(std::max<int64_t>(v, 0), 0xFFFF)); }

// Item n (from 1) of a record.
template <typename R>
int Item(const R& r, int n) {
  // The index is not checked; the calls below go up to item 33 of a local record and item 24 of a
  // remote one.
  return r.values[n - 1];
}

}  // namespace

void ConvertVideoStats(const media::IVideoListener::LocalVideoStat& l,
                       const media::IVideoListener::RemoteVideoStat* remotes, int count,
                       VideoStatsBundle& out) {
  // A fresh bundle lets a caller reuse |out|: otherwise remotes would pile up and elapsed would
  // grow from call to call.
  out = VideoStatsBundle();
  const int e = Item(l, 28);
  protocol::PLocalVideoStat& p = out.message.local;
  p.value1 = static_cast<uint16_t>(Item(l, 1));
  p.value2 = static_cast<uint16_t>(Item(l, 2));
  p.value3 = static_cast<uint32_t>(Item(l, 3));
  // For example, 500000 bytes in 2000 ms give 500000 * 8 / 2000 = 2000 kbps.
  p.sentBitrate = static_cast<uint32_t>(video_stat_kbps(Item(l, 4), e));
  p.sentFrameRate = static_cast<uint32_t>(video_stat_per_second(Item(l, 5), e));
  p.value6 = static_cast<uint32_t>(Item(l, 6));
  p.value7 = static_cast<uint32_t>(video_stat_per_second(Item(l, 7), e));
  p.value8 = static_cast<uint16_t>(Item(l, 8));
  p.value9 = static_cast<uint16_t>(Item(l, 9));
  p.value10 = static_cast<uint32_t>(Item(l, 10));
  p.value11 = static_cast<uint32_t>(video_stat_kbps(Item(l, 11), e));
  p.value12 = static_cast<uint32_t>(video_stat_per_second(Item(l, 12), e));
  p.value13 = static_cast<uint32_t>(Item(l, 13));
  p.value14 = static_cast<uint32_t>(video_stat_per_second(Item(l, 14), e));
  p.value15 = static_cast<uint32_t>(Item(l, 15));
  p.value16 = static_cast<uint32_t>(Item(l, 16));
  p.value17 = static_cast<uint32_t>(Item(l, 17));
  // The numbering jumps here: item 18 goes to extra.value9, and items 19 and 20 are not read.
  p.value18 = static_cast<uint32_t>(Item(l, 29));
  p.value19 = static_cast<uint32_t>(Item(l, 30));
  p.value20 = static_cast<uint32_t>(Item(l, 31));
  p.extra.intervalMs = static_cast<uint16_t>(e);
  uint16_t* captured[] = {&p.extra.value2, &p.extra.value3, &p.extra.value4, &p.extra.value5,
                          &p.extra.value6, &p.extra.value7, &p.extra.value8};
  // The cast keeps the low 16 bits, so -3 becomes 65533 in the message, while the record below
  // holds 0.
  for (int i = 0; i < 7; ++i) *captured[i] = static_cast<uint16_t>(Item(l, 21 + i));
  p.extra.value9 = static_cast<uint16_t>(Item(l, 18));
  p.extra.value10 = static_cast<uint16_t>(Item(l, 32));
  p.extra.value11 = static_cast<uint16_t>(Item(l, 33));

  BridgeLocalVideoStats& ls = out.local;
  for (int i = 0; i < 7; ++i) ls.l[i] = Sat16(Item(l, 21 + i));
  ls.l[7] = Sat16(Item(l, 18));
  // Byte counts can outgrow 16 bits, so they are kept in full beside the saturated copy: 300000
  // stays 300000 here and is 65535 in l[8]. A negative count is raised to 0 before the cast, which
  // would turn it into a huge number.
  ls.l8Bytes = static_cast<uint32_t>(std::max(Item(l, 11), 0));
  ls.l[8] = Sat16(Item(l, 11));
  ls.l[9] = Sat16(Item(l, 12));
  ls.l[10] = Sat16(Item(l, 14));
  ls.l11Bytes = static_cast<uint32_t>(std::max(Item(l, 4), 0));
  ls.l[11] = Sat16(Item(l, 4));
  ls.l[12] = Sat16(Item(l, 5));
  ls.l[13] = Sat16(Item(l, 7));
  ls.elapsed = std::max(e, 0);

  // The local side is already complete, so a call without remotes still yields its message and
  // record.
  if (remotes == nullptr || count < 1) return;
  int lastPeriod = 0;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    const media::IVideoListener::RemoteVideoStat& r = remotes[i];
    if (Item(r, 1) == 0) continue;
    // Each remote record carries its own period, so its rates do not depend on the local one.
    const int er = Item(r, 15);
    protocol::PRemoteVideoStat s;
    s.uid = static_cast<uint32_t>(Item(r, 1));
    s.delay = static_cast<uint32_t>(Item(r, 2));
    s.receivedBitrate = static_cast<uint32_t>(video_stat_kbps(Item(r, 4), er));
    s.receivedFrameRate = static_cast<uint32_t>(video_stat_per_second(Item(r, 3), er));
    s.value5 = static_cast<uint32_t>(video_stat_per_second(Item(r, 5), er));
    s.extra.width = static_cast<uint16_t>(Item(r, 6));
    s.extra.height = static_cast<uint16_t>(Item(r, 7));
    s.extra.value1 = static_cast<uint32_t>(Item(r, 8));
    s.extra.value2 = static_cast<uint32_t>(Item(r, 4));
    s.extra.flags = Item(r, 11) == 1 ? protocol::PRemoteVideoExtraStat::kRemoteStatFlag : 0;
    s.extra.value4 = static_cast<uint32_t>(Item(r, 9));
    s.extra.value5 = static_cast<uint32_t>(Item(r, 10));
    s.extra.value6 = static_cast<uint32_t>(Item(r, 17));
    // A starting value only: ApplyPeerView overwrites it, with -1 when the type is unknown.
    s.extra.rxStreamType = 0;
    s.extra2.value1 = static_cast<uint32_t>(er);
    s.extra2.value2 = static_cast<uint16_t>(Item(r, 5));
    s.extra2.value3 = static_cast<uint16_t>(Item(r, 9));
    s.extra2.value4 = static_cast<uint16_t>(Item(r, 12));
    s.extra2.value5 = static_cast<uint16_t>(Item(r, 13));
    s.extra2.value6 = static_cast<uint16_t>(Item(r, 3));
    s.extra2.value7 = static_cast<uint16_t>(Item(r, 14));
    s.extra2.value8 = static_cast<uint16_t>(video_stat_per_second(Item(r, 24), er));
    s.extra2.value9 = static_cast<uint16_t>(video_stat_per_second(Item(r, 12), er));
    s.extra2.value10 = static_cast<uint16_t>(Item(r, 16));
    s.extra2.value11 = static_cast<uint16_t>(Item(r, 21));
    s.extra2.value12 = static_cast<uint16_t>(Item(r, 22));
    out.message.remotes.push_back(s);

    BridgeRemoteVideoStats user;
    // Same items in the same order as extra2.value2 to value7, but saturated instead of cast.
    const int counts[6] = {Item(r, 5), Item(r, 9), Item(r, 12), Item(r, 13), Item(r, 3), Item(r, 14)};
    for (int k = 0; k < 6; ++k) user.r[k] = Sat16(counts[k]);
    user.last = Item(r, 23);
    out.remote.update(user);
    lastPeriod = er;
    any = true;
  }
  // The period is added once a call, not once a user: three kept records of 2000 ms add 2000 here,
  // not 6000. The last kept record supplies it, and a negative one adds 0.
  if (any) out.remote.elapsed += std::max(lastPeriod, 0);
}

void ApplyPeerView(protocol::PVideoStats& stats, const IPeerView& peers) {
  auto& remotes = stats.remotes;
  // Unknown users must go first, since the questions below are then put only for users the view
  // knows. remove_if keeps the order of the rest.
  remotes.erase(std::remove_if(remotes.begin(), remotes.end(),
                               [&peers](const protocol::PRemoteVideoStat& s) { return !peers.knows(s.uid); }),
                remotes.end());
  for (protocol::PRemoteVideoStat& s : remotes) {
    // The flag is added to the one set during conversion, not put in its place.
    if (peers.lastRxVideoSource(s.uid) == 1) s.extra.flags |= protocol::PRemoteVideoExtraStat::kLastSourceFlag;
    s.extra.rxStreamType = peers.actualVideoStreamType(s.uid);
  }
}

}  // namespace che
}  // namespace rtc
}  // namespace tavix
