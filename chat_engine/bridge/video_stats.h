// The video engine's statistics of one period turned into the call's video
// statistics message and the call statistics' records.
#pragma once

#include <cstdint>

#include "sdk/protocol/commands.h"
#include "sdk/rtc/call_base/media_trace_stats.h"
#include "video_engine/include/media_video_types.h"

namespace tavix {
namespace rtc {
namespace che {

// The call statistics' records, filled with one period's raw counts.
using BridgeLocalVideoStats = LocalVideoStats;
using BridgeRemoteVideoStats = RemoteVideoStats;

struct VideoStatsBundle {
  protocol::PVideoStats message;
  BridgeLocalVideoStats local;
  BridgeRemoteVideoStats remote;
};

// Fills |out| from one period. Remote records with uid 0 are skipped; a null
// list or a count below 1 gives no remote.
void ConvertVideoStats(const media::IVideoListener::LocalVideoStat& local,
                       const media::IVideoListener::RemoteVideoStat* remotes, int count,
                       VideoStatsBundle& out);

// What the call's peer manager tells about a remote user.
class IPeerView {
 public:
  virtual bool knows(uint32_t uid) const = 0;
  // The last received video source, or -1.
  virtual int lastRxVideoSource(uint32_t uid) const = 0;
  // The stream the user actually sends; -1 unknown.
  virtual int actualVideoStreamType(uint32_t uid) const = 0;

 protected:
  virtual ~IPeerView() {}
};

// Drops users the peer manager no longer knows and adds what it knows of the
// others (the last-source flag, the actual stream type).
void ApplyPeerView(protocol::PVideoStats& stats, const IPeerView& peers);

}  // namespace che
}  // namespace rtc
}  // namespace tavix
