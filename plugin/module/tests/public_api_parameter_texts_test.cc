// Parameter texts handed to the built libKolvane.so as an application and a
// page hand them over: every key of a text is answered, a key that no handler
// takes with 4, before a join and in a call; a text that is no strict JSON,
// or holds a number past what its key holds, is refused whole and nothing of
// it is applied; and the longest, deepest texts get their answer at once,
// through setParameters and through the page's SetParameters message.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ppapi/host/host.h"
#include "plugin/module/tests/loopback_engine.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "tests/service/service_process.h"
#include "tests/support/local_services.h"
#include "tests/support/null_event_handler.h"

namespace {

using namespace tavix::rtc;

constexpr std::chrono::seconds kReportWait(30);
constexpr size_t kLongText = 64 * 1024;

// KOLVANE_TEST_MODULE names another build of the module to run the cases on.
std::string modulePath() {
  const char* other = std::getenv("KOLVANE_TEST_MODULE");
  return other != nullptr && *other != '\0' ? other : KOLVANE_MODULE_PATH;
}

IRtcEngine* createEngine() {
  static void* handle = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto create = reinterpret_cast<IRtcEngine* (*)()>(dlsym(handle, "createTavixRtcEngine"));
  return create != nullptr ? create() : nullptr;
}

// The onApiCallExecuted reports, as (name, code) in their order.
class Reports : public kolvane::test::NullEventHandler {
 public:
  void onApiCallExecuted(const char* api, int error) override {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.emplace_back(api != nullptr ? api : "", error);
    changed_.notify_all();
  }
  void onJoinChannelSuccess(const char*, unsigned int, int) override {
    std::lock_guard<std::mutex> hold(lock_);
    joined_ = true;
    changed_.notify_all();
  }
  // The code of the first report of |name|, -1000 when none came in time.
  int codeOf(const std::string& name) {
    std::unique_lock<std::mutex> hold(lock_);
    int code = -1000;
    changed_.wait_for(hold, kReportWait, [&] {
      for (const auto& r : seen_) {
        if (r.first == name) {
          code = r.second;
          return true;
        }
      }
      return false;
    });
    return code;
  }
  bool waitForJoin() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kReportWait, [&] { return joined_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, int>> seen_;
  bool joined_ = false;
};

std::string nestedObjects(int depth, const std::string& inner) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  return text + inner + std::string(depth, '}');
}

// 64 KB of members at the deepest level a text may reach (16 open at once),
// under the tactics configuration.
std::string deepestLongText() {
  std::string members;
  while (members.size() < kLongText) members += "\"k\":{\"a\":{}},";
  return "{\"rtc.netob\":" + nestedObjects(12, "{" + members + "\"z\":1}") + "}";
}

// Texts refused whole: their members hold values the application can read back.
const char* const kRefusedTexts[] = {
    R"({"rtc.audio.dtx": 1e999})",
    R"({"rtc.audio.dtx": -1e999})",
    R"({"rtc.vos_port": 1e999})",
    R"({"rtc.udp_port_range": [1e999, 4100]})",
    R"({"rtc.vos_port": 01})",
    R"({"rtc.vos_port": 1.})",
    "{\"rtc.audio.codec\": \"a\tb\"}",
    "{\"rtc.audio.codec\": \"a\nb\"}",
    "{\"rtc.audio.codec\": \"a\xff\"}",
    "{\"rtc.audio.codec\": \"a\xc0\xaf\"}",
    R"({"rtc.audio.codec": "ab\u0000cd"})",
    // A good member does not carry the refused one.
    R"({"rtc.vos_port": 4100, "rtc.audio.dtx": 1e999})",
};

class ParameterTexts : public ::testing::Test {
 protected:
  void TearDown() override {
    if (engine_ != nullptr) engine_->release(true);
  }

  IRtcEngineEx* start(uint16_t lookupPort = kolvane::test::LocalServices::kNoServer) {
    engine_ = static_cast<IRtcEngineEx*>(createEngine());
    if (engine_ == nullptr) return nullptr;
    kolvane::test::LocalServices services;
    services.lookupPort = lookupPort;
    EXPECT_EQ(engine_->initializeEx(kolvane::test::LoopbackEngineContext(&reports_, services, "kolvane-texts-")), 0);
    EXPECT_EQ(reports_.codeOf("rtc.api.start_engine"), 0);
    EXPECT_EQ(engine_->setParameters(services.lookupParameters().c_str()), 0);
    return engine_;
  }

  // The value of |key| as JSON text, read through the parameter interface.
  std::string read(const char* key) {
    void* p = nullptr;
    if (engine_->queryInterface(RTC_IID_RTC_ENGINE_PARAMETER, &p) != 0) return "no interface";
    auto* parameter = static_cast<IRtcEngineParameter*>(p);
    std::string text = "none";
    tavix::util::AutoPtr<tavix::util::IString> value;
    int number = 0;
    if (parameter->getArray(key, value) == 0 && value.get() != nullptr) {
      text = value->c_str();
    } else if (parameter->getString(key, value) == 0 && value.get() != nullptr) {
      text = "\"" + std::string(value->c_str()) + "\"";
    } else if (parameter->getInt(key, number) == 0) {
      text = std::to_string(number);
    }
    parameter->release();
    return text;
  }

  // Each of the keys no handler takes is answered 0 at once and reported 4.
  void expectUntakenKeysReported() {
    const char* const keys[] = {"che.video.fps", "che.nosuch", "rtc.nosuch", "nosuch.key"};
    for (const char* key : keys) {
      EXPECT_EQ(engine_->setParameters(("{\"" + std::string(key) + "\":15}").c_str()), 0) << key;
    }
    // A key a handler takes, beside them, for contrast.
    EXPECT_EQ(engine_->setParameters(R"({"rtc.video.mute_peers":true})"), 0);
    for (const char* key : keys) EXPECT_EQ(reports_.codeOf(key), 4) << key;
    EXPECT_EQ(reports_.codeOf("rtc.video.mute_peers"), 0);
  }

  Reports reports_;
  IRtcEngineEx* engine_ = nullptr;
};

TEST_F(ParameterTexts, KeysNoHandlerTakesAreReportedBeforeAJoin) {
  ASSERT_NE(start(), nullptr) << dlerror();
  expectUntakenKeysReported();
}

TEST_F(ParameterTexts, KeysNoHandlerTakesAreReportedInACall) {
  tavix::testservice::ServiceProcess service({"--lookup-port", "0", "--media-port", "0"});
  ASSERT_NE(service.listeningPort("media"), 0);
  ASSERT_NE(start(service.listeningPort("lookup")), nullptr) << dlerror();
  ASSERT_EQ(engine_->joinChannel(nullptr, "texts", "", 0), 0);
  ASSERT_TRUE(reports_.waitForJoin());
  expectUntakenKeysReported();
}

TEST_F(ParameterTexts, TextsNotStrictOrPastWhatAKeyHoldsAreRefusedWhole) {
  ASSERT_NE(start(), nullptr) << dlerror();
  ASSERT_EQ(engine_->setParameters(R"({"rtc.audio.dtx":1,"rtc.vos_port":4001,"rtc.audio.codec":"OPUS",)"
                                   R"("rtc.udp_port_range":[4000,4100]})"),
            0);
  ASSERT_EQ(reports_.codeOf("rtc.audio.codec"), 0);
  for (const char* text : kRefusedTexts) EXPECT_EQ(engine_->setParameters(text), -2) << text;
  EXPECT_EQ(read("rtc.audio.dtx"), "1");
  EXPECT_EQ(read("rtc.vos_port"), "4001");
  EXPECT_EQ(read("rtc.audio.codec"), "\"OPUS\"");
  EXPECT_EQ(read("rtc.udp_port_range"), "[4000,4100]");
}

TEST_F(ParameterTexts, LongAndDeepTextsAreAnsweredThroughSetParameters) {
  ASSERT_NE(start(), nullptr) << dlerror();
  const std::string deepest = deepestLongText();
  EXPECT_EQ(engine_->setParameters(deepest.c_str()), 0);
  EXPECT_EQ(engine_->setParameters(("{\"rtc.netob\":" + nestedObjects(30, "1") + "}").c_str()), -2);
  EXPECT_EQ(engine_->setParameters(("{\"rtc.netob\":" + nestedObjects(40, "1") + "}").c_str()), -2);
  EXPECT_EQ(engine_->setParameters(std::string(kLongText, '[').c_str()), -2);
  EXPECT_EQ(engine_->setParameters(("{\"che.nosuch\":" + std::string(kLongText, '[')).c_str()), -2);
  // The deepest one was applied as written.
  EXPECT_EQ(reports_.codeOf("rtc.netob"), 0);
}

TEST_F(ParameterTexts, LongDeepAndRefusedTextsThroughThePagesMessage) {
  ASSERT_NE(std::getenv("HOME"), nullptr);
  kolvane::test::PointPluginAtLoopback(kolvane::test::LocalServices());

  ppapi_host::Host host;
  std::string error;
  ASSERT_TRUE(host.LoadModule(modulePath(), &error)) << error;
  PP_Instance instance = host.CreateInstance({{"channel", "page"}});
  ASSERT_NE(instance, 0);
  host.SetView(instance, 320, 240);
  std::vector<std::pair<std::string, bool>> texts = {
      {deepestLongText(), true},
      {"{\"rtc.netob\":" + nestedObjects(30, "1") + "}", false},
      {std::string(kLongText, '['), false},
      {std::string(kLongText, '{'), false},
  };
  for (const char* text : kRefusedTexts) texts.emplace_back(text, false);
  for (const auto& text : texts) {
    host.PostMessageJson(instance, {{"type", "Request"}, {"command", "SetParameters"}, {"parameters", text.first}});
  }
  host.RunPending();
  const auto responses = host.Responses(instance);
  ASSERT_EQ(responses.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(responses[i]["command"], "SetParameters");
    EXPECT_EQ(responses[i]["result"], texts[i].second) << texts[i].first.substr(0, 80);
  }
  host.DestroyInstance(instance);
  host.RunPending();
}

}  // namespace
