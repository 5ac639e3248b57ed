// The media-engine bridge's statistics records, which the call statistics
// accumulate between two counter reports. update() adds a sample (16-bit
// counts stop at 65535 rather than wrap: a wrapped sum would report a near
// empty period for a busy one); normalize() turns the sums into per-second
// values over the time they cover, and does nothing when that time is 0.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tavix {
namespace rtc {
namespace che {
namespace stats_detail {

inline uint16_t Add16(uint16_t a, uint16_t b) {
  const uint32_t sum = uint32_t{a} + b;
  return static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
}
inline uint32_t Add32(uint32_t a, uint32_t b) {
  const uint64_t sum = uint64_t{a} + b;
  return static_cast<uint32_t>(sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : sum);
}
inline int32_t AddMs(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + b;
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(sum, INT32_MIN), INT32_MAX));
}
inline uint16_t PerSecond(uint16_t v, int32_t elapsed) {
  return static_cast<uint16_t>(uint64_t{v} * 1000 / static_cast<uint32_t>(elapsed));
}

}  // namespace stats_detail

// A remote user's audio: a0..a5 from the jitter statistics, over elapsed ms.
struct RemoteAudioStats {
  uint16_t a[6] = {};
  int32_t elapsed = 0;

  void update(const RemoteAudioStats& o) {
    for (int i = 0; i < 6; ++i) a[i] = stats_detail::Add16(a[i], o.a[i]);
    elapsed = stats_detail::AddMs(elapsed, o.elapsed);
  }
  // a1..a5 per second; a0 is a level, kept.
  void normalize() {
    if (elapsed <= 0) return;
    for (int i = 1; i < 6; ++i) a[i] = stats_detail::PerSecond(a[i], elapsed);
  }
};

// The local side: l0, l1 the captured size, l2..l6 the encoder's counts, l7
// the encode time, l8 and l11 the low- and high-stream bytes (32-bit: a
// period's bytes pass 65535 at any usual rate; l[8] and l[11] hold the same
// counts stopped at 65535), l9, l10, l12, l13 frames and packets.
struct LocalVideoStats {
  uint16_t l[14] = {};
  uint32_t l8Bytes = 0;
  uint32_t l11Bytes = 0;
  int32_t elapsed = 0;

  void update(const LocalVideoStats& o) {
    l[0] = o.l[0];
    l[1] = o.l[1];
    for (int i = 2; i < 14; ++i) l[i] = stats_detail::Add16(l[i], o.l[i]);
    l8Bytes = stats_detail::Add32(l8Bytes, o.l8Bytes);
    l11Bytes = stats_detail::Add32(l11Bytes, o.l11Bytes);
    elapsed = stats_detail::AddMs(elapsed, o.elapsed);
  }
  // l7 becomes the encode time per 50 frames (before l4 is scaled); the
  // counts per second; the byte counts kbit/s (l8Bytes, l11Bytes and their
  // 16-bit views alike); the captured size is kept.
  void normalize() {
    if (elapsed <= 0) return;
    if (l[4] != 0) l[7] = static_cast<uint16_t>(uint32_t{l[7]} * 50 / l[4]);
    for (int i : {2, 3, 4, 5, 6, 9, 10, 12, 13}) l[i] = stats_detail::PerSecond(l[i], elapsed);
    l8Bytes = static_cast<uint32_t>(static_cast<double>(l8Bytes) * 8.0 / elapsed);
    l11Bytes = static_cast<uint32_t>(static_cast<double>(l11Bytes) * 8.0 / elapsed);
    l[8] = static_cast<uint16_t>(std::min<uint32_t>(l8Bytes, 0xFFFF));
    l[11] = static_cast<uint16_t>(std::min<uint32_t>(l11Bytes, 0xFFFF));
  }
};

// The remote users' sums: r0 packets, r1 failed decodes, r2 decoded, r3
// queued for render, r4 rendered, r5 decode time; last: the last frame was
// decoded in hardware.
struct RemoteVideoStats {
  uint16_t r[6] = {};
  int32_t last = 0;
  int32_t elapsed = 0;

  void update(const RemoteVideoStats& o) {
    for (int i = 0; i < 6; ++i) r[i] = stats_detail::Add16(r[i], o.r[i]);
    last = o.last;
    elapsed = stats_detail::AddMs(elapsed, o.elapsed);
  }
  // r5 becomes the decode time per 50 frames (before r2 is scaled), r0..r4
  // per second; last is kept.
  void normalize() {
    if (elapsed <= 0) return;
    if (r[2] != 0) r[5] = static_cast<uint16_t>(uint32_t{r[5]} * 50 / r[2]);
    for (int i = 0; i < 5; ++i) r[i] = stats_detail::PerSecond(r[i], elapsed);
  }
};

}  // namespace che
}  // namespace rtc
}  // namespace tavix
