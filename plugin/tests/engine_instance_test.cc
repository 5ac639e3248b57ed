#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "plugin/engine_instance.h"
#include "plugin/logger.h"
#include "plugin/tests/plugin_test_util.h"

namespace plugin_test {
namespace {

using tavix::rtc::IRtcEngineEventHandler;

// The console levels as plain ints, so that they pair with `line.level` in the expected tables
// below.
constexpr int kLog = PP_LOGLEVEL_LOG;
constexpr int kWarning = PP_LOGLEVEL_WARNING;
constexpr int kError = PP_LOGLEVEL_ERROR;

using EngineInstanceTest = PluginTest;

// The whole call list is compared, so an added, missing or moved call fails as surely as a wrong
// argument. The default embed joins "demo" as uid 0 with video profile 20 and no secret.
TEST_F(EngineInstanceTest, InitCallsTheEngineInOrder) {
  PP_Instance instance = Embed();
  ASSERT_NE(instance, 0);
  // `queryInterface(1)` stands twice because the recording and the playback lists each ask for the
  // device manager anew. The devices are read before video is enabled, and the render factory is
  // registered before the preview starts.
  const std::vector<std::string> expected = {"initialize(0123456789abcdef0123456789abcdef)",
                                             "queryInterface(1)",
                                             "enumerateRecordingDevices",
                                             "recording.getDevice(0)",
                                             "recording.getDevice(1)",
                                             "queryInterface(1)",
                                             "enumeratePlaybackDevices",
                                             "playback.getDevice(0)",
                                             "playback.getDevice(1)",
                                             "queryInterface(2)",
                                             "enumerateVideoDevices",
                                             "video.getDevice(0)",
                                             "video.getDevice(1)",
                                             "queryInterface(4)",
                                             "registerVideoRenderFactory",
                                             "enableVideo",
                                             "setVideoProfile(20,false)",
                                             "setupLocalVideo(-1,2,0)",
                                             "startPreview",
                                             "joinChannel(,demo,null,0)"};
  EXPECT_EQ(fake::Calls(), expected);
  EXPECT_TRUE(Lines(instance, kError).empty());
}

// The cipher and the secret must be in place when the channel is joined, so both calls are pinned
// between the preview and the join.
TEST_F(EngineInstanceTest, SecretSetsTheCipherAndSecretBeforeTheJoin) {
  Embed({{"channel", "demo"}, {"secret", "s3cret"}});
  auto calls = fake::Calls();
  // Gives the index of the first matching call, or `calls.size()` when there is none.
  auto at = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  // Guards the comparisons below: were the cipher call missing and `startPreview` the last call,
  // both sides of the next check would equal `calls.size()` and it would pass.
  ASSERT_LT(at("setEncryptionMode(aes-256-xts)"), static_cast<long>(calls.size()));
  // The three checks on neighbouring indexes leave no room for another call: preview, cipher,
  // secret, join.
  EXPECT_EQ(at("startPreview") + 1, at("setEncryptionMode(aes-256-xts)"));
  EXPECT_EQ(at("setEncryptionMode(aes-256-xts)") + 1, at("setEncryptionSecret(s3cret)"));
  EXPECT_EQ(at("setEncryptionSecret(s3cret)") + 1, at("joinChannel(,demo,null,0)"));
}

// An empty secret counts as no secret. Searching for "Encryption" covers the cipher call and the
// secret call at once.
TEST_F(EngineInstanceTest, NoEncryptionCallWithoutSecret) {
  Embed({{"channel", "demo"}, {"secret", ""}});
  for (const auto& call : fake::Calls())
    EXPECT_EQ(call.find("Encryption"), std::string::npos) << call;
}

// A channel is refused when absent, when empty, and when a later empty value replaces a good one.
// A refused embed yields instance 0.
TEST_F(EngineInstanceTest, EmbedWithoutChannelIsRefusedAndMakesNoEngine) {
  for (const ppapi_host::Attributes& attributes :
       {ppapi_host::Attributes{{"logging", "on"}}, ppapi_host::Attributes{{"channel", ""}},
        ppapi_host::Attributes{{"channel", "demo"}, {"channel", ""}}}) {
    EXPECT_EQ(Embed(attributes), 0);
    EXPECT_TRUE(fake::Calls().empty());
    // The refusal has to come before the engine is created, not merely before it is initialized.
    EXPECT_TRUE(fake::Engines().empty());
  }
}

// The counterpart of the last refused case above: an empty first value does no harm once a later
// one replaces it. The join is the last call of start-up, so `back()` finds it.
TEST_F(EngineInstanceTest, LaterAttributeWins) {
  Embed({{"channel", ""}, {"channel", "second"}});
  auto calls = fake::Calls();
  EXPECT_EQ(calls.back(), "joinChannel(,second,null,0)");
}

// The optional "uid" and "profile" attributes: the user the embed joins as
// and its video profile; text that is not a number in range refuses the
// embed before an engine is made.
TEST_F(EngineInstanceTest, UidAndProfileAttributes) {
  // The uid rows sit on the edge of 32 bits: 4294967295 is the largest accepted, and 4294967296
  // must be refused rather than wrap to 0. Trailing letters, a sign and empty text are refused
  // too. A row without a profile expects the default 20.
  struct Case {
    ppapi_host::Attributes attributes;
    const char* profile;  // null: the embed is refused
    const char* join;
  } cases[] = {
      {{{"channel", "demo"}, {"uid", "11"}, {"profile", "30"}}, "setVideoProfile(30,false)", "joinChannel(,demo,null,11)"},
      {{{"channel", "demo"}, {"uid", "4294967295"}}, "setVideoProfile(20,false)", "joinChannel(,demo,null,4294967295)"},
      {{{"channel", "demo"}, {"uid", "4294967296"}}, nullptr, nullptr},
      {{{"channel", "demo"}, {"uid", "-1"}}, nullptr, nullptr},
      {{{"channel", "demo"}, {"uid", "12x"}}, nullptr, nullptr},
      {{{"channel", "demo"}, {"uid", ""}}, nullptr, nullptr},
      {{{"channel", "demo"}, {"profile", "-3"}}, nullptr, nullptr},
      {{{"channel", "demo"}, {"profile", "thirty"}}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Accepted rows leave their calls in the record, and a refused row demands an empty one, so
    // each row starts clean.
    fake::ClearCalls();
    const PP_Instance instance = Embed(c.attributes);
    auto calls = fake::Calls();
    if (c.profile == nullptr) {
      // The last attribute is the one that causes the refusal in these rows, so its value names
      // the failing row.
      EXPECT_EQ(instance, 0) << c.attributes.back().second;
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // The profile call may stand anywhere in start-up, but the join must be last.
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.profile), calls.end()) << c.profile;
    EXPECT_EQ(calls.back(), c.join);
  }
}

// "SetParameters" hands the page's JSON text to the engine's parameters.
TEST_F(EngineInstanceTest, SetParametersReachesTheEngine) {
  const PP_Instance instance = Embed();
  fake::ClearCalls();
  host_->PostMessageJson(instance, {{"type", "Request"}, {"command", "SetParameters"},
                                    {"parameters", "{\"rtc.audio.mute_me\":true}"}});
  // The message waits in the host's queue until this runs; the checks below would find nothing
  // without it.
  host_->RunPending();
  auto calls = fake::Calls();
  // The call is recorded by name alone, so this shows that it was made, not which text it carried.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setParameters"), calls.end());
  auto responses = host_->Responses(instance);
  // Stops here on an empty list, since `back()` on it would be undefined.
  ASSERT_FALSE(responses.empty());
  EXPECT_EQ(responses.back()["command"], "SetParameters");
  EXPECT_EQ(responses.back()["result"], true);
  // Without the text nothing is called and nothing answers.
  fake::ClearCalls();
  host_->PostMessageJson(instance, {{"type", "Request"}, {"command", "SetParameters"}});
  host_->RunPending();
  calls = fake::Calls();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "setParameters"), calls.end());
  // `responses` still holds the answers read before the second request, so equal sizes mean that
  // request added none.
  EXPECT_EQ(host_->Responses(instance).size(), responses.size());
}

// A failed initialize does not refuse the embed: the instance lives on and start-up continues. The
// first failure carries the scripted -101, each later call reports -7, and every failure writes
// two lines, the failed expression with its code and then the description.
TEST_F(EngineInstanceTest, FailedInitializeLogsThenTheRefusedCalls) {
  // Scripted before the embed, because the embed is what calls `initialize`.
  fake::Script("initialize", -101);
  PP_Instance instance = Embed();
  ASSERT_NE(instance, 0);
  const std::vector<std::string> expected = {
      "Error: engine_->initialize(context) failed with -101",
      "Description: ERR_INVALID_APP_ID",
      "Error: engine_->enableVideo() failed with -7",
      "Description: ERR_NOT_INITIALIZED",
      "Error: engine_->setVideoProfile(videoProfile, false) failed with -7",
      "Description: ERR_NOT_INITIALIZED",
      "Error: engine_->setupLocalVideo(canvas) failed with -7",
      "Description: ERR_NOT_INITIALIZED",
      "Error: engine_->startPreview() failed with -7",
      "Description: ERR_NOT_INITIALIZED",
      "Error: engine_->joinChannel(key.c_str(), channel.c_str(), nullptr, LOCAL_UID) failed with "
      "-7",
      "Description: ERR_NOT_INITIALIZED"};
  EXPECT_EQ(Lines(instance, kError), expected);
  // The page still gets answers: empty lists.
  auto responses = Request(instance, {{"type", "Request"}, {"command", "GetAllDevices"}});
  // One answer still arrives, so a page waiting for its device list is not left hanging.
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["devices"]["audioinput"].size(), 0u);
}

// The match is exact: "ON" and "yes" act like no attribute at all. Only information lines depend
// on it; the warning appears in every row.
TEST_F(EngineInstanceTest, InformationLinesOnlyForLoggingExactlyOn) {
  struct Case {
    const char* logging;
    bool info;
  } cases[] = {{"on", true}, {"ON", false}, {"yes", false}, {nullptr, false}};
  for (const Case& c : cases) {
    ppapi_host::Attributes attributes = {{"channel", "demo"}};
    // The null row leaves the attribute out altogether, which is a different case from an empty
    // value.
    if (c.logging) attributes.emplace_back("logging", c.logging);
    PP_Instance instance = Embed(attributes);
    // One event that writes an information line and one that writes a warning, so a single round
    // shows both sides of the switch.
    Fire([](IRtcEngineEventHandler* h) {
      h->onCameraReady();
      h->onConnectionLost();
    });
    EXPECT_EQ(Lines(instance, kLog).empty(), !c.info) << (c.logging ? c.logging : "(none)");
    EXPECT_EQ(Lines(instance, kWarning), std::vector<std::string>{"Connection Lost."});
    // Ends the round's instance so that the next round does not run beside an older one.
    host_->DestroyInstance(instance);
  }
}

// The prefix takes 20 bytes, so of the 2000 letters 1003 survive and the line stops at 1023 bytes.
TEST_F(EngineInstanceTest, LongLineIsCutTo1023Characters) {
  PP_Instance instance = Embed();
  const std::string text(2000, 'x');
  Fire([&](IRtcEngineEventHandler* h) { h->onWarning(5, text.c_str()); });
  auto lines = Lines(instance, kWarning);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], ("Warning occured: 5, " + text).substr(0, 1023));
}

TEST_F(EngineInstanceTest, CutLineKeepsWholeCharacters) {
  PP_Instance instance = Embed();
  // "Warning occured: 5, " is 20 bytes; two-byte characters then end at an odd
  // offset, so byte 1023 splits one of them.
  std::string text;
  // 600 characters of two bytes make 1200 bytes, 1220 with the prefix, well over the limit.
  for (int i = 0; i < 600; ++i) text += "\xC3\xA9";
  Fire([&](IRtcEngineEventHandler* h) { h->onWarning(5, text.c_str()); });
  auto lines = Lines(instance, kWarning);
  ASSERT_EQ(lines.size(), 1u);
  // Characters start at even offsets from 20 on, so one occupies bytes 1022 and 1023. A cut at
  // 1023 would keep only its first half; the line therefore ends at 1022, after 501 whole
  // characters.
  EXPECT_EQ(lines[0], ("Warning occured: 5, " + text).substr(0, 1022));
}

// Each row fires its callbacks and lists the complete console output, with levels and in order.
// Text is compared exactly as the plugin spells it, so changing a message means changing its row.
TEST_F(EngineInstanceTest, OneLinePerCallback) {
  struct Case {
    std::function<void(IRtcEngineEventHandler*)> event;
    std::vector<std::pair<int, std::string>> lines;
  };
  // Declared outside the table because its lambdas hold these by reference; they must outlive the
  // `Fire` calls below.
  tavix::rtc::AudioVolumeInfo speakers[2] = {{7, 100}, {8, 5}};
  tavix::rtc::RtcStats stats;
  // Null strings print as empty text, and a null speaker array yields no speaker lines even with a
  // count of 3. Flags print as 1 or 0.
  const std::vector<Case> cases = {
      {[](IRtcEngineEventHandler* h) { h->onJoinChannelSuccess("demo", 42, 10); },
       {{kLog, "Channel (demo) joined. uid (42)"}}},
      {[](IRtcEngineEventHandler* h) { h->onRejoinChannelSuccess(nullptr, 42, 10); },
       {{kLog, "Channel () rejoined. uid (42)"}}},
      {[](IRtcEngineEventHandler* h) { h->onWarning(8, nullptr); },
       {{kWarning, "Warning occured: 8, "}}},
      {[](IRtcEngineEventHandler* h) { h->onError(17, "refused"); },
       {{kError, "Error occured: 17, refused"}}},
      {[&](IRtcEngineEventHandler* h) { h->onAudioVolumeIndication(speakers, 2, 60); },
       {{kLog, "EngineInstance::onAudioVolumeIndication() called."},
        {kLog, "AudioVolumeInfo: uid: (7). volume: (100)."},
        {kLog, "AudioVolumeInfo: uid: (8). volume: (5)."},
        {kLog, "TotalVolume: (60)."}}},
      {[](IRtcEngineEventHandler* h) { h->onAudioVolumeIndication(nullptr, 3, 0); },
       {{kLog, "EngineInstance::onAudioVolumeIndication() called."}, {kLog, "TotalVolume: (0)."}}},
      {[&](IRtcEngineEventHandler* h) { h->onLeaveChannel(stats); },
       {{kLog, "RtcEngine::onLeaveChannel() called."}}},
      {[](IRtcEngineEventHandler* h) { h->onAudioDeviceStateChanged(nullptr, 1, 2); },
       {{kLog, "EngineInstance::onAudioDeviceStateChanged() called."},
        {kLog, "deviceId: (). devictType: (1). deviceState: (2)."}}},
      {[](IRtcEngineEventHandler* h) { h->onVideoDeviceStateChanged("cam-1", 3, 1); },
       {{kLog, "EngineInstance::onVideoDeviceStateChanged() called."},
        {kLog, "deviceId: (cam-1). devictType: (3). deviceState: (1)."}}},
      {[](IRtcEngineEventHandler* h) { h->onAudioMixingFinished(); },
       {{kLog, "EngineInstance::onAudioMixingFinished() called."}}},
      {[](IRtcEngineEventHandler* h) { h->onFirstLocalVideoFrame(640, 480, 3); },
       {{kLog, "EngineInstance::onFirstLocalVideoFrame() called."},
        {kLog, "width: (640). height: (480)."}}},
      {[](IRtcEngineEventHandler* h) { h->onVideoSizeChanged(9, 320, 240, 90); },
       {{kLog, "EngineInstance::onVideoSizeChanged() called."},
        {kLog, "uid: (9). width: (320). height: (240)."}}},
      {[](IRtcEngineEventHandler* h) { h->onFirstRemoteVideoFrame(9, 320, 240, 1); },
       {{kLog, "EngineInstance::onFirstRemoteVideoFrame() called."},
        {kLog, "uid: (9). width: (320). height: (240)."}}},
      {[](IRtcEngineEventHandler* h) { h->onUserMuteAudio(9, true); },
       {{kLog, "EngineInstance::onUserMuteAudio() called. user: (9). flag: (1)."}}},
      {[](IRtcEngineEventHandler* h) { h->onUserMuteVideo(9, false); },
       {{kLog, "EngineInstance::onUserMuteVideo() called. user: (9). flag: (0)."}}},
      {[](IRtcEngineEventHandler* h) { h->onUserEnableVideo(9, true); },
       {{kLog, "EngineInstance::onUserEnableVideo() called. user: (9). flag: (1)."}}},
      {[](IRtcEngineEventHandler* h) { h->onCameraReady(); },
       {{kLog, "EngineInstance::onCameraReady() called."}}},
      {[](IRtcEngineEventHandler* h) { h->onVideoStopped(); },
       {{kLog, "EngineInstance::onVideoStopped() called."}}},
      {[](IRtcEngineEventHandler* h) { h->onConnectionLost(); }, {{kWarning, "Connection Lost."}}},
      {[](IRtcEngineEventHandler* h) { h->onConnectionInterrupted(); },
       {{kWarning, "Connection Interrupted."}}},
      {[](IRtcEngineEventHandler* h) { h->onRefreshRecordingServiceStatus(3); },
       {{kLog, "EngineInstance::onRefreshRecordingServiceStatus() called: (3)"}}},
      {[](IRtcEngineEventHandler* h) { h->onStreamMessageError(1, 2, 115, 0, 0); },
       {{kError, "Data Channel Error: 115."}}},
      {[](IRtcEngineEventHandler* h) { h->onMediaEngineLoadSuccess(); },
       {{kLog, "EngineInstance::onMediaEngineLoadSuccess() called."}}},
      {[](IRtcEngineEventHandler* h) { h->onMediaEngineStartCallSuccess(); },
       {{kLog, "EngineInstance::onMediaEngineStartCallSuccess() called."}}},
      {[](IRtcEngineEventHandler* h) { h->onRequestChannelKey(); },
       {{kLog, "EngineInstance::onRequestChannelKey() called."}}},
      {[](IRtcEngineEventHandler* h) { h->onFirstLocalAudioFrame(1); },
       {{kLog, "EngineInstance::onFirstLocalAudioFrame() called."}}},
      {[](IRtcEngineEventHandler* h) { h->onFirstRemoteAudioFrame(9, 1); },
       {{kLog, "EngineInstance::onFirstRemoteAudioFrame() from (9)"}}},
      // The statistics a page (or a host) shows, one line each.
      {[](IRtcEngineEventHandler* h) { h->onAudioQuality(1, 2, 3, 4); },
       {{kLog, "Stats: audio quality uid (1) quality (2) delay (3) lost (4)"}}},
      {[](IRtcEngineEventHandler* h) {
         // Every field gets a different value, so two fields swapped in the line would show.
         tavix::rtc::RtcStats stats;
         stats.duration = 7;
         stats.users = 2;
         stats.txAudioKBitrate = 30;
         stats.rxAudioKBitrate = 31;
         stats.txVideoKBitrate = 400;
         stats.rxVideoKBitrate = 401;
         h->onRtcStats(stats);
       },
       {{kLog, "Stats: rtc duration (7) users (2) tx audio kbps (30) rx audio kbps (31) tx video kbps (400) "
               "rx video kbps (401)"}}},
      {[](IRtcEngineEventHandler* h) { h->onNetworkQuality(1, 2, 3); },
       {{kLog, "Stats: network quality uid (1) tx (2) rx (3)"}}},
      {[](IRtcEngineEventHandler* h) {
         // Again distinct values, so that each number in the line can be traced to its field.
         tavix::rtc::RemoteVideoStats stats;
         stats.uid = 22;
         stats.delay = 5;
         stats.width = 640;
         stats.height = 360;
         stats.receivedBitrate = 350;
         stats.receivedFrameRate = 15;
         h->onRemoteVideoStats(stats);
       },
       {{kLog, "Stats: remote video uid (22) delay (5) width (640) height (360) kbps (350) fps (15)"}}},
      {[](IRtcEngineEventHandler* h) {
         // These four callbacks are expected to write nothing, hence the empty list of lines.
         h->onLastmileQuality(1);
         h->onApiCallExecuted("rtc.api.join_channel", 0);
         h->onLocalVideoStats(tavix::rtc::LocalVideoStats());
         h->onStreamMessage(1, 2, "x", 1);
       },
       {}},
  };
  PP_Instance instance = Embed();
  for (size_t i = 0; i < cases.size(); ++i) {
    // Drops the lines of start-up and of earlier rows, so `got` holds this row's output alone.
    host_->ClearConsole(instance);
    Fire(cases[i].event);
    std::vector<std::pair<int, std::string>> got;
    for (const auto& line : host_->Console(instance)) got.emplace_back(line.level, line.text);
    EXPECT_EQ(got, cases[i].lines) << "case " << i;
  }
}

// The area is bound when the first picture is decoded. The last argument is the uid, here 9.
TEST_F(EngineInstanceTest, FirstRemoteVideoBindsTheRemoteView) {
  Embed();
  fake::ClearCalls();
  Fire([](IRtcEngineEventHandler* h) { h->onFirstRemoteVideoDecoded(9, 640, 480, 1); });
  EXPECT_EQ(fake::Calls(), std::vector<std::string>{"setupRemoteVideo(-2,2,9)"});
}

// All remote video shares one area. It keeps the user it shows while that
// user's video flows: a user decoded later leaves it alone (a uid anybody can
// stamp on a few packets must not take it). When its user leaves it goes to
// the user decoded latest of those still there, else to one still there whose
// picture has not come yet; another user's leave leaves it alone.
TEST_F(EngineInstanceTest, TheRemoteAreaKeepsItsUserAndGoesToOneStillThereWhenItLeaves) {
  Embed();
  fake::ClearCalls();
  // All four join, but only 5, 7 and 6 are decoded, in that order; 8 stays without a picture. User
  // 5 came first and keeps the area, so there is a single binding.
  Fire([](IRtcEngineEventHandler* h) {
    for (unsigned int uid : {5u, 6u, 7u, 8u}) h->onUserJoined(uid, 0);
    h->onFirstRemoteVideoDecoded(5, 640, 480, 1);
    h->onFirstRemoteVideoDecoded(7, 640, 480, 1);
    h->onFirstRemoteVideoDecoded(6, 640, 480, 1);
  });
  EXPECT_EQ(fake::Calls(), std::vector<std::string>{"setupRemoteVideo(-2,2,5)"});
  fake::ClearCalls();
  // User 7 is not shown, so its leave makes no engine call.
  Fire([](IRtcEngineEventHandler* h) { h->onUserOffline(7, tavix::rtc::USER_OFFLINE_QUIT); });
  EXPECT_EQ(fake::Calls(), std::vector<std::string>{});
  // The shown user leaves. Of those remaining, 6 has been decoded, so it goes ahead of 8.
  Fire([](IRtcEngineEventHandler* h) { h->onUserOffline(5, tavix::rtc::USER_OFFLINE_QUIT); });
  EXPECT_EQ(fake::Calls(), std::vector<std::string>{"setupRemoteVideo(-2,2,6)"});
  fake::ClearCalls();
  // No decoded user is left, so the area goes to 8, which has joined but shown no picture yet.
  Fire([](IRtcEngineEventHandler* h) { h->onUserOffline(6, tavix::rtc::USER_OFFLINE_DROPPED); });
  EXPECT_EQ(fake::Calls(), std::vector<std::string>{"setupRemoteVideo(-2,2,8)"});
  fake::ClearCalls();
  // The last user is gone and there is nobody to bind, so no call follows.
  Fire([](IRtcEngineEventHandler* h) { h->onUserOffline(8, tavix::rtc::USER_OFFLINE_QUIT); });
  EXPECT_EQ(fake::Calls(), std::vector<std::string>{});
  // Nobody shown: the next decoded user takes the area.
  Fire([](IRtcEngineEventHandler* h) { h->onFirstRemoteVideoDecoded(9, 640, 480, 1); });
  EXPECT_EQ(fake::Calls(), std::vector<std::string>{"setupRemoteVideo(-2,2,9)"});
}

// Many uids decoded one after another (a member stamping new ids on copies
// of a user's packets, round after round) while the shown user's video goes
// on: the area is bound once, to that user.
TEST_F(EngineInstanceTest, UidsDecodedWhileTheShownUserFlowsLeaveTheAreaAlone) {
  Embed();
  fake::ClearCalls();
  Fire([](IRtcEngineEventHandler* h) {
    h->onUserJoined(11, 0);
    h->onFirstRemoteVideoDecoded(11, 640, 360, 1);
    // 200 new uids, 1000 to 1199, each join and are decoded while user 11 is shown.
    for (unsigned int uid = 1000; uid < 1200; ++uid) {
      h->onUserJoined(uid, 0);
      h->onFirstRemoteVideoDecoded(uid, 640, 360, 1);
      // Statistics with a frame rate of 15 in every round tell the plugin that user 11's video
      // still flows.
      tavix::rtc::RemoteVideoStats stats;
      stats.uid = 11;
      stats.receivedFrameRate = 15;
      h->onRemoteVideoStats(stats);
      // Even uids leave again and odd ones stay, so the area is tested against both departures and
      // a growing crowd.
      if (uid % 2 == 0) h->onUserOffline(uid, tavix::rtc::USER_OFFLINE_DROPPED);
    }
  });
  EXPECT_EQ(fake::Calls(), std::vector<std::string>{"setupRemoteVideo(-2,2,11)"});
}

// Pins the order of teardown: remote views, local view, preview, channel, render factory, and the
// engine's release last of all.
TEST_F(EngineInstanceTest, DestructionLeavesThenWaitsForTheEngine) {
  PP_Instance instance = Embed();
  // Joins are kept as they come, duplicates included: 5, 6, 5, then 6 leaves and 7 joins, which
  // makes 5, 5, 7.
  Fire([](IRtcEngineEventHandler* h) {
    h->onUserJoined(5, 0);
    h->onUserJoined(6, 0);
    h->onUserJoined(5, 0);
    h->onUserOffline(6, tavix::rtc::USER_OFFLINE_QUIT);
    h->onUserJoined(7, 0);
  });
  fake::ClearCalls();
  host_->DestroyInstance(instance);
  // One unbinding for each entry still in that list, so uid 5 appears twice. A 0 stands where
  // binding passes -2 for the remote view and -1 for the local one.
  const std::vector<std::string> expected = {"setupRemoteVideo(0,2,5)",
                                             "setupRemoteVideo(0,2,5)",
                                             "setupRemoteVideo(0,2,7)",
                                             "setupLocalVideo(0,2,0)",
                                             "stopPreview",
                                             "leaveChannel",
                                             "queryInterface(4)",
                                             "registerVideoRenderFactory(null)",
                                             "release(true)"};
  EXPECT_EQ(fake::Calls(), expected);
}

// One offline must remove both entries for uid 5; a leftover would show up as an unbinding at
// destruction.
TEST_F(EngineInstanceTest, UserJoinedTwiceGoesWithOneOffline) {
  PP_Instance instance = Embed();
  Fire([](IRtcEngineEventHandler* h) {
    h->onUserJoined(5, 0);
    h->onUserJoined(5, 0);
    h->onUserOffline(5, tavix::rtc::USER_OFFLINE_DROPPED);
  });
  fake::ClearCalls();
  host_->DestroyInstance(instance);
  // `rfind` with position 0 can match only at the start of the text, so this asks whether the call
  // begins with that name.
  for (const auto& call : fake::Calls()) EXPECT_NE(call.rfind("setupRemoteVideo", 0), 0u) << call;
}

// The host can still read the console of a destroyed instance, so an unchanged line count shows
// that the late error was not written there.
TEST_F(EngineInstanceTest, LinesAfterDestructionAreDropped) {
  PP_Instance instance = Embed();
  host_->DestroyInstance(instance);
  size_t before = host_->Console(instance).size();
  quenlow::Logger::Error("late %d", 1);
  EXPECT_EQ(host_->Console(instance).size(), before);
}

TEST_F(EngineInstanceTest, MuteAllRemotePeersWritesBothKeys) {
  // Through the instance's own operation: the module's instance for the embed.
  PP_Instance instance = Embed();
  // The module hands back its base instance type; the cast relies on this module creating
  // `EngineInstance` objects.
  auto* engine_instance =
      static_cast<quenlow::EngineInstance*>(pp::Module::Get()->InstanceForPPInstance(instance));
  ASSERT_NE(engine_instance, nullptr);
  fake::ClearCalls();
  engine_instance->MuteAllRemotePeers();
  engine_instance->UnmuteAllRemotePeers();
  // Each operation asks for the interface afresh, then writes the video key before the audio key.
  const std::vector<std::string> expected = {"queryInterface(3)",
                                             "setBool(rtc.video.mute_peers,true)",
                                             "setBool(rtc.audio.mute_peers,true)",
                                             "queryInterface(3)",
                                             "setBool(rtc.video.mute_peers,false)",
                                             "setBool(rtc.audio.mute_peers,false)"};
  EXPECT_EQ(fake::Calls(), expected);
  // With the interface refused, both writes report -7 separately: a failure for video does not
  // keep audio from being tried.
  fake::Script("queryInterface(3)", -7);
  host_->ClearConsole(instance);
  engine_instance->MuteAllRemotePeers();
  EXPECT_EQ(
      Lines(instance, kError),
      (std::vector<std::string>{"Error: params.muteAllRemoteVideoStreams(true) failed with -7",
                                "Description: ERR_NOT_INITIALIZED",
                                "Error: params.muteAllRemoteAudioStreams(true) failed with -7",
                                "Description: ERR_NOT_INITIALIZED"}));
}

// Each embed takes over the factory. When the holder goes, the newest instance still alive gets
// it: after b and then c are destroyed that is a, and after a there is none.
TEST_F(EngineInstanceTest, RenderFactoryPassesToTheNewestLiveInstance) {
  PP_Instance a = Embed();
  auto* instance_a = fake::RenderFactory();
  PP_Instance b = Embed();
  auto* instance_b = fake::RenderFactory();
  PP_Instance c = Embed();
  auto* instance_c = fake::RenderFactory();
  EXPECT_NE(instance_a, instance_b);
  host_->DestroyInstance(b);  // not the factory: nothing changes
  EXPECT_EQ(fake::RenderFactory(), instance_c);
  host_->DestroyInstance(c);
  EXPECT_EQ(fake::RenderFactory(), instance_a);
  host_->DestroyInstance(a);
  EXPECT_EQ(fake::RenderFactory(), nullptr);
}

// The logging flag travels with the console target. While b is the target its flag is off, so the
// information line is dropped and only the warning appears; once b is gone, a and its "on" apply
// again.
TEST_F(EngineInstanceTest, ConsolePassesToTheNewestLiveInstanceWithItsFlag) {
  PP_Instance a = Embed({{"channel", "demo"}, {"logging", "on"}});
  PP_Instance b = Embed({{"channel", "demo"}});
  quenlow::Logger::Info("info to b");
  quenlow::Logger::Warning("warning to b");
  EXPECT_EQ(Lines(b), std::vector<std::string>{"warning to b"});
  host_->DestroyInstance(b);
  quenlow::Logger::Info("info to a");
  EXPECT_EQ(Lines(a).back(), "info to a");
  PP_Instance c = Embed({{"channel", "demo"}});
  host_->DestroyInstance(a);  // not the target: c keeps the console
  quenlow::Logger::Warning("warning to c");
  EXPECT_EQ(Lines(c).back(), "warning to c");
}

// Nothing is compared after the race: the test passes when teardown survives queued events and a
// busy render thread without crashing or hanging. The 20 rounds give the timing more chances to
// vary.
TEST_F(EngineInstanceTest, EventsRacingDestruction) {
  for (int round = 0; round < 20; ++round) {
    PP_Instance instance = Embed();
    fake::FakeEngine* engine = Engine();
    for (int i = 0; i < 200; ++i) {
      // `i` is copied because the event may run after the loop has moved on.
      engine->Fire([i](IRtcEngineEventHandler* h) {
        h->onUserJoined(i, 0);
        h->onFirstRemoteVideoDecoded(i, 64, 48, 0);
        h->onWarning(i, "racing");
        // Leaves trail the joins: event 6 removes user 3 and event 7 names it again. The highest
        // uid to leave is 99, so 100 to 199 are still present if all the events run.
        h->onUserOffline(i / 2, tavix::rtc::USER_OFFLINE_QUIT);
      });
    }
    // A render thread delivers while the instance goes.
    auto* factory = fake::RenderFactory();
    tavix::media::ExternalVideoRenerContext context;
    context.view = RemoteView();
    // Made while the instance is alive, so the proxy is already in use when destruction begins.
    auto* proxy = factory->createRenderInstance(context);
    ASSERT_NE(proxy, nullptr);
    proxy->initialize();
    std::thread render([proxy] {
      TestFrame frame(16, 16, 16, 8);
      for (int i = 0; i < 50; ++i) proxy->deliverFrame(frame, 0, false);
      proxy->release();
    });
    host_->DestroyInstance(instance);
    // The thread may still be delivering frames, or releasing its proxy, after `DestroyInstance`
    // has returned.
    render.join();
    // Runs whatever was queued for the instance now that it no longer exists.
    host_->RunPending();
  }
}

TEST_F(EngineInstanceTest, ApplicationIdCanComeFromTheEnvironment) {
  // The module reads it when it is made: reload it with the variable set.
  host_.reset();
  // The variable is needed only while the module loads. The old host goes first so that its module
  // is shut down before the new one starts, and `unsetenv` keeps the id from reaching later tests.
  setenv("KOLVANE_APP_ID", "fedcba9876543210fedcba9876543210", 1);
  host_ = std::make_unique<ppapi_host::Host>();
  ASSERT_TRUE(host_->LoadModule(PPP_InitializeModule, PPP_GetInterface, PPP_ShutdownModule));
  unsetenv("KOLVANE_APP_ID");
  // `front()` must be this embed's initialize, so older calls are dropped first.
  fake::ClearCalls();
  Embed();
  EXPECT_EQ(fake::Calls().front(), "initialize(fedcba9876543210fedcba9876543210)");
}

// Uses a host of its own and loads the built library by path, where the fixture's reload above
// passes the entry points directly. This covers the library's exported entry points and a full
// request and answer through them.
TEST(ModuleLoadTest, HostLoadsTheModuleFromALibrary) {
  ppapi_host::Host host;
  std::string error;
  ASSERT_TRUE(host.LoadModule(PLUGIN_TEST_MODULE, &error)) << error;
  PP_Instance instance = host.CreateInstance({{"channel", "demo"}, {"logging", "on"}});
  ASSERT_NE(instance, 0);
  host.PostMessageJson(instance, {{"type", "Request"}, {"command", "GetAllDevices"}});
  host.RunPending();
  auto responses = host.Responses(instance);
  ASSERT_EQ(responses.size(), 1u);
  // Index 1 is the second camera, so the list must hold more than the first device.
  EXPECT_EQ(responses[0]["devices"]["videoinput"][1]["deviceId"], "cam-2");
  host.DestroyInstance(instance);
  // Checked after destruction, so that calls made during teardown count as well.
  EXPECT_TRUE(host.WrongThreadCalls().empty());
}

}  // namespace
}  // namespace plugin_test
