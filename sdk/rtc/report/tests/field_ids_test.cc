// The wire form of every report message, pinned by compact bytes written out
// by hand from the message tables: each struct with every field set through
// its setter, and each envelope member under its own uri. A field id, type or
// name moved in the message definition changes these bytes.
//
// The values follow one rule, so that two fields of one type cannot trade ids
// unnoticed: an integer field holds its own id, a string or binary field the
// id as decimal text, a bool is true at an even id and false at an odd one, a
// nested header is set and empty, a list of strings is ["a", "b"], a list of
// bytes is [1, -1], a map is {"k": "v"}, a list of structs holds one filled one.
//
// Compact encoding, as used below: a field begins with one byte, the id's
// distance from the previous field's id (1 to 15) in the high nibble and the
// wire type in the low one (1 true, 2 false, 3 byte, 4 i16, 5 i32, 6 i64,
// 8 string, 9 list, B map, C struct); a larger distance gives the type byte
// alone and then the id as a zigzag varint. Integers are zigzag varints (n >= 0
// gives 2n), strings a varint length and the bytes, lists one byte of count
// and element type, a non-empty map its count and then key and value types in
// one byte. Every struct ends in 00.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarmo_report_items_types.h"
#include "sdk/rtc/report/report_codec.h"
#include "sdk/rtc/report/tests/test_util.h"

namespace tavix {
namespace rtc {
namespace {

using namespace io::tavix::varnel;
using testing::fromHex;
using testing::toHex;

// The struct's bytes, and whether reading the golden bytes gives it back.
struct Pinned {
  std::string name;
  std::string bytes;
  std::string golden;
  bool readsBack;
};

template <typename T>
Pinned pin(const std::string& name, const T& value, const std::string& golden) {
  std::string bytes;
  EXPECT_TRUE(cache::encodeCompact(value, &bytes)) << name;
  T read;
  bool back = cache::decodeCompact(fromHex(golden), kReportReadLimits, &read) && read == value;
  return {name, bytes, golden, back};
}

// ---- the structs, filled by the rule above ---------------------------------

QuarmoHeader header() {
  QuarmoHeader h;
  h.__set_sid("1");
  h.__set_cname("2");
  h.__set_cid(3);
  h.__set_lts(4);
  h.__set_ip("5");
  h.__set_uid(6);
  h.__set_success(false);
  h.__set_elapse(8);
  h.__set_peer(9);
  return h;
}
const char kHeader[] = "18 01 31  18 01 32  16 06  16 08  18 01 35  16 0C  12  16 10  16 12  00";

QuarmoCounterItem counterItem() {
  QuarmoCounterItem c;
  c.__set_name("1");
  c.__set_lts(2);
  c.__set_value(3);
  c.__set_id(4);
  c.__set_tagErrorCode(5);
  return c;
}
const char kCounterItem[] = "18 01 31  16 04  15 06  15 08  15 0A  00";

QuarmoCounter counter() {
  QuarmoCounter c;
  c.__set_header(QuarmoHeader());
  c.__set_items({counterItem()});
  return c;
}
const char kCounter[] = "1C 00  19 1C 18 01 31 16 04 15 06 15 08 15 0A 00  00";

EncryptedItem encrypted() {
  EncryptedItem e;
  e.__set_encType(1);
  e.__set_key1("2");
  e.__set_key2("3");
  e.__set_key3("4");
  e.__set_key4("5");
  e.__set_payload("10");
  return e;
}
const char kEncrypted[] = "15 02  18 01 32  18 01 33  18 01 34  18 01 35  58 02 31 30  00";

QuarmoSession session() {
  QuarmoSession s;
  s.__set_header(QuarmoHeader());
  s.__set_vk("5");
  s.__set_ver("6");
  s.__set_net1(7);
  s.__set_net2(8);
  s.__set_localIp("9");
  s.__set_ssid("10");
  s.__set_bssid("11");
  s.__set_siglevel(12);
  s.__set_rssi(13);
  s.__set_os1(14);
  s.__set_did("15");
  s.__set_pnq(16);
  s.__set_lost(17);
  s.__set_info("18");
  s.__set_lsid("19");
  s.__set_channelMode(20);
  s.__set_cheVer("21");
  s.__set_sdkBuildNumber(22);
  s.__set_cheBuildNumber(23);
  s.__set_fsid("24");
  s.__set_channelProfile(25);
  s.__set_netSubType(26);
  s.__set_clientType(27);
  s.__set_appCategory(28);
  s.__set_clientRole(29);
  s.__set_installId("30");
  return s;
}
const char kSession[] =
    "1C 00  48 01 35  18 01 36  15 0E  15 10  18 01 39  18 02 31 30  18 02 31 31  15 18  15 1A"
    "  15 1C  18 02 31 35  15 20  15 22  18 02 31 38  18 02 31 39  15 28  18 02 32 31  15 2C"
    "  15 2E  18 02 32 34  15 32  15 34  15 36  15 38  15 3A  18 02 33 30  00";

QuarmoVocs vocs() {
  QuarmoVocs v;
  v.__set_header(QuarmoHeader());
  v.__set_ec(5);
  v.__set_sc(6);
  v.__set_serverIp("7");
  v.__set_firstSuccess(true);
  v.__set_responseTime(9);
  v.__set_serverIpList({"a", "b"});
  v.__set_ssid("11");
  v.__set_bssid("12");
  v.__set_localWanIp("13");
  v.__set_ispName("14");
  v.__set_minorIsp(false);
  return v;
}
const char kVocs[] =
    "1C 00  45 0A  15 0C  18 01 37  11  15 12  19 28 01 61 01 62  18 02 31 31  18 02 31 32"
    "  18 02 31 33  18 02 31 34  12  00";

QuarmoVos vos() {
  QuarmoVos v;
  v.__set_header(QuarmoHeader());
  v.__set_ec(5);
  v.__set_sc(6);
  v.__set_serverIp("7");
  v.__set_vosList({"a", "b"});
  v.__set_firstSuccess(false);
  v.__set_channelCount(10);
  v.__set_responseTime(11);
  return v;
}
const char kVos[] = "1C 00  45 0A  15 0C  18 01 37  19 28 01 61 01 62  12  15 14  15 16  00";

QuarmoChan chan() {
  QuarmoChan c;
  c.__set_header(QuarmoHeader());
  c.__set_chm(5);
  return c;
}
const char kChan[] = "1C 00  45 0A  00";

QuarmoQuit quit() {
  QuarmoQuit q;
  q.__set_header(QuarmoHeader());
  q.__set_dnsParsedTime(2);
  return q;
}
const char kQuit[] = "1C 00  15 04  00";

QuarmoPeer peer() {
  QuarmoPeer p;
  p.__set_header(QuarmoHeader());
  p.__set_peerUid(2);
  return p;
}
const char kPeer[] = "1C 00  16 04  00";

QuarmoViLocalFrame viLocalFrame() {
  QuarmoViLocalFrame f;
  f.__set_header(QuarmoHeader());
  f.__set_height(2);
  f.__set_width(3);
  return f;
}
const char kViLocalFrame[] = "1C 00  15 04  15 06  00";

QuarmoViRemoteFrame viRemoteFrame() {
  QuarmoViRemoteFrame f;
  f.__set_header(QuarmoHeader());
  f.__set_peerUid(2);
  f.__set_height(3);
  f.__set_width(4);
  f.__set_codec("5");
  return f;
}
const char kViRemoteFrame[] = "1C 00  16 04  15 06  15 08  18 01 35  00";

QuarmoRating rating() {
  QuarmoRating r;
  r.__set_header(QuarmoHeader());
  r.__set_vk("2");
  r.__set_rating(3);
  r.__set_description("4");
  return r;
}
const char kRating[] = "1C 00  18 01 32  15 06  18 01 34  00";

QuarmoACodec aCodec() {
  QuarmoACodec a;
  a.__set_header(QuarmoHeader());
  a.__set_codec("2");
  a.__set_frames(3);
  a.__set_interleaves(4);
  return a;
}
const char kACodec[] = "1C 00  18 01 32  15 06  15 08  00";

// QuarmoNetOb and QuarmoNetOb2 share their fields.
template <typename T>
T netObBinary() {
  T n;
  n.__set_header(QuarmoHeader());
  n.__set_payload("2");
  return n;
}
const char kNetObBinary[] = "1C 00  18 01 32  00";

// QuarmoNetOb3 and QuarmoNetOb4 share their fields.
template <typename T>
T netObBytes() {
  T n;
  n.__set_header(QuarmoHeader());
  n.__set_payload({1, -1});
  return n;
}
const char kNetObBytes[] = "1C 00  19 23 01 FF  00";

QuarmoDeviceStatChange deviceStatChange() {
  QuarmoDeviceStatChange d;
  d.__set_header(QuarmoHeader());
  d.__set_deviceType(2);
  d.__set_StateType(3);
  return d;
}
const char kDeviceStatChange[] = "1C 00  15 04  15 06  00";

// The structs whose one field is the header: QuarmoP2POpen, WrtcUnpubStream.
template <typename T>
T headerOnly() {
  T s;
  s.__set_header(QuarmoHeader());
  return s;
}
const char kHeaderOnly[] = "1C 00  00";

QuarmoP2PJoinIce joinIce() {
  QuarmoP2PJoinIce j;
  j.__set_header(QuarmoHeader());
  j.__set_peerUid(2);
  j.__set_openTs(3);
  j.__set_externalAddresses({{"k", "v"}});
  j.__set_localAddress({"a", "b"});
  return j;
}
const char kJoinIce[] = "1C 00  16 04  16 06  1B 01 88 01 6B 01 76  19 28 01 61 01 62  00";

QuarmoP2PStartStun startStun() {
  QuarmoP2PStartStun s;
  s.__set_header(QuarmoHeader());
  s.__set_peerUid(2);
  s.__set_openTs(3);
  s.__set_joinIceTs(4);
  return s;
}
const char kStartStun[] = "1C 00  16 04  16 06  16 08  00";

QuarmoP2PSuccStun succStun() {
  QuarmoP2PSuccStun s;
  s.__set_header(QuarmoHeader());
  s.__set_peerUid(2);
  s.__set_openTs(3);
  s.__set_joinIceTs(4);
  s.__set_startStunTs(5);
  s.__set_peerIP(6);
  s.__set_peerPort(7);
  s.__set_peerAddr("8");
  return s;
}
const char kSuccStun[] = "1C 00  16 04  16 06  16 08  16 0A  15 0C  14 0E  18 01 38  00";

QuarmoP2PSendDataBeginning sendDataBeginning() {
  QuarmoP2PSendDataBeginning s;
  s.__set_header(QuarmoHeader());
  s.__set_peerUid(2);
  s.__set_openTs(3);
  s.__set_joinIceTs(4);
  s.__set_startStunTs(5);
  s.__set_succStunTs(6);
  return s;
}
const char kSendDataBeginning[] = "1C 00  16 04  16 06  16 08  16 0A  16 0C  00";

QuarmoP2PSwitch p2pSwitch() {
  QuarmoP2PSwitch s;
  s.__set_header(QuarmoHeader());
  s.__set_status(2);
  s.__set_reportTs(3);
  return s;
}
const char kP2PSwitch[] = "1C 00  14 04  16 06  00";

QuarmoP2PStunStat stunStat() {
  QuarmoP2PStunStat s;
  s.__set_header(QuarmoHeader());
  s.__set_code(2);
  s.__set_stunId("3");
  s.__set_resource("4");
  s.__set_fromId("5");
  s.__set_toId("6");
  s.__set_sourceIp("7");
  s.__set_destIp("8");
  return s;
}
const char kStunStat[] = "1C 00  14 04  18 01 33  18 01 34  18 01 35  18 01 36  18 01 37  18 01 38  00";

QuarmoErrorCodeItem errorCodeItem() {
  QuarmoErrorCodeItem e;
  e.__set_lts(1);
  e.__set_error(2);
  return e;
}
const char kErrorCodeItem[] = "16 02  15 04  00";

QuarmoErrorCode errorCode() {
  QuarmoErrorCode e;
  e.__set_header(QuarmoHeader());
  e.__set_errorList({errorCodeItem()});
  return e;
}
const char kErrorCode[] = "1C 00  19 1C 16 02 15 04 00  00";

QuarmoNetworkInformation networkInformation() {
  QuarmoNetworkInformation n;
  n.__set_header(QuarmoHeader());
  n.__set_networkType(2);
  n.__set_networkSubType(3);
  n.__set_localIp("4");
  n.__set_ssid("5");
  n.__set_bssid("6");
  n.__set_siglevel(7);
  n.__set_rssi(8);
  return n;
}
const char kNetworkInformation[] = "1C 00  15 04  15 06  18 01 34  18 01 35  18 01 36  15 0E  15 10  00";

QuarmoViRemoteFrameDecoded viRemoteFrameDecoded() {
  QuarmoViRemoteFrameDecoded f;
  f.__set_header(QuarmoHeader());
  f.__set_peerUid(2);
  f.__set_height(3);
  f.__set_width(4);
  return f;
}
const char kViRemoteFrameDecoded[] = "1C 00  16 04  15 06  15 08  00";

QuarmoSwitchVideoStream switchVideoStream() {
  QuarmoSwitchVideoStream s;
  s.__set_header(QuarmoHeader());
  s.__set_eventType(2);
  s.__set_expectedStream(3);
  s.__set_requestId(4);
  s.__set_beginTs(5);
  s.__set_endTs(6);
  return s;
}
const char kSwitchVideoStream[] = "1C 00  14 04  14 06  15 08  16 0A  16 0C  00";

// Vosb2s and WrtcBrowser2Gateway share their fields.
template <typename T>
T linkRecord() {
  T r;
  r.__set_vid(1);
  r.__set_cid(2);
  r.__set_uid(3);
  r.__set_vos_id(4);
  r.__set_source_ip(5);
  r.__set_source_port(6);
  r.__set_dest_ip(7);
  r.__set_dest_port(8);
  r.__set_delay(9);
  r.__set_jitter100(10);
  r.__set_jitter95(11);
  r.__set_jitter90(12);
  r.__set_lost_ratio(13);
  r.__set_lost_ratio2(14);
  r.__set_lost_ratio3(15);
  r.__set_lts(16);
  return r;
}
const char kLinkRecord[] =
    "15 02  16 04  16 06  15 08  15 0A  14 0C  15 0E  14 10  14 12  14 14  14 16  14 18  14 1A"
    "  14 1C  14 1E  16 20  00";

WrtcProfile wrtcProfile() {
  WrtcProfile p;
  p.__set_header(QuarmoHeader());
  p.__set_framerate(2);
  p.__set_bitrate(3);
  p.__set_width(4);
  p.__set_height(5);
  return p;
}
const char kWrtcProfile[] = "1C 00  14 04  15 06  15 08  15 0A  00";

WrtcPubStream pubStream() {
  WrtcPubStream p;
  p.__set_header(QuarmoHeader());
  p.__set_audio(true);
  p.__set_video(false);
  return p;
}
const char kPubStream[] = "1C 00  11  12  00";

// WrtcSubStream and WrtcUnsubStream share their fields.
template <typename T>
T subStream() {
  T s;
  s.__set_header(QuarmoHeader());
  s.__set_peerUid(2);
  return s;
}
const char kSubStream[] = "1C 00  16 04  00";

WhiteBoardJoinCenter joinCenter() {
  WhiteBoardJoinCenter w;
  w.__set_header(QuarmoHeader());
  w.__set_cname("2");
  w.__set_uid("3");
  w.__set_vid(4);
  w.__set_code(5);
  w.__set_server("6");
  w.__set_uip("7");
  return w;
}
const char kJoinCenter[] = "1C 00  18 01 32  18 01 33  15 08  15 0A  18 01 36  18 01 37  00";

WhiteBoardJoinEdge joinEdge() {
  WhiteBoardJoinEdge w;
  w.__set_header(QuarmoHeader());
  w.__set_cname("2");
  w.__set_uid("3");
  w.__set_vid(4);
  w.__set_code(5);
  w.__set_mode("6");
  w.__set_role("7");
  w.__set_uip("8");
  return w;
}
const char kJoinEdge[] = "1C 00  18 01 32  18 01 33  15 08  15 0A  18 01 36  18 01 37  18 01 38  00";

// WhiteBoardJoinWebSocket and WhiteBoardQuitWebSocket share their fields.
template <typename T>
T webSocket() {
  T w;
  w.__set_header(QuarmoHeader());
  w.__set_cname("2");
  w.__set_uid("3");
  w.__set_vid(4);
  w.__set_uip("5");
  return w;
}
const char kWebSocket[] = "1C 00  18 01 32  18 01 33  15 08  18 01 35  00";

WhiteBoardUploadFile uploadFile() {
  WhiteBoardUploadFile w;
  w.__set_header(QuarmoHeader());
  w.__set_cname("2");
  w.__set_uid("3");
  w.__set_filename("4");
  w.__set_code(5);
  w.__set_elapse(6);
  w.__set_uip("7");
  return w;
}
const char kUploadFile[] = "1C 00  18 01 32  18 01 33  18 01 34  15 0A  15 0C  18 01 37  00";

BCPushEvent pushEvent() {
  BCPushEvent b;
  b.__set_ts(1);
  b.__set_vid(2);
  b.__set_cdnId(3);
  b.__set_channelName("4");
  b.__set_dispatcherIp("5");
  b.__set_streamId("6");
  b.__set_status(7);
  b.__set_errorCode(8);
  return b;
}
const char kPushEvent[] = "16 02  15 04  15 06  18 01 34  18 01 35  18 01 36  15 0E  15 10  00";

BCPeriodicUsage periodicUsage() {
  BCPeriodicUsage b;
  b.__set_ts(1);
  b.__set_vid(2);
  b.__set_cdnId(3);
  b.__set_channelName("4");
  b.__set_trafficTavixKb(5);
  b.__set_trafficCDNKb(6);
  return b;
}
const char kPeriodicUsage[] = "16 02  15 04  15 06  18 01 34  15 0A  15 0C  00";

VOSClientPeriodicState periodicState() {
  VOSClientPeriodicState v;
  v.__set_ts(1);
  v.__set_cid(2);
  v.__set_uid(3);
  v.__set_sid("4");
  v.__set_vosId(5);
  v.__set_state(6);
  return v;
}
const char kPeriodicState[] = "16 02  16 04  16 06  18 01 34  15 0A  15 0C  00";

TEST(ReportFieldIds, EveryStructWithEveryFieldSet) {
  const Pinned cases[] = {
      pin("QuarmoHeader", header(), kHeader),
      pin("QuarmoCounterItem", counterItem(), kCounterItem),
      pin("QuarmoCounter", counter(), kCounter),
      pin("EncryptedItem", encrypted(), kEncrypted),
      pin("QuarmoSession", session(), kSession),
      pin("QuarmoVocs", vocs(), kVocs),
      pin("QuarmoVos", vos(), kVos),
      pin("QuarmoChan", chan(), kChan),
      pin("QuarmoQuit", quit(), kQuit),
      pin("QuarmoPeer", peer(), kPeer),
      pin("QuarmoViLocalFrame", viLocalFrame(), kViLocalFrame),
      pin("QuarmoViRemoteFrame", viRemoteFrame(), kViRemoteFrame),
      pin("QuarmoRating", rating(), kRating),
      pin("QuarmoACodec", aCodec(), kACodec),
      pin("QuarmoNetOb", netObBinary<QuarmoNetOb>(), kNetObBinary),
      pin("QuarmoDeviceStatChange", deviceStatChange(), kDeviceStatChange),
      pin("QuarmoP2POpen", headerOnly<QuarmoP2POpen>(), kHeaderOnly),
      pin("QuarmoP2PJoinIce", joinIce(), kJoinIce),
      pin("QuarmoP2PStartStun", startStun(), kStartStun),
      pin("QuarmoP2PSuccStun", succStun(), kSuccStun),
      pin("QuarmoP2PSendDataBeginning", sendDataBeginning(), kSendDataBeginning),
      pin("QuarmoP2PSwitch", p2pSwitch(), kP2PSwitch),
      pin("QuarmoP2PStunStat", stunStat(), kStunStat),
      pin("QuarmoErrorCodeItem", errorCodeItem(), kErrorCodeItem),
      pin("QuarmoErrorCode", errorCode(), kErrorCode),
      pin("QuarmoNetworkInformation", networkInformation(), kNetworkInformation),
      pin("QuarmoNetOb2", netObBinary<QuarmoNetOb2>(), kNetObBinary),
      pin("QuarmoNetOb3", netObBytes<QuarmoNetOb3>(), kNetObBytes),
      pin("QuarmoNetOb4", netObBytes<QuarmoNetOb4>(), kNetObBytes),
      pin("QuarmoViRemoteFrameDecoded", viRemoteFrameDecoded(), kViRemoteFrameDecoded),
      pin("QuarmoSwitchVideoStream", switchVideoStream(), kSwitchVideoStream),
      pin("Vosb2s", linkRecord<Vosb2s>(), kLinkRecord),
      pin("WrtcBrowser2Gateway", linkRecord<WrtcBrowser2Gateway>(), kLinkRecord),
      pin("WrtcProfile", wrtcProfile(), kWrtcProfile),
      pin("WrtcPubStream", pubStream(), kPubStream),
      pin("WrtcUnpubStream", headerOnly<WrtcUnpubStream>(), kHeaderOnly),
      pin("WrtcSubStream", subStream<WrtcSubStream>(), kSubStream),
      pin("WrtcUnsubStream", subStream<WrtcUnsubStream>(), kSubStream),
      pin("WhiteBoardJoinCenter", joinCenter(), kJoinCenter),
      pin("WhiteBoardJoinEdge", joinEdge(), kJoinEdge),
      pin("WhiteBoardJoinWebSocket", webSocket<WhiteBoardJoinWebSocket>(), kWebSocket),
      pin("WhiteBoardUploadFile", uploadFile(), kUploadFile),
      pin("WhiteBoardQuitWebSocket", webSocket<WhiteBoardQuitWebSocket>(), kWebSocket),
      pin("BCPushEvent", pushEvent(), kPushEvent),
      pin("BCPeriodicUsage", periodicUsage(), kPeriodicUsage),
      pin("VOSClientPeriodicState", periodicState(), kPeriodicState),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(fromHex(c.golden)), toHex(c.bytes));
    EXPECT_TRUE(c.readsBack);
  }
}

// The envelope carrying one member: the uri (field 1) holds the member's id,
// then the member under that id, then the envelope's end. |id| is the zigzag
// varint of the id, written out by hand; the member's bytes are those above.
template <typename T>
Pinned member(int uri, const char* id, void (ReportItem::*set)(const T&), const T& value,
              const char* golden) {
  ReportItem item;
  item.__set_uri(uri);
  (item.*set)(value);
  return pin("ReportItem with uri " + std::to_string(uri), item,
             std::string("15 ") + id + " 0C " + id + "  " + golden + "  00");
}

TEST(ReportFieldIds, EveryEnvelopeMemberUnderItsUri) {
  using R = ReportItem;
  std::vector<Pinned> cases;
  cases.reserve(43);
  cases.push_back(member(900, "88 0E", &R::__set_encryptedItem, encrypted(), kEncrypted));
  cases.push_back(member(1000, "D0 0F", &R::__set_quarmoCounter, counter(), kCounter));
  cases.push_back(member(1001, "D2 0F", &R::__set_quarmoSession, session(), kSession));
  cases.push_back(member(1002, "D4 0F", &R::__set_quarmoVocs, vocs(), kVocs));
  cases.push_back(member(1003, "D6 0F", &R::__set_quarmoVos, vos(), kVos));
  cases.push_back(member(1004, "D8 0F", &R::__set_quarmoChan, chan(), kChan));
  cases.push_back(member(1005, "DA 0F", &R::__set_quarmoQuit, quit(), kQuit));
  cases.push_back(member(1006, "DC 0F", &R::__set_quarmoPeer, peer(), kPeer));
  cases.push_back(member(1007, "DE 0F", &R::__set_quarmoViLocalFrame, viLocalFrame(), kViLocalFrame));
  cases.push_back(
      member(1008, "E0 0F", &R::__set_quarmoViRemoteFrame, viRemoteFrame(), kViRemoteFrame));
  cases.push_back(member(1009, "E2 0F", &R::__set_quarmoRating, rating(), kRating));
  cases.push_back(member(1010, "E4 0F", &R::__set_quarmoACodec, aCodec(), kACodec));
  cases.push_back(
      member(1011, "E6 0F", &R::__set_quarmoNetOb, netObBinary<QuarmoNetOb>(), kNetObBinary));
  cases.push_back(member(1012, "E8 0F", &R::__set_quarmoStartStun, startStun(), kStartStun));
  cases.push_back(member(1013, "EA 0F", &R::__set_quarmoSendDataBeginning, sendDataBeginning(),
                         kSendDataBeginning));
  cases.push_back(member(1014, "EC 0F", &R::__set_quarmoJoinIce, joinIce(), kJoinIce));
  cases.push_back(member(1015, "EE 0F", &R::__set_quarmoSuccStun, succStun(), kSuccStun));
  cases.push_back(
      member(1016, "F0 0F", &R::__set_quarmoP2POpen, headerOnly<QuarmoP2POpen>(), kHeaderOnly));
  cases.push_back(member(1017, "F2 0F", &R::__set_quarmoErrorCode, errorCode(), kErrorCode));
  cases.push_back(member(1018, "F4 0F", &R::__set_quarmoP2PSwitch, p2pSwitch(), kP2PSwitch));
  cases.push_back(member(1019, "F6 0F", &R::__set_quarmoP2PStunStat, stunStat(), kStunStat));
  cases.push_back(member(1020, "F8 0F", &R::__set_quarmoNetworkInformation, networkInformation(),
                         kNetworkInformation));
  cases.push_back(
      member(1021, "FA 0F", &R::__set_quarmoNetOb2, netObBinary<QuarmoNetOb2>(), kNetObBinary));
  cases.push_back(
      member(1022, "FC 0F", &R::__set_quarmoNetOb3, netObBytes<QuarmoNetOb3>(), kNetObBytes));
  cases.push_back(
      member(1023, "FE 0F", &R::__set_quarmoNetOb4, netObBytes<QuarmoNetOb4>(), kNetObBytes));
  cases.push_back(member(1024, "80 10", &R::__set_quarmoViRemoteFrameDecoded,
                         viRemoteFrameDecoded(), kViRemoteFrameDecoded));
  cases.push_back(member(1025, "82 10", &R::__set_quarmoSwitchVideoStream, switchVideoStream(),
                         kSwitchVideoStream));
  cases.push_back(member(1026, "84 10", &R::__set_quarmoDeviceStatChange, deviceStatChange(),
                         kDeviceStatChange));
  cases.push_back(member(2000, "A0 1F", &R::__set_vosB2s, linkRecord<Vosb2s>(), kLinkRecord));
  cases.push_back(member(2001, "A2 1F", &R::__set_wrtcBrowser2Gateway,
                         linkRecord<WrtcBrowser2Gateway>(), kLinkRecord));
  cases.push_back(member(2002, "A4 1F", &R::__set_wrtcProfile, wrtcProfile(), kWrtcProfile));
  cases.push_back(member(2003, "A6 1F", &R::__set_wrtcPubStream, pubStream(), kPubStream));
  cases.push_back(
      member(2004, "A8 1F", &R::__set_wrtcUnpubStream, headerOnly<WrtcUnpubStream>(), kHeaderOnly));
  cases.push_back(
      member(2005, "AA 1F", &R::__set_wrtcSubStream, subStream<WrtcSubStream>(), kSubStream));
  cases.push_back(
      member(2006, "AC 1F", &R::__set_wrtcUnsubStream, subStream<WrtcUnsubStream>(), kSubStream));
  cases.push_back(member(2101, "EA 20", &R::__set_whiteBoardJoinCenter, joinCenter(), kJoinCenter));
  cases.push_back(member(2102, "EC 20", &R::__set_whiteBoardJoinEdge, joinEdge(), kJoinEdge));
  cases.push_back(member(2103, "EE 20", &R::__set_whiteBoardJoinWebSocket,
                         webSocket<WhiteBoardJoinWebSocket>(), kWebSocket));
  cases.push_back(member(2104, "F0 20", &R::__set_whiteBoardUploadFile, uploadFile(), kUploadFile));
  cases.push_back(member(2105, "F2 20", &R::__set_whiteBoardQuitWebSocket,
                         webSocket<WhiteBoardQuitWebSocket>(), kWebSocket));
  cases.push_back(member(3000, "F0 2E", &R::__set_bcPushEvent, pushEvent(), kPushEvent));
  cases.push_back(member(3001, "F2 2E", &R::__set_bcPeriodicUsage, periodicUsage(), kPeriodicUsage));
  cases.push_back(
      member(4000, "C0 3E", &R::__set_vosClientPeriodicState, periodicState(), kPeriodicState));
  ASSERT_EQ(43u, cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(fromHex(c.golden)), toHex(c.bytes));
    EXPECT_TRUE(c.readsBack);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
