// The records that the call's signals carry. A record passed by reference is
// valid only while the signal is emitted; a slot that keeps it copies it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/commons/socket_address.h"
#include "sdk/protocol/vocs_messages.h"

namespace tavix {
namespace rtc {

class VosClient;

namespace signal {

// One result of the channel-lookup client: an answer or a time-out.
struct VocsEventData {
  uint32_t cid = 0;  // 0xFFFFFFFF in find-mode answers, 0 for a time-out
  uint32_t uid = 0;
  const commons::ip::sockaddr_t* server = nullptr;                         // null for a time-out
  const std::vector<commons::ip::sockaddr_t>* timedOutServers = nullptr;  // null for answers
  std::vector<protocol::vos_address_info> vosList;
  uint32_t successCount = 0;
  uint32_t responseTime = 0;  // ms
  uint32_t code = 0;
  uint32_t serverCode = 0;
  std::string wanIp;
  std::string isp;
  bool wanIpChanged = false;
  bool minorIsp = false;  // the answer marks the operator as a minor one
};

// One change of a media-server link.
struct VosEventData {
  VosClient* vos = nullptr;
  uint32_t successCount = 0;
  uint32_t elapsed = 0;  // ms since the link's login started
  uint32_t code = 0;     // 0 logged in, 106, 107, 109, 119
  uint32_t serverCode = 0;
};

// One keep-alive measurement of a media-server link; losses in per cent.
struct VosQosData {
  int32_t rtt = 0;
  uint32_t txLost = 0;
  uint32_t rxLost = 0;
  uint32_t audioTxLost = 0;
  uint32_t audioRxLost = 0;
  uint32_t videoTxLost = 0;
  uint32_t videoRxLost = 0;
};

// A gap in a remote user's stream messages that was given up.
struct DataStreamEventData {
  uint32_t uid = 0;
  uint16_t streamId = 0;
  int32_t error = 0;  // always 117
  int32_t missed = 0;
  int32_t cached = 0;
};

// The second record of the audio statistics signal: two values the
// media-engine bridge takes from the remote user's jitter statistics (its
// fields 13 and 14). The call layer passes it on unread; the reporter sends
// them as that user's per-peer audio counters.
struct AudioReportData2 {
  uint16_t j13 = 0;
  uint16_t j14 = 0;
};

// Quality levels of this device, 1 best to 6, then what the call layer
// measured per 50 packets and the video packets' flag bits.
struct EndpointQualityData {
  uint32_t audioRecording = 0;
  uint32_t audioPlayout = 0;
  uint32_t throughput = 0;
  uint32_t cpu = 0;  // 4 marks a poor device
  int32_t audioSendTime = 0;  // ms per 50 packets
  int32_t audioRecvTime = 0;
  int32_t videoSendTime = 0;
  int32_t videoRecvTime = 0;
  uint8_t videoSendFlag = 0;
  uint8_t videoRecvFlag = 0;
};

}  // namespace signal
}  // namespace rtc
}  // namespace tavix
