// Seeds of the RTP/RTCP receive-side targets, made by our own senders.
// ulpfec_receiver_fuzzer: a flag byte (odd: ULPFEC type 117), then RED packets
// as length-prefixed chunks: frames of media wrapped in RED and the FEC packets
// the producer makes for them (random and bursty masks, with and without
// unequal protection, short and 17+-packet groups), some media left out so the
// decoder rebuilds them, and one RED packet carrying a media and an FEC block.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/seeds/seeds.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/producer_fec.h"

namespace {

using namespace TavixRTC;

std::vector<uint8_t> Media(uint16_t seq, int payload, bool marker) {
  std::vector<uint8_t> p(12 + payload);
  for (int i = 0; i < payload; ++i) p[12 + i] = static_cast<uint8_t>(seq * 7 + i);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | 100);
  PutBe16(&p[2], seq);
  PutBe32(&p[4], 90000u + seq / 8);
  PutBe32(&p[8], 0x5eed0001);
  return p;
}

std::vector<uint8_t> Frames(int frames, int packets, int rate, FecMaskType type, bool uep,
                            uint16_t first_seq, int drop_every) {
  kolvane::fuzz::FuzzInputWriter w;
  w.Write<uint8_t>(1);
  ForwardErrorCorrection fec(0);
  ProducerFec producer(&fec);
  FecProtectionParams params;
  params.fec_rate = rate;
  params.max_fec_frames = 1;
  params.fec_mask_type = type;
  params.use_uep_protection = uep;
  producer.SetFecParameters(&params, uep ? 2 : 0);
  uint16_t seq = first_seq;
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < packets; ++i) {
      auto m = Media(seq, 40 + 97 * i % 900, i == packets - 1);
      std::unique_ptr<RedPacket> red(
          ProducerFec::BuildRedPacket(m.data(), static_cast<int>(m.size()) - 12, 12, 116));
      if (drop_every == 0 || seq % drop_every != 0) {
        w.Chunk(std::vector<uint8_t>(red->data(), red->data() + red->length()));
      }
      producer.AddRtpPacketAndGenerateFec(m.data(), static_cast<int>(m.size()) - 12, 12);
      ++seq;
    }
    for (RedPacket* r : producer.GetFecPackets(116, 117, seq, 12)) {
      w.Chunk(std::vector<uint8_t>(r->data(), r->data() + r->length()));
      delete r;
      ++seq;
    }
  }
  return w.bytes();
}

}  // namespace

KOLVANE_FUZZ_SEEDS(rtp_rtcp) {
  using kolvane::fuzz::WriteSeed;
  WriteSeed("ulpfec_receiver_fuzzer", "random_3x4", Frames(3, 4, 128, kFecMaskRandom, false, 100, 3));
  WriteSeed("ulpfec_receiver_fuzzer", "bursty_uep", Frames(2, 8, 200, kFecMaskBursty, true, 65530, 4));
  WriteSeed("ulpfec_receiver_fuzzer", "long_group", Frames(1, 20, 80, kFecMaskRandom, false, 7, 5));
  WriteSeed("ulpfec_receiver_fuzzer", "no_loss", Frames(2, 2, 255, kFecMaskRandom, false, 1, 0));
  {
    // One RED packet with two blocks: a media block and an FEC block.
    ForwardErrorCorrection fec(0);
    ProducerFec producer(&fec);
    FecProtectionParams params;
    params.fec_rate = 128;
    params.max_fec_frames = 1;
    producer.SetFecParameters(&params, 0);
    auto m0 = Media(20, 100, false);
    auto m1 = Media(21, 50, true);
    producer.AddRtpPacketAndGenerateFec(m0.data(), 100, 12);
    producer.AddRtpPacketAndGenerateFec(m1.data(), 50, 12);
    std::vector<uint8_t> combined(m1.begin(), m1.begin() + 12);
    combined[1] = 0x80 | 116;
    const uint8_t red_header[5] = {0x80 | 100, 0, 0, 50, 117};
    combined.insert(combined.end(), red_header, red_header + 5);
    combined.insert(combined.end(), m1.begin() + 12, m1.end());
    for (RedPacket* r : producer.GetFecPackets(116, 117, 21, 12)) {
      combined.insert(combined.end(), r->data() + 13, r->data() + r->length());
      delete r;
    }
    kolvane::fuzz::FuzzInputWriter w;
    w.Write<uint8_t>(1);
    w.Chunk(combined);
    WriteSeed("ulpfec_receiver_fuzzer", "two_blocks", w.bytes());
  }
}
