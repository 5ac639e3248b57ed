/*
 * Reads and writes back-channel messages as bytes and builds the picture-report payload.
 * GetBcMessage goes through the magic check, BufferToBcMessage and a size check for the kind, and
 * moves the result to the caller only when all three pass, so a failed parse leaves the caller's
 * message untouched.
 */
#include "modules/rtp_rtcp/source/bc/bc_message.h"

#include <utility>

namespace TavixRTC {

bool IsBcMessageType(const uint8_t* data, size_t length) {
  return data != nullptr && length >= 2 && data[0] == 0xAA && data[1] == 0xAA;
}

int BufferToBcMessage(const uint8_t* data, size_t length, BackChannelMessage* message) {
  if (data == nullptr || length < static_cast<size_t>(kBcHeaderLength)) return -1;
  const size_t payload_length = data[3] | (data[4] << 8);
  // The check above ensures at least 5 bytes, so the subtraction cannot wrap. Bytes after the
  // payload are ignored.
  if (payload_length > length - kBcHeaderLength) return -1;
  message->magic = GetBe16(data);
  message->kind = data[2];
  message->payload.assign(data + kBcHeaderLength, data + kBcHeaderLength + payload_length);
  return 0;
}

int GetBcMessage(const uint8_t* data, size_t length, BackChannelMessage* message) {
  if (!IsBcMessageType(data, length)) return -1;
  BackChannelMessage parsed;
  if (BufferToBcMessage(data, length, &parsed) != 0) return -1;
  const std::vector<uint8_t>& payload = parsed.payload;
  // The mask drops the flag bit, so kind 0x84 is checked as 4; the stored kind keeps the bit.
  switch (parsed.kind & 127) {
    case kBcIntraRequest:
      break;
    case kBcNetworkStatistics:
      if (payload.size() < static_cast<size_t>(kBcNetworkStatisticsLength)) return -1;
      break;
    case kBcPictureReport:
      // Count and start, then at least the bits of the frames it reports.
      if (payload.size() < 5 || payload.size() < 5 + (payload[0] + 7u) / 8) return -1;
      break;
    default:
      return -1;
  }
  *message = std::move(parsed);
  return 0;
}

void BcMessageToBuffer(const BackChannelMessage& message, std::vector<uint8_t>* out) {
  const size_t n = message.payload.size();
  out->push_back(static_cast<uint8_t>(message.magic >> 8));
  out->push_back(static_cast<uint8_t>(message.magic));
  out->push_back(message.kind);
  out->push_back(static_cast<uint8_t>(n));
  out->push_back(static_cast<uint8_t>(n >> 8));
  out->insert(out->end(), message.payload.begin(), message.payload.end());
}

std::vector<uint8_t> BuildPictureReport(uint32_t start, const std::vector<uint8_t>& flags,
                                        int count) {
  // Three frames plus 7 history bits are 10 flags, which take 2 bytes after the 5-byte head.
  std::vector<uint8_t> payload(5 + (flags.size() + 7) / 8, 0);
  payload[0] = static_cast<uint8_t>(count);
  PutBe32(&payload[1], start);
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] & 1) payload[5 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return payload;
}

}  // namespace TavixRTC
