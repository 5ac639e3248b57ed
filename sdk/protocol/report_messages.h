// Quality reports (server type 1): what the client received per remote user, its
// audio quality, downlink video and video billing data, and what the media
// server saw of the client's own packets and of a presenter's video.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/commons/socket_address.h"
#include "sdk/protocol/message.h"

namespace tavix {
namespace rtc {
namespace protocol {

// The window of packets a statistic covers.
struct receive_meta {
  uint32_t seqBegin = 0;
  uint16_t expected = 0;  // last minus first sequence number, plus one
  uint16_t duration = 0;  // ms between the first and the last receive time
  uint64_t begin = 0;     // monotonic ms of the first receive time
  TAVIX_PROTOCOL_RECORD(receive_meta, seqBegin, expected, duration, begin)
};

struct receive_jitter {
  uint16_t base = 0;
  uint16_t max = 0;
  uint16_t p95 = 0;
  uint16_t p90 = 0;
  uint16_t p80 = 0;
  TAVIX_PROTOCOL_RECORD(receive_jitter, base, max, p95, p90, p80)
};

struct receive_loss {
  std::vector<uint16_t> items;  // the client leaves it empty
  uint8_t lossLate400 = 0;      // per cent, jitter of 400 ms or more counted lost
  uint8_t lossLate800 = 0;
  uint8_t loss = 0;
  TAVIX_PROTOCOL_RECORD(receive_loss, items, lossLate400, lossLate800, loss)
};

struct simple_receive_stat_data {
  receive_meta meta;
  uint16_t bitrate = 0;  // kbit/s
  receive_jitter jitter;
  receive_loss loss;
  uint16_t delay = 0;  // ms, where the producer knows it
  uint16_t packetRate = 0;
  TAVIX_PROTOCOL_RECORD(simple_receive_stat_data, meta, bitrate, jitter, loss, delay, packetRate)
};

// Carries one report message, packed whole.
class PUserReport : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PUserReport, 1, 34)
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string report;
  TAVIX_PROTOCOL_FIELDS(cid, uid, report)
};

// What the client received of one remote user's audio (uri 22) or video (70).
template <uint16_t Uri>
class PListenerReport : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PListenerReport, 1, Uri)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  std::vector<commons::address_info_v1> servers;  // every media-server link of the call
  simple_receive_stat_data stat;
  TAVIX_PROTOCOL_FIELDS(cid, uid, peerUid, servers, stat)
};

class PListenerAudioReport_v2 : public PListenerReport<22> {};
class PListenerVideoReport : public PListenerReport<70> {};

class PAudioReport_v4 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PAudioReport_v4, 1, 35)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  receive_meta meta;
  uint16_t networkDelay = 0;
  uint16_t bufferDelay = 0;
  uint16_t lost = 0;
  uint16_t extra = 0;
  TAVIX_PROTOCOL_FIELDS(cid, uid, peerUid, meta, networkDelay, bufferDelay, lost, extra)
};

// One remote user's state in the billing report.
struct PPeerState_v2 {
  uint32_t uid = 0;
  uint32_t state = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t fps = 0;
  TAVIX_PROTOCOL_RECORD(PPeerState_v2, uid, state, width, height, fps)
};

class PVideoBilling_v3 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PVideoBilling_v3, 1, 125)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t profile = 0;
  uint32_t flags = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<PPeerState_v2> peers;
  TAVIX_PROTOCOL_FIELDS(cid, uid, profile, flags, width, height, peers)
};

class PVideoDownlinkStat : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PVideoDownlinkStat, 1, 86)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint8_t localValue = 0;
  uint32_t receivedBytes = 0;
  uint64_t reserved = 0;
  TAVIX_PROTOCOL_FIELDS(cid, uid, peerUid, localValue, receivedBytes, reserved)
};

// How the media server receives the client's own packets.
class PSpeakerReport : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PSpeakerReport, 1, 21)
  uint32_t value1 = 0;
  uint32_t uid = 0;
  simple_receive_stat_data stat;
  TAVIX_PROTOCOL_FIELDS(value1, uid, stat)
};

struct video_stat {
  uint16_t value = 0;
  receive_jitter jitter;
  uint8_t loss = 0;
  uint16_t rateA = 0;  // kbit/s: the bound when the sender may raise its rate
  uint16_t rateB = 0;  // kbit/s: the bound when the sender must lower it
  TAVIX_PROTOCOL_RECORD(video_stat, value, jitter, loss, rateA, rateB)
};

class PPresenterReport : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PPresenterReport, 1, 102)
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint8_t kind = 0;
  std::vector<video_stat> stats;  // the client uses the last
  TAVIX_PROTOCOL_FIELDS(value1, value2, kind, stats)
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
