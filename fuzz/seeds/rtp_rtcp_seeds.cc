// Seeds of the RTP/RTCP receive-side targets, made by our own senders.
// ulpfec_receiver_fuzzer: a flag byte (odd: ULPFEC type 117), then RED packets
// as length-prefixed chunks: frames of media wrapped in RED and the FEC packets
// the producer makes for them (random and bursty masks, with and without
// unequal protection, short and 17+-packet groups), some media left out so the
// decoder rebuilds them, and one RED packet carrying a media and an FEC block.
// rtcp_fuzzer: a flag byte (odd: reduced size allowed), then one compound
// datagram: reports with blocks, SDES, BYE, NACK, TMMBR/TMMBN, PLI, SLI, RPSI,
// FIR, REMB, XR VoIP metrics and APP packets.
// rtp_receiver_fuzzer: a sender-version byte, then per datagram a clock step
// byte and a length-prefixed RTP packet: VP8 frames with descriptors, generic
// and H.264 packets, RED-wrapped media, RTX retransmissions, an SSRC change.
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

// A 12-byte RTP header (version 2, no extension or CSRCs, payload type 100), then bytes that
// depend on seq, so that neighbouring packets differ and a wrongly rebuilt one would show.
std::vector<uint8_t> Media(uint16_t seq, int payload, bool marker) {
  std::vector<uint8_t> p(12 + payload);
  for (int i = 0; i < payload; ++i) p[12 + i] = static_cast<uint8_t>(seq * 7 + i);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | 100);
  PutBe16(&p[2], seq);
  // The division gives runs of eight sequence numbers one timestamp: 96 to 103 all get 90012.
  PutBe32(&p[4], 90000u + seq / 8);
  PutBe32(&p[8], 0x5eed0001);
  return p;
}

// Media and FEC packets share one sequence space, starting at first_seq. A packet whose number is
// a multiple of drop_every is left out of the seed but still protected; 0 keeps them all.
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
      // The remainder applies to 97 * i alone, so lengths vary within a frame: i = 1 gives 137
      // bytes, i = 9 gives 913 and i = 10 drops back to 110. The marker on the last packet ends
      // the frame for the producer.
      auto m = Media(seq, 40 + 97 * i % 900, i == packets - 1);
      std::unique_ptr<RedPacket> red(
          ProducerFec::BuildRedPacket(m.data(), static_cast<int>(m.size()) - 12, 12, 116));
      // Zero is tested first, as it can't be a divisor. From 100 with drop_every 3, the first
      // frame of four loses 102.
      if (drop_every == 0 || seq % drop_every != 0) {
        w.Chunk(std::vector<uint8_t>(red->data(), red->data() + red->length()));
      }
      // Done for left-out packets too; otherwise the FEC would not cover them and they could not
      // be rebuilt.
      producer.AddRtpPacketAndGenerateFec(m.data(), static_cast<int>(m.size()) - 12, 12);
      ++seq;
    }
    // FEC packets are numbered from seq, the first number after the frame's media, and seq moves
    // past each so the next frame doesn't reuse one. The caller owns the returned packets.
    for (RedPacket* r : producer.GetFecPackets(116, 117, seq, 12)) {
      w.Chunk(std::vector<uint8_t>(r->data(), r->data() + r->length()));
      delete r;
      ++seq;
    }
  }
  return w.bytes();
}

void Put32(std::vector<uint8_t>* b, uint32_t v) {
  uint8_t x[4];
  PutBe32(x, v);
  b->insert(b->end(), x, x + 4);
}

// The length field counts 32-bit words less one, which is the body's word count as the header is
// one word: a 4-byte body gives 1. ic fills the low five bits, so it can't exceed 31.
std::vector<uint8_t> Rtcp(uint8_t pt, uint8_t ic, std::vector<uint8_t> body) {
  while (body.size() % 4) body.push_back(0);
  std::vector<uint8_t> p = {static_cast<uint8_t>(0x80 | ic), pt,
                            static_cast<uint8_t>((body.size() / 4) >> 8),
                            static_cast<uint8_t>(body.size() / 4)};
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

std::vector<uint8_t> Feedback(uint8_t pt, uint8_t fmt, const std::vector<uint8_t>& fci) {
  std::vector<uint8_t> b;
  Put32(&b, 0x1111);
  Put32(&b, 0x2222);
  b.insert(b.end(), fci.begin(), fci.end());
  return Rtcp(pt, fmt, b);
}

std::vector<uint8_t> Compound(bool with_sr, int blocks) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(with_sr ? 0 : 1)};
  std::vector<uint8_t> report;
  Put32(&report, 0xAAAA);
  if (with_sr) {
    for (uint32_t v : {0xE0000001u, 0x80000000u, 90000u, 100u, 12000u}) Put32(&report, v);
  }
  for (int i = 0; i < blocks; ++i) {
    // Six words per block: a distinct SSRC, fraction lost 10/256 with 3 lost in total, highest
    // sequence number 70000 (one wrap plus 4464), jitter, last SR, and a delay of 65536 units,
    // which is one second.
    Put32(&report, 0x100u + static_cast<uint32_t>(i));
    Put32(&report, 0x0A000003);
    Put32(&report, 70000);
    Put32(&report, 40);
    Put32(&report, 0x12345678);
    Put32(&report, 65536);
  }
  auto append = [&out](const std::vector<uint8_t>& p) { out.insert(out.end(), p.begin(), p.end()); };
  append(Rtcp(with_sr ? 200 : 201, static_cast<uint8_t>(blocks), report));
  std::vector<uint8_t> sdes;
  Put32(&sdes, 0xAAAA);
  const char cname[] = "user@host";
  // CNAME item: type 1, length 9 without the terminating NUL, the text, then a zero ending the
  // list. With the SSRC that makes 16 bytes, so no padding is added.
  sdes.push_back(1);
  sdes.push_back(sizeof(cname) - 1);
  sdes.insert(sdes.end(), cname, cname + sizeof(cname) - 1);
  sdes.push_back(0);
  append(Rtcp(202, 1, sdes));
  // Exponent 8 and mantissa 0x1000 give 4096 << 8 = 1048576 bit/s, for one SSRC.
  append(Feedback(206, 15, {'R', 'E', 'M', 'B', 1, (8 << 2), 0x10, 0x00, 0, 0, 0x22, 0x22}));
  // Packet 256 with bitmask 5, whose bits 0 and 2 add 257 and 259.
  append(Feedback(205, 1, {0x01, 0x00, 0x00, 0x05}));
  // Exponent 5, mantissa 2048 and overhead 40: 2048 << 5 = 65536 bit/s.
  append(Feedback(205, 3, {0, 0, 0x22, 0x22, (5 << 2), 0x10, 0x00, 40}));
  append(Feedback(205, 4, {0, 0, 0x22, 0x22, (5 << 2), 0x10, 0x00, 40}));
  append(Feedback(206, 1, {}));
  append(Feedback(206, 2, {0x00, 0x04, 0x01, 0x05}));
  // Four padding bits, payload type 96, then 16 bits of which the first 12 (0xABC) count.
  append(Feedback(206, 3, {4, 96, 0xAB, 0xC0}));
  append(Feedback(206, 4, {0, 0, 0x22, 0x22, 7, 0, 0, 0}));
  std::vector<uint8_t> xr;
  Put32(&xr, 0xAAAA);
  // Block type 7 with a length of 8 words, which the 32 bytes below must fill exactly.
  xr.insert(xr.end(), {7, 0, 0, 8});
  for (int i = 0; i < 32; ++i) xr.push_back(static_cast<uint8_t>(i));
  append(Rtcp(207, 0, xr));
  std::vector<uint8_t> app;
  Put32(&app, 0xAAAA);
  Put32(&app, 0x6b6f6c76);
  app.resize(8 + 140, 0x5a);
  append(Rtcp(204, 2, app));
  std::vector<uint8_t> bye;
  Put32(&bye, 0xAAAA);
  append(Rtcp(203, 1, bye));
  return out;
}

}  // namespace

std::vector<uint8_t> Rtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, bool marker,
                         const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p(12);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
  PutBe16(&p[2], seq);
  PutBe32(&p[4], ts);
  PutBe32(&p[8], ssrc);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

std::vector<uint8_t> ReceiverStream(uint8_t version) {
  kolvane::fuzz::FuzzInputWriter w;
  w.Write<uint8_t>(version);
  auto add = [&w](uint8_t step, const std::vector<uint8_t>& packet) {
    w.Write<uint8_t>(step);
    w.Chunk(packet);
  };
  // VP8 descriptor with a 7-bit picture ID, then a key frame header with its start code and
  // little-endian size, 320x240. The next packet has the same timestamp and the marker, closing
  // the frame.
  const std::vector<uint8_t> vp8_key = {0x90, 0x80, 0x05, 0x00, 0x00, 0x00, 0x9d, 0x01,
                                        0x2a, 0x40, 0x01, 0xf0, 0x00, 1, 2, 3};
  add(0, Rtp(100, 1, 3000, 0x5555, false, vp8_key));
  add(10, Rtp(100, 2, 3000, 0x5555, true, {0x00, 0x80, 0x05, 9, 9, 9}));
  add(33, Rtp(96, 3, 6000, 0x5555, true, {0x03, 1, 2, 3, 4}));
  add(33, Rtp(107, 4, 9000, 0x5555, true, {0x65, 0x88, 0x80, 0x40}));
  // An H.264 IDR slice split in two FU-A fragments: 0x85 has the start bit, 0x45 in the next
  // packet the end bit.
  add(33, Rtp(107, 5, 12000, 0x5555, false, {0x7c, 0x85, 1, 2, 3}));
  add(5, Rtp(107, 6, 12000, 0x5555, true, {0x7c, 0x45, 4, 5, 6}));
  add(33, Rtp(116, 7, 15000, 0x5555, true, {96, 0x00, 7, 7}));
  // RTX puts the original sequence number, 6, before the payload, which repeats that of packet 6
  // above.
  add(20, Rtp(97, 1, 15000, 0x0BADCAFE, true, {0x00, 0x06, 0x7c, 0x45, 4, 5, 6}));
  add(40, Rtp(96, 100, 90000, 0x6666, true, {0x01, 5, 5}));
  return w.bytes();
}

KOLVANE_FUZZ_SEEDS(rtp_rtcp) {
  kolvane::fuzz::WriteSeed("rtp_receiver_fuzzer", "mixed_v10", ReceiverStream(10));
  kolvane::fuzz::WriteSeed("rtp_receiver_fuzzer", "mixed_v9", ReceiverStream(9));
  kolvane::fuzz::WriteSeed("rtcp_fuzzer", "sr_1_block_all_kinds", Compound(true, 1));
  kolvane::fuzz::WriteSeed("rtcp_fuzzer", "rr_31_blocks_all_kinds", Compound(false, 31));
  kolvane::fuzz::WriteSeed("rtcp_fuzzer", "rr_0_blocks_all_kinds", Compound(false, 0));
  using kolvane::fuzz::WriteSeed;
  WriteSeed("ulpfec_receiver_fuzzer", "random_3x4", Frames(3, 4, 128, kFecMaskRandom, false, 100, 3));
  // Starting at 65530 makes the sequence number wrap inside the first frame, which loses 65532 and
  // 0.
  WriteSeed("ulpfec_receiver_fuzzer", "bursty_uep", Frames(2, 8, 200, kFecMaskBursty, true, 65530, 4));
  // Twenty packets exceed the 16 a short ULPFEC mask can cover, so the long mask is needed.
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
    // The first block header takes four bytes: the top bit says another follows, the timestamp
    // offset is 0 and the length 50 equals m1's payload. The last block's header is just its type,
    // 117, as it runs to the end.
    const uint8_t red_header[5] = {0x80 | 100, 0, 0, 50, 117};
    combined.insert(combined.end(), red_header, red_header + 5);
    combined.insert(combined.end(), m1.begin() + 12, m1.end());
    for (RedPacket* r : producer.GetFecPackets(116, 117, 21, 12)) {
      // Skips the FEC packet's own 12-byte RTP header and one-byte RED header, which the combined
      // packet already supplies. m0 is not written, so only this FEC data carries anything of it.
      combined.insert(combined.end(), r->data() + 13, r->data() + r->length());
      delete r;
    }
    kolvane::fuzz::FuzzInputWriter w;
    w.Write<uint8_t>(1);
    w.Chunk(combined);
    WriteSeed("ulpfec_receiver_fuzzer", "two_blocks", w.bytes());
  }
}
