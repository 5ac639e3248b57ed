// The parameter store: writes and reads of every writer, kept values, the
// three kinds of handlers, reports, log lines and the network's refusals.
// Most cases take the engine's road: posted to a real loop thread, reports
// delivered on the notification thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/parameter_helper.h"
#include "sdk/rtc/engine/tests/engine_test_support.h"

namespace tavix {
namespace rtc {
namespace {

using testing::LogCapture;
using testing::ParameterEngine;
using testing::RecordingHandler;

// A handler of any kind that records what it was asked and answers fixed
// codes.
class ScriptedHandler : public IRtcParameter {
 public:
  int onSetParameter(const std::string& key, cJSON* const& value) override {
    JsonWrapper v(value, false);
    writes.push_back(key + "=" + v.toString(false));
    origins.push_back(store != nullptr ? store->writeOrigin() : ParameterOrigin::Application);
    return setResult;
  }
  int onGetParameter(const std::string& key, const char* arguments, JsonWrapper& answer) override {
    reads.push_back(key + (arguments ? std::string("|") + arguments : std::string("|none")));
    if (getResult == 0) answer.assign(cJSON_CreateString(key.c_str()));
    return getResult;
  }
  RtcParameters* store = nullptr;
  int setResult = -4;
  int getResult = 0;
  std::vector<std::string> writes;
  std::vector<std::string> reads;
  std::vector<ParameterOrigin> origins;
};

// Waits for the reports an application write produces; the write and the
// reports are ordered by the loop and the notification thread.
struct StoreFixture : ::testing::Test {
  StoreFixture() : engine(&app, false) {}

  // Posts an application write and waits until the loop has applied it.
  int applicationWrite(const char* text) {
    int r = engine.setParameters(text);
    engine.onLoop([] {});
    return r;
  }
  std::string readAll(const char* request) {
    JsonWrapper answer;
    int r = engine.getParameters(request, answer);
    return std::to_string(r) + " " + answer.toString(false);
  }
  // Every report so far: a marker report follows them through the loop and
  // the notification thread.
  std::vector<std::string> reports() {
    engine.onLoop([this] { engine.notifier().onApiCallExecuted("marker", 0); });
    EXPECT_TRUE(app.waitForLine("onApiCallExecuted(marker,0)"));
    std::vector<std::string> lines = app.lines();
    app.clear();
    lines.erase(std::find(lines.begin(), lines.end(), "onApiCallExecuted(marker,0)"), lines.end());
    return lines;
  }

  RecordingHandler app;
  ParameterEngine engine;
};

TEST_F(StoreFixture, AnAppliedWriteIsReported) {
  std::unique_ptr<ParameterHelperWithObserver<bool>> enabled;
  engine.onLoop([&] { enabled.reset(new ParameterHelperWithObserver<bool>(engine.store(), "rtc.video.enabled", false)); });
  EXPECT_EQ(applicationWrite("{\"rtc.video.enabled\":true}"), 0);
  EXPECT_EQ(reports(), std::vector<std::string>{"onApiCallExecuted(rtc.video.enabled,0)"});
  EXPECT_TRUE(enabled->value());
  engine.onLoop([&] { enabled.reset(); });
}

TEST_F(StoreFixture, AKeptValueArrivesOnceInTheRegisteringConstructor) {
  EXPECT_EQ(applicationWrite("{\"rtc.later\":5,\"nodot\":1}"), 0);
  // Kept for a handler that registers later, but reported as taken by none now.
  EXPECT_EQ(reports(), (std::vector<std::string>{"onApiCallExecuted(rtc.later,4)", "onApiCallExecuted(nodot,4)"}));
  engine.onLoop([&] {
    EXPECT_TRUE(engine.store().pendingValues().hasNode("rtc.later"));
    EXPECT_FALSE(engine.store().pendingValues().hasNode("nodot")) << "a key without a dot is kept nowhere";
    ParameterHelper<int> later(engine.store(), "rtc.later", 0);
    EXPECT_EQ(later.value(), 5);
    EXPECT_FALSE(engine.store().pendingValues().hasNode("rtc.later"));
  });
  engine.onLoop([&] {
    ParameterHelper<int> again(engine.store(), "rtc.later", 0);
    EXPECT_EQ(again.value(), 0) << "delivered once";
  });
}

TEST_F(StoreFixture, ARefusedKeptValueStaysKept) {
  applicationWrite("{\"rtc.typed\":\"text\"}");
  engine.onLoop([&] {
    ParameterHelper<int> typed(engine.store(), "rtc.typed", 3);
    EXPECT_EQ(typed.value(), 3);
    EXPECT_TRUE(engine.store().pendingValues().hasNode("rtc.typed"));
  });
}

TEST_F(StoreFixture, UnknownMediaKeyIsAnsweredByThePrefixHandlerAndNotKept) {
  ScriptedHandler defaults;
  ScriptedHandler che;
  che.setResult = -1;
  engine.onLoop([&] {
    engine.store().setDefaultHandler(&defaults);
    engine.store().registerHandler2("che.", &che);
  });
  applicationWrite("{\"che.unknown\":1}");
  EXPECT_EQ(reports(), std::vector<std::string>{"onApiCallExecuted(che.unknown,1)"});
  engine.onLoop([&] {
    EXPECT_EQ(defaults.writes, std::vector<std::string>{"che.unknown=1"});
    EXPECT_EQ(che.writes, std::vector<std::string>{"che.unknown=1"});
    EXPECT_FALSE(engine.store().pendingValues().hasNode("che.unknown"));
    engine.store().setDefaultHandler(nullptr);
    engine.store().unregisterHandler2("che.");
  });
}

TEST_F(StoreFixture, WholeWritesAndTheirResults) {
  ScriptedHandler ok;
  ok.setResult = 0;
  engine.onLoop([&] { engine.store().registerHandler("rtc.ok", &ok); });
  struct Case {
    const char* text;
    int result;
  } cases[] = {
      {"{}", -1},
      {"[1]", -2},
      {"\"s\"", -2},
      {"{", -2},
      {"{\"rtc.ok\":1} trailing", -2},
      {"{\"rtc.ok\":1,\"\":2}", -4},
      {"{\"\":2,\"rtc.ok\":1}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int r = 99;
    engine.onLoop([&] { r = engine.store().onSetParameters(c.text, true, false); });
    EXPECT_EQ(r, c.result);
  }
  // The member with the empty name is reported with -4.
  auto r = reports();
  EXPECT_EQ(std::count(r.begin(), r.end(), "onApiCallExecuted(,4)"), 2);
  engine.onLoop([&] { engine.store().unregisterHandler("rtc.ok", &ok); });
  EXPECT_EQ(engine.setParameters(nullptr), -2);
}

TEST_F(StoreFixture, ReadsAskExactPrefixThenDefault) {
  ScriptedHandler defaults;
  ScriptedHandler che;
  ScriptedHandler exact;
  ScriptedHandler silent;
  silent.getResult = -4;
  engine.onLoop([&] {
    engine.store().setDefaultHandler(&defaults);
    engine.store().registerHandler2("che.", &che);
    engine.store().registerHandler("che.audio.exact", &exact);
    engine.store().registerHandler("rtc.silent", &silent);
  });
  EXPECT_EQ(readAll("[\"che.audio.exact\",\"che.x\",\"rtc.call_id:abc:d\",\"rtc.y:\",5,\"\","
                    "\"rtc.silent\"]"),
            "0 {\"che.audio.exact\":\"che.audio.exact\",\"che.x\":\"che.x\","
            "\"rtc.call_id\":\"rtc.call_id\",\"rtc.y\":\"rtc.y\"}");
  engine.onLoop([&] {
    EXPECT_EQ(exact.reads, std::vector<std::string>{"che.audio.exact|none"});
    EXPECT_EQ(che.reads, std::vector<std::string>{"che.x|none"});
    EXPECT_EQ(defaults.reads, (std::vector<std::string>{"rtc.call_id|abc:d", "rtc.y|none"}));
    engine.store().setDefaultHandler(nullptr);
    engine.store().unregisterHandler2("che.");
    engine.store().unregisterHandler("che.audio.exact");
    engine.store().unregisterHandler("rtc.silent");
  });
}

TEST_F(StoreFixture, AMalformedReadDoesNotShiftTheNextAnswer) {
  std::unique_ptr<ParameterHelper<int>> p;
  engine.onLoop([&] { p.reset(new ParameterHelper<int>(engine.store(), "rtc.p", 42)); });
  EXPECT_EQ(readAll("{"), "0 ");
  EXPECT_EQ(readAll("{\"a\":1}"), "0 ");
  EXPECT_EQ(readAll("[\"rtc.p\"]"), "0 {\"rtc.p\":42}");
  JsonWrapper answer;
  EXPECT_EQ(engine.getParameters("", answer), -2);
  EXPECT_EQ(engine.getParameters(nullptr, answer), -2);
  engine.onLoop([&] { p.reset(); });
}

TEST_F(StoreFixture, AReadOnTheLoopsOwnThreadReturnsAtOnce) {
  int r = 0;
  engine.onLoop([&] {
    JsonWrapper answer;
    r = engine.getParameters("[\"rtc.x\"]", answer);
  });
  EXPECT_EQ(r, -60);
}

TEST_F(StoreFixture, QuietWritesReportNothingAndLogNothing) {
  LogCapture log;
  ScriptedHandler ok;
  ok.setResult = 0;
  engine.onLoop([&] {
    engine.store().registerHandler("rtc.ok", &ok);
    EXPECT_EQ(engine.store().setParameters("{\"rtc.ok\":1,\"rtc.nobody\":2}"), -4);
    EXPECT_EQ(engine.store().setParameter("rtc.ok", true), 0);
    EXPECT_EQ(engine.store().setParameter("rtc.ok", 5u), 0);
    EXPECT_EQ(engine.store().setParameter("rtc.ok", "t"), 0);
    EXPECT_EQ(engine.store().setParameter("rtc.ok", JsonWrapper("[1]")), 0);
  });
  EXPECT_EQ(reports(), std::vector<std::string>{});
  EXPECT_FALSE(log.contains("[rp]"));
  engine.onLoop([&] {
    EXPECT_EQ(ok.writes, (std::vector<std::string>{"rtc.ok=1", "rtc.ok=true", "rtc.ok=5",
                                                    "rtc.ok=\"t\"", "rtc.ok=[1]"}));
    EXPECT_FALSE(engine.store().pendingValues().hasNode("rtc.nobody"));
  });
  // Application writes are reported again afterwards.
  applicationWrite("{\"rtc.ok\":2}");
  EXPECT_EQ(reports(), std::vector<std::string>{"onApiCallExecuted(rtc.ok,0)"});
  EXPECT_TRUE(log.contains("[rp] {\"rtc.ok\":2}"));
  engine.onLoop([&] { engine.store().unregisterHandler("rtc.ok"); });
}

TEST_F(StoreFixture, ReportsInsideAQuietWriteAreSilencedToo) {
  // A callback that reports during a quiet write (an observer's API report).
  std::unique_ptr<ParameterHelperWithObserver<bool>> p;
  ParameterHasSlots owner;
  engine.onLoop([&] {
    p.reset(new ParameterHelperWithObserver<bool>(engine.store(), "rtc.video.enabled", false));
    p->connect(&owner, [this](const bool&) { engine.notifier().onApiCallExecuted("rtc.api.enable_video", 0); });
    engine.store().setParameter("rtc.video.enabled", true);
  });
  EXPECT_EQ(reports(), std::vector<std::string>{});
  applicationWrite("{\"rtc.video.enabled\":false}");
  EXPECT_EQ(reports(), (std::vector<std::string>{"onApiCallExecuted(rtc.api.enable_video,0)",
                                                 "onApiCallExecuted(rtc.video.enabled,0)"}));
  engine.onLoop([&] { p.reset(); });
}

TEST_F(StoreFixture, NoLogLineShowsASecret) {
  LogCapture log;
  applicationWrite(
      "{\"rtc.encryption.master_key\":\"S3cret-1\",\"rtc.renew_channel_key\":\"S3cret-2\","
      "\"rtc.client_role\":[1,\"S3cret-3\"],\"rtc.api.start_recording_service\":\"S3cret-4\","
      "\"rtc.api.stop_recording_service\":\"S3cret-5\",\"RTC.Encryption.Master_Key\":\"S3cret-6\","
      "\"rtc.video.profile\":[30,false]}");
  reports();
  bool sawLine = false;
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
    sawLine = sawLine || line.find("[rp]") != std::string::npos;
  }
  EXPECT_TRUE(sawLine);
  EXPECT_TRUE(log.contains("\"rtc.client_role\":[1,\"***\"]"));
  EXPECT_TRUE(log.contains("\"rtc.encryption.master_key\":\"***\""));
  EXPECT_TRUE(log.contains("\"rtc.video.profile\":[30,false]"));
}

TEST(ParameterStore, TheNetworkMayNotWriteTheseKeys) {
  // One list: the store refuses them with -2 before any handler sees them.
  const char* refused[] = {
      "rtc.log_file", "rtc.log_filter", "che.audio.test.start_playback_device",
      "rtc.api.start_recording_service", "rtc.api.leave_channel", "rtc.api.anything",
      "rtc.encryption.master_key", "rtc.encryption.mode", "rtc.renew_channel_key",
      "rtc.client_role", "RTC.LOG_FILE",
  };
  const char* allowed[] = {"rtc.video.profile", "che.audio.test.stop_playback_device", "rtc.netob",
                           "rtc.apiary", "rtc.log_file2", "rtc.encryptionmode"};
  RtcParameters store(nullptr);
  ScriptedHandler all;
  all.setResult = 0;
  all.store = &store;
  store.setDefaultHandler(&all);
  for (const char* key : refused) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(RtcParameters::isRefusedFromNetwork(key));
    std::string text = std::string("{\"") + key + "\":\"x\"}";
    EXPECT_EQ(store.onSetNetworkParameters(text, true), -2);
    EXPECT_EQ(store.onSetParameters(text, false, true), 0) << "the application may";
  }
  EXPECT_FALSE(store.pendingValues().hasNode("rtc.log_file"));
  for (const char* key : allowed) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(RtcParameters::isRefusedFromNetwork(key));
    EXPECT_EQ(store.onSetNetworkParameters(std::string("{\"") + key + "\":1}", false), 0);
  }
  // Handlers see where each write came from.
  ASSERT_FALSE(all.origins.empty());
  EXPECT_EQ(all.origins.back(), ParameterOrigin::Network);
  EXPECT_EQ(all.origins.front(), ParameterOrigin::Application);
  EXPECT_EQ(store.writeOrigin(), ParameterOrigin::Application);
  store.setDefaultHandler(nullptr);
}

TEST(ParameterStore, HandlersAndTheirRegistration) {
  RtcParameters store(nullptr);
  ScriptedHandler a;
  ScriptedHandler b;
  EXPECT_FALSE(store.registerHandler("", &a));
  EXPECT_FALSE(store.registerHandler("rtc.k", nullptr));
  EXPECT_TRUE(store.registerHandler("rtc.k", &a));
  EXPECT_FALSE(store.registerHandler("rtc.k", &b));
  EXPECT_EQ(store.findHandler("rtc.k"), &a);
  // Only the registered object may remove its key.
  EXPECT_FALSE(store.unregisterHandler("rtc.k", &b));
  EXPECT_EQ(store.findHandler("rtc.k"), &a);
  EXPECT_TRUE(store.unregisterHandler("rtc.k", &a));
  EXPECT_FALSE(store.unregisterHandler("rtc.k"));
  EXPECT_EQ(store.findHandler(nullptr), nullptr);

  // A second parameter object for a taken key leaves the first in place,
  // also when it goes.
  {
    ParameterHelper<int> first(store, "rtc.twice", 1);
    { ParameterHelper<int> second(store, "rtc.twice", 2); }
    EXPECT_EQ(store.findHandler("rtc.twice"), &first);
  }
  EXPECT_EQ(store.findHandler("rtc.twice"), nullptr);

  // The longest prefix wins.
  ScriptedHandler wide;
  ScriptedHandler narrow;
  store.registerHandler2("che.", &wide);
  store.registerHandler2("che.video.", &narrow);
  EXPECT_EQ(store.findHandler2("che.video.x"), &narrow);
  EXPECT_EQ(store.findHandler2("che.audio.x"), &wide);
  EXPECT_EQ(store.findHandler2("rtc.x"), nullptr);
}

TEST(ParameterStore, PrefixReplayHandsEveryPendingValueUnderThePrefix) {
  RtcParameters store(nullptr);
  store.onSetParameters("{\"che.a\":1,\"che.b\":2,\"rtc.c\":3,\"che.c\":4}", true, true);
  ScriptedHandler che;
  che.setResult = 0;
  ScriptedHandler refuses;
  refuses.setResult = -1;
  EXPECT_TRUE(store.registerHandler2("che.v", &refuses));
  EXPECT_TRUE(refuses.writes.empty());
  store.unregisterHandler2("che.v");
  // Takes b only: a and c stay.
  che.setResult = 0;
  store.queryParameters("che.b", &che, true);
  EXPECT_EQ(che.writes, std::vector<std::string>{"che.b=2"});
  EXPECT_TRUE(store.registerHandler2("che.", &che));
  EXPECT_EQ(che.writes, (std::vector<std::string>{"che.b=2", "che.a=1", "che.c=4"}));
  EXPECT_EQ(store.pendingValues().toString(false), "{\"rtc.c\":3}");
  // A later write of a kept key replaces it.
  store.onSetParameters("{\"rtc.c\":5}", true, true);
  EXPECT_EQ(store.pendingValues().toString(false), "{\"rtc.c\":5}");
  cJSON* value = cJSON_CreateNumber(6);
  EXPECT_EQ(store.setParameters("rtc.d", value), -20);
  cJSON_Delete(value);
  EXPECT_EQ(store.pendingValues().toString(false), "{\"rtc.c\":5,\"rtc.d\":6}");
}

TEST(ParameterStore, CreateParameterForTheMediaEngine) {
  std::unique_ptr<config::IConfigEngine> config(RtcParameters::createConfigEngine());
  EXPECT_EQ(config->setParameters("{\"che.x\":1}"), -4) << "nothing takes it, nothing kept";
  auto* store = static_cast<RtcParameters*>(config.get());
  store->onSetParameters("{\"che.kept\":7}", true, true);
  IRtcParameter* kept = config->createParameter("che.kept", config::AnyValue::INT,
                                                config::IConfigEngine::PARAMETER_WITH_EXTERNAL_OBSERVER);
  ASSERT_NE(kept, nullptr);
  config::AnyValue v;
  EXPECT_TRUE(kept->getValue(v));
  EXPECT_EQ(v.value.intValue, 7);
  EXPECT_EQ(config->getParameter("che.kept"), kept);
  EXPECT_EQ(config->createParameter("che.kept", config::AnyValue::INT,
                                    config::IConfigEngine::PARAMETER_PLAIN),
            nullptr);
  EXPECT_EQ(config->createParameter("che.t", static_cast<config::AnyValue::Type>(6),
                                    config::IConfigEngine::PARAMETER_PLAIN),
            nullptr);
  EXPECT_EQ(config->createParameter("che.t", config::AnyValue::INT,
                                    static_cast<config::IConfigEngine::PARAMETER_TYPE>(5)),
            nullptr);
  EXPECT_EQ(config->setParameters("{\"che.kept\":8}"), 0);
  EXPECT_TRUE(kept->getValue(v));
  EXPECT_EQ(v.value.intValue, 8);
  EXPECT_EQ(config->setParameters(nullptr), -2);
  kept->release();
  LogCapture log;
  EXPECT_EQ(config->getParameter("che.kept"), nullptr);
  EXPECT_TRUE(log.contains("cannot find parameter, key='che.kept'"));

  // Every type and kind can be made.
  for (int type = 0; type <= 5; ++type) {
    for (int kind = 0; kind <= 4; ++kind) {
      IRtcParameter* p = config->createParameter("che.any", static_cast<config::AnyValue::Type>(type),
                                                 static_cast<config::IConfigEngine::PARAMETER_TYPE>(kind));
      ASSERT_NE(p, nullptr) << type << " " << kind;
      p->release();
    }
  }
}

TEST(ParameterStore, FuzzedTextsIntoWritesAndReads) {
  // Random bytes and mutated JSON, through every road a text takes.
  std::mt19937 rng(1226);
  RtcParameters store(nullptr);
  ParameterHelper<int> i(store, "rtc.i", 1);
  ParameterHelper2<int, bool> two(store, "rtc.two", 1, true);
  ParameterHelper3<int, std::string, int> three(store, "rtc.three", 1, std::string(), 2);
  ListParameterHelper2<> list(store, "rtc.list");
  ScriptedHandler che;
  store.registerHandler2("che.", &che);
  const std::string seeds[] = {
      "{\"rtc.i\":3,\"rtc.two\":[1,false],\"rtc.three\":[0,\"h\",1],\"rtc.list\":[\"a\"]}",
      "[\"rtc.i\",\"rtc.two:x\",\"che.a\",\"rtc.list\"]",
      "{\"che.a\":{\"b\":[1,2,{\"c\":null}]},\"x.y\":\"\\u0000\"}",
  };
  for (int round = 0; round < 5000; ++round) {
    std::string text = seeds[rng() % 3];
    if (rng() % 4 == 0) {
      text.assign(rng() % 40, ' ');
      for (char& c : text) c = static_cast<char>(rng());
    } else {
      for (int k = rng() % 4; k >= 0; --k) {
        if (text.empty()) text = "{";
        size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text[at] = "{}[]\":,0-e.\\tn"[rng() % 14]; break;
          case 1: text.erase(at, 1); break;
          default: text.insert(at, 1, static_cast<char>(rng()));
        }
      }
    }
    JsonWrapper answer;
    store.onSetParameters(text, rng() % 2 == 0, true);
    store.onSetNetworkParameters(text, true);
    store.onGetParameters(text, answer);
  }
  EXPECT_LE(list.values().size(), 5000u);
  store.unregisterHandler2("che.");
}

}  // namespace
}  // namespace rtc
}  // namespace tavix

namespace tavix {
namespace rtc {
namespace {

TEST(CallParameterTables, ValuesWrittenBeforeTheTablesExistAreTakenSilently) {
  RtcParameters store(nullptr);
  EXPECT_EQ(store.onSetParameters("{\"rtc.video.enabled\":true,\"rtc.vocs_list\":[\"1.1.1.1\"],"
                                  "\"rtc.renew_channel_key\":\"k\",\"rtc.video.profile\":[40,true],"
                                  "\"rtc.channel_profile\":\"x\"}",
                                  true, true),
            -20);
  CallParameterCollection tables(store);
  EXPECT_TRUE(tables.video.enabled.value());
  EXPECT_EQ(tables.network.vocsList.values(), std::list<std::string>{"1.1.1.1"});
  EXPECT_EQ(tables.video.profile.first(), 40);
  EXPECT_TRUE(tables.video.profile.second());
  // Only the value of the wrong kind is still kept.
  EXPECT_EQ(store.pendingValues().toString(false), "{\"rtc.channel_profile\":\"x\"}");
  EXPECT_EQ(tables.misc.channelProfile.value(), 0);

  // Written twice, a list holds both; the tables' keys go with them.
  store.onSetParameters("{\"rtc.vocs_list\":[\"2.2.2.2\"]}", false, true);
  EXPECT_EQ(tables.network.vocsList.values().size(), 2u);
}

TEST(CallParameterTables, TheKeysGoWithTheTables) {
  RtcParameters store(nullptr);
  { CallParameterCollection tables(store); }
  for (const char* key : CallParameterCollection::kKeys) EXPECT_EQ(store.findHandler(key), nullptr) << key;
  EXPECT_EQ(store.onSetParameters("{\"rtc.video.enabled\":true}", false, true), -4);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
