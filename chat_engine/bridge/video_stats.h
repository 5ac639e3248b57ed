// The video engine's statistics of one period turned into the call's video
// statistics message and the call statistics' records.
#pragma once

#include <cstdint>

#include "sdk/protocol/commands.h"
#include "video_engine/include/media_video_types.h"

namespace tavix {
namespace rtc {
namespace che {

// The raw counts of the local side: l0..l6 the capture and encoder counts,
// l7 the encode time, l8 and l11 byte counts (32-bit: a period's bytes pass
// 65535 at any usual rate), the others 16-bit counts that stop at 65535.
struct BridgeLocalVideoStats {
  uint16_t l[14] = {};
  uint32_t l8Bytes = 0;
  uint32_t l11Bytes = 0;
  uint32_t elapsed = 0;
};

// Sums of the remote users' counts: r0..r5, the last decoder flag, and the
// period they cover.
struct BridgeRemoteVideoStats {
  uint16_t r[6] = {};
  uint32_t last = 0;
  uint32_t elapsed = 0;
  void update(const BridgeRemoteVideoStats& other);
};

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
