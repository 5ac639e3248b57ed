// Back-channel messages of the system's own video mode: a 5-byte header (magic
// 0xAAAA, kind, little-endian payload length) and the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/source/byte_io.h"

namespace TavixRTC {

constexpr uint16_t kBcMagic = 0xAAAA;
constexpr int kBcHeaderLength = 5;

enum BcMessageKind {
  kBcIntraRequest = 3,
  kBcNetworkStatistics = 4,
  kBcPictureReport = 8,
};
// The network-statistics writer sets the top bit of the kind byte.
constexpr uint8_t kBcNetworkStatisticsFlag = 0x80;
constexpr int kBcNetworkStatisticsLength = 18;
// Tags inside the network-statistics payload (a reader also accepts tag - 1).
constexpr uint8_t kPacketLossRate = 11;
constexpr uint8_t kPacketLossBurst = 13;
constexpr uint8_t kBandwidthIndicate = 14;

struct BackChannelMessage {
  uint16_t magic = kBcMagic;
  uint8_t kind = 0;
  std::vector<uint8_t> payload;
};

// True when |length| bytes start with the magic.
bool IsBcMessageType(const uint8_t* data, size_t length);

// Parses one message. -1 without the magic, with fewer than 5 bytes, with a
// payload length beyond the bytes received, with a kind other than 3, 4 and 8
// (masked with 127), or with a payload shorter than its kind needs; else 0.
int GetBcMessage(const uint8_t* data, size_t length, BackChannelMessage* message);

// Reads the header and copies the payload of any kind, magic included as it
// stands. -1 with fewer than 5 bytes or a payload length beyond the bytes.
int BufferToBcMessage(const uint8_t* data, size_t length, BackChannelMessage* message);

// Appends the wire form of |message| to |out|.
void BcMessageToBuffer(const BackChannelMessage& message, std::vector<uint8_t>* out);

// Signed 32-bit values travel big-endian with their top bit inverted.
inline uint32_t EncodeBcSigned(int32_t v) {
  return static_cast<uint32_t>(v) ^ 0x80000000u;
}
inline int32_t DecodeBcSigned(uint32_t v) {
  return static_cast<int32_t>(v ^ 0x80000000u);
}

// Picture report payload: frame count (1 byte), start frame (big-endian 32
// bits), then |flags| (count + history bits), most significant bit first.
std::vector<uint8_t> BuildPictureReport(uint32_t start, const std::vector<uint8_t>& flags,
                                        int count);

}  // namespace TavixRTC
