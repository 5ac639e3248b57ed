// The engine object through its public interfaces: start-up checks, the
// calls before start, and the API calls with a recording call context.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/commons/log.h"
#include "sdk/commons/network_info.h"
#include "sdk/rtc/call_base/net_options.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/rtc_engine.h"
#include "sdk/rtc/engine/tests/engine_test_support.h"
#include "sdk/rtc/engine/tests/fake_media_entries.h"
#include "sdk/rtc/engine/tests/started_engine.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

// Engines are given back with release(true) instead of delete, so EnginePtr frees one on any way
// out of a test, including a failed ASSERT.
struct EngineDeleter {
  void operator()(IRtcEngine* e) const { e->release(true); }
};
using EnginePtr = std::unique_ptr<IRtcEngine, EngineDeleter>;

// The two ids are 31 and 33 characters long, one short of and one beyond the 32 of kTestAppId's
// form. None of these refused starts may leave a usable engine behind, which the last check
// proves.
TEST(EngineStart, ApplicationIdOf31Or33CharactersIsRefusedEvenWithoutHandler) {
  EnginePtr engine(createTavixRtcEngine());
  RecordingHandler handler;
  for (const char* id : {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0"}) {
    RtcEngineContext context;
    context.appId = id;
    context.eventHandler = nullptr;
    // With both the id and the handler wrong the answer is -101, so the id is judged before the
    // handler. The null handler's own code, -2, shows further down once the id is good.
    EXPECT_EQ(engine->initialize(context), -101);
    context.eventHandler = &handler;
    EXPECT_EQ(engine->initialize(context), -101);
  }
  // An id that was not set at all is refused like one of the wrong length.
  RtcEngineContext noId;
  noId.eventHandler = &handler;
  EXPECT_EQ(engine->initialize(noId), -101);
  RtcEngineContext noHandler;
  noHandler.appId = kTestAppId;
  EXPECT_EQ(engine->initialize(noHandler), -2);
  // After the failed starts the engine still counts as not started, so joining gives -7 although
  // the channel name is a valid one.
  EXPECT_EQ(engine->joinChannel(nullptr, "c", nullptr, 0), -7);
}

// Type 1 is recognised and logged, but the start then fails with -21. The log capture is made
// before the engine so that it is listening when the start writes its lines.
TEST(EngineStart, EngineType1HasNoNetEngine) {
  LogCapture log;
  RecordingHandler handler;
  EnginePtr engine(createTavixRtcEngine());
  RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = kTestAppId;
  context.engineType = 1;
  std::string dir = makeTempDir();
  // All three folders point to one fresh directory, so the start does not touch folders of the
  // machine.
  context.dataDir = context.configDir = context.pluginDir = dir;
  EXPECT_EQ(static_cast<IRtcEngineEx*>(engine.get())->initializeEx(context), -21);
  EXPECT_TRUE(log.contains("use uv engine"));
  EXPECT_FALSE(log.contains("switch to UV engine"));
  // A start that failed this late must look from outside like no start at all: calls give -7 and
  // there is no context to hand out.
  EXPECT_EQ(engine->enableVideo(), -7);
  EXPECT_EQ(static_cast<IRtcEngineEx*>(engine.get())->getRtcContext(), nullptr);
}

// Collects the result of one call after another on an engine that was not initialized. The
// arguments are mostly ones a started engine accepts, so that -7 can be put down to the missing
// start and not to a bad argument.
TEST(EngineStart, EveryCallBeforeStartGivesMinus7) {
  EnginePtr holder(createTavixRtcEngine());
  auto* e = static_cast<IRtcEngineEx*>(holder.get());
  util::AutoPtr<util::IString> text;
  VideoCanvas canvas;
  // setupRemoteVideo refuses uid 0 with -2 on a started engine, so a real uid is needed to tell
  // the two refusals apart.
  canvas.uid = 5;
  VideoCompositingLayout layout;
  protocol::CmdSeiLayout sei;
  commons::cjson::JsonWrapper json;
  VideoNetOptions options;
  WebAgentVideoStats stats;
  int id = 0;
  // One array serves as both ids and values of reportVarnelCounters, with a count of 1, because a
  // count of 0 has a refusal of its own.
  int counters[1] = {3000};
  void* inter = nullptr;
  // rate's own check comes first.
  EXPECT_EQ(e->rate("", 1, nullptr), -2);
  // The braced list runs its calls from left to right, so a result's index is its place in this
  // list. A new interface call can be added at any place as long as it answers -7 before the
  // start.
  std::vector<int> results = {
      e->queryInterface(RTC_IID_RTC_ENGINE, &inter),
      e->queryInterface(RTC_IID_AUDIO_DEVICE_MANAGER, &inter),
      e->joinChannel(nullptr, "ch", nullptr, 0),
      e->leaveChannel(),
      e->renewChannelKey("k"),
      e->setChannelProfile(CHANNEL_PROFILE_GAME),
      e->setClientRole(CLIENT_ROLE_AUDIENCE, nullptr),
      e->startEchoTest(),
      e->stopEchoTest(),
      e->enableLastmileTest(),
      e->disableLastmileTest(),
      e->enableVideo(),
      e->disableVideo(),
      e->startPreview(),
      e->stopPreview(),
      e->setVideoProfile(43, false),
      e->setupRemoteVideo(canvas),
      e->setupLocalVideo(canvas),
      e->enableAudio(),
      e->disableAudio(),
      e->getCallId(text),
      e->rate("call", 1, nullptr),
      e->complain("call", "x"),
      e->registerPacketObserver(nullptr),
      e->setEncryptionMode("aes-128-xts"),
      e->setEncryptionSecret("s"),
      e->createDataStream(&id, true, true),
      e->sendStreamMessage(1, "x", 1),
      e->setVideoCompositingLayout(layout),
      e->clearVideoCompositingLayout(),
      e->setVideoCanvas(canvas),
      e->setParameters("{}"),
      e->getParameters("[]", json),
      e->setProfile("{}", false),
      e->getProfile(json),
      e->notifyNetworkChange(commons::network::network_info_t()),
      e->sendReportMessage("x", 1, 0),
      e->getOptionsByVideoProfile(30, options),
      e->setLogCallback(true),
      e->makeQualityReportUrl("c", 1, 0, QUALITY_REPORT_JSON, text),
      e->reportWebAgentVideoStats(stats),
      e->setVideoProfileEx(640, 360, 15, 400),
      e->runOnWorkerThread([] {}),
      e->reportVarnelCounters(counters, counters, 1, 0),
      e->setVideoCompositingLayout2(sei),
  };
  // The index printed on a failure counts from 0: "call 0" is the first queryInterface and "call
  // 3" is leaveChannel.
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], -7) << "call " << i;
  EXPECT_EQ(e->getRtcContext(), nullptr);
  // printLog needs no engine.
  EXPECT_EQ(e->printLog(1, "line"), 0);
}

// Start-up must report to the handler from a thread other than the caller's, and the engine's loop
// must have its own thread too. Leaving the scope stops the engine, so a hang in the shutdown
// would show here as well.
TEST(EngineStart, StartReportsOnTheNotificationThreadAndStopsCleanly) {
  StartedEngine engine(false);
  // The list is read without a wait, so the test relies on StartedEngine returning after the first
  // report has reached the handler.
  std::vector<std::thread::id> threads = engine.handler().threads();
  ASSERT_FALSE(threads.empty());
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_NE(engine.impl().loopThreadId(), std::this_thread::get_id());
  // A second initialize changes nothing.
  RtcEngineContext again;
  again.appId = kTestAppId;
  again.eventHandler = &engine.handler();
  EXPECT_EQ(engine->initialize(again), 0);
}

// The return value and the outcome are separate here: 0 says that the task was accepted, and the
// failure arrives later through onApiCallExecuted. The callback carries the code without its sign,
// so -7 is reported as 7.
TEST(EngineStart, WithoutCallLayerTheTasksReportMinus7) {
  StartedEngine engine(false);
  EXPECT_EQ(engine->joinChannel(nullptr, "room", nullptr, 0), 0);
  EXPECT_TRUE(engine.handler().waitForLine("onApiCallExecuted(rtc.api.join_channel,7)"));
  EXPECT_EQ(engine->startEchoTest(), 0);
  EXPECT_TRUE(engine.handler().waitForLine("onApiCallExecuted(rtc.api.start_echo_test,7)"));
}

// The path is joined as plain text and not normalised. A data directory that ends in a slash
// therefore keeps it, giving "/d//../Logs", which the file system resolves to the same folder.
TEST(EngineStart, LogFileLiesBesideTheDataDirectory) {
  EXPECT_EQ(RtcEngine::logFilePath("/d"), "/d/../Logs/tavixsdk.log");
  EXPECT_EQ(RtcEngine::logFilePath("/d/"), "/d//../Logs/tavixsdk.log");
}

// Tests the name rule on its own first and then through joinChannel. The length limit is 64 bytes,
// "null" is refused in exactly that spelling while "Null" passes, and slash, backslash, star, both
// quote marks and non-ASCII bytes are refused. Space and the other punctuation in the last case
// are allowed.
TEST(EngineApi, ChannelNames) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"null", false},          {"Null", true},          {std::string(64, 'a'), true},
      {std::string(65, 'a'), false}, {"", false},         {"a/b", false},
      {"a*b", false},           {"a\\b", false},         {"a\"b", false},
      {"a'b", false},           {"caf\xc3\xa9", false},  {"a b", true},
      {"~!@#$%^&()_+-={}[]|:;<>,.?`", true},
  };
  for (const Case& c : cases) EXPECT_EQ(RtcEngine::isValidChannelName(c.name.c_str()), c.valid) << c.name;
  EXPECT_FALSE(RtcEngine::isValidChannelName(nullptr));

  StartedEngine engine;
  // A bad name is refused by the call itself with -102, before a task is queued, so nothing of it
  // reaches the recording call.
  EXPECT_EQ(engine->joinChannel(nullptr, "null", nullptr, 0), -102);
  EXPECT_EQ(engine->joinChannel(nullptr, std::string(65, 'x').c_str(), nullptr, 0), -102);
  EXPECT_EQ(engine->joinChannel(nullptr, "Null", "info", 7), 0);
  // The null key has been replaced by the application id by the time the call starts. The wait
  // comes first because the join runs as a task on another thread.
  ASSERT_TRUE(engine.call()->waitForCall(std::string("startCall(") + kTestAppId + ",Null,info,7)"));
  EXPECT_TRUE(engine.handler().waitForLine("onApiCallExecuted(rtc.api.join_channel,0)"));
  EXPECT_EQ(engine->joinChannel("key", "room", nullptr, 0), 0);
  // A key that was given is passed on unchanged, and the null info arrives as an empty text, hence
  // the two commas in a row.
  EXPECT_TRUE(engine.call()->waitForCall("startCall(key,room,,0)"));
}

// Shows two stages of refusal. -1 fails before the call is logged, while 42 gets as far as the log
// line and is then turned down with -4 because it is not a known profile.
TEST(EngineApi, VideoProfiles) {
  StartedEngine engine;
  LogCapture log;
  EXPECT_EQ(engine->setVideoProfile(-1, false), -2);
  EXPECT_FALSE(log.contains("setVideoProfile -1"));
  EXPECT_EQ(engine->setVideoProfile(42, false), -4);
  EXPECT_TRUE(log.contains("API call to setVideoProfile 42 swap false"));
  EXPECT_EQ(engine->setVideoProfile(43, true), 0);
  commons::cjson::JsonWrapper answer;
  // The profile is read back right after it was set, without a wait, so the set has to take effect
  // before the read is answered. The value is a pair of the profile number and the swap flag, here
  // [43,true].
  ASSERT_EQ(engine->getParameters("[\"rtc.video.profile\"]", answer), 0);
  EXPECT_EQ(answer.toString(false), "{\"rtc.video.profile\":[43,true]}");
}

// Stream ids, size limits and the two outcomes of a send. Five streams can be made and the sixth
// fails with -116.
TEST(EngineApi, StreamMessages) {
  StartedEngine engine;
  LogCapture log;
  std::vector<int> ids;
  for (int i = 0; i < 5; ++i) {
    int id = 0;
    ASSERT_EQ(engine->createDataStream(&id, i == 0, false), 0);
    ids.push_back(id);
  }
  // Just the first stream was made with true as second argument, and its id has the top bit set:
  // 0x8000 + 1 = 0x8001. The next stream gets a plain 2, so both kinds share one numbering.
  EXPECT_EQ(ids[0], 0x8001);
  EXPECT_EQ(ids[1], 2);
  int sixth = 0;
  EXPECT_EQ(engine->createDataStream(&sixth, false, false), -116);
  EXPECT_TRUE(log.contains("failed to allocate stream id"));
  EXPECT_EQ(engine->createDataStream(nullptr, false, false), -2);

  std::string big(1025, 'x');
  // The limit is 1024 bytes: 1025 is refused with -114 on the spot, while 1024 is accepted below.
  // An empty message and an id that was not created give -2.
  EXPECT_EQ(engine->sendStreamMessage(ids[1], big.data(), big.size()), -114);
  EXPECT_EQ(engine->sendStreamMessage(ids[1], big.data(), 0), -2);
  EXPECT_EQ(engine->sendStreamMessage(99, big.data(), 10), -2);
  // Not in a call: the task tells the application.
  EXPECT_EQ(engine->sendStreamMessage(ids[1], big.data(), 1024), 0);
  EXPECT_TRUE(engine.handler().waitForLine("onApiCallExecuted(rtc.api.send_stream_message,113)"));
  // In a call the call manager sends it with the next sequence number.
  engine.onLoop([&] { engine.call()->callMode = CALL_MODE_IN_CALL; });
  // The message goes to stream 2 with 100 bytes and sequence number 2. It is the first to reach
  // the call, but the 1024-byte message accepted before it was on the same stream.
  EXPECT_EQ(engine->sendStreamMessage(ids[1], big.data(), 100), 0);
  EXPECT_TRUE(engine.call()->waitForCall("sendStreamMessage(2,2,100)"));
}

// The speaker is left out of the address when it is 0, and the HTML form adds needHtml=1 at the
// end. In the name "a&b c" the ampersand becomes %26 and the space %20, as they would otherwise
// break the query apart.
TEST(EngineApi, QualityReportUrlEncodesItsTexts) {
  StartedEngine engine;
  util::AutoPtr<util::IString> url;
  ASSERT_EQ(engine->makeQualityReportUrl("a&b c", 2, 0, QUALITY_REPORT_HTML, url), 0);
  EXPECT_STREQ(url->c_str(),
               "http://report.invalid/quarmo/public/report?listener=2&venderID=0123456789abcdef0123456789abcdef"
               "&channelName=a%26b%20c&needHtml=1");
  // A name of 300 characters must come through whole, so the address may not be built in a short
  // fixed buffer. In the JSON form the name is the last part, which is why the final 300
  // characters can be compared with it.
  std::string longName(300, 'n');
  ASSERT_EQ(engine->makeQualityReportUrl(longName.c_str(), 2, 9, QUALITY_REPORT_JSON, url), 0);
  std::string text = url->c_str();
  // With speaker 9 given, that part has to come directly after the question mark and before the
  // listener.
  EXPECT_EQ(text.find("?speaker=9&listener=2&"), text.find('?'));
  EXPECT_EQ(text.substr(text.size() - 300), longName);
  // A null channel name and a listener of 0 are refused, unlike a speaker of 0, which is allowed.
  EXPECT_EQ(engine->makeQualityReportUrl(nullptr, 2, 0, QUALITY_REPORT_JSON, url), -2);
  EXPECT_EQ(engine->makeQualityReportUrl("c", 0, 0, QUALITY_REPORT_JSON, url), -2);
}

// The layout holds a pointer to the regions array, so a change to regions[1] is seen by the next
// call without setting the layout again.
TEST(EngineApi, CompositingLayouts) {
  StartedEngine engine;
  VideoCompositingLayout::Region regions[2];
  regions[0].uid = 1;
  regions[0].width = 0.5;
  regions[0].height = 0.5;
  regions[1] = regions[0];
  regions[1].uid = 2;
  VideoCompositingLayout layout;
  layout.canvasWidth = 640;
  layout.canvasHeight = 360;
  layout.regions = regions;
  layout.regionCount = -1;
  EXPECT_EQ(engine->setVideoCompositingLayout(layout), -2);
  layout.regionCount = 0;
  EXPECT_EQ(engine->setVideoCompositingLayout(layout), -2);
  layout.regionCount = 2;
  // One region without width is enough to refuse the whole layout, although the other region is
  // good.
  regions[1].width = 0;
  EXPECT_EQ(engine->setVideoCompositingLayout(layout), -2);
  regions[1].width = 0.5;
  EXPECT_EQ(engine->setVideoCompositingLayout(layout), 0);
  EXPECT_TRUE(engine.call()->waitForCall("setSeiInfo(640x360,2)"));
  // Only the last one reached the call.
  std::vector<std::string> calls = engine.call()->calls();
  // The refused layouts were sent before the good one, so by the time it is recorded they would be
  // in the list too. The total of 1 also rules out an entry with other contents.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "setSeiInfo(640x360,2)"), 1);
  EXPECT_EQ(calls.size(), 1u);
}

// Covers both modes of setProfile and a read from the wrong thread. With false the text becomes
// the profile; with true it is merged into what is there, so "x" is added and "audioEngine" stays.
TEST(EngineApi, ProfileReadOnTheEngineThreadAnswersAtOnce) {
  StartedEngine engine;
  EXPECT_EQ(engine->setProfile("{\"audioEngine\":{\"aec\":1}}", false), 0);
  commons::cjson::JsonWrapper profile;
  ASSERT_EQ(engine->getProfile(profile), 0);
  EXPECT_EQ(profile.toString(false), "{\"audioEngine\":{\"aec\":1}}");
  EXPECT_EQ(engine->setProfile("{\"x\":2}", true), 0);
  ASSERT_EQ(engine->getProfile(profile), 0);
  EXPECT_EQ(profile.toString(false), "{\"audioEngine\":{\"aec\":1},\"x\":2}");
  int onLoop = 0;
  // The answer of getProfile comes from the engine's thread, so a wait on that very thread could
  // not end. It returns -60 there instead. onLoop has to finish before the result is compared, as
  // the task writes to a local variable.
  engine.onLoop([&] {
    commons::cjson::JsonWrapper answer;
    onLoop = engine->getProfile(answer);
  });
  EXPECT_EQ(onLoop, -60);
  EXPECT_EQ(engine->setProfile(nullptr, false), -2);
}

// The addresses of view and priv serve as recognisable values: the fakes print them and the test
// looks for the same text.
TEST(EngineApi, CanvasesReachTheUserManagerAndTheRenderer) {
  StartedEngine engine;
  int view = 0;
  int priv = 0;
  VideoCanvas canvas;
  canvas.view = &view;
  canvas.renderMode = 2;
  // The local canvas carries uid 9 on purpose. The calls below are expected with 0, so the uid in
  // a local canvas is ignored.
  canvas.uid = 9;
  canvas.priv = &priv;
  EXPECT_EQ(engine->setupLocalVideo(canvas), 0);
  EXPECT_TRUE(fakeMediaEntries().waitFor(format("pendingView(%p,%p,0)", &priv, &view)));
  // The 2 is the render mode of the canvas, and "(nil)" is how glibc prints a null pointer with
  // %p.
  EXPECT_TRUE(fakeMediaEntries().waitFor(format("bindUserView(0,%p,2,(nil))", &view)));
  EXPECT_TRUE(engine.call()->waitForCall("startVideoRenderer(0)"));
  // For a remote canvas the uid does matter: 0 names no remote user and is refused, and 12 reaches
  // the renderer as it is.
  canvas.uid = 0;
  EXPECT_EQ(engine->setupRemoteVideo(canvas), -2);
  canvas.uid = 12;
  EXPECT_EQ(engine->setupRemoteVideo(canvas), 0);
  EXPECT_TRUE(engine.call()->waitForCall("startVideoRenderer(12)"));
  EXPECT_TRUE(engine.handler().waitForLine("onApiCallExecuted(rtc.api.set_video_canvas,0)"));
}

TEST(EngineApi, InterfacesAndDirectAnswers) {
  StartedEngine engine;
  void* inter = nullptr;
  ASSERT_EQ(engine->queryInterface(RTC_IID_RTC_ENGINE, &inter), 0);
  // The engine interface is the engine object itself, so this pointer is not released separately.
  EXPECT_EQ(inter, static_cast<void*>(engine.get()));
  EXPECT_EQ(engine->queryInterface(static_cast<INTERFACE_ID_TYPE>(5), &inter), -2);
  void* media1 = nullptr;
  void* media2 = nullptr;
  ASSERT_EQ(engine->queryInterface(RTC_IID_MEDIA_ENGINE, &media1), 0);
  static_cast<media::IMediaEngine*>(media1)->release();
  ASSERT_EQ(engine->queryInterface(RTC_IID_MEDIA_ENGINE, &media2), 0);
  // Asking again after a release gives the same object, and the test goes on with the second
  // reference.
  EXPECT_EQ(media1, media2);
  auto* media = static_cast<media::IMediaEngine*>(media2);
  // The three registrations answer a null differently. The audio one gives a positive 5, so a
  // caller that tests for negative values alone would take it for success.
  EXPECT_EQ(media->registerAudioFrameObserver(nullptr), 5);
  EXPECT_EQ(media->registerVideoFrameObserver(nullptr), -7);
  EXPECT_EQ(media->registerVideoRenderFactory(nullptr), 0);

  VideoNetOptions options;
  EXPECT_EQ(engine->getOptionsByVideoProfile(30, options), 0);
  EXPECT_EQ(options.width, 640);
  // Profile numbers have gaps: 30 is a known one with a width of 640, and 31 is refused.
  EXPECT_EQ(engine->getOptionsByVideoProfile(31, options), -2);
  // The test handler is an extended one.
  EXPECT_EQ(engine->setLogCallback(true), 0);
  EXPECT_EQ(engine->setLogCallback(false), 0);
  EXPECT_NE(engine->getRtcContext(), nullptr);
  // Level 3 is refused, while 32768 here and 1 in the test before the start are accepted. A null
  // text is refused too.
  EXPECT_EQ(engine->printLog(3, "x"), -2);
  EXPECT_EQ(engine->printLog(2048, nullptr), -2);
  EXPECT_EQ(engine->printLog(32768, "debug line"), 0);
  int build = 0;
  EXPECT_STREQ(engine->getVersion(&build), "1.11.1");
  EXPECT_EQ(build, 201);
  // Descriptions are looked up by the positive number, so 21 explains the -21 of a failed start. A
  // code without a text gives an empty string and not null, which callers can print directly.
  EXPECT_STREQ(engine->getErrorDescription(21), "cannot initialize net engine");
  EXPECT_STREQ(engine->getErrorDescription(113), "");
  EXPECT_STREQ(engine->getErrorDescription(19), "");
  EXPECT_EQ(registerTavixPacketObserver(engine.get(), nullptr), 0);
  std::string revision = engine->getSourceVersion();
  // The source version is expected as seven lowercase hexadecimal digits, so a build without a
  // real revision fails here.
  EXPECT_EQ(revision.size(), 7u);
  EXPECT_EQ(revision.find_first_not_of("0123456789abcdef"), std::string::npos) << revision;
}

// Follows several calls through their task to the recording call, and checks that bad arguments
// are refused before a task is made.
TEST(EngineApi, TasksReachTheCallAndTheReporter) {
  StartedEngine engine;
  EXPECT_EQ(engine->rate("call-1", 4, nullptr), 0);
  EXPECT_TRUE(engine.call()->waitForCall("sendCallRating(call-1,4,)"));
  EXPECT_TRUE(engine.handler().waitForLine("onApiCallExecuted(rtc.api.rate,0)"));
  EXPECT_EQ(engine->complain("call-2", "noise"), 0);
  // A complaint travels the same way as a rating, with -1 in place of the score. The null
  // description of the rating above arrives as an empty text.
  EXPECT_TRUE(engine.call()->waitForCall("sendCallRating(call-2,-1,noise)"));
  EXPECT_EQ(engine->setVideoProfileEx(0, 360, 15, 400), -2);
  EXPECT_EQ(engine->setVideoProfileEx(640, 360, 15, 400), 0);
  EXPECT_TRUE(engine.call()->waitForCall("setVideoProfileEx(640,360,15,400)"));
  EXPECT_TRUE(engine.handler().waitForLine("onApiCallExecuted(rtc.api.set_video_profile_ex,0)"));

  int ids[2] = {3001, 17};
  int values[2] = {5, 6};
  EXPECT_EQ(engine->reportVarnelCounters(ids, values, 0, 1), -2);
  EXPECT_EQ(engine->reportVarnelCounters(nullptr, values, 2, 1), -2);
  // The mode is changed on the loop's thread because the tasks read this plain int there. It also
  // matters for leaveChannel below: the fake's stopCall gives 0 in a call and -18 otherwise.
  engine.onLoop([&] { engine.call()->callMode = CALL_MODE_IN_CALL; });
  EXPECT_EQ(engine->reportVarnelCounters(ids, values, 2, 8), 0);
  // Ids and values are paired by index, so {3001,17} and {5,6} become [3001,5][17,6]. The last
  // argument, 8, comes first as the uid.
  EXPECT_TRUE(engine.call()->waitForCall("sendExternalVarnelCounters(8,[3001,5][17,6])"));
  WebAgentVideoStats stats;
  stats.uid = 3;
  stats.value1 = 1;
  stats.value4 = 4;
  EXPECT_EQ(engine->reportWebAgentVideoStats(stats), 0);
  // The two values that were not set arrive as 0, which shows that the order of the fields is
  // kept.
  EXPECT_TRUE(engine.call()->waitForCall("sendWebAgentVideoStats(3,1,0,0,4)"));

  EXPECT_EQ(engine->leaveChannel(), 0);
  EXPECT_TRUE(engine.handler().waitForLine("onApiCallExecuted(rtc.api.leave_channel,0)"));
  // 1201 is refused and 1 is accepted further down, and a null text is refused as well, all by the
  // call itself.
  EXPECT_EQ(engine->sendReportMessage("x", 1201, 0), -2);
  EXPECT_EQ(engine->sendReportMessage(nullptr, 1, 0), -2);
  // No report service is registered: the task says so.
  EXPECT_EQ(engine->sendReportMessage("x", 1, 0), 0);
  EXPECT_TRUE(engine.handler().waitForLine("onApiCallExecuted(rtc.api.send_report_message,7)"));
}

// The signals pass the counter structs by reference and the connected queues fill them in. Both
// locals are read after onLoop has returned, so the emits must be finished by then.
TEST(EngineApi, StartConnectsTheQueueCountersToTheCall) {
  StartedEngine engine;
  commons::perf_counter_data in;
  commons::perf_counter_data out;
  // This delay is far larger than a test queue would reach, so it shows whether the receiver keeps
  // the larger value or overwrites it.
  in.avg_delay = 12345;
  engine.onLoop([&] {
    engine.call()->signals().collectInboundPerfCounters.emit(in);
    engine.call()->signals().collectOutboundPerfCounters.emit(out);
  });
  // The worker queue has taken at least this task, the notification queue
  // at least the start report; the larger average delay stays.
  EXPECT_GE(in.taken, 1u);
  EXPECT_GE(out.taken, 1u);
  EXPECT_EQ(in.avg_delay, 12345u);
}

// Starting a device test asks for the two media engine reference parameters, for which the test
// registers a handler that answers "0".
TEST(EngineApi, DeviceTestGoesThroughTheEngine) {
  StartedEngine engine;
  struct Answer : IRtcParameter {
    // The handler lives on the stack, so release must not delete it.
    void release() override {}
    int onSetParameter(const std::string&, cJSON* const&) override { return 0; }
    int onGetParameter(const std::string&, const char*, commons::cjson::JsonWrapper& answer) override {
      answer.parse("0");
      return 0;
    }
  } answer;
  engine.onLoop([&] {
    engine.context().parameters().registerHandler("rtc.addref_media_engine", &answer);
    engine.context().parameters().registerHandler("rtc.delref_media_engine", &answer);
  });
  void* p = nullptr;
  ASSERT_EQ(engine->queryInterface(RTC_IID_VIDEO_DEVICE_MANAGER, &p), 0);
  auto* video = static_cast<IVideoDeviceManager*>(p);
  int view = 0;
  EXPECT_EQ(video->startDeviceTest(&view), 0);
  // The device test draws as user 0, the local one, with render mode 1.
  EXPECT_TRUE(fakeMediaEntries().waitFor(format("bindUserView(0,%p,1,(nil))", &view)));
  EXPECT_EQ(video->stopDeviceTest(), 0);
  video->release();
  commons::cjson::JsonWrapper values;
  ASSERT_EQ(engine->getParameters("[\"rtc.video.enabled\",\"rtc.video.preview\"]", values), 0);
  // Once the device test has stopped, video still counts as enabled and the preview as off.
  EXPECT_EQ(values.toString(false), "{\"rtc.video.enabled\":true,\"rtc.video.preview\":false}");
  // The handler was declared after the engine and is destroyed before it, so its pointer must be
  // out of the parameter collection by then. The removal runs on the loop's thread, like the
  // registration.
  engine.onLoop([&] {
    engine.context().parameters().unregisterHandler("rtc.addref_media_engine", &answer);
    engine.context().parameters().unregisterHandler("rtc.delref_media_engine", &answer);
  });
}

// The profile has to be in the fake before the engine is made, because it is read during the
// start.
TEST(EngineApi, DeviceProfileOfTheMediaEngineIsAppliedAtStart) {
  {
    std::lock_guard<std::mutex> guard(fakeMediaEntries().lock);
    fakeMediaEntries().profile = "{\"audioEngine\":{\"\":1,\"agc\":true}}";
  }
  StartedEngine engine;
  {
    std::lock_guard<std::mutex> guard(fakeMediaEntries().lock);
    // The fake entries are shared by all tests of the program, so the profile is cleared to keep
    // it out of later engines. The engine has already taken it over, as the check below shows.
    fakeMediaEntries().profile.clear();
  }
  commons::cjson::JsonWrapper profile;
  ASSERT_EQ(engine->getProfile(profile), 0);
  EXPECT_EQ(profile.toString(false), "{\"audioEngine\":{\"\":1,\"agc\":true}}");
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
