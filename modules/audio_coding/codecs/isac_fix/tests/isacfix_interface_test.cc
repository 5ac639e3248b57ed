// The fixed-point codec's interface: life cycle, argument checks and error
// codes, limits, control, concealment counts and a speech round trip.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_test_speech.h"

namespace {

// Owns one codec instance for a test's scope, so an ASSERT that returns early still frees it.
// Creation initialises neither encoder nor decoder: the tests call EncoderInit and DecoderInit
// themselves, and some use the instance before that to provoke the refusals. After a refused call
// a test reads GetErrorCode at once, since the next failure replaces the code.
struct Instance {
  Instance() { EXPECT_EQ(0, TavixRtcIsacfix_Create(&p)); }
  ~Instance() {
    // Also runs for the many instances that never had CreateInternal called. It must come before
    // Free, which ends the life of p.
    TavixRtcIsacfix_FreeInternal(p);
    TavixRtcIsacfix_Free(p);
  }
  IsacfixInstance* p = nullptr;
};

std::vector<int16_t> Tone(size_t n) {
  std::vector<int16_t> x(n);
  // The peaks add up to at most 5500, so the cast to 16 bits cannot overflow.
  for (size_t k = 0; k < n; ++k) x[k] = static_cast<int16_t>(4000 * std::sin(0.07 * k) + 1500 * std::sin(0.31 * k));
  return x;
}

// Encodes x in 10 ms calls; returns the payloads.
std::vector<std::vector<uint8_t>> EncodeAll(IsacfixInstance* p, const std::vector<int16_t>& x) {
  std::vector<std::vector<uint8_t>> out;
  uint8_t buf[400];
  // A tail shorter than 160 samples is dropped. Adding to c, rather than subtracting from the
  // unsigned size, keeps the test right for inputs below 160 samples.
  for (size_t c = 0; c + 160 <= x.size(); c += 160) {
    const int n = TavixRtcIsacfix_Encode(p, &x[c], buf);
    EXPECT_GE(n, 0);
    // A return of 0 means the samples were only buffered, so out holds finished packets and its
    // index counts packets, not calls.
    if (n > 0) out.emplace_back(buf, buf + n);
  }
  return out;
}

TEST(IsacfixInterface, VersionAndLifeCycle) {
  char v[8];
  // With no zero byte in the buffer beforehand, the string compare passes only if the version call
  // writes its own terminator.
  std::memset(v, 'x', sizeof(v));
  TavixRtcIsacfix_version(v);
  EXPECT_STREQ("3.6.0", v);
  int size = 0;
  EXPECT_EQ(0, TavixRtcIsacfix_AssignSize(&size));
  // Non-zero filling, so the error code 0 read below has to come from Assign and not from memory
  // that happened to be clear.
  std::vector<uint8_t> memory(static_cast<size_t>(size), 0xAB);
  IsacfixInstance* a = nullptr;
  EXPECT_EQ(-1, TavixRtcIsacfix_Assign(&a, nullptr));
  // The instance lies in the vector's memory, so it is never passed to Free.
  EXPECT_EQ(0, TavixRtcIsacfix_Assign(&a, memory.data()));
  EXPECT_EQ(0, TavixRtcIsacfix_GetErrorCode(a));
  // Encoding and control before initialisation.
  Instance inst;
  uint8_t buf[400];
  const std::vector<int16_t> x = Tone(160);
  EXPECT_EQ(-1, TavixRtcIsacfix_Encode(inst.p, x.data(), buf));
  EXPECT_EQ(6410, TavixRtcIsacfix_GetErrorCode(inst.p));
  EXPECT_EQ(-1, TavixRtcIsacfix_Control(inst.p, 20000, 30));
  EXPECT_EQ(6410, TavixRtcIsacfix_GetErrorCode(inst.p));
  int16_t out[960];
  EXPECT_EQ(-1, TavixRtcIsacfix_DecodePlc(inst.p, out, 1));
  EXPECT_EQ(6610, TavixRtcIsacfix_GetErrorCode(inst.p));
  // A mode other than 0 and 1 is refused but initialises.
  EXPECT_EQ(-1, TavixRtcIsacfix_EncoderInit(inst.p, 2));
  // Replaces the 6610 of the failed concealment: the instance keeps the latest code.
  EXPECT_EQ(6420, TavixRtcIsacfix_GetErrorCode(inst.p));
}

TEST(IsacfixInterface, CallPatternsByMode) {
  const std::vector<int16_t> x = Tone(960 * 4);
  uint8_t buf[400];
  for (int16_t mode : {1, 0}) {
    // A new instance for each mode, so samples buffered under one cannot shift the call count of
    // the other.
    Instance inst;
    ASSERT_EQ(0, TavixRtcIsacfix_EncoderInit(inst.p, mode));
    // Three calls of 160 samples fill a 30 ms frame (480), six a 60 ms one (960). Only the call
    // that completes the frame returns bytes.
    const int calls = mode == 1 ? 3 : 6;
    for (int call = 0; call < calls; ++call) {
      const int n = TavixRtcIsacfix_Encode(inst.p, &x[160 * call], buf);
      if (call < calls - 1) {
        EXPECT_EQ(0, n) << mode << " " << call;
      } else {
        EXPECT_GT(n, 0) << mode;
      }
    }
  }
}

TEST(IsacfixInterface, DecodeChecks) {
  Instance inst;
  ASSERT_EQ(0, TavixRtcIsacfix_EncoderInit(inst.p, 1));
  ASSERT_EQ(0, TavixRtcIsacfix_DecoderInit(inst.p));
  const auto packets = EncodeAll(inst.p, Tone(480 * 4));
  ASSERT_FALSE(packets.empty());
  int16_t out[960], type = 0;
  // Really 601 bytes long, so the length passed below is true.
  uint8_t big[601] = {0};
  EXPECT_EQ(-1, TavixRtcIsacfix_Decode(inst.p, packets[0].data(), 0, out, &type));
  EXPECT_EQ(6620, TavixRtcIsacfix_GetErrorCode(inst.p));
  EXPECT_EQ(-1, TavixRtcIsacfix_Decode(inst.p, big, 601, out, &type));
  EXPECT_EQ(6730, TavixRtcIsacfix_GetErrorCode(inst.p));
  EXPECT_EQ(480, TavixRtcIsacfix_Decode(inst.p, packets[1].data(), static_cast<int16_t>(packets[1].size()), out, &type));
  EXPECT_EQ(1, type);
  // Two bytes more with a wrong padding count: refused, output zeroed.
  std::vector<uint8_t> padded = packets[2];
  // The first added byte is the padding count and includes itself: two bytes were added, so 7 is
  // wrong and the 2 written later is right.
  padded.push_back(7);
  padded.push_back(0);
  EXPECT_EQ(-1, TavixRtcIsacfix_Decode(inst.p, padded.data(), static_cast<int16_t>(padded.size()), out, &type));
  EXPECT_EQ(6730, TavixRtcIsacfix_GetErrorCode(inst.p));
  // The first 480 samples still held the decode of packets[1], so the refused call itself has to
  // clear them, and it clears all 960.
  for (int16_t v : out) EXPECT_EQ(0, v);
  // The right count is accepted.
  padded[padded.size() - 2] = 2;
  EXPECT_EQ(480, TavixRtcIsacfix_Decode(inst.p, padded.data(), static_cast<int16_t>(padded.size()), out, &type));
  // Concealment counts.
  EXPECT_EQ(960, TavixRtcIsacfix_DecodePlc(inst.p, out, 5));
  EXPECT_EQ(0, TavixRtcIsacfix_DecodePlc(inst.p, out, 0));
}

TEST(IsacfixInterface, ControlAndLimits) {
  Instance inst;
  ASSERT_EQ(0, TavixRtcIsacfix_EncoderInit(inst.p, 0));
  // In mode 0 Control is refused whatever its values: the same rate passes further down in mode 1.
  EXPECT_EQ(-1, TavixRtcIsacfix_Control(inst.p, 20000, 30));
  EXPECT_EQ(6020, TavixRtcIsacfix_GetErrorCode(inst.p));
  ASSERT_EQ(0, TavixRtcIsacfix_EncoderInit(inst.p, 1));
  // Each refused call in mode 1 has one bad argument beside a usable one, so the code tells which
  // check failed.
  EXPECT_EQ(-1, TavixRtcIsacfix_Control(inst.p, 9999, 30));
  EXPECT_EQ(6030, TavixRtcIsacfix_GetErrorCode(inst.p));
  EXPECT_EQ(-1, TavixRtcIsacfix_Control(inst.p, 20000, 40));
  EXPECT_EQ(6040, TavixRtcIsacfix_GetErrorCode(inst.p));
  // Expected although no Control call has succeeded yet; the one just refused for its frame length
  // carried this rate.
  EXPECT_EQ(20000, TavixRtcIsacfix_GetBottleneck(inst.p));
  EXPECT_EQ(0, TavixRtcIsacfix_Control(inst.p, 20000, 60));
  EXPECT_EQ(960, TavixRtcIsacfix_GetNewFrameLen(inst.p));
  EXPECT_EQ(-1, TavixRtcIsacfix_SetMaxPayloadSize(inst.p, 99));
  EXPECT_EQ(-1, TavixRtcIsacfix_SetMaxPayloadSize(inst.p, 401));
  EXPECT_EQ(0, TavixRtcIsacfix_SetMaxRate(inst.p, 32000));
  int16_t l30 = 0, l60 = 0;
  // 32000 bit/s over 30 ms is 960 bits or 120 bytes, and over 60 ms 240 bytes. The return is the
  // 30 ms limit even though Control has just set the new frame length to 960.
  EXPECT_EQ(120, TavixRtcIsacfix_GetPayloadLimits(inst.p, &l30, &l60));
  EXPECT_EQ(120, l30);
  EXPECT_EQ(240, l60);
  // One below the 32000 accepted above, which pins the lower limit exactly.
  EXPECT_EQ(-1, TavixRtcIsacfix_SetMaxRate(inst.p, 31999));
  EXPECT_EQ(-1, TavixRtcIsacfix_SetMaxRate(inst.p, 53401));
  // Starts outside the valid 0 to 23, so a call that leaves it unwritten fails the check.
  int16_t index = -1;
  EXPECT_EQ(0, TavixRtcIsacfix_GetDownLinkBwIndex(inst.p, &index));
  EXPECT_GE(index, 0);
  EXPECT_LE(index, 23);
  EXPECT_EQ(-1, TavixRtcIsacfix_UpdateUplinkBw(inst.p, 24));
  EXPECT_EQ(6240, TavixRtcIsacfix_GetErrorCode(inst.p));
}

TEST(IsacfixInterface, FieldReadersAndEstimatorUpdates) {
  Instance inst;
  ASSERT_EQ(0, TavixRtcIsacfix_EncoderInit(inst.p, 1));
  const auto packets = EncodeAll(inst.p, Tone(480 * 2));
  ASSERT_FALSE(packets.empty());
  int16_t frame = 0, index = -1;
  EXPECT_EQ(0, TavixRtcIsacfix_ReadFrameLen(packets[0].data(), static_cast<int32_t>(packets[0].size()), &frame));
  EXPECT_EQ(480, frame);
  EXPECT_EQ(0, TavixRtcIsacfix_ReadBwIndex(packets[0].data(), static_cast<int32_t>(packets[0].size()), &index));
  EXPECT_GE(index, 0);
  // Estimator updates: before decoder initialisation, empty, too long.
  EXPECT_EQ(-1, TavixRtcIsacfix_UpdateBwEstimate(inst.p, packets[0].data(), 30, 1, 0, 0));
  EXPECT_EQ(6610, TavixRtcIsacfix_GetErrorCode(inst.p));
  ASSERT_EQ(0, TavixRtcIsacfix_DecoderInit(inst.p));
  EXPECT_EQ(-1, TavixRtcIsacfix_UpdateBwEstimate(inst.p, packets[0].data(), 0, 1, 0, 0));
  EXPECT_EQ(6620, TavixRtcIsacfix_GetErrorCode(inst.p));
  // The packet has at most 400 bytes, so this length must be refused before the data is read.
  EXPECT_EQ(-1, TavixRtcIsacfix_UpdateBwEstimate(inst.p, packets[0].data(), 601, 1, 0, 0));
  EXPECT_EQ(6730, TavixRtcIsacfix_GetErrorCode(inst.p));
  // A 3-byte packet reads only its own bytes.
  const uint8_t short_packet[3] = {packets[0][0], packets[0][1], packets[0][2]};
  // The return value is left open; the point is the reading limit.
  TavixRtcIsacfix_UpdateBwEstimate1(inst.p, short_packet, 3, 2, 100);
  EXPECT_EQ(0, TavixRtcIsacfix_UpdateBwEstimate(inst.p, packets[0].data(), static_cast<int32_t>(packets[0].size()), 3, 480, 600));
}

TEST(IsacfixInterface, NewBitStream) {
  Instance inst;
  ASSERT_EQ(0, TavixRtcIsacfix_EncoderInit(inst.p, 1));
  uint8_t buf[400];
  EXPECT_EQ(-1, TavixRtcIsacfix_GetNewBitStream(inst.p, 3, 1.0f, buf));
  EXPECT_EQ(1, TavixRtcIsacfix_GetErrorCode(inst.p));
  // Gives the encoder a place to keep what it coded, which GetNewBitStream needs. Without it the
  // call above fails with code 1.
  ASSERT_EQ(0, TavixRtcIsacfix_CreateInternal(inst.p));
  ASSERT_EQ(0, TavixRtcIsacfix_EncoderInit(inst.p, 1));
  EXPECT_EQ(-1, TavixRtcIsacfix_GetNewBitStream(inst.p, 3, 1.0f, buf));  // nothing stored yet
  const auto packets = EncodeAll(inst.p, Tone(480 * 3));
  ASSERT_FALSE(packets.empty());
  int16_t index = -1;
  TavixRtcIsacfix_ReadBwIndex(packets.back().data(), static_cast<int32_t>(packets.back().size()), &index);
  // With the packet's own index and a scale of 1.0 nothing changes, so coding the stored data
  // again must reproduce the last packet byte for byte.
  const int n = TavixRtcIsacfix_GetNewBitStream(inst.p, index, 1.0f, buf);
  ASSERT_EQ(static_cast<int>(packets.back().size()), n);
  EXPECT_EQ(packets.back(), std::vector<uint8_t>(buf, buf + n));
  EXPECT_EQ(-1, TavixRtcIsacfix_GetNewBitStream(inst.p, 24, 1.0f, buf));
  EXPECT_EQ(6240, TavixRtcIsacfix_GetErrorCode(inst.p));
}

// Two threads coding the same speech on their own instances give the same
// bytes; silence, full-scale square waves and impulses stay decodable.
TEST(IsacfixInterface, ThreadsAndHardSignals) {
  std::vector<int16_t> x = isacfix_test::Speech16k("en_female_16k.wav", 2);
  // The tone stands in when the recording is absent, so the thread comparison still runs.
  if (x.empty()) x = Tone(16000 * 2);
  std::vector<std::vector<uint8_t>> a, b;
  // The threads share only x, which they just read. Each writes to its own vector, so no lock is
  // needed.
  auto run = [&x](std::vector<std::vector<uint8_t>>* out) {
    Instance inst;
    TavixRtcIsacfix_EncoderInit(inst.p, 1);
    TavixRtcIsacfix_Control(inst.p, 32000, 30);
    *out = EncodeAll(inst.p, x);
  };
  std::thread t1(run, &a), t2(run, &b);
  t1.join();
  t2.join();
  // Two empty results would compare equal, so this check comes first.
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  // signals[0] is left at zero and serves as the silence.
  std::vector<std::vector<int16_t>> signals(3, std::vector<int16_t>(16000));
  for (int k = 0; k < 16000; ++k) {
    // The sign changes every 20 samples: k = 19 gives -32768, k = 20 gives 32767.
    signals[1][static_cast<size_t>(k)] = (k / 20) % 2 ? 32767 : -32768;
    signals[2][static_cast<size_t>(k)] = k % 400 == 0 ? 32767 : 0;
  }
  for (const auto& s : signals) {
    Instance inst;
    TavixRtcIsacfix_EncoderInit(inst.p, 0);
    TavixRtcIsacfix_DecoderInit(inst.p);
    const auto packets = EncodeAll(inst.p, s);
    ASSERT_FALSE(packets.empty());
    for (const auto& p : packets) {
      int16_t out[960], type;
      const int n = TavixRtcIsacfix_Decode(inst.p, p.data(), static_cast<int16_t>(p.size()), out, &type);
      // The test sets no frame length in mode 0, so a packet may hold 30 or 60 ms.
      EXPECT_TRUE(n == 480 || n == 960) << n << " " << TavixRtcIsacfix_GetErrorCode(inst.p);
    }
  }
}

}  // namespace
