/*
 * Checks how the statistics records are summed by update and turned into rates by normalize. Sums
 * stop at the largest value of their width, while sizes and the last flag take the newer value.
 * Normalising divides totals by the elapsed time, except for levels, sizes, flags and the encode
 * or decode style totals, which are left alone or scaled to 50 frames.
 */
#include "sdk/rtc/call_base/media_trace_stats.h"

#include <gtest/gtest.h>

namespace tavix {
namespace rtc {
namespace che {
namespace {

TEST(MediaTraceStats, RemoteAudioPerSecondKeepsTheLevel) {
  RemoteAudioStats s;
  for (int i = 0; i < 6; ++i) s.a[i] = static_cast<uint16_t>(100 * (i + 1));
  s.elapsed = 2000;
  RemoteAudioStats idle = s;
  idle.elapsed = 0;
  idle.normalize();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(idle.a[i], 100 * (i + 1)) << "no time, no change: a" << i;
  s.normalize();
  EXPECT_EQ(s.a[0], 100) << "a0 is a level";
  for (int i = 1; i < 6; ++i) EXPECT_EQ(s.a[i], 50 * (i + 1)) << "halved over 2000 ms: a" << i;
}

TEST(MediaTraceStats, SumsStopAtTheirWidth) {
  RemoteAudioStats a;
  // 65000 + 1000 is 66000, which would wrap to 464 in 16 bits.
  a.a[3] = 65000;
  RemoteAudioStats b;
  b.a[3] = 1000;
  b.elapsed = 2000;
  a.update(b);
  EXPECT_EQ(a.a[3], 65535) << "a wrapped sum would read as an idle period";
  EXPECT_EQ(a.elapsed, 2000);

  LocalVideoStats l;
  // Adding 0x1000 passes 32 bits and would wrap to 0xF00.
  l.l8Bytes = 0xFFFFFF00u;
  LocalVideoStats m;
  m.l8Bytes = 0x1000;
  m.l[0] = 640;
  m.l[1] = 360;
  m.l[5] = 7;
  l.l[0] = 1280;
  l.l[5] = 3;
  l.update(m);
  EXPECT_EQ(l.l8Bytes, 0xFFFFFFFFu);
  EXPECT_EQ(l.l[0], 640) << "the captured size is replaced";
  EXPECT_EQ(l.l[1], 360);
  EXPECT_EQ(l.l[5], 10) << "counts add";

  RemoteVideoStats r;
  r.last = 1;
  RemoteVideoStats q;
  q.last = 0;
  q.r[2] = 4;
  r.update(q);
  EXPECT_EQ(r.last, 0) << "the last flag is replaced";
  EXPECT_EQ(r.r[2], 4);
}

TEST(MediaTraceStats, LocalVideoNormalised) {
  LocalVideoStats l;
  for (int i = 0; i < 14; ++i) l.l[i] = static_cast<uint16_t>(10 * (i + 1));
  // The value per 50 frames needs this total of 50, not the rate of 25 it becomes: 300 * 50 / 25
  // would give 600.
  l.l[4] = 50;      // encoded frames
  l.l[7] = 300;     // encode time total, ms
  // 250000 bytes * 8 / 2000 ms gives 1000 kbit/s.
  l.l8Bytes = 250000;
  l.l11Bytes = 20000000;  // 80000 kbit/s over 2 s: past 16 bits
  l.elapsed = 2000;
  l.normalize();
  EXPECT_EQ(l.l[0], 10);
  EXPECT_EQ(l.l[1], 20);
  EXPECT_EQ(l.l[7], 300) << "300 ms over 50 frames is 300 per 50 frames";
  EXPECT_EQ(l.l[4], 25) << "per second";
  for (int i : {2, 3, 5, 6, 9, 10, 12, 13}) EXPECT_EQ(l.l[i], 10 * (i + 1) / 2) << "l" << i;
  EXPECT_EQ(l.l8Bytes, 1000u) << "kbit/s";
  EXPECT_EQ(l.l11Bytes, 80000u);
  EXPECT_EQ(l.l[11], 65535) << "the 16-bit view stops";

  LocalVideoStats none;
  // l[4] stays 0 here, so scaling by frames would divide by zero.
  none.l[7] = 40;
  none.elapsed = 1000;
  none.normalize();
  EXPECT_EQ(none.l[7], 40) << "no encoded frame: the total is kept";
}

TEST(MediaTraceStats, RemoteVideoNormalised) {
  RemoteVideoStats r;
  // r[2] holds the 60 frames: 120 * 50 / 60 is 100, whereas the halved count of 30 would give 200.
  const uint16_t counts[6] = {300, 4, 60, 58, 56, 120};
  for (int i = 0; i < 6; ++i) r.r[i] = counts[i];
  r.last = 1;
  r.elapsed = 2000;
  r.normalize();
  EXPECT_EQ(r.r[5], 100) << "120 ms per 60 frames, per 50";
  const uint16_t perSecond[5] = {150, 2, 30, 29, 28};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.r[i], perSecond[i]) << "r" << i;
  EXPECT_EQ(r.last, 1);
}

}  // namespace
}  // namespace che
}  // namespace rtc
}  // namespace tavix
