// Byte-exact examples of the protocol and the fixed sizes of its messages and
// records.
#include <gtest/gtest.h>

#include <string>

#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/commands.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/protocol/p2p_messages.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/protocol/vocs_messages.h"
#include "sdk/protocol/vos_messages.h"
#include "test_support.h"

namespace protocol_test {
namespace {

using namespace tavix::rtc::protocol;

TEST(WireExamples, MessagesPackToTheirExactBytes) {
  PQuitVos quit;
  quit.cid = 1;
  quit.uid = 2;
  EXPECT_EQ(hex(packed(quit)), "0E 00 01 00 03 00 01 00 00 00 02 00 00 00");

  PGetVos_v1 getVos;
  getVos.appId = "xyz";
  EXPECT_EQ(hex(packed(getVos)), "0B 00 00 00 1C 00 03 00 78 79 7A");

  // The join request always writes its detail map empty, as two zero bytes.
  PCreateChannelAndGetAddrs_v3 join;
  join.ts = 1;
  join.key = "k";
  join.channel = "c";
  join.uid = 2;
  EXPECT_EQ(hex(packed(join)),
            "1C 00 00 00 24 00 01 00 00 00 00 00 00 00 01 00 6B 01 00 63 00 00 00 00 "
            "02 00 00 00");

  EXPECT_EQ(hex(packed(broadcast::PMuteAudio())), "06 00 01 00 00 00");
  EXPECT_EQ(hex(packed(broadcast::PQuit())), "06 00 05 00 00 00");

  broadcast::PPeerState state;
  state.flags = broadcast::PPeerState::kAudience;
  state.netType = static_cast<uint8_t>(-1);
  EXPECT_EQ(hex(packed(state)), "0C 00 00 00 02 00 80 00 00 00 FF 00");
}

TEST(WireExamples, CarriersHoldTheInnerMessageWholeWithItsHeader) {
  PPing2ET inner;
  inner.filler.assign(8, 'a');
  const std::string innerBytes = pack_to_string(inner);
  ASSERT_EQ(innerBytes.size(), 20u);

  PUserReport report;
  report.report = innerBytes;
  const std::string bytes = packed(report);
  // 6 header bytes, 8 for the identifiers, 2 plus 20 for the string.
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ(hex(bytes.substr(14, 2)), "14 00") << "the string's count";
  EXPECT_EQ(bytes.substr(16), innerBytes);
  EXPECT_EQ(hex(bytes.substr(16, 6)), "14 00 01 00 71 00") << "the inner header";

  broadcast::PNetOb tooLarge;
  tooLarge.payload.assign(70000, 'x');
  EXPECT_EQ(pack_to_string(tooLarge), "") << "a message beyond 65535 bytes is refused";
}

TEST(WireExamples, AudioPacketLengthFieldCountsPayloadPlusSeven) {
  PAudioData_v2 audio;
  audio.payload.assign(10, '\x5a');
  audio.length = static_cast<uint16_t>(audio.payload.size() + PAudioData_v2::kLengthOverhead);
  const std::string bytes = packed(audio);
  EXPECT_EQ(bytes.size(), 37u);
  EXPECT_EQ(hex(bytes.substr(18, 2)), "11 00");
}

TEST(WireExamples, FixedSizeMessagesHaveTheirLengths) {
  struct Case {
    std::string name;
    std::string bytes;
    size_t length;
  };
  const Case cases[] = {
      {"PQuitVos", packed(PQuitVos()), 14},
      {"PPing1_v5", packed(PPing1_v5()), 36},
      {"PPing2_v2", packed(PPing2_v2()), 24},
      {"PLoginVosRes_v2", packed(PLoginVosRes_v2()), 26},
      {"PPongET", packed(PPongET()), 10},
      {"PClientRoleChangeRes", packed(PClientRoleChangeRes()), 22},
      {"PStreamSubscriptionReq", packed(PStreamSubscriptionReq()), 22},
      {"PStreamSubscriptionRes", packed(PStreamSubscriptionRes()), 22},
      {"PVideoBitrateReq", packed(PVideoBitrateReq()), 22},
      {"PVideoBitrateRes", packed(PVideoBitrateRes()), 22},
      {"PVideoStreamSwitchReq", packed(PVideoStreamSwitchReq()), 21},
      {"PVideoStreamSwitchRes", packed(PVideoStreamSwitchRes()), 25},
      {"PVideoSwitchStreamReq", packed(PVideoSwitchStreamReq()), 22},
      {"PStreamMessageSync", packed(PStreamMessageSync()), 28},
      {"PAudioReport_v4", packed(PAudioReport_v4()), 42},
      {"PVideoDownlinkStat", packed(PVideoDownlinkStat()), 31},
      {"PJoinReq", packed(PJoinReq()), 14},
      {"PPeerState", packed(broadcast::PPeerState()), 12},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes.size(), c.length) << c.name;
}

template <typename Record>
size_t wireSize() {
  tavix::commons::packer p;
  p << Record();
  return p.position() - 2;
}

TEST(WireExamples, NestedRecordsHaveTheirSizes) {
  EXPECT_EQ(wireSize<PSeiRegion>(), 52u);
  EXPECT_EQ(wireSize<LastMileStat>(), 12u);
  EXPECT_EQ(wireSize<Video3Header>(), 16u);
  EXPECT_EQ(wireSize<receive_meta>(), 16u);
  EXPECT_EQ(wireSize<receive_jitter>(), 10u);
  EXPECT_EQ(wireSize<PPeerState_v2>(), 14u);
  EXPECT_EQ(wireSize<video_stat>(), 17u);
}

TEST(WireExamples, LoginCarriesProtocolSevenAndDetailInKeyOrder) {
  PLoginVos_v6 login;
  login.detail[14] = "c";
  login.detail[-1] = "n";
  login.detail[1] = "v";
  const std::string bytes = packed(login);
  EXPECT_EQ(hex(bytes.substr(14, 4)), "07 00 00 00");
  EXPECT_EQ(hex(bytes.substr(26)),
            "03 00 FF FF FF FF 01 00 6E 01 00 00 00 01 00 76 0E 00 00 00 01 00 63 00 00");
}

TEST(WireExamples, VideoHeaderAndOlderFlags) {
  EXPECT_EQ(Video3Header::makeKinds(1, 1), 0x11);
  EXPECT_EQ(Video3Header::makeKinds(0, 0), 0x00);
  EXPECT_EQ(Video3Header::makeKinds(0x12, 0x13), 0x23) << "each half keeps its low 4 bits";
  EXPECT_EQ(Video3Header::makeFlags(0xFF), 0xFD);
  Video3Header header;
  header.kinds = 0x21;
  EXPECT_EQ(header.frameType(), 2);
  EXPECT_EQ(header.streamType(), 1);

  struct Case {
    uint8_t flags;
    int frameType;
    int packetisationMode;
  };
  const Case cases[] = {{0x90, 0, 3}, {0x10, 2, 3}, {0x08, 0, 1}, {0x00, 0, 3}};
  for (const Case& c : cases) {
    PVideoDataHigh video;
    video.flags = c.flags;
    EXPECT_EQ(video.frameType(), c.frameType) << int(c.flags);
    EXPECT_EQ(video.packetisationMode(), c.packetisationMode) << int(c.flags);
  }
  EXPECT_EQ(PVideoDataLow::makeFlags(0, 3, 1), 0x80 | 0x20 | 0x08);
  EXPECT_EQ(PVideoDataLow::makeFlags(2, 0, 3), 0x10);
  EXPECT_EQ(PVideoDataLow::makeFlags(1, 1, 0), 0x00);
}

TEST(WireExamples, PeerAudioFlagIsBitZeroOnly) {
  PAudioData_p2p audio;
  audio.flag = 0xFE;
  EXPECT_FALSE(audio.engineFlag());
  audio.flag = 0x03;
  EXPECT_TRUE(audio.engineFlag());
}

TEST(WireExamples, BroadcastKeys) {
  EXPECT_EQ(broadcast::key_of<broadcast::PQuit>(), 5u);
  EXPECT_EQ(broadcast::key_of<broadcast::PPeerState>(), 0x20000u);
  EXPECT_EQ(broadcast::key_of<PAudioData_v2>(), (25u << 16) | 1u);
}

}  // namespace
}  // namespace protocol_test
