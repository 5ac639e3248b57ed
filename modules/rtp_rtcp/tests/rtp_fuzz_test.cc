// Seeded random and mutated inputs into every reader of received bytes: the
// RTP header parser (all extensions registered), the RTCP test, the VP8
// descriptor parser, the H.264 depacketizer and the SPS reader. Each input
// sits in a buffer of its exact size, so a read past it is caught under ASan.
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/h264_sps_parser.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "modules/video_coding/tests/real_streams.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;

// Runs well-formed and random bytes through the receive-side parsers and checks bounds on whatever
// a parser accepts. Even rounds take a real input and alter it with Mutate, which gets past the
// first checks and into the deeper fields; odd rounds take RandomBytes, part of them with the
// first byte forced to a type worth reading. The real inputs are built once before each loop by
// the RTP sender, the VP8 packetiser or an x264 encode cut into NAL units. A refusal is an
// accepted outcome. The seeds are fixed, so a failing round can be repeated.
constexpr int kIterations = 20000;

// Both ends of the range are included, so a length of 0 occurs and the readers also meet empty
// input.
Bytes RandomBytes(std::mt19937* rng, size_t max_length) {
  Bytes bytes(std::uniform_int_distribution<size_t>(0, max_length)(*rng));
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((*rng)());
  return bytes;
}

// A real input with a few bytes changed, cut or grown.
Bytes Mutate(const Bytes& original, std::mt19937* rng) {
  Bytes bytes = original;
  const int changes = std::uniform_int_distribution<int>(1, 4)(*rng);
  // A cut at position 0 empties the input; the loop must then stop, because the modulo on the next
  // line would divide by zero.
  for (int c = 0; c < changes && !bytes.empty(); ++c) {
    const size_t at = (*rng)() % bytes.size();
    switch ((*rng)() % 4) {
      case 0:
        bytes[at] = static_cast<uint8_t>((*rng)());
        break;
      case 1:
        // Flips exactly one bit, so this case is sure to change the byte, whereas the random value
        // above may equal the old one.
        bytes[at] ^= static_cast<uint8_t>(1u << ((*rng)() % 8));
        break;
      case 2:
        bytes.resize(at);
        break;
      default:
        // The new byte goes in front of an existing one and shifts the rest by one, which puts
        // every later length field out of step with its data.
        bytes.insert(bytes.begin() + at, static_cast<uint8_t>((*rng)()));
        break;
    }
  }
  return bytes;
}

// Packets from our own sender: CSRCs, three extensions, padding.
std::vector<Bytes> RealRtpPackets() {
  rtp_test::CapturingTransport transport;
  SimulatedClock clock(1000000);
  RTPSender sender(1, false, &clock, &transport, nullptr, nullptr, nullptr);
  // Identifiers 1 to 3 must match those the parser test registers, or the parser would stop at the
  // first element and the mutated extension values would go unread.
  sender.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
  sender.RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2);
  sender.RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 3);
  const uint32_t csrcs[2] = {1, 2};
  sender.SetCSRCs(csrcs, 2);
  for (int i = 0; i < 4; ++i) {
    uint8_t buffer[kRtpPacketBufferSize];
    const int32_t header = sender.BuildRTPheader(buffer, 96, i == 3, 100 * i, 900);
    memset(buffer + header, i, 30);
    sender.SendToNetwork(buffer, 30, header, 900, kDontStore, PacedSender::kNormalPriority,
                         kVideoFrameDelta, 0, 0, 0, 0);
  }
  // With the four media packets above this makes the five that the caller asserts, and it is the
  // input that carries padding.
  sender.SendPadData(96, 0, 0, 100, kDontStore, false, false);
  std::vector<Bytes> packets;
  for (const auto& sent : transport.packets) packets.push_back(sent.data);
  return packets;
}

TEST(RtpFuzzTest, HeaderParserAndRtcpTest) {
  std::mt19937 rng(20261226);
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  parser->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
  parser->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2);
  parser->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 3);
  parser->RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, 4);
  const std::vector<Bytes> real = RealRtpPackets();
  ASSERT_EQ(5u, real.size());
  int parsed = 0;
  for (int i = 0; i < kIterations; ++i) {
    Bytes input = i % 2 ? RandomBytes(&rng, 120) : Mutate(real[i % real.size()], &rng);
    // Half of the random rounds get version 2 in the top two bits, e.g. 0x35 becomes 0xB5; with
    // another version the parser would refuse them at once.
    if (i % 4 == 1 && !input.empty()) input[0] = static_cast<uint8_t>(0x80 | (input[0] & 0x3F));
    RTPHeader header;
    if (parser->Parse(input.data(), input.size(), &header)) {
      ++parsed;
      ASSERT_LE(header.numCSRCs, kRtpCsrcSize);
      // Header and padding together must fit, since a caller that subtracts both from the packet
      // size would otherwise wrap below zero. The cast makes the sum in size_t.
      ASSERT_LE(static_cast<size_t>(header.headerLength) + header.paddingLength, input.size());
    }
    // The answer is ignored here: the call and the RTCP parse below are run for their memory
    // accesses only.
    RtpHeaderParser::IsRtcp(input.data(), input.size());
    RTPHeader rtcp;
    RtpUtility::RTPHeaderParser(input.data(), input.size()).ParseRtcp(&rtcp);
  }
  EXPECT_GT(parsed, kIterations / 10);  // the mutations keep many packets valid
}

TEST(RtpFuzzTest, Vp8DescriptorParser) {
  std::mt19937 rng(7741);
  std::vector<Bytes> real;
  Bytes frame(3000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  frame[0] = 0x10;  // a key frame's first byte
  RTPVideoHeaderVP8 vp8;
  // An id above 127 takes the two-byte form; with the three fields below, the descriptor carries
  // every optional part for the mutations to hit.
  vp8.pictureId = 300;
  vp8.tl0PicIdx = 3;
  vp8.temporalIdx = 1;
  vp8.keyIdx = 2;
  RtpFormatVp8 packetizer(frame.data(), 3000, vp8, 700);
  Bytes buffer(700);
  int bytes;
  bool last = false;
  while (!last && packetizer.NextPacket(buffer.data(), &bytes, &last) >= 0) {
    real.emplace_back(buffer.begin(), buffer.begin() + bytes);
  }
  ASSERT_GT(real.size(), 1u);
  for (int i = 0; i < kIterations; ++i) {
    const Bytes input = i % 2 ? RandomBytes(&rng, 40) : Mutate(real[i % real.size()], &rng);
    RtpUtility::RTPPayload parsed;
    RtpUtility::RTPPayloadParser parser(kRtpVideoVp8, input.data(),
                                        static_cast<uint16_t>(input.size()), 0);
    if (parser.Parse(parsed)) {
      ASSERT_GE(parsed.VP8.data, input.data());
      // The VP8 data must end exactly where the input ends, so the parser may strip the descriptor
      // in front but neither lose nor invent bytes behind it.
      ASSERT_EQ(input.data() + input.size(), parsed.VP8.data + parsed.VP8.dataLength);
      ASSERT_LE(parsed.VP8.partitionID, 8);
    }
  }
}

TEST(RtpFuzzTest, H264DepacketizerAndSpsParser) {
  std::mt19937 rng(6184);
  h264_test::EncoderSettings settings;
  settings.width = 320;
  settings.height = 240;
  settings.frames = 3;
  std::vector<Bytes> units = h264_test::EncodeWithX264(settings);
  ASSERT_EQ(3u, units.size());
  // And field-coded access units opened by delimiters: their STAP-A carries
  // the SPS behind the first unit.
  settings.interlaced = true;
  settings.aud = true;
  const std::vector<Bytes> delimited = h264_test::EncodeWithX264(settings);
  ASSERT_EQ(3u, delimited.size());
  units.insert(units.end(), delimited.begin(), delimited.end());
  std::vector<Bytes> real;
  std::vector<Bytes> sps_sets;
  std::unique_ptr<RtpPacketizer> packetizer(
      RtpPacketizer::Create(kRtpVideoH264, 300, nullptr, kVideoFrameKey));
  for (const Bytes& au : units) {
    std::vector<Bytes> nals;
    const RTPFragmentationHeader fragmentation = rtp_test::NalFragmentation(au, &nals);
    for (const Bytes& nal : nals) {
      // The low five bits of the first byte are the NAL unit type and 7 is an SPS, e.g. 0x67 &
      // 0x1F = 7. That byte is dropped because the SPS reader starts behind it.
      if ((nal[0] & 0x1F) == 7) sps_sets.emplace_back(nal.begin() + 1, nal.end());
    }
    ASSERT_TRUE(packetizer->SetPayloadData(au.data(), au.size(), &fragmentation));
    Bytes buffer(300);
    size_t bytes;
    bool last = false;
    while (packetizer->NextPacket(buffer.data(), &bytes, &last)) {
      real.emplace_back(buffer.begin(), buffer.begin() + bytes);
      if (last) break;
    }
  }
  ASSERT_FALSE(sps_sets.empty());
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  for (int i = 0; i < kIterations; ++i) {
    Bytes input = i % 2 ? RandomBytes(&rng, 64) : Mutate(real[i % real.size()], &rng);
    // Random rounds are steered to type 24 (STAP-A) here and 28 (FU-A) on the next line, keeping
    // the top three bits; rounds with i % 6 == 5 keep their random type.
    if (i % 6 == 1 && !input.empty()) input[0] = static_cast<uint8_t>((input[0] & 0xE0) | 24);
    if (i % 6 == 3 && !input.empty()) input[0] = static_cast<uint8_t>((input[0] & 0xE0) | 28);
    const Bytes before = input;
    RtpDepacketizer::ParsedPayload parsed;
    if (depacketizer->Parse(&parsed, input.data(), input.size())) {
      // An accepted payload lies either within the received bytes or is the whole of the buffer
      // that the parsed result itself holds; a pointer to anywhere else would be a stray one.
      const bool inside = parsed.payload >= input.data() &&
                          parsed.payload + parsed.payload_length <= input.data() + input.size();
      const bool rebuilt = !parsed.rebuilt.empty() && parsed.payload == parsed.rebuilt.data() &&
                           parsed.payload_length == parsed.rebuilt.size();
      ASSERT_TRUE(inside || rebuilt);
    }
    ASSERT_EQ(before, input);  // the received bytes are never written

    // The SPS reader gets its own input, as the depacketizer's would seldom reach it with a usable
    // parameter set.
    const Bytes sps = i % 2 ? RandomBytes(&rng, 48) : Mutate(sps_sets[i % sps_sets.size()], &rng);
    H264SpsParser sps_parser(sps.data(), sps.size());
    if (sps_parser.Parse()) {
      ASSERT_GT(sps_parser.width(), 0);
      ASSERT_GT(sps_parser.height(), 0);
    }
  }
}

}  // namespace
}  // namespace TavixRTC
