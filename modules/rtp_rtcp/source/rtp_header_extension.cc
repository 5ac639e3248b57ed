#include "modules/rtp_rtcp/source/rtp_header_extension.h"

namespace TavixRTC {

namespace {
constexpr uint8_t kMinId = 1;
constexpr uint8_t kMaxId = 14;
constexpr uint16_t kBlockHeaderLength = 4;
}  // namespace

uint8_t RtpExtensionLength(RTPExtensionType type) {
  switch (type) {
    case kRtpExtensionTransmissionTimeOffset:
    case kRtpExtensionAbsoluteSendTime:
    case kRtpExtensionVideoRotation:
      return 4;
    default:
      return 0;
  }
}

int32_t RtpHeaderExtensionMap::Register(RTPExtensionType type, uint8_t id) {
  if (id < kMinId || id > kMaxId) return -1;
  auto it = map_.find(id);
  if (it != map_.end()) return it->second.type == type ? 0 : -1;
  map_[id] = Entry{type, RtpExtensionLength(type)};
  return 0;
}

int32_t RtpHeaderExtensionMap::Deregister(RTPExtensionType type) {
  uint8_t id;
  if (GetId(type, &id) == 0) map_.erase(id);
  return 0;
}

int32_t RtpHeaderExtensionMap::GetId(RTPExtensionType type, uint8_t* id) const {
  for (const auto& entry : map_) {
    if (entry.second.type == type) {
      *id = entry.first;
      return 0;
    }
  }
  return -1;
}

int32_t RtpHeaderExtensionMap::GetType(uint8_t id, RTPExtensionType* type) const {
  auto it = map_.find(id);
  if (it == map_.end()) return -1;
  *type = it->second.type;
  return 0;
}

uint16_t RtpHeaderExtensionMap::GetTotalLengthInBytes() const {
  uint16_t length = 0;
  for (const auto& entry : map_) length = static_cast<uint16_t>(length + entry.second.length);
  return length == 0 ? 0 : static_cast<uint16_t>(length + kBlockHeaderLength);
}

int32_t RtpHeaderExtensionMap::GetLengthUntilBlockStartInBytes(RTPExtensionType type) const {
  uint8_t id;
  if (GetId(type, &id) != 0) return -1;
  int32_t length = kBlockHeaderLength;
  for (const auto& entry : map_) {
    if (entry.first >= id) break;
    length += entry.second.length;
  }
  return length;
}

RTPExtensionType RtpHeaderExtensionMap::First() const {
  return map_.empty() ? kRtpExtensionNone : map_.begin()->second.type;
}

RTPExtensionType RtpHeaderExtensionMap::Next(RTPExtensionType type) const {
  uint8_t id;
  if (GetId(type, &id) != 0) return kRtpExtensionNone;
  auto it = map_.upper_bound(id);
  return it == map_.end() ? kRtpExtensionNone : it->second.type;
}

void RtpHeaderExtensionMap::GetCopy(RtpHeaderExtensionMap* other) const {
  for (const auto& entry : map_) other->Register(entry.second.type, entry.first);
}

}  // namespace TavixRTC
