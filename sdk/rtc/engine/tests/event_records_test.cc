// Event records: the bytes each callback becomes, and the callback each
// record turns back into, for plain and extended handlers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sdk/rtc/engine/rtc_event_handler.h"
#include "sdk/rtc/engine/tests/engine_test_support.h"

namespace tavix {
namespace rtc {
namespace {

using testing::LogCapture;
using testing::RecordingHandler;

// Keeps the records an adapter emits instead of decoding them.
class CapturingAdapter : public StreamRtcEventHandler {
 public:
  // No handler is needed, because the overridden onEvent below takes each record before anything
  // is decoded.
  CapturingAdapter() : StreamRtcEventHandler(nullptr, false) {}
  // hasRecord keeps a null record apart from an empty one, since both leave bytes empty.
  struct Emitted {
    RTC_EVENT id;
    bool hasRecord;
    std::string bytes;
  };
  // The inherited callback methods pack their arguments and end in this virtual call. The bytes
  // are copied because the pointer is only borrowed for the call, and true reports the event as
  // consumed.
  bool onEvent(RTC_EVENT id, std::string* record) override {
    emitted.push_back(Emitted{id, record != nullptr, record ? *record : std::string()});
    return true;
  }
  std::vector<Emitted> emitted;
};

// Iterating as unsigned char matters: a negative char would be sign-extended and print as
// FFFFFFxx. The buffer holds a space, two digits and the terminator.
std::string hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof(b), out.empty() ? "%02X" : " %02X", c);
    out += b;
  }
  return out;
}

// Records are little-endian and begin with a 16-bit length that counts itself: 0A 00 is 10 bytes,
// made of the length, uid 7 and elapsed 0x78 = 120. A null error text travels as a string of count
// 0. Join and rejoin share number 13001 and differ only in the last byte, 1 for join and 0 for
// rejoin.
TEST(EventRecords, GoldenBytes) {
  CapturingAdapter a;
  a.onUserJoined(7, 120);
  a.onError(109, nullptr);
  a.onJoinChannelSuccess("ab", 5, 10);
  a.onRejoinChannelSuccess("ab", 5, 10);
  ASSERT_EQ(a.emitted.size(), 4u);
  EXPECT_EQ(a.emitted[0].id, 13013);
  EXPECT_EQ(hex(a.emitted[0].bytes), "0A 00 07 00 00 00 78 00 00 00");
  EXPECT_EQ(a.emitted[1].id, 101);
  EXPECT_EQ(hex(a.emitted[1].bytes), "08 00 6D 00 00 00 00 00");
  EXPECT_EQ(a.emitted[2].id, 13001);
  EXPECT_EQ(hex(a.emitted[2].bytes), "0F 00 02 00 61 62 05 00 00 00 0A 00 00 00 01");
  EXPECT_EQ(a.emitted[3].id, 13001);
  EXPECT_EQ(hex(a.emitted[3].bytes), "0F 00 02 00 61 62 05 00 00 00 0A 00 00 00 00");
}

TEST(EventRecords, CallStatsLayout) {
  // Rates travel tx before rx; the CPU usages as whole per cent at 30 and 34.
  CapturingAdapter a;
  // Each field gets a different value so that two swapped fields show up in the bytes. The record
  // puts tx audio (7) before rx audio (6) and tx video (9) before rx video (8), the reverse of the
  // order used here. 55.5 is cut to 55 = 0x37 and stands before 12.9, cut to 12 = 0x0C.
  RtcStats s;
  s.duration = 1;
  s.txBytes = 2;
  s.rxBytes = 3;
  s.txKBitrate = 4;
  s.rxKBitrate = 5;
  s.rxAudioKBitrate = 6;
  s.txAudioKBitrate = 7;
  s.rxVideoKBitrate = 8;
  s.txVideoKBitrate = 9;
  s.users = 10;
  s.cpuAppUsage = 12.9;
  s.cpuTotalUsage = 55.5;
  a.onRtcStats(s);
  ASSERT_EQ(a.emitted.size(), 1u);
  EXPECT_EQ(hex(a.emitted[0].bytes),
            "2A 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 05 00 07 00 06 00 09 00 08 00 "
            "00 00 00 00 37 00 00 00 0C 00 00 00 0A 00 00 00");
}

// One case of the table: what the callback is, and what each kind of handler
// receives from its record.
struct DecodeCase {
  const char* name;
  // Takes the interface rather than a concrete class; the table test calls it on a
  // CapturingAdapter to obtain the packed record.
  std::function<void(IRtcEngineEventHandlerEx&)> call;
  // The number the record must carry. Two callbacks can share one, as audio and video transport do
  // with 1101, so the record itself has to tell them apart.
  int id;
  const char* plain;     // what a plain handler receives; "" for nothing
  const char* extended;  // what an extended handler receives
};

std::vector<DecodeCase> decodeCases() {
  RtcStats s;
  s.duration = 61;
  s.txBytes = 1000;
  s.rxBytes = 2000;
  s.txKBitrate = 30;
  s.rxKBitrate = 40;
  s.rxAudioKBitrate = 5;
  s.txAudioKBitrate = 6;
  s.rxVideoKBitrate = 7;
  s.txVideoKBitrate = 8;
  s.users = 3;
  s.cpuAppUsage = 12.9;
  s.cpuTotalUsage = 40.2;
  // Static because the lambdas run after this function has returned; they use the array without
  // capturing it. The stats cases capture s by value for the same reason.
  static const AudioVolumeInfo speakers[2] = {{11, 100}, {12, 200}};
  return {
      {"error", [](auto& h) { h.onError(109, nullptr); }, 101, "onError(109,null)", "onError(109,null)"},
      {"error text", [](auto& h) { h.onError(17, "no"); }, 101, "onError(17,no)", "onError(17,no)"},
      {"warning", [](auto& h) { h.onWarning(103, nullptr); }, 102, "onWarning(103,null)", "onWarning(103,null)"},
      {"media engine loaded", [](auto& h) { h.onMediaEngineLoadSuccess(); }, 1002,
       "onMediaEngineLoadSuccess()", "onMediaEngineLoadSuccess()"},
      {"camera ready", [](auto& h) { h.onCameraReady(); }, 1005, "onCameraReady()", "onCameraReady()"},
      {"start call", [](auto& h) { h.onMediaEngineStartCallSuccess(); }, 1006,
       "onMediaEngineStartCallSuccess()", "onMediaEngineStartCallSuccess()"},
      {"video stopped", [](auto& h) { h.onVideoStopped(); }, 1007, "onVideoStopped()", "onVideoStopped()"},
      {"audio transport", [](auto& h) { h.onAudioTransportQuality(4, 64, 30, 2); }, 1101, "",
       "onAudioTransportQuality(4,64,30,2)"},
      {"video transport", [](auto& h) { h.onVideoTransportQuality(4, 640, 31, 3); }, 1101, "",
       "onVideoTransportQuality(4,640,31,3)"},
      {"audio quality", [](auto& h) { h.onAudioQuality(9, 3, 120, 15); }, 1102,
       "onAudioQuality(9,3,120,15)", "onAudioQuality(9,3,120,15)"},
      {"mixing finished", [](auto& h) { h.onMediaEngineEvent(10); }, 1104, "onAudioMixingFinished()",
       "onAudioMixingFinished()"},
      {"media engine event", [](auto& h) { h.onMediaEngineEvent(11); }, 1104, "",
       "onMediaEngineEvent(11)"},
      {"audio device", [](auto& h) { h.onAudioDeviceStateChanged("mic", 1, 2); }, 1105,
       "onAudioDeviceStateChanged(mic,1,2)", "onAudioDeviceStateChanged(mic,1,2)"},
      {"api call", [](auto& h) { h.onApiCallExecuted("rtc.api.join_channel", 17); }, 1106,
       "onApiCallExecuted(rtc.api.join_channel,17)", "onApiCallExecuted(rtc.api.join_channel,17)"},
      {"video device", [](auto& h) { h.onVideoDeviceStateChanged("cam", 3, 4); }, 1107,
       "onVideoDeviceStateChanged(cam,3,4)", "onVideoDeviceStateChanged(cam,3,4)"},
      {"request key", [](auto& h) { h.onRequestChannelKey(); }, 1108, "onRequestChannelKey()",
       "onRequestChannelKey()"},
      {"join", [](auto& h) { h.onJoinChannelSuccess("ab", 5, 10); }, 13001, "onJoinChannelSuccess(ab,5,10)",
       "onJoinChannelSuccess(ab,5,10)"},
      {"rejoin", [](auto& h) { h.onRejoinChannelSuccess("ab", 5, 10); }, 13001,
       "onRejoinChannelSuccess(ab,5,10)", "onRejoinChannelSuccess(ab,5,10)"},
      {"leave", [s](auto& h) { h.onLeaveChannel(s); }, 13006,
       "onLeaveChannel(61,1000,2000,30,40,0,0,0,0,3,0.00,0.00)",
       "onLeaveChannel(61,1000,2000,30,40,0,0,0,0,3,0.00,0.00)"},
      {"network quality", [](auto& h) { h.onNetworkQuality(8, 1, 2); }, 13007, "onNetworkQuality(8,1,2)",
       "onNetworkQuality(8,1,2)"},
      {"user offline", [](auto& h) { h.onUserOffline(8, USER_OFFLINE_DROPPED); }, 13008,
       "onUserOffline(8,1)", "onUserOffline(8,1)"},
      {"rtc stats", [s](auto& h) { h.onRtcStats(s); }, 13010,
       "onRtcStats(61,1000,2000,30,40,5,6,7,8,3,12.00,40.00)",
       "onRtcStats(61,1000,2000,30,40,5,6,7,8,3,12.00,40.00)"},
      {"user joined", [](auto& h) { h.onUserJoined(7, 120); }, 13013, "onUserJoined(7,120)",
       "onUserJoined(7,120)"},
      {"mute audio", [](auto& h) { h.onUserMuteAudio(7, true); }, 13014, "onUserMuteAudio(7,1)",
       "onUserMuteAudio(7,1)"},
      {"mute video", [](auto& h) { h.onUserMuteVideo(7, false); }, 13015, "onUserMuteVideo(7,0)",
       "onUserMuteVideo(7,0)"},
      {"enable video", [](auto& h) { h.onUserEnableVideo(7, true); }, 13016, "onUserEnableVideo(7,1)",
       "onUserEnableVideo(7,1)"},
      {"lastmile", [](auto& h) { h.onLastmileQuality(4); }, 13017, "onLastmileQuality(4)",
       "onLastmileQuality(4)"},
      {"recap", [](auto& h) { h.onRecap("xyz", 3); }, 14000, "", "onRecap(xyz,3)"},
      {"volumes", [](auto& h) { h.onAudioVolumeIndication(speakers, 2, 90); }, 14001,
       "onAudioVolumeIndication(list,2,90)[11:100 12:200]",
       "onAudioVolumeIndication(list,2,90)[11:100 12:200]"},
      {"no speakers", [](auto& h) { h.onAudioVolumeIndication(nullptr, 3, 40); }, 14001,
       "onAudioVolumeIndication(null,0,40)", "onAudioVolumeIndication(null,0,40)"},
      {"remote first frame", [](auto& h) { h.onFirstRemoteVideoFrame(5, 640, 360, 99); }, 14002,
       "onFirstRemoteVideoFrame(5,640,360,99)", "onFirstRemoteVideoFrame(5,640,360,99)"},
      {"local stats", [](auto& h) { h.onLocalVideoStats(LocalVideoStats{500, 15}); }, 14003,
       "onLocalVideoStats(500,15)", "onLocalVideoStats(500,15)"},
      {"remote stats",
       [](auto& h) { h.onRemoteVideoStats(RemoteVideoStats{5, 80, 640, 360, 400, 24, 1}); }, 14004,
       "onRemoteVideoStats(5,80,640,360,400,24,1)", "onRemoteVideoStats(5,80,640,360,400,24,1)"},
      {"local first frame", [](auto& h) { h.onFirstLocalVideoFrame(320, 240, 50); }, 14005,
       "onFirstLocalVideoFrame(320,240,50)", "onFirstLocalVideoFrame(320,240,50)"},
      {"first decoded", [](auto& h) { h.onFirstRemoteVideoDecoded(5, 320, 240, 60); }, 14007,
       "onFirstRemoteVideoDecoded(5,320,240,60)", "onFirstRemoteVideoDecoded(5,320,240,60)"},
      {"connection lost", [](auto& h) { h.onConnectionLost(); }, 14008, "onConnectionLost()",
       "onConnectionLost()"},
      {"stream message", [](auto& h) { h.onStreamMessage(5, 2, "hi!", 3); }, 14009,
       "onStreamMessage(5,2,hi!,3)", "onStreamMessage(5,2,hi!,3)"},
      {"interrupted", [](auto& h) { h.onConnectionInterrupted(); }, 14010, "onConnectionInterrupted()",
       "onConnectionInterrupted()"},
      {"recording status", [](auto& h) { h.onRefreshRecordingServiceStatus(-2); }, 14011,
       "onRefreshRecordingServiceStatus(-2)", "onRefreshRecordingServiceStatus(-2)"},
      {"stream error", [](auto& h) { h.onStreamMessageError(5, 2, 117, 3, 4); }, 14012,
       "onStreamMessageError(5,2,117,3,4)", "onStreamMessageError(5,2,117,3,4)"},
      {"size changed", [](auto& h) { h.onVideoSizeChanged(5, 640, 480, 90); }, 14013,
       "onVideoSizeChanged(5,640,480,90)", "onVideoSizeChanged(5,640,480,90)"},
      {"local audio", [](auto& h) { h.onFirstLocalAudioFrame(33); }, 14014, "onFirstLocalAudioFrame(33)",
       "onFirstLocalAudioFrame(33)"},
      {"remote audio", [](auto& h) { h.onFirstRemoteAudioFrame(5, 44); }, 14015,
       "onFirstRemoteAudioFrame(5,44)", "onFirstRemoteAudioFrame(5,44)"},
  };
}

// Packs each callback once, then decodes that record with a plain and with an extended decoder and
// compares the complete list of recorded lines, so an extra callback fails as surely as a missing
// one.
TEST(EventRecords, EveryNumberThroughPackAndDecode) {
  for (const DecodeCase& c : decodeCases()) {
    SCOPED_TRACE(c.name);
    CapturingAdapter capture;
    c.call(capture);
    // Must be an ASSERT: the lines below index emitted[0].
    ASSERT_EQ(capture.emitted.size(), 1u);
    EXPECT_EQ(capture.emitted[0].id, c.id);

    for (bool extended : {false, true}) {
      SCOPED_TRACE(extended ? "extended" : "plain");
      RecordingHandler app;
      // Only the extended run expects an onEvent line ahead of the callback.
      app.recordEvents = extended;
      StreamRtcEventHandler decoder(&app, extended);
      // A fresh copy for each run, since onEvent takes a mutable pointer and a handler could alter
      // the bytes.
      std::string bytes = capture.emitted[0].bytes;
      // True is expected even where the plain handler receives no callback, as with audio
      // transport: a known number with a good record counts as handled.
      EXPECT_TRUE(decoder.onEvent(static_cast<RTC_EVENT>(c.id),
                                  capture.emitted[0].hasRecord ? &bytes : nullptr));
      std::vector<std::string> expected;
      // An extended handler sees the raw record first, so its onEvent line precedes the
      // callback's. User joined, for example, gives "onEvent(13013,10)" and then
      // "onUserJoined(7,120)".
      if (extended) {
        expected.push_back(capture.emitted[0].hasRecord
                               ? testing::format("onEvent(%d,%zu)", c.id, capture.emitted[0].bytes.size())
                               : testing::format("onEvent(%d,null)", c.id));
      }
      const char* callback = extended ? c.extended : c.plain;
      if (*callback != '\0') expected.push_back(callback);
      EXPECT_EQ(app.lines(), expected);
    }
  }
}

// Null data, a zero length and a negative length each emit no record at all, rather than an empty
// one.
TEST(EventRecords, RecapWithoutDataSendsNothing) {
  CapturingAdapter a;
  a.onRecap(nullptr, 4);
  a.onRecap("x", 0);
  a.onRecap("x", -1);
  EXPECT_TRUE(a.emitted.empty());
}

TEST(EventRecords, AnyNonZeroStateByteIsTrue) {
  RecordingHandler app;
  StreamRtcEventHandler decoder(&app, false);
  // The explicit size is needed because the literal contains zero bytes, at which a plain C string
  // would end. The record is length 7, uid 7 and a state byte of 5, which must reach the handler
  // as true and print as 1.
  std::string bytes("\x07\x00\x07\x00\x00\x00\x05", 7);
  EXPECT_TRUE(decoder.onEvent(RTC_EVENT_USER_MUTE_AUDIO, &bytes));
  EXPECT_EQ(app.lines(), std::vector<std::string>{"onUserMuteAudio(7,1)"});
}

TEST(EventRecords, ConsumingOnEventStopsTheCallback) {
  RecordingHandler app;
  app.recordEvents = true;
  // Only the joined event is answered with true. Its onEvent line therefore stands alone, while
  // the offline event is recorded and then still delivered as onUserOffline.
  app.eventAnswer = [](RTC_EVENT id, std::string*) { return id == RTC_EVENT_USER_JOINED; };
  StreamRtcEventHandler adapter(&app, true);
  adapter.onUserJoined(7, 120);
  adapter.onUserOffline(7, USER_OFFLINE_QUIT);
  EXPECT_EQ(app.lines(), (std::vector<std::string>{"onEvent(13013,10)", "onEvent(13008,10)",
                                                   "onUserOffline(7,0)"}));
}

TEST(EventRecords, NumbersOutsideTheTableReachNothing) {
  RecordingHandler app;
  StreamRtcEventHandler decoder(&app, true);
  // A well-formed record, length 6 and one 32-bit value, so that a refusal can only come from the
  // number. Each number is also tried with a null record.
  std::string bytes("\x06\x00\x01\x00\x00\x00", 6);
  for (int id : {1003, 1004, 1103, 13002, 13005, 13009, 13011, 13012, 14006, 0, 99999}) {
    EXPECT_FALSE(decoder.onEvent(static_cast<RTC_EVENT>(id), &bytes)) << id;
    EXPECT_FALSE(decoder.onEvent(static_cast<RTC_EVENT>(id), nullptr)) << id;
  }
  // recordEvents is off, so this counts ordinary callbacks only.
  EXPECT_EQ(app.count(), 0u);
}

TEST(EventRecords, WithoutHandlerNothingIsDecoded) {
  StreamRtcEventHandler decoder(nullptr, false);
  // The same valid bytes as in GoldenBytes, so the false result comes from the missing handler and
  // not from the record.
  std::string bytes("\x0A\x00\x07\x00\x00\x00\x78\x00\x00\x00", 10);
  EXPECT_FALSE(decoder.onEvent(RTC_EVENT_USER_JOINED, &bytes));
}

TEST(EventRecords, ARecordShortenedByAnExtendedHandlerIsDropped) {
  RecordingHandler app;
  // Cuts one byte and returns false, so decoding continues with a record whose length field now
  // names one byte more than it has. The joined record, for example, still says 10 but holds 9.
  app.eventAnswer = [](RTC_EVENT, std::string* record) {
    if (record != nullptr) record->resize(record->size() - 1);
    return false;
  };
  StreamRtcEventHandler adapter(&app, true);
  adapter.onUserJoined(7, 120);
  adapter.onJoinChannelSuccess("ab", 5, 10);
  adapter.onError(5, "x");
  // Only the error text shrank by one byte, which its own count still names:
  // that one is dropped too.
  EXPECT_EQ(app.count(), 0u);

  // A record with nothing past its length field.
  std::string two("\x02\x00", 2);
  // A plain decoder on the same handler, to show that the length check does not depend on the
  // extended path. Lastmile quality carries a value, so a null record is refused as well.
  StreamRtcEventHandler plain(&app, false);
  EXPECT_FALSE(plain.onEvent(RTC_EVENT_LASTMILE_QUALITY, &two));
  EXPECT_FALSE(plain.onEvent(RTC_EVENT_LASTMILE_QUALITY, nullptr));
  EXPECT_EQ(app.count(), 0u);
}

TEST(EventRecords, ARecordOverThePacketLimitIsDroppedWithAnErrorLine) {
  // Created before the calls so that it is listening when the drop lines are written. contains()
  // is enough without waiting, as the line is expected by the time the callback method returns.
  LogCapture log;
  CapturingAdapter a;
  std::string big(70000, 'x');
  a.onStreamMessage(1, 1, big.data(), big.size());
  EXPECT_TRUE(a.emitted.empty());
  EXPECT_TRUE(log.contains("event 14009 dropped"));

  // The same limit reached through the number of entries instead of one long payload.
  std::vector<AudioVolumeInfo> many(70000);
  a.onAudioVolumeIndication(many.data(), static_cast<unsigned int>(many.size()), 1);
  EXPECT_TRUE(a.emitted.empty());
  EXPECT_TRUE(log.contains("event 14001 dropped"));
  // Just under the limit with its other fields: still refused by the packer.
  std::string edge(65535 - 12 + 1, 'y');
  // The other fields take 12 bytes, so 65524 bytes of payload make 65536, one more than a 16-bit
  // length can name. After pop_back the total is 65523 + 12 = 65535, the largest record that is
  // still emitted.
  a.onStreamMessage(1, 1, edge.data(), edge.size());
  EXPECT_TRUE(a.emitted.empty());
  edge.pop_back();
  a.onStreamMessage(1, 1, edge.data(), edge.size());
  ASSERT_EQ(a.emitted.size(), 1u);
  EXPECT_EQ(a.emitted[0].bytes.size(), 65535u);
}

TEST(EventRecords, FuzzedRecordsIntoTheDecoder) {
  // Mutated and random records of every number: whatever the bytes, the
  // decoder reads inside them and calls at most one callback.
  std::mt19937 rng(20261226);
  // Starting from the valid record of every table case gets mutations past the first checks more
  // often than random bytes would. The fixed generator seed repeats the same sequence on each run,
  // so a failure can be reproduced.
  std::vector<std::pair<int, std::string>> seeds;
  for (const DecodeCase& c : decodeCases()) {
    CapturingAdapter capture;
    c.call(capture);
    seeds.emplace_back(capture.emitted[0].id, capture.emitted[0].bytes);
  }
  RecordingHandler app;
  for (bool extended : {false, true}) {
    StreamRtcEventHandler decoder(&app, extended);
    for (int round = 0; round < 20000; ++round) {
      const auto& seed = seeds[rng() % seeds.size()];
      std::string bytes = seed.second;
      switch (rng() % 4) {
        case 0:  // flip bytes
          // Changes one to four bytes. The empty check comes first because records without data
          // would otherwise lead to a modulo by zero.
          for (int k = rng() % 4; k >= 0 && !bytes.empty(); --k) bytes[rng() % bytes.size()] ^= rng();
          break;
        case 1:  // cut
          // The + 1 allows any length from zero to the full size and keeps the modulus above zero
          // for an empty record.
          bytes.resize(rng() % (bytes.size() + 1));
          break;
        case 2:  // grow
          for (int k = rng() % 8; k >= 0; --k) bytes.push_back(static_cast<char>(rng()));
          break;
        default: {  // random
          // Lengths run from 0 to 63, and the length field is random too, so it seldom agrees with
          // the real size.
          bytes.resize(rng() % 64);
          for (char& ch : bytes) ch = static_cast<char>(rng());
        }
      }
      size_t before = app.count();
      // The result is ignored because a mutated record may still be valid. The number stays that
      // of the seed, so the bytes meet the decoder they were packed for.
      decoder.onEvent(static_cast<RTC_EVENT>(seed.first), &bytes);
      // app records no onEvent lines here, so the count rises only through decoded callbacks, in
      // the extended round too.
      EXPECT_LE(app.count(), before + 1);
    }
    app.clear();
  }
}

// An empty holder must still return a non-null, terminated pointer, so callers can read c_str()
// without a null check. The ASSERT on that pointer stands before the line that dereferences it.
TEST(EventRecords, StringHolderOfTheEngine) {
  util::AutoPtr<util::IString> holder(new util::RtcString(std::string()));
  EXPECT_TRUE(holder->empty());
  EXPECT_EQ(holder->length(), 0u);
  ASSERT_NE(holder->c_str(), nullptr);
  EXPECT_EQ(holder->c_str()[0], '\0');
  EXPECT_EQ(holder->data(), holder->c_str());
  holder.reset(new util::RtcString("abc"));
  EXPECT_FALSE(holder->empty());
  EXPECT_EQ(holder->length(), 3u);
  EXPECT_STREQ(holder->c_str(), "abc");
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
