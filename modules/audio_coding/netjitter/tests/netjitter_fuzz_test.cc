// Seeded mutated packet sequences into the jitter buffer between output
// blocks: every kind of payload, jumps, new streams, empty and cut payloads.
// Nothing may crash, and every block keeps its shape.
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/netjitter/netjitter.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

// Each run of RunSeed puts one jitter buffer through 600 steps of up to two packets and one output
// block, with every choice drawn from a single seeded generator, so a seed draws its packets again
// in the same build. Sequence number, timestamp and SSRC live across steps: a mutated one becomes
// the base for the packets after it, while a mutated payload type touches one packet. The checks
// sit on the insert result and on the block shape GetAudio reports.
struct Kind {
  uint8_t pt;
  NetJitterDecoder codec;
};
const Kind kKinds[] = {{96, kDecoderPCM16Bwb}, {9, kDecoderG722},  {98, kDecoderCNGwb},
                       {13, kDecoderCNGnb},    {106, kDecoderAVT}, {127, kDecoderRED},
                       {0, kDecoderPCMu},      {8, kDecoderPCMa}};

void RunSeed(uint32_t seed, int rate) {
  std::mt19937 rng(seed);
  SimulatedClock clock(1000000);
  NetJitter::Config config;
  config.sample_rate_hz = rate;
  config.clock = &clock;
  std::unique_ptr<NetJitter> nj(NetJitter::Create(config));
  ASSERT_TRUE(nj);
  for (const Kind& k : kKinds) ASSERT_EQ(0, nj->RegisterPayloadType(k.codec, k.pt));
  if (rng() % 2) nj->SetOriginalPackSize(960, 1 + static_cast<int>(rng() % 4), rng() % 2);
  if (rng() % 3 == 0) nj->SetDtxMode(kDtxOn);
  nj->SetPlayoutMode(static_cast<NetJitterPlayoutMode>(rng() % 5));
  uint16_t seq = static_cast<uint16_t>(rng());
  uint32_t ts = rng();
  uint32_t ssrc = 1;
  std::vector<int16_t> out(5760 * 2);
  std::vector<uint8_t> payload;
  for (int step = 0; step < 600; ++step) {
    const int inserts = static_cast<int>(rng() % 3);
    for (int i = 0; i < inserts; ++i) {
      TavixRtcRTPHeader h;
      const Kind& k = kKinds[rng() % (sizeof(kKinds) / sizeof(kKinds[0]))];
      h.header.payloadType = k.pt;
      // One roll with ranges that do not overlap, so a packet gets at most one of these mutations;
      // from 14 up, 86 rolls in 100, the header stays as drawn.
      const uint32_t r = rng() % 100;
      if (r < 3) h.header.payloadType = static_cast<uint8_t>(rng());  // anything, LBR bit too
      if (r >= 3 && r < 6) h.header.payloadType |= 0x80;
      if (r >= 6 && r < 8) ssrc = rng();
      if (r >= 8 && r < 11) ts += rng();  // a jump anywhere
      if (r >= 11 && r < 14) seq = static_cast<uint16_t>(seq + rng() % 5 - 2);
      h.header.sequenceNumber = seq;
      h.header.timestamp = ts;
      h.header.ssrc = ssrc;
      size_t length = 0;
      switch (rng() % 6) {
        case 0:
          length = 0;
          break;
        case 1:
          length = 1 + rng() % 8;
          break;
        case 2:
          length = 640;
          break;
        case 3:
          length = 160;
          break;
        default:
          length = rng() % 1500;
      }
      // The extra byte keeps data() a real pointer when length is 0, so an empty payload is not
      // also a null one.
      payload.resize(length + 1);
      for (auto& b : payload) b = static_cast<uint8_t>(rng());
      if (k.pt == 127 && length >= 5 && rng() % 2) {
        // A plausible RED header: one redundant block, then the primary.
        payload[0] = 0x80 | 96;
        payload[1] = 0;
        // These two bits are the top of the 10-bit block length, which can thus reach 1023 and run
        // past the end of a short packet.
        payload[2] = static_cast<uint8_t>(rng() % 4);
        payload[3] = static_cast<uint8_t>(rng());
        payload[4] = 96;
      }
      if (rng() % 20 == 0) {
        nj->InsertSyncPacket(h, ts);
      } else {
        const int ret = nj->InsertPacket(h, payload.data(), static_cast<int>(length), ts);
        ASSERT_GE(ret, -1);
        ASSERT_LE(ret, 1);
      }
      // One time in four the numbers stand still, so the next packet repeats this sequence number
      // and timestamp.
      if (rng() % 4) {
        ts += 320;
        ++seq;
      }
    }
    clock.AdvanceTimeMilliseconds(10);
    // Both start at -1, which the asserts below refuse, so GetAudio has to write them even when it
    // fails.
    int spc = -1, channels = -1;
    NetJitterOutputType type;
    const size_t max = rng() % 50 == 0 ? rng() % 200 : out.size();
    nj->GetAudio(max, out.data(), &spc, &channels, &type);
    ASSERT_GE(channels, 1);
    ASSERT_GE(spc, 0);
    ASSERT_LE(static_cast<size_t>(spc) * static_cast<size_t>(channels), std::max<size_t>(max, 1) * 2);
    if (rng() % 50 == 0) {
      NetJitterNetworkStatistics s;
      nj->NetworkStatistics(&s);
      RtcpStatistics r;
      nj->GetRtcpStatistics(&r);
      uint32_t a, b;
      nj->GetMaxDelayInJitter(&a);
      nj->GetMaxMinSeqNumber(&a, &b);
      nj->SetExternalJitterInfo(static_cast<int>(rng() % 3000) - 100, rng() % 2);
    }
    if (rng() % 200 == 0) nj->FlushBuffers();
  }
}

TEST(NetJitterFuzzTest, SeededSequences) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    // Seeds divisible by three run at 8 kHz, a remainder of 1 at 16 kHz and of 2 at 48 kHz: eight
    // seeds for each rate.
    RunSeed(seed, seed % 3 == 0 ? 8000 : (seed % 3 == 1 ? 16000 : 48000));
  }
}

}  // namespace
}  // namespace TavixRTC
