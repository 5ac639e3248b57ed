// The engine's parameter interface and the "rtc." key tables, through an
// engine whose reads and writes take the real road to a loop thread.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chat_engine/loader/log_callback.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/tests/engine_test_support.h"

namespace tavix {
namespace rtc {
namespace {

using testing::ParameterEngine;
using testing::RecordingHandler;

class ParameterInterfaceTest : public ::testing::Test {
 protected:
  ParameterInterfaceTest() : engine(&app, false), parameter(engine) {
    engine.onLoop([this] { tables.reset(new CallParameterCollection(engine.store())); });
  }
  ~ParameterInterfaceTest() override {
    engine.onLoop([this] { tables.reset(); });
  }

  // Every report so far (a marker report follows them).
  std::vector<std::string> reports() {
    engine.onLoop([this] { engine.notifier().onApiCallExecuted("marker", 0); });
    EXPECT_TRUE(app.waitForLine("onApiCallExecuted(marker,0)"));
    std::vector<std::string> lines = app.lines();
    app.clear();
    lines.pop_back();
    return lines;
  }

  RecordingHandler app;
  ParameterEngine engine;
  AParameter parameter;
  std::unique_ptr<CallParameterCollection> tables;
};

TEST_F(ParameterInterfaceTest, OneReadOfEveryTableKeyAnswersItsDefault) {
  JsonWrapper request(cJSON_CreateArray(), true);
  for (const char* key : CallParameterCollection::kKeys) request.addStringValueToArray(key);
  JsonWrapper answer;
  ASSERT_EQ(engine.getParameters(request.toString(false).c_str(), answer), 0);
  // The triggers and the two JSON keys without value are left out.
  EXPECT_EQ(answer.toString(false),
            "{\"rtc.audio.mute_me\":false,\"rtc.audio.mute_peers\":false,\"rtc.audio.enabled\":true,"
            "\"rtc.audio.codec\":\"\",\"rtc.audio.dtx\":2,\"rtc.audio.frames_per_packet\":-1,"
            "\"rtc.audio.interleaves_per_packet\":-1,\"rtc.audio.min_playout_delay\":100,"
            "\"rtc.audio.max_playout_delay\":-1,"
            "\"rtc.video.mute_me\":false,\"rtc.video.mute_peers\":false,\"rtc.video.capture\":true,"
            "\"rtc.video.enabled\":false,\"rtc.video.preview\":false,\"rtc.video.local_mirrored\":true,"
            "\"rtc.video.bitrate_limit\":-1,\"rtc.video.profile\":[30,false],\"rtc.video.codec\":\"\","
            "\"rtc.video.min_playout_delay\":500,\"rtc.video.max_playout_delay\":-1,"
            "\"rtc.video.prefer_frame_rate\":false,\"rtc.video.web_h264_interop_enable\":false,"
            "\"rtc.connection_lost_period\":10000,\"rtc.peer.offline_period\":20000,"
            "\"rtc.channel_mode\":0,\"rtc.vocs_port\":0,\"rtc.vos_port\":4001,\"rtc.lastmile_test\":false,"
            "\"rtc.vocs_list\":[],\"rtc.vos_list\":[],\"rtc.ice_list\":[],\"rtc.resend\":true,"
            "\"rtc.udp_port_range\":[-1,-1],\"rtc.proxy_server\":[0,\"\",0],"
            "\"rtc.audio_quality_indication\":true,\"rtc.transport_quality_indication\":false,"
            "\"rtc.compatible_mode\":true,\"rtc.client_type\":1,\"rtc.report_level\":20,"
            "\"rtc.channel_profile\":0,\"rtc.client_role\":[2,\"\"],\"rtc.dual_stream_mode\":false,"
            "\"rtc.encryption.master_key\":\"\",\"rtc.encryption.mode\":\"aes-128-xts\"}");
  // 10 audio, 14 video, 15 network and 10 misc keys, all registered.
  engine.onLoop([this] {
    for (const char* key : CallParameterCollection::kKeys) {
      EXPECT_NE(engine.store().findHandler(key), nullptr) << key;
    }
  });
}

TEST_F(ParameterInterfaceTest, TypedGetters) {
  int i = 0;
  EXPECT_EQ(parameter->getInt("rtc.connection_lost_period", i), 0);
  EXPECT_EQ(i, 10000);
  bool b = true;
  EXPECT_EQ(parameter->getBool("rtc.video.enabled", b), 0);
  EXPECT_FALSE(b);
  b = true;
  EXPECT_EQ(parameter->getBool("rtc.connection_lost_period", b), -2);
  EXPECT_TRUE(b) << "the output stays untouched";
  util::AutoPtr<util::IString> text;
  EXPECT_EQ(parameter->getString("rtc.renew_channel_key", text), -1);
  EXPECT_EQ(parameter->getString("rtc.nobody", text), -1);
  EXPECT_EQ(parameter->getString("rtc.encryption.mode", text), 0);
  EXPECT_STREQ(text->c_str(), "aes-128-xts");
  EXPECT_EQ(parameter->getArray("rtc.video.profile", text), 0);
  EXPECT_STREQ(text->c_str(), "[30,false]");
  EXPECT_EQ(parameter->getObject("rtc.video.profile", text), -2);
  unsigned int u = 0;
  EXPECT_EQ(parameter->getUInt("rtc.vos_port", u), 0);
  EXPECT_EQ(u, 4001u);
  double d = 0;
  EXPECT_EQ(parameter->getNumber("rtc.report_level", d), 0);
  EXPECT_EQ(d, 20.0);
  EXPECT_EQ(parameter->getInt("", i), -2);
  EXPECT_EQ(parameter->getInt(nullptr, i), -2);
}

TEST_F(ParameterInterfaceTest, ReadsWithArgumentsReachTheDefaultHandler) {
  class CallId : public IRtcParameter {
   public:
    int onSetParameter(const std::string&, cJSON* const&) override { return -4; }
    int onGetParameter(const std::string& key, const char* arguments, JsonWrapper& answer) override {
      if (key != "rtc.call_id") return -2;
      answer.assign(cJSON_CreateString(arguments ? arguments : "call-1"));
      return 0;
    }
  } callId;
  engine.onLoop([&] { engine.store().setDefaultHandler(&callId); });
  RtcEngineParameterImpl impl(engine);
  util::AutoPtr<util::IString> text;
  EXPECT_EQ(impl.getString("rtc.call_id", text), 0);
  EXPECT_STREQ(text->c_str(), "call-1");
  EXPECT_EQ(impl.getString("rtc.call_id", "x:y", text), 0);
  EXPECT_STREQ(text->c_str(), "x:y");
  engine.onLoop([&] { engine.store().setDefaultHandler(nullptr); });
}

TEST_F(ParameterInterfaceTest, SettersQueueTheirObjects) {
  EXPECT_EQ(parameter->setBool("rtc.video.enabled", true), 0);
  EXPECT_EQ(parameter->setInt("rtc.channel_mode", 2), 0);
  EXPECT_EQ(parameter->setUInt("rtc.vos_port", 4002), 0);
  EXPECT_EQ(parameter->setNumber("rtc.report_level", 30.0), 0);
  EXPECT_EQ(parameter->setString("rtc.audio.codec", "OPUS"), 0);
  EXPECT_EQ(parameter->setObject("rtc.netob", "{\"a\":[1,{\"b\":2}]}"), 0);
  RtcEngineParameterImpl impl(engine);
  EXPECT_EQ(impl.setArray("rtc.vocs_list", JsonWrapper("[\"1.2.3.4\"]")), 0);
  EXPECT_EQ(impl.setArray("rtc.vocs_list", JsonWrapper("{}")), -2);
  EXPECT_EQ(parameter->setParameters("{\"rtc.resend\":false}"), 0);
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "onApiCallExecuted(rtc.video.enabled,0)", "onApiCallExecuted(rtc.channel_mode,0)",
                           "onApiCallExecuted(rtc.vos_port,0)", "onApiCallExecuted(rtc.report_level,0)",
                           "onApiCallExecuted(rtc.audio.codec,0)", "onApiCallExecuted(rtc.netob,0)",
                           "onApiCallExecuted(rtc.vocs_list,0)", "onApiCallExecuted(rtc.resend,0)"}));
  engine.onLoop([this] {
    EXPECT_TRUE(tables->video.enabled.value());
    EXPECT_EQ(tables->network.channelMode.value(), 2);
    EXPECT_EQ(tables->network.vosPort.value(), 4002);
    EXPECT_EQ(tables->misc.reportLevel.value(), 30);
    EXPECT_EQ(tables->audio.codec.value(), "OPUS");
    EXPECT_EQ(tables->network.netob.value().toString(false), "{\"a\":[1,{\"b\":2}]}");
    EXPECT_EQ(tables->network.vocsList.values().size(), 1u);
    EXPECT_FALSE(tables->network.resend.value());
  });
}

TEST_F(ParameterInterfaceTest, RefusedArguments) {
  EXPECT_EQ(parameter->setBool("", true), -2);
  EXPECT_EQ(parameter->setBool(nullptr, true), -2);
  EXPECT_EQ(parameter->setString("rtc.audio.codec", nullptr), -2);
  EXPECT_EQ(parameter->setObject("rtc.netob", "{"), -2);
  EXPECT_EQ(parameter->setObject("rtc.netob", nullptr), -2);
  EXPECT_EQ(parameter->setObject("", "1"), -2);
  // The value text is one JSON value: it cannot add keys of its own.
  EXPECT_EQ(parameter->setObject("rtc.netob", "1,\"rtc.log_file\":\"x\""), -2);
  EXPECT_EQ(parameter->setObject("rtc.netob", "{} {}"), -2);
  EXPECT_EQ(parameter->setParameters(""), -2);
  EXPECT_EQ(parameter->setParameters(nullptr), -2);
  EXPECT_EQ(parameter->setProfile("", true), -2);
  EXPECT_EQ(reports(), std::vector<std::string>{}) << "nothing reached the engine";

  engine.setStarted(false);
  EXPECT_EQ(parameter->setBool("rtc.video.enabled", true), -7);
  int i = 0;
  EXPECT_EQ(parameter->getInt("rtc.connection_lost_period", i), -7);
  AParameter none(engine);
  EXPECT_FALSE(none);
  RtcEngineParameters formatted(engine);
  EXPECT_EQ(formatted.setParameters("{\"rtc.resend\":%s}", "true"), -7);
  engine.setStarted(true);
}

TEST_F(ParameterInterfaceTest, FormattedSettersRefuseWhatTheyWouldCut) {
  RtcEngineParameters formatted(engine);
  std::string longCodec(600, 'a');
  EXPECT_EQ(formatted.setParameters("{\"rtc.audio.codec\":\"%s\"}", longCodec.c_str()), -2);
  // 510 characters exactly still pass.
  std::string fits(510 - std::string("{\"rtc.audio.codec\":\"\"}").size(), 'b');
  EXPECT_EQ(formatted.setParameters("{\"rtc.audio.codec\":\"%s\"}", fits.c_str()), 0);
  EXPECT_EQ(formatted.setObject("rtc.udp_port_range", "[%d,%d]", 5000, 5010), 0);
  EXPECT_EQ(formatted.setObject("rtc.netob", "%s", longCodec.c_str()), -2);
  EXPECT_EQ(reports(), (std::vector<std::string>{"onApiCallExecuted(rtc.audio.codec,0)",
                                                 "onApiCallExecuted(rtc.udp_port_range,0)"}));
}

TEST_F(ParameterInterfaceTest, ProfileAndPaths) {
  EXPECT_EQ(parameter->setProfile("{\"audioEngine\":{}}", true), 0);
  engine.onLoop([this] {
    ASSERT_EQ(engine.profiles.size(), 1u);
    EXPECT_EQ(engine.profiles[0].first, "{\"audioEngine\":{}}");
    EXPECT_TRUE(engine.profiles[0].second);
  });
  util::AutoPtr<util::IString> path;
  EXPECT_EQ(parameter->convertPath("C:\\data\\dir/file", path), 0);
  EXPECT_STREQ(path->c_str(), "C:/data/dir/file");
  EXPECT_EQ(parameter->convertPath("", path), -2);
  EXPECT_STREQ(path->c_str(), "C:/data/dir/file");
}

TEST_F(ParameterInterfaceTest, AGetterOnTheLoopThreadGivesUpAtOnce) {
  int r = 0;
  int i = 0;
  engine.onLoop([&] { r = parameter->getInt("rtc.connection_lost_period", i); });
  EXPECT_EQ(r, -60);
}

TEST_F(ParameterInterfaceTest, FuzzedTextsThroughTheInterface) {
  std::mt19937 rng(7);
  const char* keys[] = {"rtc.netob", "rtc.video.profile", "rtc.vocs_list", "rtc.client_role", ""};
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 24, ' ');
    for (char& c : text) c = "{}[]\":,01a-.e\\ "[rng() % 16];
    const char* key = keys[rng() % 5];
    parameter->setObject(key, text.c_str());
    parameter->setParameters(text.c_str());
    util::AutoPtr<util::IString> out;
    parameter->getArray(text.c_str(), out);
  }
  reports();
}

TEST(LogCallbackToHandler, PrintReachesOnLogEvent) {
  RecordingHandler app;
  LogCallback callback(&app);
  callback.Print(4, "line", 4);
  EXPECT_EQ(app.lines(), std::vector<std::string>{"onLogEvent(4,line,4)"});
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
