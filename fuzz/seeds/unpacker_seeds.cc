// Seeds of the unpacker's fuzz target: the input layout of unpacker_fuzzer.cc
// (mode byte, then per packet: kind, uid, frame number, index, frame kind,
// stream type, sender version, u16 length and the packet) around RTP packets of
// the kinds it unwraps.
#include <cstdint>
#include <vector>

#include "fuzz/seeds/seeds.h"

namespace {

typedef std::vector<uint8_t> Bytes;

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Rtp(uint8_t payload_type, uint16_t seq, const Bytes& payload) {
  Bytes p = {0x80, static_cast<uint8_t>(0x80 | payload_type), static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq), 0, 1, 0x5f, 0x90, 0x12, 0x34, 0x56, 0x78};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

void AddPacket(Bytes& input, uint8_t kind, const Bytes& packet, uint8_t index = 0) {
  input.push_back(kind);
  Put32(input, 0);           // uid 1
  Put32(input, 7);           // frame number
  input.push_back(index);
  Put32(input, 0);           // key frame
  Put32(input, 0);           // high stream
  Put32(input, 10);          // sender version
  input.push_back(static_cast<uint8_t>(packet.size()));
  input.push_back(static_cast<uint8_t>(packet.size() >> 8));
  input.insert(input.end(), packet.begin(), packet.end());
}

}  // namespace

KOLVANE_FUZZ_SEEDS(unpacker) {
  const Bytes vp8 = Rtp(100, 7, {0x10, 0x50, 0x01, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0});
  const Bytes h264 = Rtp(107, 65535, {0x65, 0x88, 0x84, 0x00, 0x10, 0x20});
  const Bytes fu_a = Rtp(107, 0, {0x7c, 0x85, 0x88, 0x84, 0x00});
  const Bytes red = Rtp(116, 9, {100, 0x10, 0x50, 0x01, 0x00});
  const Bytes rtcp = {0x80, 201, 0, 1, 0, 0, 0, 1};
  Bytes standard = {0};
  AddPacket(standard, 0, vp8);
  AddPacket(standard, 0, h264, 1);
  AddPacket(standard, 0, fu_a, 2);
  AddPacket(standard, 0, red);
  AddPacket(standard, 2, rtcp);
  kolvane::fuzz::WriteSeed("unpacker_fuzzer", "standard_mode", standard);
  Bytes own = {1};
  Bytes big = vp8;
  big.resize(64, 0x33);
  AddPacket(own, 4, big);   // with a coding module: the user gets a decoder
  AddPacket(own, 2, rtcp);  // the back channel
  AddPacket(own, 3, big);   // stream type change and key-frame request
  kolvane::fuzz::WriteSeed("unpacker_fuzzer", "own_mode", own);
}
