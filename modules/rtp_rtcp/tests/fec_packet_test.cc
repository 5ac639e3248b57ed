#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/fec/fec_encoder.h"
#include "modules/rtp_rtcp/source/fec/fec_packet.h"
#include "modules/rtp_rtcp/source/fec/reed_solomon.h"

namespace TavixRTC {
namespace {

// 255 packet buffers and 255 work buffers for the packet-level tests.
struct Buffers {
  std::vector<uint8_t> block = std::vector<uint8_t>(255 * kFecPacketBufferSize);
  std::vector<uint8_t> work_block = std::vector<uint8_t>(255 * kFecWorkBufferSize);
  uint8_t* packets[255];
  uint8_t* work[255];
  Buffers() {
    for (int i = 0; i < 255; ++i) {
      packets[i] = block.data() + i * kFecPacketBufferSize;
      work[i] = work_block.data() + i * kFecWorkBufferSize;
    }
  }
};

TEST(ReedSolomonTest, FieldAndCodeProperties) {
  rs::init_rs_dec();
  const int* alpha_to = rs::AlphaTo();
  const int* index_of = rs::IndexOf();
  EXPECT_EQ(alpha_to[8], 0x1D);
  EXPECT_EQ(alpha_to[255], 0);
  EXPECT_EQ(index_of[0], 255);
  std::set<int> seen;
  for (int i = 0; i < 255; ++i) {
    seen.insert(alpha_to[i]);
    EXPECT_EQ(index_of[alpha_to[i]], i);
  }
  EXPECT_EQ(seen.size(), 255u);  // alpha is primitive

  std::mt19937 rng(7);
  for (int m : {1, 2, 4, 16, 64, 127, 254}) {
    SCOPED_TRACE(m);
    rs::Generator g;
    rs::init_rs(m, &g);
    rs::Generator rebuilt;
    rs::gen_poly(m, &rebuilt);
    ASSERT_EQ(g.m, m);
    EXPECT_TRUE(std::equal(g.gg, g.gg + m + 1, rebuilt.gg));
    EXPECT_EQ(g.gg[m], 0);  // monic: alpha^0 in index form
    uint8_t word[255] = {0};
    // All-zero data gives all-zero parity.
    rs::encode_rs(word, word + 255 - m, m, g);
    for (int i = 0; i < 255; ++i) ASSERT_EQ(word[i], 0);

    for (int i = 0; i < 255 - m; ++i) word[i] = rng() & 0xFF;
    rs::encode_rs(word, word + 255 - m, m, g);
    uint8_t clean[255];
    std::memcpy(clean, word, 255);
    EXPECT_EQ(rs::eras_dec_rs(word, nullptr, 0, m), 0);
    EXPECT_EQ(0, std::memcmp(clean, word, 255));

    // Exactly m erasures are restored.
    std::vector<int> pos(255);
    for (int i = 0; i < 255; ++i) pos[i] = i;
    std::shuffle(pos.begin(), pos.end(), rng);
    for (int i = 0; i < m; ++i) word[pos[i]] = 0;
    EXPECT_GE(rs::eras_dec_rs(word, pos.data(), m, m), 0);
    EXPECT_EQ(0, std::memcmp(clean, word, 255));

    // Up to m/2 unknown errors are corrected.
    for (int i = 0; i < m / 2; ++i) word[pos[i]] ^= 1 + (rng() % 255);
    EXPECT_EQ(rs::eras_dec_rs(word, nullptr, 0, m), m / 2);
    EXPECT_EQ(0, std::memcmp(clean, word, 255));

    // More erasures than parity symbols: refused, word untouched.
    for (int i = 0; i <= m; ++i) word[pos[i]] = 0;
    uint8_t damaged[255];
    std::memcpy(damaged, word, 255);
    EXPECT_EQ(rs::eras_dec_rs(word, pos.data(), m + 1, m), -1);
    EXPECT_EQ(0, std::memcmp(damaged, word, 255));
  }
}

// The shared-locator decoder must match the general decoder word for word,
// also on words with errors beyond their erasures.
TEST(ReedSolomonTest, ErasureDecoderMatchesGeneralDecoder) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 300; ++trial) {
    const int m = 1 + rng() % 40;
    const int count = rng() % (m + 1);
    rs::Generator g;
    rs::gen_poly(m, &g);
    std::vector<int> pos(255);
    for (int i = 0; i < 255; ++i) pos[i] = i;
    std::shuffle(pos.begin(), pos.end(), rng);
    rs::ErasureDecoder decoder;
    decoder.Prepare(pos.data(), count, m);
    for (int w = 0; w < 4; ++w) {
      uint8_t word[255];
      for (int i = 0; i < 255 - m; ++i) word[i] = rng() & 0xFF;
      rs::encode_rs(word, word + 255 - m, m, g);
      for (int i = 0; i < count; ++i) word[pos[i]] = 0;
      const int errors = (w == 3) ? 1 + rng() % 3 : 0;
      for (int e = 0; e < errors; ++e) word[pos[count + e]] ^= 1 + rng() % 255;
      uint8_t a[255], b[255];
      std::memcpy(a, word, 255);
      std::memcpy(b, word, 255);
      ASSERT_EQ(decoder.Decode(a), rs::eras_dec_rs(b, pos.data(), count, m))
          << "m " << m << " erasures " << count << " errors " << errors;
      ASSERT_EQ(0, std::memcmp(a, b, 255));
    }
  }
}

TEST(ReedSolomonTest, SingleParityIsWeightedSum) {
  rs::Generator g;
  rs::gen_poly(1, &g);
  uint8_t word[255];
  std::mt19937 rng(3);
  for (int i = 0; i < 254; ++i) word[i] = rng() & 0xFF;
  rs::encode_rs(word, word + 254, 1, g);
  // A code word of g = X + alpha has the root alpha: sum of c_j alpha^j is 0,
  // where data symbol i sits at X^(i+1) and the parity at X^0.
  const int* alpha_to = rs::AlphaTo();
  const int* index_of = rs::IndexOf();
  int sum = word[254];
  for (int i = 0; i < 254; ++i) {
    if (word[i] != 0) sum ^= alpha_to[(index_of[word[i]] + i + 1) % 255];
  }
  EXPECT_EQ(sum, 0);
}

TEST(FecPacketTest, WorkedPacketCounts) {
  struct Case {
    uint32_t len;
    int level;
    bool ok;
    int n, k, m;
  } cases[] = {
      {10 * 1363, 3, true, 10, 12, 4},     {10 * 1363, 9, true, 10, 20, 1},
      {130 * 1363, 1, true, 130, 130, 65}, {241 * 1363, 9, true, 241, 241, 0},
      {255 * 1363, 0, true, 255, 255, 0},  {200 * 1363, 3, true, 200, 200, 50},
      {256 * 1363, 0, false, 256, 0, 0},   {1, 9, true, 1, 20, 1},
      {1363, 10, true, 1, 1, 0},           {1364, 1, true, 2, 2, 2},
      // Lengths near 2^32 must not wrap round to a few packets.
      {0xFFFFFFFFu, 3, false, 1000000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.len << " at level " << c.level);
    int n, k, m;
    EXPECT_EQ(FEC_choose_packets(c.len, kFecMaxPacketSize, c.level, &n, &k, &m), c.ok);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(k, c.k);
    EXPECT_EQ(m, c.m);
  }
}

TEST(FecPacketTest, PacketSizesAndRefusal) {
  Buffers b;
  struct Case {
    uint32_t len;
    int expect_total;
    int expect_length;
  } cases[] = {
      {3 * 1363, 3, 1384},      // exact multiple: one byte more per packet
      {3 * 1363 + 1, 4, 1043},  // one byte more needs a fourth packet
      {1, 1, 22},
      {255 * 1363, 255, 1384},
  };
  std::vector<uint8_t> frame(256 * 1363, 0x5A);
  for (const Case& c : cases) {
    int total = -1, length = -1, k = -1;
    ASSERT_EQ(0, FEC_RTP_encode_a_frame(frame.data(), c.len, 1, kFecMaxPacketSize, 0, &total,
                                        b.packets, &length, 1, 2, 3, &k));
    EXPECT_EQ(total, c.expect_total) << c.len;
    EXPECT_EQ(length, c.expect_length) << c.len;
    EXPECT_EQ(k, c.expect_total);
  }
  int total = -1, length = -1, k = -1;
  EXPECT_EQ(-1, FEC_RTP_encode_a_frame(frame.data(), 256 * 1363, 1, kFecMaxPacketSize, 3, &total,
                                       b.packets, &length, 1, 2, 3, &k));
  EXPECT_EQ(total, 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(-1, FEC_RTP_encode_a_frame(frame.data(), 0, 1, kFecMaxPacketSize, 3, &total, b.packets,
                                       &length, 1, 2, 3, &k));
  // Refused before a byte of the source is read.
  EXPECT_EQ(-1, FEC_RTP_encode_a_frame(frame.data(), 0xFFFFFFFFu, 1, kFecMaxPacketSize, 3, &total,
                                       b.packets, &length, 1, 2, 3, &k));
  EXPECT_EQ(total, 0);
  int n;
  EXPECT_FALSE(FEC_choose_packets(100, kFecHeaderLength, 0, &n, &k, &total));
}

TEST(FecPacketTest, GoldenHeaderBytes) {
  Buffers b;
  const uint8_t frame[5] = {0x10, 0x20, 0x30, 0x40, 0x50};
  int total, length, k;
  // Level 3 on a one-packet frame: k = 3 (two of them padding), m = 1; the
  // sequence numbers wrap inside the frame.
  ASSERT_EQ(0, FEC_RTP_encode_a_frame(frame, 5, 0x01020304, kFecMaxPacketSize, 3, &total, b.packets,
                                      &length, 0xA1B2C3D4, 0x11223344, 0x0001FFFE, &k));
  ASSERT_EQ(total, 4);
  ASSERT_EQ(k, 3);
  ASSERT_EQ(length, 22);  // p = 5 / 3 + 1
  const uint8_t first[22] = {0x80, 0xA4, 0xFF, 0xFE, 0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2, 0xC3,
                             0xD4, 0x01, 0x02, 0x03, 0x04, 0x03, 0x01, 0x00, 0x00, 0x10, 0x20};
  EXPECT_EQ(0, std::memcmp(b.packets[0], first, 22));
  const uint8_t second[22] = {0x80, 0x24, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2, 0xC3,
                              0xD4, 0x01, 0x02, 0x03, 0x04, 0x03, 0x01, 0x01, 0x00, 0x30, 0x40};
  EXPECT_EQ(0, std::memcmp(b.packets[1], second, 22));
  const uint8_t third_header[20] = {0x80, 0x24, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2,
                                    0xC3, 0xD4, 0x01, 0x02, 0x03, 0x04, 0x03, 0x01, 0x02, 0x00};
  EXPECT_EQ(0, std::memcmp(b.packets[2], third_header, 20));
  EXPECT_EQ(b.packets[2][20], 0x50);
  EXPECT_EQ(b.packets[2][21], 0x00);
  EXPECT_EQ(b.packets[3][3], 0x01);   // parity packet: sequence 0x0001
  EXPECT_EQ(b.packets[3][18], 0x03);  // index k

  FecPacketInfo info;
  ASSERT_TRUE(FEC_RTP_get_info(b.packets[0], 22, &info));
  EXPECT_EQ(info.frame_number, 0x01020304u);
  EXPECT_EQ(info.k, 3u);
  EXPECT_EQ(info.m, 1u);
  EXPECT_EQ(info.index, 0u);
  EXPECT_EQ(info.timestamp, 0x11223344u);
  EXPECT_EQ(info.sequence, 0xFFFE);
  EXPECT_EQ(info.ssrc, 0xA1B2C3D4u);
  EXPECT_EQ(info.marker, 1);
  EXPECT_EQ(info.payload_type, 36);
  EXPECT_TRUE(FecPacketInfoValid(info));
  EXPECT_FALSE(FEC_RTP_get_info(b.packets[0], 19, &info));
  EXPECT_FALSE(FEC_RTP_get_info(nullptr, 22, &info));
}

// Every (k, m) the packet layer produces, with random payloads: any k of the
// k + m packets rebuild the frame exactly.
TEST(FecPacketTest, AnyKPacketsRebuildEveryLayout) {
  std::set<std::pair<int, int>> layouts;
  for (int n = 1; n <= 254; ++n) {
    for (int level = 1; level <= 9; ++level) {
      int nn, k, m;
      ASSERT_TRUE(FEC_choose_packets(n * 1363, kFecMaxPacketSize, level, &nn, &k, &m));
      if (m > 0) layouts.insert({k, m});
    }
  }
  ASSERT_GT(layouts.size(), 100u);
  Buffers b;
  std::mt19937 rng(11);
  std::vector<uint8_t> out(255 * kFecWorkBufferSize);
  for (const auto& layout : layouts) {
    const int k = layout.first, m = layout.second;
    SCOPED_TRACE(testing::Message() << "k " << k << " m " << m);
    // A small frame keeps the columns few.
    std::vector<uint8_t> frame(k * 4 + rng() % 4);
    for (auto& v : frame) v = rng() & 0xFF;
    const int p = FEC_get_data_packets(frame.data(), frame.size(), k, b.packets);
    ASSERT_EQ(p, static_cast<int>(frame.size()) / k + 1);
    rs::Generator g;
    rs::gen_poly(m, &g);
    FEC_encode(b.packets, kFecHeaderLength + p, k, m, g);

    std::vector<int> order(k + m);
    for (int i = 0; i < k + m; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<FecFramePacket> kept;
    for (int i = m; i < k + m; ++i)  // m losses, data and parity mixed
      kept.push_back({b.packets[order[i]], kFecHeaderLength + p, order[i]});
    const int len = FecRebuildFrame(kept.data(), kept.size(), k, m, false, b.work,
                                    kFecWorkBufferSize, out.data(), out.size());
    ASSERT_EQ(len, k * p);
    ASSERT_EQ(0, std::memcmp(out.data(), frame.data(), frame.size()));
    for (int i = frame.size(); i < len; ++i) ASSERT_EQ(out[i], 0);
  }
}

TEST(FecPacketTest, RebuildRejectsInconsistentPackets) {
  Buffers b;
  std::vector<uint8_t> frame(3000, 7);
  int total, length, k;
  ASSERT_EQ(0, FEC_RTP_encode_a_frame(frame.data(), frame.size(), 9, kFecMaxPacketSize, 3, &total,
                                      b.packets, &length, 1, 2, 3, &k));
  std::vector<uint8_t> out(600000);
  FecFramePacket good[3] = {
      {b.packets[0], length, 0}, {b.packets[1], length, 1}, {b.packets[k], length, k}};
  const int m = total - k;
  struct Case {
    const char* name;
    int index_change;
    int length_change;
  } cases[] = {{"index beyond k + m", 200, 0}, {"other length", 0, -1}, {"negative index", -50, 0}};
  for (const Case& c : cases) {
    FecFramePacket bad[3] = {good[0], good[1], good[2]};
    bad[2].index += c.index_change;
    bad[2].length += c.length_change;
    EXPECT_EQ(-1, FecRebuildFrame(bad, 3, k, m, false, b.work, kFecWorkBufferSize, out.data(),
                                  out.size()))
        << c.name;
  }
  // Data packets alone: a repeated index is refused rather than counted twice.
  FecFramePacket data[2] = {{b.packets[0], length, 0}, {b.packets[0], length, 0}};
  EXPECT_EQ(-1, FecRebuildFrame(data, 2, k, m, true, b.work, kFecWorkBufferSize, out.data(),
                                out.size()));
  // Output that does not fit is refused rather than written past the end.
  EXPECT_EQ(-1, FecRebuildFrame(good, 3, k, m, false, b.work, kFecWorkBufferSize, out.data(), 100));
  // A payload longer than the work buffers is refused.
  EXPECT_EQ(-1, FecRebuildFrame(good, 3, k, m, false, b.work, 100, out.data(), out.size()));
}

TEST(FecPacketTest, ReceiveWindowCountsAcrossSequenceWrap) {
  FecRecvWindow window;
  for (int i = 0; i < 4; ++i) update_stat_info(&window, static_cast<uint16_t>(65534 + i), i, 3, 1);
  EXPECT_EQ(window.count, 4u);
  EXPECT_EQ(window.base, 65534u);
  EXPECT_EQ(window.max_end, 65538u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(window.flags[i], 1) << i;
  EXPECT_EQ(window.flags[4], 0);
  EXPECT_EQ(window.restart, 0);
  // The next frame continues after the wrap; one packet of it is lost.
  update_stat_info(&window, 2, 0, 2, 0);
  update_stat_info(&window, 4, 0, 1, 0);
  EXPECT_EQ(window.count, 6u);
  EXPECT_EQ(window.flags[4], 1);
  EXPECT_EQ(window.flags[5], 0);
  EXPECT_EQ(window.flags[6], 1);
  EXPECT_EQ(window.max_end, 65541u);
  // A sequence number far outside the window asks for a restart, which the
  // next packet carries out.
  update_stat_info(&window, 30000, 0, 1, 0);
  EXPECT_EQ(window.restart, 1);
  update_stat_info(&window, 30001, 0, 1, 0);
  EXPECT_EQ(window.count, 1u);
  EXPECT_EQ(window.base, 30001u);
}

TEST(FecPacketTest, MuxRoundTrip) {
  const uint8_t audio[3] = {1, 2, 3};
  const uint8_t video[4] = {4, 5, 6, 7};
  uint8_t out[16];
  int out_len = 0;
  ASSERT_TRUE(Mux_Audio_and_Video(audio, 3, video, 4, out, sizeof(out), &out_len));
  EXPECT_EQ(out_len, 9);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 3);
  const uint8_t *a, *v;
  int alen, vlen;
  ASSERT_TRUE(Demux_Audio_and_Video(out, out_len, &a, &alen, &v, &vlen));
  EXPECT_EQ(alen, 3);
  EXPECT_EQ(vlen, 4);
  EXPECT_EQ(0, std::memcmp(v, video, 4));
  out[1] = 200;  // declares more audio than there is
  EXPECT_FALSE(Demux_Audio_and_Video(out, out_len, &a, &alen, &v, &vlen));
  EXPECT_FALSE(Mux_Audio_and_Video(audio, 3, video, 4, out, 8, &out_len));
  // Lengths whose sum passes the int range are refused, not wrapped.
  EXPECT_FALSE(Mux_Audio_and_Video(audio, 3, video, 0x7FFFFFFF, out, sizeof(out), &out_len));
}

TEST(FecEncoderTest, SequenceNumbersAndPackets) {
  FecEncoder encoder(nullptr);
  EXPECT_NE(encoder.ssrc(), 0xFFFFFFFFu);
  const uint32_t s = encoder.next_sequence();
  std::vector<uint8_t> frame(5 * 1363, 1);
  int k = 0;
  ASSERT_EQ(3, encoder.Encode(frame.data(), 3 * 1363, 100, &k, 1, 0));
  ASSERT_EQ(5, encoder.Encode(frame.data(), 5 * 1363, 200, &k, 2, 0));
  EXPECT_EQ(k, 5);
  uint8_t packet[kFecPacketBufferSize];
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(encoder.GetPacket(packet, i), 1384);
    FecPacketInfo info;
    ASSERT_TRUE(FEC_RTP_get_info(packet, 1384, &info));
    EXPECT_EQ(info.sequence, static_cast<uint16_t>(s + 3 + i));
    EXPECT_EQ(info.ssrc, encoder.ssrc());
  }
  EXPECT_EQ(encoder.GetPacket(packet, 5), -1);
  EXPECT_EQ(encoder.GetPacket(packet, -1), -1);
  // A refused frame sends nothing and keeps the sequence.
  std::vector<uint8_t> huge(256 * 1363, 1);
  EXPECT_EQ(-1, encoder.Encode(huge.data(), huge.size(), 300, &k, 3, 0));
  EXPECT_EQ(encoder.packet_count(), 0);
  EXPECT_EQ(encoder.GetPacket(packet, 0), -1);
  EXPECT_EQ(encoder.next_sequence(), s + 8);
  EXPECT_EQ(k, 0);
}

TEST(FecEncoderTest, IndependentSourceIdentifiers) {
  std::set<uint32_t> ssrcs;
  for (int i = 0; i < 8; ++i) {
    FecEncoder main_stream(nullptr);
    FecEncoder low_stream(nullptr, main_stream);
    EXPECT_NE(main_stream.ssrc(), low_stream.ssrc());
    EXPECT_NE(main_stream.ssrc(), main_stream.next_sequence());
    ssrcs.insert(main_stream.ssrc());
  }
  // Encoders made within the same second do not repeat each other.
  EXPECT_EQ(ssrcs.size(), 8u);
}

}  // namespace
}  // namespace TavixRTC
