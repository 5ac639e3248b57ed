// Records that carry a request or a result between parts of the engine core:
// the join command, the video compositing layout command and the per-interval
// video statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/protocol/message.h"

namespace tavix {
namespace rtc {
namespace protocol {

struct CmdJoinChannel {
  int64_t ts = 0;  // monotonic ms at which the application asked to join
  std::string key;
  std::string channel;
  std::string info;
  uint32_t uid = 0;  // 0 lets the server choose
};

// One region of the compositing layout; positions and sizes relative to the canvas.
struct PSeiRegion {
  uint32_t uid = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  uint32_t zOrder = 0;
  double alpha = 0;
  uint32_t renderMode = 0;
  TAVIX_PROTOCOL_RECORD(PSeiRegion, uid, x, y, width, height, zOrder, alpha, renderMode)
};

// Shaped as a packet so that it packs like one.
class CmdSeiLayout : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(CmdSeiLayout, 0, 20)
  uint32_t canvasWidth = 0;
  uint32_t canvasHeight = 0;
  std::string backgroundColor;
  std::string appData;
  std::vector<PSeiRegion> regions;
  TAVIX_PROTOCOL_FIELDS(canvasWidth, canvasHeight, backgroundColor, appData, regions)
};

// The application's web-agent video statistics of one peer, for the call
// reporter: the user and four values, copied unchanged.
struct CmdWebAgentVideoStats {
  uint32_t uid = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
};

// The application's own counters of one peer, for the call reporter.
struct CmdReportVarnelCounters {
  struct Counter {
    int32_t id = 0;
    int32_t value = 0;
  };
  uint32_t uid = 0;
  std::vector<Counter> counters;
};

struct PLocalVideoExtraStat {
  uint16_t intervalMs = 0;  // length of the statistics interval
  uint16_t value2 = 0;
  uint16_t value3 = 0;
  uint16_t value4 = 0;
  uint16_t value5 = 0;
  uint16_t value6 = 0;
  uint16_t value7 = 0;
  uint16_t value8 = 0;
  uint16_t value9 = 0;
  uint16_t value10 = 0;
  uint16_t value11 = 0;
};

// The local user's sending statistics of one interval.
struct PLocalVideoStat {
  uint16_t value1 = 0;
  uint16_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t sentBitrate = 0;  // kbit/s
  uint32_t sentFrameRate = 0;
  uint32_t value6 = 0;
  uint32_t value7 = 0;
  uint16_t value8 = 0;
  uint16_t value9 = 0;
  uint32_t value10 = 0;
  uint32_t value11 = 0;
  uint32_t value12 = 0;
  uint32_t value13 = 0;
  uint32_t value14 = 0;
  uint32_t value15 = 0;
  uint32_t value16 = 0;  // its low byte travels in PVideoDownlinkStat
  uint32_t value17 = 0;  // the media engine's latest send bandwidth estimate, kbit/s
  uint32_t value18 = 0;
  uint32_t value19 = 0;
  uint32_t value20 = 0;
  PLocalVideoExtraStat extra;
};

struct PRemoteVideoExtraStat {
  // Bits of flags.
  static constexpr uint32_t kRemoteStatFlag = 1;
  static constexpr uint32_t kLastSourceFlag = 2;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t flags = 0;
  uint32_t value4 = 0;
  uint32_t value5 = 0;
  uint32_t value6 = 0;
  int32_t rxStreamType = -1;  // the stream actually received; -1 unknown
};

struct PRemoteVideoExtraStat2 {
  uint32_t value1 = 0;
  uint16_t value2 = 0;
  uint16_t value3 = 0;
  uint16_t value4 = 0;
  uint16_t value5 = 0;
  uint16_t value6 = 0;
  uint16_t value7 = 0;
  uint16_t value8 = 0;
  uint16_t value9 = 0;
  uint16_t value10 = 0;
  uint16_t value11 = 0;
  uint16_t value12 = 0;
};

// One remote user's receiving statistics of one interval.
struct PRemoteVideoStat {
  uint32_t uid = 0;
  uint32_t delay = 0;
  uint32_t receivedBitrate = 0;  // kbit/s
  uint32_t receivedFrameRate = 0;
  uint32_t value5 = 0;
  PRemoteVideoExtraStat extra;
  PRemoteVideoExtraStat2 extra2;
};

struct PVideoStats {
  PLocalVideoStat local;
  std::vector<PRemoteVideoStat> remotes;
};

// Rates of the statistics records over an interval of intervalMs: kbit/s of a
// byte count and a per-second rate of a count (one count more, so that a short
// interval with a few frames does not read as zero). 0 when the interval is not
// above 0. Worked in 64 bits and cut to 32, so that no count can overflow.
inline int32_t video_stat_kbps(int32_t bytes, int32_t intervalMs) {
  return intervalMs > 0 ? static_cast<int32_t>(int64_t{bytes} * 8 / intervalMs) : 0;
}
inline int32_t video_stat_per_second(int32_t count, int32_t intervalMs) {
  return intervalMs > 0 ? static_cast<int32_t>((int64_t{count} * 1000 + 1000) / intervalMs) : 0;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
