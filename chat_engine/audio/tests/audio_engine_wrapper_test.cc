/*
 * Drives the audio engine wrapper against a fake voice engine that logs its calls as text, and
 * checks both the answers and that log. Tests set parameters as JSON, so a value travels from the
 * collection through an observer into the logged call. They cover init and its failures, call
 * start and stop, packet sending, codec choice, devices and teardown under a running observer. The
 * last two tests walk the whole observer table, so its rows, their order and kKeyCases have to
 * change together.
 */
#include "chat_engine/audio/audio_engine_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "chat_engine/audio/observer_table.h"
#include "chat_engine/audio/tests/wrapper_fixture.h"
#include "common_video/media_globals.h"
#include "voice_engine/include/engine_event_data.h"

namespace tavix {
namespace media {
namespace test {
namespace {

// Restores the process-wide network values a test changes.
struct NetworkGlobals {
  // The destructor puts the values back even when an ASSERT leaves the test early, so later tests
  // in the process see the old ones.
  NetworkGlobals() : type(gLocalNetworkType.load()), estimate(gVideoBandwidthEst.load()) {}
  ~NetworkGlobals() {
    gLocalNetworkType = type;
    gVideoBandwidthEst = estimate;
  }
  int type, estimate;
};

// A second init answers 0 but must neither create an engine nor connect again. The count equals
// the table's size, so every row has to connect.
TEST_F(WrapperTest, InitTwiceMakesOneEngineAndConnectsOnce) {
  EXPECT_EQ(wrapper_->init(), 0);
  const size_t connected = wrapper_->connectedCount();
  EXPECT_EQ(connected, AudioObserverTable().size());
  EXPECT_EQ(wrapper_->init(), 0);
  EXPECT_EQ(factory_.created, 1);
  EXPECT_EQ(wrapper_->connectedCount(), connected);
  EXPECT_TRUE(wrapper_->isInited());
}

// An engine whose Init fails is kept, and the observers stay unconnected until an init succeeds.
// The retry works on the same engine, so created stays at 1.
TEST_F(WrapperTest, InitAfterFailedEngineInitRetries) {
  log_.SetResult("Init", -1);
  EXPECT_EQ(wrapper_->init(), -1);
  EXPECT_FALSE(wrapper_->isInited());
  EXPECT_EQ(wrapper_->connectedCount(), 0u);
  log_.SetResult("Init", 0);
  EXPECT_EQ(wrapper_->init(), 0) << "the kept engine is initialised again";
  EXPECT_TRUE(wrapper_->isInited());
  EXPECT_EQ(factory_.created, 1);
  EXPECT_EQ(wrapper_->connectedCount(), AudioObserverTable().size());
}

// A missing view is handled unlike a failed Init: six Release calls and the delete undo the
// creation, so the next init has to make a second engine.
TEST_F(WrapperTest, MissingViewReleasesEveryViewAndDeletes) {
  factory_.noNetwork = true;
  EXPECT_EQ(wrapper_->init(), -1);
  EXPECT_EQ(factory_.deleted, 1);
  EXPECT_EQ(CountPrefix("Release("), 6);
  factory_.noNetwork = false;
  EXPECT_EQ(wrapper_->init(), 0);
  EXPECT_EQ(factory_.created, 2);
}

TEST_F(WrapperTest, DisabledAudioStartsNoCall) {
  ASSERT_EQ(wrapper_->init(), 0);
  ASSERT_EQ(Set(R"({"che.disable.audio":true})"), 0);
  // Answers 0 although no call begins, so a caller learns the difference only from isCalling.
  EXPECT_EQ(wrapper_->startCall(), 0);
  EXPECT_FALSE(wrapper_->isCalling());
  EXPECT_FALSE(Called("StartSend()"));
}

TEST_F(WrapperTest, DisableDuringCallStopsAndFalseRestarts) {
  StartCall();
  ASSERT_TRUE(wrapper_->isCalling());
  Set(R"({"che.disable.audio":true})");
  EXPECT_FALSE(wrapper_->isCalling());
  // Taking the disable back restarts the call without another startCall from the test. Afterwards
  // the collection has to hold che.audio.mute.speakerphone as true.
  Set(R"({"che.disable.audio":false})");
  EXPECT_TRUE(wrapper_->isCalling());
  bool muted = false;
  EXPECT_TRUE(collection_->GetBool("che.audio.mute.speakerphone", &muted));
  EXPECT_TRUE(muted);
}

TEST_F(WrapperTest, CallStartAndStopOrder) {
  StartCall();
  EXPECT_EQ(wrapper_->startCall(), -1) << "already calling";
  auto calls = log_.Calls();
  auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(at("RegisterChETransport(*)"), at("StartReceive()"));
  EXPECT_LT(at("StartReceive()"), at("StartPlayout()"));
  EXPECT_LT(at("StartPlayout()"), at("StartSend()"));
  log_.Clear();
  EXPECT_EQ(wrapper_->stopCall(), 0);
  EXPECT_EQ(wrapper_->stopCall(), -1);
  const std::vector<std::string> expected = {"StopAudioFileRecord()", "StopRenderFarendAudioFile()",
                                             "StopRecapPlaying()",    "StopDebugRecording()",
                                             "StopSend()",            "StopReceive()",
                                             "StopPlayout()",         "DeRegisterChETransport()"};
  // Compared whole and after both stopCall calls, so the refused second stop must not reach the
  // engine at all. The log was cleared once the call ran, which keeps the start calls out.
  EXPECT_EQ(log_.Calls(), expected);
}

TEST_F(WrapperTest, MuteDropsPacketsAndHoldsSequence) {
  StartCall();
  const uint8_t payload[10] = {1, 2, 3};
  ASSERT_EQ(wrapper_->SendPacket(payload, 10, 85, 1, 960), 0);
  ASSERT_EQ(transport_.packets.size(), 1u);
  const unsigned short seq = transport_.packets[0].sequence;
  Set(R"({"che.audio.mute_me":true})");
  EXPECT_TRUE(Called("setMuteStatus(1)"));
  // Muted packets answer 0, as if sent, but none reaches the transport and the number does not
  // move. After five drops the next packet carries seq + 1, so the receiver sees no gap.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(wrapper_->SendPacket(payload, 10, 85, 1, 960), 0);
  EXPECT_EQ(transport_.packets.size(), 1u);
  EXPECT_EQ(wrapper_->sendSequence(), seq);
  Set(R"({"che.audio.mute_me":false})");
  wrapper_->SendPacket(payload, 10, 85, 1, 1920);
  ASSERT_EQ(transport_.packets.size(), 2u);
  // The sum is an int; the cast wraps 65535 + 1 to 0, as the 16-bit field does.
  EXPECT_EQ(transport_.packets[1].sequence, static_cast<unsigned short>(seq + 1));
}

TEST_F(WrapperTest, NoTransportRefusesPacket) {
  ASSERT_EQ(wrapper_->init(), 0);
  const uint8_t p[4] = {};
  // Without a started call there is no transport and the answer is -1, unlike a muted packet's 0.
  EXPECT_EQ(wrapper_->SendPacket(p, 4, 85, 1, 0), -1);
}

TEST_F(WrapperTest, DtxFrameClassesAndSecondPartSequence) {
  // Application mode 2 (engine mode 2) lets DTX on.
  collection_->set_engine_mode(2);
  StartCall();
  ASSERT_EQ(wrapper_->setDTXStatus(DTX_ON), 0);
  ASSERT_EQ(wrapper_->dtxMode(), 2);
  const uint8_t p[8] = {9};
  // The fourth argument is the frame class. From a first number s the five packets go out as s, s,
  // s, s+1, s+1: of these, only speech in a primary packet takes a new number. Bit 0x80 on the
  // payload type marks the second part.
  wrapper_->SendPacket(p, 8, 83, 1, 0);   // speech: new number
  wrapper_->SendPacket(p, 8, 83, 0, 1);   // empty: null, flag 0, same number
  wrapper_->SendPacket(p, 8, 83, 2, 2);   // comfort noise: flag 0, same number
  wrapper_->SendPacket(p, 8, 83, 1, 3);   // speech: next
  wrapper_->SendPacket(p, 8, 83 | 0x80, 1, 3);  // second part: primary's number
  ASSERT_EQ(transport_.packets.size(), 5u);
  const auto& t = transport_.packets;
  EXPECT_TRUE(t[1].null);
  EXPECT_EQ(t[1].flag, 0);
  EXPECT_EQ(t[1].sequence, t[0].sequence);
  EXPECT_EQ(t[2].flag, 0);
  EXPECT_EQ(t[2].sequence, t[0].sequence);
  EXPECT_EQ(t[3].sequence, static_cast<unsigned short>(t[0].sequence + 1));
  EXPECT_EQ(t[4].sequence, t[3].sequence);
  EXPECT_EQ(t[3].flag, 1);
}

// The estimate is looked at inside SendPacket, so each step sends a packet to have the new value
// take effect. codecSwitchTime is -1 while no switch is in force.
TEST_F(WrapperTest, DovnSwitchesOnLowEstimateAndBackAfter12001Ms) {
  NetworkGlobals keep;
  gLocalNetworkType = 2;
  StartCall();
  Set(R"({"che.dovn_mode":true})");
  const uint8_t p[4] = {};
  gVideoBandwidthEst = 80;
  wrapper_->SendPacket(p, 4, 85, 1, 0);
  EXPECT_EQ(factory_.codec.sent, "QELT") << "80 does not switch";
  EXPECT_EQ(wrapper_->codecSwitchTime(), -1);
  gVideoBandwidthEst = 79;
  wrapper_->SendPacket(p, 4, 85, 1, 0);
  EXPECT_EQ(factory_.codec.sent, "ZUBE");
  EXPECT_TRUE(Called("SetMultiFrameInterleave(8,0)"));
  EXPECT_EQ(wrapper_->framesPerPacket(), 1) << "the stored packing is kept for the way back";
  const int64_t switched = wrapper_->codecSwitchTime();
  EXPECT_GE(switched, 0);
  // While in force, codec and packing requests are bypassed.
  EXPECT_EQ(wrapper_->setCodecByName("QELT"), 0);
  EXPECT_EQ(factory_.codec.sent, "ZUBE");
  gVideoBandwidthEst = 101;
  // The estimate of 101 is already high enough, so time alone holds the switch back: after 12000
  // ms it stays, and one more millisecond ends it.
  clock_.AdvanceTimeMilliseconds(12000);
  wrapper_->SendPacket(p, 4, 85, 1, 0);
  EXPECT_EQ(factory_.codec.sent, "ZUBE") << "12,000 ms is not enough";
  clock_.AdvanceTimeMilliseconds(1);
  log_.Clear();
  wrapper_->SendPacket(p, 4, 85, 1, 0);
  EXPECT_EQ(factory_.codec.sent, "QELT");
  EXPECT_EQ(wrapper_->codecSwitchTime(), -1);
  EXPECT_TRUE(Called("SetMultiFrameInterleave(1,0)")) << "the packing ends with the switch";
}

TEST_F(WrapperTest, OnStatusPacksUnsigned) {
  // 200 is 0xC8 and fills the top byte, and the second value keeps its low 24 bits. That value
  // also has bit 24 set: if it leaked upwards, the top byte would read 0xC9.
  wrapper_->OnStatus(200, 0x1FFFFFF);
  ASSERT_EQ(observer_.statuses.size(), 1u);
  EXPECT_EQ(observer_.statuses[0], 0xC8FFFFFFu);
}

// For engine mode 1 the rows sit on both sides of the limits: 47999 and 48000 for mono, 63999 and
// 64000 for stereo. Both sides can end in the same sent codec, because the one chosen below the
// limit cannot be sent and a fallback goes out. Each row sets all five parameters, so nothing
// carries over from the row before.
TEST_F(WrapperTest, CodecPolicyByModeAndRate) {
  struct Case {
    int engineMode;
    bool alternative, audience, stereo, fullband;
    int rate;
    const char* sent;
    int payloadType;
  } cases[] = {
      {0, false, false, false, false, 52000, "QELT", 85},
      {0, true, false, false, false, 52000, "HWAAC", 77},
      {2, false, false, false, false, 52000, "SILKWB", 83},
      {2, true, false, false, false, 52000, "ZUBE", 82},
      {1, false, false, false, false, 47999, "HWAAC", 77},  // HEAAC chosen, cannot be sent
      {1, false, false, false, false, 48000, "HWAAC", 77},
      {1, false, false, false, true, 48000, "AACLC", 75},
      {1, false, false, true, false, 63999, "AACLC_2ch", 74},  // HEAAC_2ch falls back
      {1, false, false, true, false, 64000, "AACLC_2ch", 74},
      {1, false, true, false, true, 96000, "AACLC", 75},
      {1, true, false, false, false, 48000, "QELT", 85},
      {3, false, false, false, false, 52000, "QELT", 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.engineMode) + " " + std::to_string(c.rate) + " " + c.sent);
    collection_->set_engine_mode(c.engineMode);
    Set(std::string("{\"che.audio.alternative.mode\":") + (c.alternative ? "true" : "false") +
        ",\"che.audienceMode\":" + (c.audience ? "true" : "false") +
        ",\"che.audio.stereo.codec\":" + (c.stereo ? "true" : "false") +
        ",\"che.audio.fullband.codec\":" + (c.fullband ? "true" : "false") +
        ",\"che.audio.codec.bitrate\":" + std::to_string(c.rate) + "}");
    ASSERT_EQ(wrapper_->init(), 0);
    ASSERT_EQ(wrapper_->prepareCall(), 0);
    EXPECT_EQ(factory_.codec.sent, c.sent);
    EXPECT_EQ(factory_.codec.sentType, c.payloadType);
  }
  collection_->set_engine_mode(1);
  Set(R"({"che.audio.alternative.mode":false,"che.audienceMode":false,"che.audio.stereo.codec":false,"che.audio.fullband.codec":false,"che.audio.codec.bitrate":47999})");
  log_.Clear();
  // The rows above show what was finally sent, this log entry what was asked for. QELT is
  // requested, yet in engine mode 1 below 48000 the wrapper asks for HEAAC with type 79.
  wrapper_->setCodec(wrapper_->findCodecByName("QELT"));
  EXPECT_TRUE(Called("SetSendCodec(HEAAC,79)")) << "the policy's choice is HE-AAC";
}

TEST_F(WrapperTest, ZubeInLiveModeGivesTheModesCodec) {
  collection_->set_engine_mode(1);
  ASSERT_EQ(wrapper_->init(), 0);
  wrapper_->prepareCall();
  // The name is accepted with 0, but engine mode 1 puts its own choice in its place. 52000 is
  // above the 48000 limit, so that is HWAAC.
  EXPECT_EQ(wrapper_->setCodecByName("ZUBE"), 0);
  EXPECT_EQ(factory_.codec.sent, "HWAAC") << "bit rate 52000, mode 4";
}

TEST_F(WrapperTest, OpusOverridesUntilRestoreProfile) {
  StartCall();
  // Choosing OPUS sets an override that outlasts later requests: neither ZUBE nor -1 changes the
  // sent codec. Once restoreProfile has cleared it, ZUBE gets through.
  EXPECT_EQ(wrapper_->setCodecByName("OPUS"), 0);
  EXPECT_EQ(factory_.codec.sentType, 120);
  EXPECT_TRUE(wrapper_->codecOverride());
  wrapper_->setCodecByName("ZUBE");
  wrapper_->setCodec(-1);
  EXPECT_EQ(factory_.codec.sent, "OPUS");
  wrapper_->stopCall();
  wrapper_->restoreProfile();
  EXPECT_FALSE(wrapper_->codecOverride());
  wrapper_->setCodecByName("ZUBE");
  EXPECT_EQ(factory_.codec.sent, "ZUBE");
}

TEST_F(WrapperTest, PinOnlyWhenTheNameResolves) {
  StartCall();
  Set(R"({"che.audio.specify.codec":"NOSUCH"})");
  EXPECT_FALSE(wrapper_->codecSpecified());
  // A restart's setCodec(0) must not send the table's first row.
  Set(R"({"che.audio.restart":true})");
  EXPECT_EQ(factory_.codec.sent, "QELT");
  Set(R"({"che.audio.specify.codec":"OPUSSWB"})");
  EXPECT_TRUE(wrapper_->codecSpecified());
  EXPECT_EQ(factory_.codec.sent, "OPUSSWB");
  // A pin from che.audio.specify.codec is stronger than the override set by name: restoreProfile
  // does not lift it. The empty name below does, and the override goes with it, after which QELT
  // is sent again.
  wrapper_->restoreProfile();
  wrapper_->setCodec(-1);
  EXPECT_EQ(factory_.codec.sent, "OPUSSWB") << "-1 is no pin: the pin in force stays";
  Set(R"({"che.audio.specify.codec":""})");
  EXPECT_FALSE(wrapper_->codecSpecified());
  EXPECT_FALSE(wrapper_->codecOverride());
  EXPECT_EQ(factory_.codec.sent, "QELT");
}

TEST_F(WrapperTest, MultiFrameRules) {
  ASSERT_EQ(wrapper_->init(), 0);
  EXPECT_EQ(wrapper_->setMultiFrameInterleave(4, 4), -1);
  EXPECT_EQ(wrapper_->setMultiFrameInterleave(3, 1), 0);
  // The two arguments are judged apart: 16 frames are not taken and 3 stays, while interleave 2 is
  // stored, and the answer is still 0.
  EXPECT_EQ(wrapper_->setMultiFrameInterleave(16, 2), 0);
  EXPECT_EQ(wrapper_->framesPerPacket(), 3);
  EXPECT_EQ(wrapper_->interleave(), 2);
  collection_->set_audio_application_mode(3);
  // In application mode 3 a request for 1 leaves 3 frames in place; in mode 4 a request for 5 ends
  // as 1.
  EXPECT_EQ(wrapper_->setMultiFrameInterleave(1, 0), 0);
  EXPECT_EQ(wrapper_->framesPerPacket(), 3);
  EXPECT_EQ(wrapper_->interleave(), 0);
  collection_->set_audio_application_mode(4);
  wrapper_->setMultiFrameInterleave(5, 0);
  EXPECT_EQ(wrapper_->framesPerPacket(), 1);
}

TEST_F(WrapperTest, DtxRules) {
  ASSERT_EQ(wrapper_->init(), 0);
  EXPECT_EQ(wrapper_->setDTXStatus(static_cast<DTX_MODE>(1)), -1);
  collection_->set_audio_application_mode(3);
  // In application mode 3 turning DTX off answers 0 but leaves mode 2 in force, so a 0 does not
  // mean the request was taken as given.
  EXPECT_EQ(wrapper_->setDTXStatus(DTX_OFF), 0);
  EXPECT_EQ(wrapper_->dtxMode(), 2);
  collection_->set_audio_application_mode(0);
  // A -1 and a +1 must not add up to success.
  log_.SetResult("SetVADStatus", -1);
  log_.SetResult("SetDtxMode", 1);
  EXPECT_NE(wrapper_->setDTXStatus(DTX_OFF), 0);
  EXPECT_EQ(wrapper_->dtxMode(), 2) << "a failure stores nothing";
}

TEST_F(WrapperTest, ApplicationModesAndEvents) {
  struct Case {
    int engineMode;
    bool solo, alternative, audience;
    // The application mode expected and the event posted, -1 for none. The alternative flag moves
    // the mode up by one (0 to 1, 2 to 3, 4 to 5), audience gives 6, and solo keeps mode 4 but
    // changes the event to 20.
    int mode, event;
  } cases[] = {{0, false, false, false, 0, 23}, {0, false, true, false, 1, 23},
               {2, false, false, false, 2, 24}, {2, false, true, false, 3, 24},
               {1, false, false, false, 4, 21}, {1, false, true, false, 5, 21},
               {1, false, false, true, 6, 22},  {1, true, false, false, 4, 20},
               {3, false, false, false, 7, -1}};
  ASSERT_EQ(wrapper_->init(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    collection_->set_engine_mode(c.engineMode);
    collection_->set_engine_mode2(c.solo);
    Set(std::string("{\"che.audienceMode\":") + (c.audience ? "true" : "false") + "}");
    // The alternative mode's observer sets the mode itself.
    observer_.events.clear();
    Set(std::string("{\"che.audio.alternative.mode\":") + (c.alternative ? "true" : "false") + "}");
    observer_.events.clear();
    wrapper_->setAppModeForEngine();
    EXPECT_EQ(collection_->audio_application_mode(), c.mode);
    if (c.event < 0) {
      EXPECT_TRUE(observer_.events.empty());
    } else {
      ASSERT_EQ(observer_.events.size(), 1u);
      EXPECT_EQ(observer_.events[0], c.event);
    }
  }
}

TEST_F(WrapperTest, DeviceSelectionById) {
  factory_.hardware.inputs = {{"Mic A", "in-a"}, {"Mic B", "in-b"}};
  factory_.hardware.currentInput = "reported-in";
  ASSERT_EQ(wrapper_->init(), 0);
  // "-1" stands for the device in use: it is resolved to the id the hardware reports, and that id
  // is stored and notified.
  EXPECT_EQ(wrapper_->setRecordingDevice("-1", false), 0);
  std::string stored;
  ASSERT_TRUE(collection_->GetString("che.audio.set_recording_device", &stored));
  EXPECT_EQ(stored, "reported-in");
  EXPECT_TRUE(Called("NotifyRecordingDevice(\"reported-in\")"));
  EXPECT_EQ(wrapper_->setRecordingDevice("Mic B", false), -1) << "a name is not an id";
  EXPECT_EQ(wrapper_->setRecordingDevice("in-b", false), 0);
  ASSERT_TRUE(collection_->GetString("che.audio.set_recording_device", &stored));
  EXPECT_EQ(stored, "in-b");
}

TEST_F(WrapperTest, EffectsVolumeIsClamped) {
  ASSERT_EQ(wrapper_->init(), 0);
  // Volumes out of range are cut, not refused: 150 arrives at the engine as 1 and -5 as 0.
  wrapper_->setEffectsVolume(150);
  wrapper_->setEffectsVolume(-5);
  EXPECT_TRUE(Called("SetEffectsVolume(1)"));
  EXPECT_TRUE(Called("SetEffectsVolume(0)"));
  EXPECT_EQ(wrapper_->setSpeakersReportStatus(200, 11), 0);
  EXPECT_FALSE(Called("SetVolumeReportEnable(200,11)"));
}

TEST_F(WrapperTest, RouteOnDevice990IsRoute1) {
  ASSERT_EQ(wrapper_->init(), 0);
  Set(R"({"che.audio.magicId":990})");
  // Device 990 changes the route for one engine call: SetAPMMagicIDRouting gets 1, while
  // SetAudioRouting and event value 24 keep the requested 3. The device id has to be set before
  // the routing call that uses it.
  EXPECT_EQ(wrapper_->setAudioOutputRouting(static_cast<AUDIO_OUTPUT_ROUTING>(3)), 0);
  EXPECT_TRUE(Called("SetAPMMagicIDRouting(990,1)"));
  EXPECT_TRUE(Called("SetAudioRouting(3)"));
  EXPECT_TRUE(Called("SetDelayOffsetMs(182)"));
  EXPECT_EQ(TavixRTC::EngineEvents().Get(24), 3);
  EXPECT_EQ(TavixRTC::EngineEvents().Get(25), 990);
}

TEST_F(WrapperTest, ProfiledDelayOffsets) {
  // Static, so no init is needed. The flag changes the result for id 1 (124 or 80) but not for id
  // 5, which gives 0 both ways.
  EXPECT_EQ(AudioEngineWrapper::ProfiledAecDelayOffset(1, true), 124);
  EXPECT_EQ(AudioEngineWrapper::ProfiledAecDelayOffset(1, false), 80);
  EXPECT_EQ(AudioEngineWrapper::ProfiledAecDelayOffset(5, true), 0);
  EXPECT_EQ(AudioEngineWrapper::ProfiledAecDelayOffset(5, false), 0);
  EXPECT_EQ(AudioEngineWrapper::ProfiledAecDelayOffset(3003, false), 48);
}

class CountingStatistics : public IJitterStatistics {
 public:
  int GetJitterStatistics(int, JitterStatistics*) override { return 0; }
  int GetRecapStatistics(unsigned char*, int) override { return 0; }
  int GetJitterStatisticsByPkt(int, long long*, unsigned short*) override { return 0; }
  int GetSpeakersReport(SpeakerInfo* list, int count, int) override {
    // Copied, since the list need not outlive the call. assign replaces the last report, so the
    // size is that of the latest call.
    reported.assign(list, list + count);
    return 0;
  }
  std::vector<SpeakerInfo> reported;
};

TEST_F(WrapperTest, SpeakersReportKeepsSixteenPairs) {
  CountingStatistics stats;
  wrapper_->registerNetJitterStatistics(&stats);
  // Holds uid and volume in turn: pair 15 is uid 115, volume 15. Twenty pairs are really present,
  // so a call with 20 stays inside the array even where the count is not clipped.
  int pairs[2 * 20];
  for (int i = 0; i < 20; ++i) {
    pairs[2 * i] = 100 + i;
    pairs[2 * i + 1] = i;
  }
  wrapper_->GetSpeakersReport(pairs, 16, 7);
  ASSERT_EQ(stats.reported.size(), 16u);
  EXPECT_EQ(stats.reported[15].uid, 115u);
  wrapper_->GetSpeakersReport(pairs, 20, 7);
  EXPECT_EQ(stats.reported.size(), 16u) << "the count is clipped";
  IJitterStatistics::SpeakerInfo kept[16];
  EXPECT_EQ(wrapper_->speakerList(kept, 16), 16);
  EXPECT_EQ(kept[15].volume, 15u);
}

TEST_F(WrapperTest, CodecInfoRefusesNullOrEmptyBuffers) {
  ASSERT_EQ(wrapper_->init(), 0);
  char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(wrapper_->getCodecInfo(0, nullptr, 8), -1);
  EXPECT_EQ(wrapper_->getCodecInfo(0, buffer, 0), -1);
  EXPECT_EQ(buffer[0], 'x');
  // Eight bytes hold seven characters and the ending zero, so the text stops at QELT Fr.
  EXPECT_EQ(wrapper_->getCodecInfo(wrapper_->findCodecByName("QELT"), buffer, 8), 0);
  EXPECT_STREQ(buffer, "QELT Fr");
}

TEST_F(WrapperTest, PlayoutTimestampAnswersOneWithoutEngine) {
  int ts = 0;
  EXPECT_EQ(wrapper_->getPlayoutTS(1, &ts), 1);
  EXPECT_EQ(wrapper_->getJitterBufferMaxMetric(), 15);
}

TEST_F(WrapperTest, FalseBoolTriggerIsRefused) {
  ASSERT_EQ(wrapper_->init(), 0);
  log_.Clear();
  Set(R"({"che.audio.recap.start_play":false})");
  EXPECT_FALSE(Called("StartRecapPlaying()"));
  Set(R"({"che.audio.recap.start_play":true})");
  EXPECT_TRUE(Called("StartRecapPlaying()"));
  // Set goes through the whole path and shows only that the engine is not called; running the
  // entry directly shows the -22 itself.
  for (const ObserverEntry& e : AudioObserverTable()) {
    if (std::string(e.key) == "che.audio.recap.start_play") {
      EXPECT_EQ(RunObserver(e, *wrapper_, config::AnyValue(false)), -22);
    }
  }
}

// An observer held inside its voice engine call while another thread
// destroys the wrapper: the engine goes only after the observer returned.
TEST_F(WrapperTest, DestructorWaitsForARunningObserver) {
  ASSERT_EQ(wrapper_->init(), 0);
  std::atomic<bool> entered{false}, release{false}, destroyed{false};
  // The hook holds the setter thread inside the engine's SetSendCodec until release is set.
  // Waiting for entered makes sure that an observer is running when the destroyer starts.
  factory_.codec.onSend = [&] {
    entered = true;
    while (!release) std::this_thread::yield();
  };
  std::thread setter([&] { Set(R"({"che.audio.codec.name":"ZUBE"})"); });
  while (!entered) std::this_thread::yield();
  std::thread destroyer([&] {
    wrapper_.reset();
    destroyed = true;
  });
  // The destroyer runs ahead here if it does not wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until && !destroyed) std::this_thread::yield();
  // A pass takes the full 200 ms; a wrapper that does not wait ends the loop early and fails here.
  EXPECT_FALSE(destroyed.load()) << "destroyed under a running observer";
  // Must come before the joins: the setter spins until this is set, and the destroyer waits for
  // the setter's observer.
  release = true;
  setter.join();
  destroyer.join();
  // The hook refers to locals of this test, so it must not outlive them.
  factory_.codec.onSend = nullptr;
  EXPECT_EQ(factory_.deleted, 1);
  const auto calls = log_.Calls();
  const auto returned = std::find(calls.begin(), calls.end(), "SetSendCodec returned");
  const auto deleted = std::find(calls.begin(), calls.end(), "Delete()");
  // Both entries have to be present first, since end() would count as a position in the comparison
  // below.
  ASSERT_NE(returned, calls.end());
  ASSERT_NE(deleted, calls.end());
  EXPECT_LT(returned - calls.begin(), deleted - calls.begin());
}

}  // namespace
}  // namespace test
}  // namespace media
}  // namespace tavix

namespace tavix {
namespace media {
namespace test {
namespace {

// Each observer key, a value to set, and the voice engine call it must reach
// ("" where the operation reaches none).
struct KeyCase {
  const char* key;
  // JSON text pasted behind the key, so a string value brings its own quotes and an object its
  // braces.
  const char* value;
  const char* call;
};
// One row per observer, in the table's order; a new observer needs its row at the same place. The
// expected calls include what the wrapper adds, such as interleave 0 next to frame number 3.
// pause_file_as_playout reaches the engine even with false, as 0, because its bool is passed on.
const KeyCase kKeyCases[] = {
    {"che.audio.recap.start_play", "true", "StartRecapPlaying()"},
    {"che.audio.stop_recording", "true", "StopCallRecording()"},
    {"che.audio.stop_nearend_recording", "true", "StopNearEndRecording()"},
    {"che.audio.stop_farend_recording", "true", "StopFarEndRecording()"},
    {"che.audio.stop_debug_recording", "true", "StopDebugRecording()"},
    {"che.audio.stop_file_as_playout", "true", "StopRenderFarendAudioFile()"},
    {"che.audio.pause_file_as_playout", "false", "PauseRenderFarendAudioFile(0)"},
    {"che.audio.set_file_as_playout_replace", "true", "SetRenderFarendAudioFileMode(1)"},
    {"che.audio.stop_record_intro", "true", "StopRecordIntro()"},
    {"che.audio.stop_playout_intro", "true", "StopTestPlayout(1)"},
    {"che.audio.test.stop_playback_device", "true", "StopTestPlayout(0)"},
    {"che.audio.test.stop_recording_device", "true", "StopTestSend()"},
    {"che.audio.mute_me", "true", "setMuteStatus(1)"},
    {"che.audio.bssOn", "true", ""},
    {"che.audio.bwe_status", "true", "SetBweEnable(1)"},
    {"che.audio.transient_status", "true", "SetNearendTransSuppStatus(1)"},
    {"che.audio.intelligibility_status", "true", "SetNearendIntelligibilityStatus(1)"},
    {"che.audio.listening_enhancement", "false", "SetDownlinkCompressionStatus(0)"},
    {"che.audio.mute_output", "true", "SetMuteOutput(1)"},
    {"che.audio.external_device", "true", "SetAudioExternalDevice(1)"},
    {"che.audio.headset.monitoring", "true", ""},
    {"che.audio.set_playback_device", "\"out-b\"", "SetPlayoutDevice(\"out-b\",0)"},
    {"che.audio.set_recording_device", "\"in-b\"", "SetRecordingDevice(\"in-b\",2,0,0)"},
    {"che.audio.restart", "true", ""},
    {"che.disable.audio", "true", ""},
    {"che.audio.alternative.mode", "true", "SetSendCodec(HWAAC,77)"},  // application mode 1
    {"che.audio.server_mode", "true", ""},
    {"che.audio.output.routing", "3", "SetAudioRouting(3)"},
    {"che.audio.notify.routing", "4", "NotifyLoudspeakerStatus(1)"},
    {"che.audio.input.volume", "120", "SetMicrophoneVolume(120)"},
    {"che.audio.output.volume", "130", "SetSpeakerVolume(130)"},
    {"che.audio.microphone.sensitivity", "4", "SetNearendAgcConfig(0/8/0)"},
    {"che.audio.record.signal.volume", "150", "SetRecordSignalMultiplier(150)"},
    {"che.audio.playout.signal.volume", "50", "SetPlayoutSignalMultiplier(50)"},
    {"che.audio.recap.interval", "5", "SetRecapFunctionEnable(5)"},
    {"che.audio.test.start_recording_device", "10", "StartTestSend(10)"},
    {"che.audio.test.start_playback_device", "\"a.wav\"", "StartTestPlayout(\"a.wav\",-1)"},
    {"che.audio.frame.number", "3", "SetMultiFrameInterleave(3,0)"},
    {"che.audio.interleave.number", "0", "SetMultiFrameInterleave(1,0)"},
    {"che.audio.codec.bitrate", "30000", "SetSendCodec(QELT,85)"},
    {"che.audio.set_file_as_playout_volume", "40", "SetRenderFarendAudioFileVolume(40)"},
    {"che.audio.set_capture_raw_audio_interval", "320", "SetCaptureRawDataInterval(320)"},
    {"che.audio.set_render_raw_audio_interval", "640", "SetRenderRawDataInterval(640)"},
    {"che.audio.codec.name", "\"ZUBE\"", "SetSendCodec(ZUBE,82)"},
    {"che.audio.start_recording", "\"c.wav\"", "StartCallRecording(\"c.wav\")"},
    {"che.audio.start_nearend_recording", "\"n.wav\"", "StartNearEndRecording(\"n.wav\")"},
    {"che.audio.start_farend_recording", "\"f.wav\"", "StartFarEndRecording(\"f.wav\")"},
    {"che.audio.start_debug_recording", "\"d.aec\"", "StartDebugRecording(\"d.aec\")"},
    {"che.audio.start_record_intro", "\"i.wav\"", "StartRecordIntro(\"i.wav\",8000,1000)"},
    {"che.audio.start_playout_intro", "\"p.wav\"", "StartTestPlayout(\"p.wav\",48000)"},
    {"che.audio.specify.codec", "\"OPUS\"", "SetSendCodec(OPUS,120)"},
    {"che.audio.mixing.file.position", "1500", "SetAudioFilePositionMillisecond(1500)"},
    {"che.audio.switch.recording.mic", "false", ""},
    {"che.audio.volume_indication", "{\"interval\":200,\"smooth\":3}", "SetVolumeReportEnable(200,3)"},
    {"che.audio.start_file_as_playout", "{\"filePath\":\"m.mp3\",\"cycle\":2,\"loopback\":true}",
     "StartRenderFarendAudioFile(\"m.mp3\",2,0,0)"},
    {"che.audio.start_file_as_record", "{\"file\":\"r.wav\"}", "StartFileAsInput(\"r.wav\")"},
    {"che.audio.set_capture_raw_audio_format", "{\"sampleRate\":16000,\"samplesPerCall\":160}",
     "SetCaptureRawDataFormat(16000,1,0)"},
    {"che.audio.set_render_raw_audio_format", "{\"sampleRate\":48000,\"channelCnt\":2,\"mode\":1}",
     "SetRenderRawDataFormat(48000,2,1)"},
    {"che.audio.set_mixed_raw_audio_format", "{\"sampleRate\":32000,\"samplesPerCall\":320}",
     "SetMixedRawDataFormat(32000,320)"},
    {"che.audio.network_jitter", "{\"audioJitter\":40,\"videoJitter\":90,\"uid\":7,\"videoReceived\":true}",
     "SetExternalJitterInfo(7,40,1)"},
};

TEST_F(WrapperTest, EveryObserverKeyReachesItsEngineMember) {
  // Equal size is checked first because the loop indexes kKeyCases by the table's rows. The order
  // check then keeps a key from being tested against another observer's call.
  ASSERT_EQ(sizeof kKeyCases / sizeof kKeyCases[0], AudioObserverTable().size());
  size_t i = 0;
  for (const ObserverEntry& e : AudioObserverTable()) {
    ASSERT_STREQ(kKeyCases[i++].key, e.key) << "the table's order";
  }
  factory_.hardware.outputs = {{"Out B", "out-b"}};
  factory_.hardware.inputs = {{"In B", "in-b"}};
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.key);
    // A fresh wrapper each: one key's state must not feed the next.
    wrapper_.reset();
    // The alternative mode row changes the application mode, which the collection keeps beyond the
    // wrapper's life, so each round starts from 0.
    collection_->set_audio_application_mode(0);
    wrapper_ = std::make_unique<AudioEngineWrapper>(context_, &observer_, &factory_, &clock_);
    ASSERT_EQ(wrapper_->init(), 0);
    // Init delivers current values and logs calls of its own; cleared here, they cannot stand in
    // for the call the set must cause.
    log_.Clear();
    ASSERT_EQ(Set(std::string("{\"") + c.key + "\":" + c.value + "}"), 0);
    if (*c.call != '\0') {
      EXPECT_TRUE(Called(c.call)) << "calls: " << ::testing::PrintToString(log_.Calls());
    }
    // Values back to their defaults for the next wrapper.
    wrapper_.reset();
    // Written with no wrapper alive, so none of its observers runs on them. A value left changed
    // could be delivered while the next wrapper connects.
    store_.setParameters(R"({"che.audio.mute_me":false,"che.disable.audio":false,"che.audio.external_device":false,
        "che.audio.alternative.mode":false,"che.audio.server_mode":false,"che.audio.codec.bitrate":52000,
        "che.audio.frame.number":-1,"che.audio.interleave.number":-1,"che.audio.output.routing":-1,
        "che.audio.input.volume":-1,"che.audio.output.volume":-1,"che.audio.microphone.sensitivity":-1,
        "che.audio.record.signal.volume":-1,"che.audio.playout.signal.volume":-1,"che.audio.recap.interval":-1,
        "che.audio.bssOn":false,"che.audio.headset.monitoring":false,"che.audio.mute_output":false,
        "che.audio.bwe_status":false,"che.audio.transient_status":false,"che.audio.intelligibility_status":false})");
  }
}

// Connection runs the current value (or a pending trigger) only for the
// keys that do not wait for a later set.
TEST_F(WrapperTest, ConnectionDeliversOnlyForTheListedKeys) {
  // Set before init, so the values are waiting when the observers connect. Volume 77 and the
  // pending recording are delivered; the other three keys wait for a later set.
  Set(R"({"che.audio.input.volume":77,"che.audio.set_file_as_playout_volume":33,"che.audio.start_recording":"x.wav","che.audio.codec.name":"ZUBE","che.audio.network_jitter":{"audioJitter":1,"videoJitter":2,"uid":3,"videoReceived":false}})");
  ASSERT_EQ(wrapper_->init(), 0);
  EXPECT_TRUE(Called("SetMicrophoneVolume(77)"));
  EXPECT_TRUE(Called("StartCallRecording(\"x.wav\")")) << "the pending trigger, once";
  EXPECT_FALSE(Called("SetRenderFarendAudioFileVolume(33)"));
  EXPECT_FALSE(Called("SetSendCodec(ZUBE,82)"));
  EXPECT_EQ(CountPrefix("SetExternalJitterInfo("), 0);
  int expectedDeliveries = 0;
  // Adds 1 for each row whose deliverAtConnection is false, so 14 is the number of rows that wait
  // for a later set. Adding or removing such a row changes it.
  for (const ObserverEntry& e : AudioObserverTable()) expectedDeliveries += !e.deliverAtConnection;
  EXPECT_EQ(expectedDeliveries, 14);
}

}  // namespace
}  // namespace test
}  // namespace media
}  // namespace tavix
