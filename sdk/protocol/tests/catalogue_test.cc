// Every message class of the catalogue: its header, its wire layout, a round trip
// through a dispatcher, and reads of every truncation of it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sdk/protocol/catalogue.h"
#include "test_support.h"

namespace protocol_test {
namespace {

using namespace tavix::rtc::protocol;
using tavix::commons::bind_handler;
using tavix::commons::event_dispatcher;
using tavix::commons::unpacker;
using tavix::commons::ip::sockaddr_t;

// Server type, uri and field layout of each message, as the protocol defines them.
template <typename P>
struct Wire;

// Each use specialises Wire for one message. The primary template is only declared, so a message
// in the lists without a WIRE line stops the build instead of going untested. Commas inside a
// layout are harmless to the macro because they sit within a string literal.
#define WIRE(P, kServerType, kUri, kLayout)                   \
  template <>                                                 \
  struct Wire<P> {                                            \
    static constexpr uint16_t serverType = kServerType;       \
    static constexpr uint16_t uri = kUri;                     \
    static std::string layout() { return kLayout; }           \
  };

// Records that several messages carry.
#define ADDRESS_V1 "{u32 u16}"
#define ADDRESS_V2 "{str vec<u16>}"
#define VIDEO3_HEADER "{u32 u8 u8 u8 u8 u8 u8 u16 u32}"
// Follows the field order of receive_meta: seqBegin, expected, duration, begin. A change to that
// record must be repeated here, and it affects PAudioReport_v4 as well as the messages that use
// RECEIVE_STAT.
#define RECEIVE_META "{u32 u16 u16 u64}"
#define RECEIVE_JITTER "{u16 u16 u16 u16 u16}"
// Adjacent literals join into one string, so the nested braces mirror the nested records: meta,
// bitrate, jitter, loss with its list and three percentages, then delay and packetRate.
#define RECEIVE_STAT "{" RECEIVE_META " u16 " RECEIVE_JITTER " {vec<u16> u8 u8 u8} u16 u16}"
#define PEER_ID "{str u32}"

// Channel lookup.
WIRE(PGetVos_v1, 0, 28, "str")
WIRE(PGetVos_Res_v1, 0, 29, "u32 vec<" ADDRESS_V1 ">")
WIRE(PCreateChannelAndGetAddrs_v3, 0, 36, "u64 str str str map<str,str> u32")
WIRE(PCreateChannelAndGetAddrs_Res_v3, 0, 37,
     "u32 u32 u32 u64 str vec<{u16 u32 u16 str}> map<str,str>")
WIRE(PGetVos_v2, 0, 38, "str")
WIRE(PGetVos_Res_v2, 0, 39, "u32 vec<" ADDRESS_V2 ">")
WIRE(PCreateChannelAndGetAddrs_v4, 0, 40, "u64 str str str map<str,str> u32")
WIRE(PCreateChannelAndGetAddrs_Res_v4, 0, 41,
     "u32 u32 u32 u64 str vec<{u16 vec<u8> u16 str}> map<str,str>")
WIRE(vocs_join_info5, 1, 5, "u32 u32 vec<u32> u32 u32 str")
WIRE(vocs_join_info7, 1, 7, "u32 u32 u32 u32 str")
// Media-server link.
WIRE(PQuitVos, 1, 3, "u32 u32")
WIRE(PPing2_v2, 1, 20, "u32 u32 u16 u64")
WIRE(PTestCommand, 1, 29, "u32 u32 str")
WIRE(PPongET, 1, 65, "u16 u16")
WIRE(PLoginVos_v6, 1, 68, "u32 u32 u32 u64 map<u32,str> str")
WIRE(PLoginVosRes_v2, 1, 69, "u32 u32 u32 u64")
WIRE(PVideoBitrateReq, 1, 82, "u32 u32 u32 u32")
WIRE(PVideoBitrateRes, 1, 83, "u32 u32 u32 u32")
WIRE(PStreamSubscriptionReq, 1, 94, "u32 u32 u32 u32")
WIRE(PStreamSubscriptionRes, 1, 95, "u32 u32 u32 u32")
WIRE(PVideoSwitchStreamReq, 1, 100, "u32 u32 u32 u32")
WIRE(PVideoStreamSwitchReq, 1, 109, "u32 u32 u32 u16 u8")
WIRE(PVideoStreamSwitchRes, 1, 110, "u32 u32 u32 u16 u32 u8")
WIRE(PPing2ET, 1, 113, "u16 u16 str")
WIRE(PClientRoleChangeReq, 1, 123, "u32 u32 u64 u16 u16 str")
WIRE(PClientRoleChangeRes, 1, 124, "u32 u32 u16 u16 u32")
WIRE(PPing1_v5, 1, 126, "u32 u32 u16 u32 u32 u32 u64")
WIRE(PPong1_v5, 1, 127, "u32 u32 u16 u32 {u32 u32 u32} {u32 u32 u32} u64 u64 map<u32,u16>")
WIRE(PSynchronizeStatus, 1, 128, "u32 u32 u32 str")
// Media and resends.
WIRE(PAudioData_v2, 1, 25, "u32 u32 u16 u16 u16 u8 u32 str")
WIRE(PAudioData_p2p, 1, 25, "u32 u32 u16 u16 u16 u8 u8 u32 str")
WIRE(PAudioRexferReq_v2, 1, 26, "u32 u32 u32 set<u16>")
WIRE(PAudioRexferRes_v2, 1, 27, "u32 u32 u16 u16 u16 u8 u32 str")
WIRE(PVideoDataHigh, 1, 87, "u32 u32 u16 u16 str u32 u8")
WIRE(PVideoDataLow, 1, 91, "u32 u32 u16 u16 str u32 u8")
WIRE(PVideoDataMedium, 1, 101, "u32 u32 u16 u16 str u32 u8")
WIRE(PVideoData3, 1, 103, "u32 u32 u16 u16 " VIDEO3_HEADER " str")
WIRE(PVideoRexferReq4, 1, 107, "u32 u32 u32 set<u16> u32 u8")
WIRE(PVideoRexferRes4, 1, 108, "u32 u32 u16 u16 u32 " VIDEO3_HEADER " str")
WIRE(PTavixRTCPToClient, 1, 115, "u32 u32 str")
WIRE(PTavixRTCPToVos, 1, 116, "u32 u32 str")
WIRE(PStreamMessage, 1, 119, "u32 u32 u16 u32 u32 str")
WIRE(PStreamMessageNak, 1, 120, "u32 u32 u32 u16 vec<u32> u32")
WIRE(PStreamMessageRexferred, 1, 121, "u32 u32 u16 u32 u32 str u32")
WIRE(PStreamMessageSync, 1, 122, "u32 u32 u16 u32 u32 u32")
// Broadcasts.
WIRE(PBroadcastPacket, 1, 31, "u32 u32 str")
WIRE(PBroadcastPacket3, 1, 97, "u32 u32 u16 u16 str")
WIRE(broadcast::PMuteAudio, 1, 0, "")
WIRE(broadcast::PPeerState, 0, 2, "u32 u8 u8")
WIRE(broadcast::PVideoRtcp, 3, 0, "u32 str")
WIRE(broadcast::PMuteVideo, 4, 0, "")
WIRE(broadcast::PQuit, 5, 0, "")
WIRE(broadcast::PUnmuteAudio, 6, 0, "")
WIRE(broadcast::PUnmuteVideo, 7, 0, "")
WIRE(broadcast::PNetOb, 8, 0, "str")
WIRE(broadcast::PUnsupportedAudioCodec, 10, 0, "vec<u8>")
WIRE(broadcast::PUnsupportedVideoCodec, 11, 0, "vec<u8>")
// Peer-to-peer, ICE and report load balancer.
WIRE(p_quit_ice, 200, 5, "str str u32")
WIRE(p_quit_ice_reply, 200, 6, "str str u32")
WIRE(p_ping_ice2, 200, 12, "str str u32 u16")
WIRE(p_pong_ice2, 200, 13, "str str u32 u16 vec<" PEER_ID ">")
WIRE(p_join_ice3, 200, 18, "str str str u32 vec<" ADDRESS_V2 "> map<u32,str>")
WIRE(p_join_ice3_reply, 200, 19,
     "u32 str str u32 str vec<u16> vec<" PEER_ID "> map<u32,str>")
WIRE(p_stun_request3, 200, 20, "str str str u32 u32 map<u32,str>")
WIRE(p_start_stun3, 200, 21, "str str str str vec<" ADDRESS_V2 "> u32 u32 u32 map<u32,str>")
WIRE(p_peer_change_addr, 200, 22, "str str u32")
WIRE(p_ping_peer2, 201, 16, "str str str u32 u32 u64")
WIRE(p_pong_peer2, 201, 17, "str str str u32 u32 u64")
WIRE(PJoinReq, 305, 3, "u64")
WIRE(PJoinRes, 305, 4, "u32 vec<" ADDRESS_V2 ">")
// Quality reports.
WIRE(PSpeakerReport, 1, 21, "u32 u32 " RECEIVE_STAT)
WIRE(PListenerAudioReport_v2, 1, 22, "u32 u32 u32 vec<" ADDRESS_V1 "> " RECEIVE_STAT)
WIRE(PUserReport, 1, 34, "u32 u32 str")
WIRE(PAudioReport_v4, 1, 35, "u32 u32 u32 " RECEIVE_META " u16 u16 u16 u16")
WIRE(PListenerVideoReport, 1, 70, "u32 u32 u32 vec<" ADDRESS_V1 "> " RECEIVE_STAT)
WIRE(PVideoDownlinkStat, 1, 86, "u32 u32 u32 u8 u32 u64")
WIRE(PPresenterReport, 1, 102, "u32 u32 u8 vec<{u16 " RECEIVE_JITTER " u8 u16 u16}>")
WIRE(PVideoBilling_v3, 1, 125, "u32 u32 u32 u32 u16 u16 vec<{u32 u32 u16 u16 u16}>")
// Commands.
WIRE(CmdSeiLayout, 0, 20, "u32 u32 str str vec<{u32 f64 f64 f64 f64 u32 f64 u32}>")

template <typename... Link, typename... Inner>
::testing::Types<Link..., Inner...> AllTypes(message_list<Link...>, message_list<Inner...>);
using AllMessages = decltype(AllTypes(LinkMessages(), BroadcastInnerMessages()));

// The fixture holds nothing; it exists so that each test below is instantiated once per message
// type, available there as TypeParam.
template <typename P>
class CatalogueTest : public ::testing::Test {};
// AllMessages joins the link messages and the inner broadcast messages through the return type of
// AllTypes(), which is never called and so needs no body. A type added to either list gets all
// three tests.
TYPED_TEST_SUITE(CatalogueTest, AllMessages);

// Checks the packed bytes against the table above rather than against the message's own reader,
// because a field written and read in the same wrong order would survive a round trip.
TYPED_TEST(CatalogueTest, PacksToItsWireLayout) {
  using W = Wire<TypeParam>;
  const TypeParam fresh;
  // The header values are checked both on a default-constructed object and as class constants,
  // since the tests below register their handlers under the constant URI.
  EXPECT_EQ(fresh.server_type, W::serverType);
  EXPECT_EQ(fresh.uri, W::uri);
  EXPECT_EQ(TypeParam::SERVER_TYPE, W::serverType);
  EXPECT_EQ(TypeParam::URI, W::uri);
  // Equality needs filled() and LayoutBuilder to produce the same values in the same order, so a
  // new kind of field has to be supported by both.
  EXPECT_EQ(hex(packed(filled<TypeParam>())),
            hex(LayoutBuilder::build(W::serverType, W::uri, W::layout())));
}

// Follows the path of a received datagram: parse_event() reads the header, then dispatch() carries
// on with the same unpacker and calls the handler registered for the uri.
TYPED_TEST(CatalogueTest, RoundTripsThroughADispatcher) {
  const TypeParam sent = filled<TypeParam>();
  const std::string bytes = packed(sent);
  // Trailing bytes beyond the length field are not the message's.
  const std::string datagram = bytes + "junk";
  unpacker up(datagram.data(), datagram.size());
  uint16_t serverType = 0;
  uint16_t uri = 0;
  // An ASSERT, because dispatch() below depends on the position of the unpacker and on the two
  // values set here.
  ASSERT_TRUE(event_dispatcher::parse_event(up, serverType, uri));

  const sockaddr_t source = tavix::commons::ip::to_address("127.0.0.1", 4000);
  // Without this counter the test would pass when the handler is never called, as the expectations
  // on the message sit inside it.
  int calls = 0;
  event_dispatcher dispatcher;
  dispatcher.add_handler(
      TypeParam::URI, bind_handler<TypeParam>([&](TypeParam& got, const sockaddr_t* from, bool udp) {
        ++calls;
        EXPECT_TRUE(got.fields() == sent.fields());
        EXPECT_EQ(got.server_type, TypeParam::SERVER_TYPE);
        // Packing the received message again must give the original bytes without the four
        // appended ones, which shows that the extra data did not get into a field.
        EXPECT_EQ(hex(packed(got)), hex(bytes));
        // Compares pointers, not contents: the handler must be given the very address object
        // passed to dispatch().
        EXPECT_EQ(from, &source);
        EXPECT_TRUE(udp);
      }));
  dispatcher.dispatch(&source, up, serverType, uri, true);
  EXPECT_EQ(calls, 1);
}

// Tries each cut by two routes: reading the message directly, and going through the header check
// and the dispatcher. Both are needed, because the header check alone would stop the short cuts
// before a field is read.
TYPED_TEST(CatalogueTest, EveryTruncationFailsWithoutReadingPastTheEnd) {
  const std::string bytes = packed(filled<TypeParam>());
  event_dispatcher dispatcher;
  dispatcher.add_handler(TypeParam::URI,
                         bind_handler<TypeParam>([](TypeParam&, const sockaddr_t*, bool) {
                           ADD_FAILURE() << "a truncated message reached its handler";
                         }));
  // Stops one short of the full size, since the complete message is meant to decode. The cut of 0
  // bytes is included.
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    // Exactly n bytes on the heap, so that the address sanitizer sees any read beyond.
    std::unique_ptr<char[]> cut(new char[n]);
    memcpy(cut.get(), bytes.data(), n);

    unpacker direct(cut.get(), n);
    // Skips the length field, which still states the full size at this point, so that the failure
    // has to come from running out of data and not from a length mismatch.
    direct.set_position(2);
    TypeParam message;
    message.unmarshall(direct);
    EXPECT_TRUE(direct.failed());

    // A length field that agrees with the cut passes the header check, and the
    // message read must still fail.
    if (n >= 2) {
      // Done after the direct read and only when the cut has room for both bytes. With the old
      // length left in place, the cut would not agree with its own header.
      uint16_t length = static_cast<uint16_t>(n);
      memcpy(cut.get(), &length, 2);
    }
    unpacker up(cut.get(), n);
    uint16_t serverType = 0;
    uint16_t uri = 0;
    if (!event_dispatcher::parse_event(up, serverType, uri)) {
      // Only cuts shorter than the six header bytes may be refused here. PQuitVos, with two u32
      // fields, packs to 6 + 8 = 14 bytes: cuts 0 to 5 end here, while 6 to 13 must go on to
      // dispatch().
      EXPECT_LT(n, 6u);
      continue;
    }
    // Passes if nothing happens: the failed read must keep the handler, which reports a failure
    // when called, from running.
    dispatcher.dispatch(nullptr, up, serverType, uri, false);
  }
}

}  // namespace
}  // namespace protocol_test
