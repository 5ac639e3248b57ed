// The receive payload registry: refused numbers, re-registration on video and
// audio registries, RED and ULPFEC, lookups, and RTX restoration with its size
// checks.
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "modules/rtp_rtcp/source/byte_io.h"

namespace TavixRTC {
namespace {

std::unique_ptr<RTPPayloadRegistry> Make(bool audio) {
  return std::unique_ptr<RTPPayloadRegistry>(
      new RTPPayloadRegistry(0, RTPPayloadStrategy::CreateStrategy(audio)));
}

TEST(RtpPayloadRegistryTest, RefusedNumbersAndVideoRegistrations) {
  auto r = Make(false);
  bool created = true;
  struct Case {
    int8_t pt;
    int32_t result;
  } cases[] = {{72, -1}, {79, -1}, {64, -1}, {-1, -1}, {-128, -1}, {71, 0}, {80, 0}, {63, 0}, {127, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, r->RegisterReceivePayload("I420", c.pt, 90000, 0, 0, &created)) << int(c.pt);
  }
  ASSERT_EQ(0, r->RegisterReceivePayload("VP8", 100, 90000, 0, 500, &created));
  EXPECT_TRUE(created);
  ASSERT_EQ(0, r->RegisterReceivePayload("VP8", 100, 90000, 0, 900, &created));
  EXPECT_FALSE(created);
  PayloadUnion u;
  ASSERT_TRUE(r->GetPayloadSpecifics(100, &u));
  EXPECT_EQ(900u, u.Video.maxRate);
  EXPECT_EQ(kRtpVideoVp8, u.Video.videoCodecType);
  ASSERT_EQ(0, r->RegisterReceivePayload("H264", 100, 90000, 0, 0, &created));
  RtpUtility::Payload* p = nullptr;
  ASSERT_TRUE(r->PayloadTypeToPayload(100, p));
  EXPECT_STREQ("VP8", p->name) << "a different video codec on a taken number changes nothing";
  EXPECT_EQ(90000, r->GetPayloadTypeFrequency(100));
  EXPECT_EQ(-1, r->GetPayloadTypeFrequency(101));
  EXPECT_FALSE(r->GetPayloadSpecifics(200, &u)) << "above 127";
  ASSERT_EQ(0, r->RegisterReceivePayload("H264", 107, 90000, 0, 0, &created));
  ASSERT_TRUE(r->GetPayloadSpecifics(107, &u));
  EXPECT_EQ(kRtpVideoH264, u.Video.videoCodecType);
  int8_t pt = 0;
  ASSERT_EQ(0, r->ReceivePayloadType("h264", 0, 0, 0, &pt));
  EXPECT_EQ(107, pt);
  EXPECT_EQ(-1, r->ReceivePayloadType("VP9", 0, 0, 0, &pt));
  EXPECT_EQ(-1, r->ReceivePayloadType("VP8", 0, 0, 0, nullptr));
  EXPECT_EQ(0, r->DeRegisterReceivePayload(107));
  EXPECT_EQ(-1, r->DeRegisterReceivePayload(107));
}

TEST(RtpPayloadRegistryTest, RedUlpfecAndAudioUniqueness) {
  struct Case {
    const char* name;
    bool red, fec;
  } cases[] = {{"RED", true, false}, {"red", true, false}, {"ulp", false, true}, {"ulpfec", false, true}};
  for (const auto& c : cases) {
    auto r = Make(false);
    bool created = true;
    ASSERT_EQ(0, r->RegisterReceivePayload(c.name, 116, 90000, 0, 0, &created));
    EXPECT_FALSE(created);
    EXPECT_EQ(c.red ? 116 : -1, r->red_payload_type()) << c.name;
    EXPECT_EQ(c.fec ? 116 : -1, r->ulpfec_payload_type()) << c.name;
    RTPHeader h;
    h.payloadType = 116;
    EXPECT_EQ(c.red, r->IsRed(h));
    EXPECT_EQ(c.red, r->IsEncapsulated(h));
  }
  auto a = Make(true);
  bool created = false;
  ASSERT_EQ(0, a->RegisterReceivePayload("opus", 111, 48000, 2, 64000, &created));
  ASSERT_EQ(0, a->RegisterReceivePayload("opus", 112, 48000, 2, 64000, &created));
  PayloadUnion u;
  EXPECT_FALSE(a->GetPayloadSpecifics(111, &u)) << "the old number went";
  ASSERT_TRUE(a->GetPayloadSpecifics(112, &u));
  EXPECT_EQ(48000u, u.Audio.frequency);
  EXPECT_EQ(-1, a->RegisterReceivePayload("PCMU", 112, 8000, 1, 64000, &created))
      << "another audio codec on a taken number";
  int8_t pt = 0;
  EXPECT_EQ(-1, a->ReceivePayloadType("opus", 48000, 2, 32000, &pt));
  ASSERT_EQ(0, a->ReceivePayloadType("opus", 48000, 2, 0, &pt));
  EXPECT_EQ(112, pt);
  EXPECT_FALSE(a->ReportMediaPayloadType(112));
  EXPECT_TRUE(a->ReportMediaPayloadType(112));
}

TEST(RtpPayloadRegistryTest, RtxRestoration) {
  auto r = Make(false);
  r->SetRtxStatus(true, 0xAAAA);
  r->SetRtxPayloadType(97);
  RTPHeader media;
  media.ssrc = 0x1111;
  media.payloadType = 100;
  r->SetIncomingPayloadType(media);
  std::vector<uint8_t> rtx = {0x80, 97, 0x00, 0x05, 0, 0, 0, 9, 0, 0, 0xAA, 0xAA, 0x12, 0x34, 7, 8, 9};
  RTPHeader h;
  h.ssrc = 0xAAAA;
  h.payloadType = 97;
  h.markerBit = true;
  h.headerLength = 12;
  EXPECT_TRUE(r->IsRtx(h));
  r->SetIncomingPayloadType(h);  // the RTX stream does not change the media type
  std::vector<uint8_t> out(64, 0);
  uint8_t* op = out.data();
  int length = static_cast<int>(rtx.size());
  ASSERT_TRUE(r->RestoreOriginalPacket(&op, 64, rtx.data(), &length, 0x1111, h));
  ASSERT_EQ(15, length);
  EXPECT_EQ(0x80 | 100, out[1]);
  EXPECT_EQ(0x1234, GetBe16(&out[2]));
  EXPECT_EQ(0x1111u, GetBe32(&out[8]));
  EXPECT_EQ((std::vector<uint8_t>{7, 8, 9}), std::vector<uint8_t>(out.begin() + 12, out.begin() + 15));
  struct Case {
    const char* name;
    int length;
    int capacity;
    uint8_t pt;
  } cases[] = {{"13 bytes behind a 12-byte header", 13, 64, 97},
               {"output too small", 17, 14, 97},
               {"not the RTX payload type", 17, 64, 96}};
  for (const auto& c : cases) {
    int len = c.length;
    RTPHeader hh = h;
    hh.payloadType = c.pt;
    EXPECT_FALSE(r->RestoreOriginalPacket(&op, c.capacity, rtx.data(), &len, 0x1111, hh)) << c.name;
    EXPECT_EQ(c.length, len) << c.name;
  }
}

}  // namespace
}  // namespace TavixRTC
