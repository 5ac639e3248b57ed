// Order of RTP sequence numbers and time stamps on the receive side: b is
// newer than a when it lies less than half the number space ahead of it.
#pragma once

#include <cstdint>

namespace TavixRTC {

inline bool IsNewerSequenceNumber(uint16_t b, uint16_t a) {
  return b != a && static_cast<uint16_t>(b - a) < 0x8000;
}

inline bool IsNewerTimestamp(uint32_t b, uint32_t a) {
  return b != a && static_cast<uint32_t>(b - a) < 0x80000000u;
}

inline uint16_t LatestSequenceNumber(uint16_t a, uint16_t b) {
  return IsNewerSequenceNumber(b, a) ? b : a;
}

inline uint32_t LatestTimestamp(uint32_t a, uint32_t b) { return IsNewerTimestamp(b, a) ? b : a; }

// Orders sets and maps oldest first.
struct SequenceNumberOlder {
  bool operator()(uint16_t a, uint16_t b) const { return IsNewerSequenceNumber(b, a); }
};
struct TimestampOlder {
  bool operator()(uint32_t a, uint32_t b) const { return IsNewerTimestamp(b, a); }
};

}  // namespace TavixRTC
