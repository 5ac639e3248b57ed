// The public surfaces of the built libKolvane.so driven as an embedding
// application drives them, through the real engine and media engine, with
// every service on the local test service: the parameter calls, the page
// messages through the plug-in host, the engine's life cycle in right and
// wrong orders and the echo test. One table of cases; each case runs in a
// process of its own (a fresh module, engine and home), and checks the code
// it gets and what the call did (the value read back or left, the join that
// follows, the echo test's audio at the media server).
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/ppapi/host/host.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "tests/service/service_process.h"
#include "tests/support/fixed_port.h"
#include "tests/support/local_services.h"
#include "tests/support/null_event_handler.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tavix::rtc;
using tavix::testservice::ServiceProcess;

constexpr std::chrono::seconds kWait(30);
const char kAppId[] = "0123456789abcdef0123456789abcdef";
// The media role's uris: a login, a quit and an audio packet.
constexpr int kLoginUri = 68;
constexpr int kQuitUri = 3;
constexpr int kAudioUri = 25;

// KOLVANE_TEST_MODULE names another build of the module to run the table on.
std::string modulePath() {
  const char* other = std::getenv("KOLVANE_TEST_MODULE");
  return other != nullptr && *other != '\0' ? other : KOLVANE_MODULE_PATH;
}

struct Module {
  void* handle = nullptr;
  IRtcEngine* (*create)() = nullptr;
  const char* (*errorText)(int) = nullptr;
  int (*validate)(int*, int*, int*, int*, bool) = nullptr;
  int (*bindView)(unsigned, void*, int, void*) = nullptr;
  int (*renderFactory)(void*) = nullptr;
  int (*audioObserver)(void*) = nullptr;

  template <typename F>
  void find(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
  }
};

Module& module() {
  static Module m = [] {
    Module r;
    r.handle = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (r.handle == nullptr) return r;
    r.find(r.create, "createTavixRtcEngine");
    r.find(r.errorText, "getTavixRtcEngineErrorDescription");
    r.find(r.validate, "validateVideoParameters");
    r.find(r.bindView, "userManagerBindUserView");
    r.find(r.renderFactory, "registerVideoRenderFactory");
    r.find(r.audioObserver, "registerAudioFrameObserver");
    return r;
  }();
  return m;
}

// Every event of interest as one line: "api NAME CODE", "error CODE",
// "warning CODE", "joined CHANNEL UID", "left".
class Events : public kolvane::test::NullEventHandler {
 public:
  void onApiCallExecuted(const char* api, int error) override {
    add("api " + std::string(api ? api : "") + " " + std::to_string(error));
  }
  void onError(int code, const char*) override { add("error " + std::to_string(code)); }
  void onWarning(int code, const char*) override { add("warning " + std::to_string(code)); }
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int) override {
    add("joined " + std::string(channel ? channel : "") + " " + std::to_string(uid));
  }
  void onLeaveChannel(const RtcStats&) override { add("left"); }

  // Waits until a line starting with |prefix| has come; false after kWait.
  bool waitFor(const std::string& prefix) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, kWait, [&] { return countLocked(prefix) > 0; });
  }
  // Waits until |n| lines start with |prefix|.
  bool waitForCount(const std::string& prefix, size_t n) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, kWait, [&] { return countLocked(prefix) >= n; });
  }
  size_t count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(lock_);
    return countLocked(prefix);
  }
  std::string all() {
    std::lock_guard<std::mutex> lock(lock_);
    std::string text;
    for (const auto& l : lines_) text += l + "; ";
    return text;
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(lock_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  size_t countLocked(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : lines_) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// The media role's line for one message: "[media] uri U from ADDRESS, N bytes".
struct MediaLine {
  int uri = -1;
  std::string from;
};

MediaLine readMediaLine(const std::string& line) {
  MediaLine m;
  char from[128] = {0};
  if (std::sscanf(line.c_str(), "[media] uri %d from %127[^,],", &m.uri, from) == 2) m.from = from;
  return m;
}

// One case's world: a home with the folders an engine needs, the test service
// (lookup and media roles) when the case asks for it, and the engine.
class World {
 public:
  World() {
    base_ = kolvane::test::MakeTempDirForProcess("kolvane-api-");
    dataDir_ = base_ + "/Data";
    mkdir(dataDir_.c_str(), 0700);
    mkdir((base_ + "/Logs").c_str(), 0700);
    mkdir((base_ + "/Config").c_str(), 0700);
  }
  ~World() {
    if (engine_ != nullptr) engine_->release(true);
  }

  // Starts the lookup and media roles; their ports come first on the log.
  // An echo test finds its media server on the protocol's fixed port: with
  // |fixedMedia| the case first takes a network of its own, where no other
  // test holds that port, and the media role listens there. Where no such
  // network can be made the case runs on the machine's loopback, and its
  // registration must hold the port's lock as the fixed-port tests do.
  void startService(bool fixedMedia = false) {
    if (fixedMedia && !kolvane::test::enter_private_network()) {
      std::printf("no network of its own: the media role takes port 5888 of the shared loopback\n");
    }
    service_.reset(new ServiceProcess({"--lookup-port", "0", "--media-port", fixedMedia ? "5888" : "0"}));
    mediaPort_ = service_->listeningPort("media");
    lookupPort_ = service_->listeningPort("lookup");
    ASSERT_NE(mediaPort_, 0);
    ASSERT_NE(lookupPort_, 0);
  }

  RtcEngineContextEx context() {
    RtcEngineContextEx c;
    c.eventHandler = &events;
    c.appId = kAppId;
    c.dataDir = dataDir_;
    c.configDir = base_ + "/Config";
    c.pluginDir = base_;
    kolvane::test::LocalServices().apply(c);
    return c;
  }

  IRtcEngineEx* create() {
    engine_ = static_cast<IRtcEngineEx*>(module().create());
    return engine_;
  }

  // A started engine, its lookups sent to the service when one runs; with
  // |waitForStart| false the calls that follow queue behind the start task.
  IRtcEngineEx* start(bool waitForStart = true) {
    create();
    EXPECT_EQ(engine_->initializeEx(context()), 0);
    if (waitForStart) {
      EXPECT_TRUE(events.waitFor("api rtc.api.start_engine 0"));
    }
    if (service_) {
      kolvane::test::LocalServices services;
      services.lookupPort = lookupPort_;
      EXPECT_EQ(engine_->setParameters(services.lookupParameters().c_str()), 0);
    }
    return engine_;
  }

  // Joins |channel| and waits for the join to succeed.
  bool joins(const char* channel, const char* key = nullptr, const char* info = nullptr) {
    const std::string joined = "joined " + std::string(channel) + " ";
    const size_t before = events.count(joined);
    if (engine_->joinChannel(key, channel, info, 0) != 0) return false;
    return events.waitForCount(joined, before + 1);
  }

  // Reads the media role's lines until one for |uri| comes (its sender in
  // |from|); every line read is kept in media.
  bool waitForMedia(int uri, std::string* from = nullptr, const std::string& sender = std::string()) {
    for (;;) {
      std::string l = service_->line(30000);
      if (l.empty()) return false;
      MediaLine m = readMediaLine(l);
      if (m.uri < 0) continue;
      media.push_back(m);
      if (m.uri == uri && (sender.empty() || m.from == sender)) {
        if (from != nullptr) *from = m.from;
        return true;
      }
    }
  }

  // The parameter interface of the engine, released with the holder.
  struct Parameters {
    explicit Parameters(IRtcEngine* engine) {
      void* p = nullptr;
      if (engine->queryInterface(RTC_IID_RTC_ENGINE_PARAMETER, &p) == 0) parameter = static_cast<IRtcEngineParameter*>(p);
    }
    ~Parameters() {
      if (parameter != nullptr) parameter->release();
    }
    IRtcEngineParameter* operator->() const { return parameter; }
    IRtcEngineParameter* parameter = nullptr;
  };

  // The value of |key| as the engine reads it, as JSON text ("" when none).
  std::string read(const char* key) {
    Parameters parameters(engine_);
    if (parameters.parameter == nullptr) return "no interface";
    tavix::util::AutoPtr<tavix::util::IString> text;
    if (parameters->getArray(key, text) == 0 && text.get() != nullptr) return text->c_str();
    bool flag = false;
    if (parameters->getBool(key, flag) == 0) return flag ? "true" : "false";
    int number = 0;
    if (parameters->getInt(key, number) == 0) return std::to_string(number);
    return std::string();
  }

  const std::string& dataDir() const { return dataDir_; }
  const std::string& base() const { return base_; }
  uint16_t lookupPort() const { return lookupPort_; }
  ServiceProcess& service() { return *service_; }

  Events events;
  std::vector<MediaLine> media;

 private:
  std::string base_;
  std::string dataDir_;
  std::unique_ptr<ServiceProcess> service_;
  uint16_t lookupPort_ = 0;
  uint16_t mediaPort_ = 0;
  IRtcEngineEx* engine_ = nullptr;
};

// ---- the parameter calls ---------------------------------------------------

// A text handed to setParameters: its code at once, and a key whose value
// must read |after| once the engine has handled everything queued before.
struct ParameterRow {
  const char* text;
  int code;
  const char* key;
  const char* after;
};

void parameterRow(const ParameterRow& row) {
  World w;
  IRtcEngineEx* e = w.start();
  // Known values first, so a refused text shows as no change.
  ASSERT_EQ(e->setParameters("{\"rtc.vocs_port\":4242,\"rtc.vos_port\":4100,\"rtc.peer.offline_period\":15000,"
                             "\"rtc.vocs_list\":[\"127.0.0.1\"],\"rtc.video.enabled\":false}"),
            0);
  ASSERT_EQ(w.read("rtc.vocs_port"), "4242");
  EXPECT_EQ(e->setParameters(row.text), row.code) << row.text;
  EXPECT_EQ(w.read(row.key), row.after) << row.text;
}

const ParameterRow kParameterRows[] = {
    {"not json", -2, "rtc.vocs_port", "4242"},
    {"[1,2,3]", -2, "rtc.vocs_port", "4242"},
    {"\"rtc.vocs_port\"", -2, "rtc.vocs_port", "4242"},
    {"", -2, "rtc.vocs_port", "4242"},
    {"{\"rtc.vocs_port\":80} trailing", -2, "rtc.vocs_port", "4242"},
    {"{}", -1, "rtc.vocs_port", "4242"},
    {"{\"rtc.vocs_port\":-5}", -2, "rtc.vocs_port", "4242"},
    {"{\"rtc.vocs_port\":99999999999}", -2, "rtc.vocs_port", "4242"},
    {"{\"rtc.vocs_port\":65536}", -2, "rtc.vocs_port", "4242"},
    {"{\"rtc.vocs_port\":80.5}", -2, "rtc.vocs_port", "4242"},
    {"{\"rtc.vocs_port\":\"80\"}", -2, "rtc.vocs_port", "4242"},
    {"{\"rtc.vocs_port\":65535}", 0, "rtc.vocs_port", "65535"},
    {"{\"rtc.peer.offline_period\":99999999999}", -2, "rtc.peer.offline_period", "15000"},
    {"{\"rtc.peer.offline_period\":-1}", 0, "rtc.peer.offline_period", "-1"},
    {"{\"rtc.vocs_list\":[\"10.0.0.1\",5]}", -2, "rtc.vocs_list", "[\"127.0.0.1\"]"},
    {"{\"rtc.vocs_list\":\"10.0.0.1\"}", -2, "rtc.vocs_list", "[\"127.0.0.1\"]"},
    {"{\"rtc.video.enabled\":1}", -2, "rtc.video.enabled", "false"},
    {"{\"rtc.video.profile\":[30]}", -2, "rtc.video.profile", "[30,false]"},
    {"{\"rtc.video.profile\":[40,true]}", 0, "rtc.video.profile", "[40,true]"},
    // Nothing of a refused text is applied, also its good members.
    {"{\"rtc.vos_port\":4001,\"rtc.vocs_port\":-5}", -2, "rtc.vos_port", "4100"},
    {"{\"rtc.vos_port\":4001,\"rtc.vocs_port\":4243}", 0, "rtc.vos_port", "4001"},
};

// The typed setters of the parameter interface reach the same check.
void typedSetters() {
  World w;
  IRtcEngineEx* e = w.start();
  World::Parameters parameter(e);
  ASSERT_NE(parameter.parameter, nullptr);
  ASSERT_EQ(parameter->setInt("rtc.vocs_port", 4242), 0);
  EXPECT_EQ(parameter->setInt("rtc.vocs_port", -5), -2);
  EXPECT_EQ(parameter->setUInt("rtc.vocs_port", 70000), -2);
  EXPECT_EQ(parameter->setNumber("rtc.peer.offline_period", 1e12), -2);
  EXPECT_EQ(parameter->setString("rtc.video.enabled", "true"), -2);
  EXPECT_EQ(parameter->setParameters("not json"), -2);
  EXPECT_EQ(parameter->setParameters(""), -2);
  EXPECT_EQ(parameter->setObject("rtc.vocs_port", "-5"), -2);
  EXPECT_EQ(w.read("rtc.vocs_port"), "4242");
}

// A refused port leaves the one that works: the join still reaches the
// service (before, -5 was kept as 65531 and the join only warned, 104).
void refusedPortLeavesTheJoinWorking() {
  World w;
  w.startService();
  IRtcEngineEx* e = w.start();
  EXPECT_EQ(e->setParameters("{\"rtc.vocs_port\":-5}"), -2);
  EXPECT_EQ(e->setParameters("{\"rtc.vocs_port\":99999999999}"), -2);
  EXPECT_EQ(w.read("rtc.vocs_port"), std::to_string(w.lookupPort()));
  EXPECT_TRUE(w.joins("ports")) << w.events.all();
  EXPECT_EQ(w.events.count("warning 104"), 0u) << w.events.all();
}

void profileText() {
  World w;
  IRtcEngineEx* e = w.start();
  EXPECT_EQ(e->setProfile("{\"kept\":1}", false), 0);
  EXPECT_TRUE(w.events.waitFor("api rtc.api.set_profile 0"));
  EXPECT_EQ(e->setProfile("not json", false), -2);
  EXPECT_EQ(e->setProfile("[1]", true), -2);
  EXPECT_EQ(e->setProfile("", false), -2);
  World::Parameters parameter(e);
  EXPECT_EQ(parameter->setProfile("{\"kept\":", false), -2);
  // Only the good one was queued.
  EXPECT_EQ(e->setProfile("{\"kept\":2}", true), 0);
  EXPECT_TRUE(w.events.waitForCount("api rtc.api.set_profile 0", 2));
  EXPECT_EQ(w.events.count("api rtc.api.set_profile"), 2u) << w.events.all();
}

// ---- the page messages -------------------------------------------------------

// A SetParameters request with |parameters| (absent when null) and the answer
// the page gets: "true", "false" or "none".
struct PageRow {
  const char* name;
  std::function<void(nlohmann::json&)> fill;
  const char* answer;
  // Posted before the page's instance has been given a view, as a page may
  // do while its element is still being laid out (and by a page closed
  // before its view came).
  bool beforeView = false;
};

void pageRow(const PageRow& row) {
  // The plug-in starts its engine with initialize(): the environment names
  // the engine's servers and the home's configuration file its lookup
  // servers, all on loopback where nothing answers. The process is the
  // case's own, so nothing needs restoring.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  mkdir((std::string(home) + "/Documents").c_str(), 0700);
  const kolvane::test::LocalServices services;
  std::ofstream(std::string(home) + "/Documents/tavixsdk.json") << services.lookupParameters();
  RtcEngineContextEx start;
  services.apply(start);
  setenv("KOLVANE_POLICY_SERVER", start.policyServer.c_str(), 1);
  setenv("KOLVANE_RECORDING_SERVER", start.recordingServer.c_str(), 1);
  setenv("KOLVANE_REPORT_SERVER", start.reportServer.c_str(), 1);
  setenv("KOLVANE_REPORT_DISCOVERY_SERVER", start.reportDiscoveryServer.c_str(), 1);

  ppapi_host::Host host;
  std::string error;
  ASSERT_TRUE(host.LoadModule(modulePath(), &error)) << error;
  if (row.beforeView) {
    // A page closed with the message still on its way, before it ever had
    // a view: the engine is still starting its preview on the plug-in's
    // own views as the plug-in withdraws from drawing them.
    PP_Instance closed = host.CreateInstance({{"channel", "page"}});
    ASSERT_NE(closed, 0);
    nlohmann::json request = {{"type", "Request"}, {"command", "SetParameters"}};
    row.fill(request);
    host.PostMessageJson(closed, request);
    host.DestroyInstance(closed);
    host.RunPending();
  }
  PP_Instance instance = host.CreateInstance({{"channel", "page"}});
  ASSERT_NE(instance, 0);
  if (!row.beforeView) host.SetView(instance, 320, 240);
  nlohmann::json request = {{"type", "Request"}, {"command", "SetParameters"}};
  row.fill(request);
  host.PostMessageJson(instance, request);
  host.RunPending();
  if (row.beforeView) {
    // The view that comes afterwards is taken as usual.
    host.SetView(instance, 320, 240);
    host.RunPending();
  }
  auto responses = host.Responses(instance);
  if (std::string(row.answer) == "none") {
    EXPECT_TRUE(responses.empty()) << (responses.empty() ? "" : responses[0].dump());
  } else {
    ASSERT_EQ(responses.size(), 1u) << request.dump();
    EXPECT_EQ(responses[0]["command"], "SetParameters");
    EXPECT_EQ(responses[0]["result"].dump(), row.answer) << request.dump();
  }
  host.DestroyInstance(instance);
  host.RunPending();
}

const PageRow kPageRows[] = {
    {"Valid", [](nlohmann::json& r) { r["parameters"] = "{\"rtc.video.mute_peers\":true}"; }, "true"},
    {"NotJson", [](nlohmann::json& r) { r["parameters"] = "not json"; }, "false"},
    {"Array", [](nlohmann::json& r) { r["parameters"] = "[1,2,3]"; }, "false"},
    {"Empty", [](nlohmann::json& r) { r["parameters"] = ""; }, "false"},
    {"PortOutOfRange", [](nlohmann::json& r) { r["parameters"] = "{\"rtc.vocs_port\":-5}"; }, "false"},
    {"ObjectNotText", [](nlohmann::json& r) { r["parameters"] = {{"rtc.video.mute_peers", true}}; }, "false"},
    {"NumberNotText", [](nlohmann::json& r) { r["parameters"] = 5; }, "false"},
    // A request without its argument is malformed, as for the device commands.
    {"Missing", [](nlohmann::json&) {}, "none"},
    {"BeforeView", [](nlohmann::json& r) { r["parameters"] = "{\"rtc.video.mute_peers\":true}"; }, "true", true},
    {"NotJsonBeforeView", [](nlohmann::json& r) { r["parameters"] = "not json"; }, "false", true},
    {"MissingBeforeView", [](nlohmann::json&) {}, "none", true},
};

// ---- the life cycle ------------------------------------------------------------

void callsBeforeInitialize() {
  World w;
  IRtcEngineEx* e = w.create();
  EXPECT_EQ(e->joinChannel(nullptr, "early", nullptr, 0), -7);
  EXPECT_EQ(e->setParameters("{\"rtc.vocs_port\":80}"), -7);
  EXPECT_EQ(e->startEchoTest(), -7);
  EXPECT_EQ(e->stopEchoTest(), -7);
  EXPECT_EQ(e->leaveChannel(), -7);
  // And the engine still starts afterwards.
  EXPECT_EQ(e->initializeEx(w.context()), 0);
  EXPECT_TRUE(w.events.waitFor("api rtc.api.start_engine 0"));
}

// A second start keeps the first: 0, and the first handler still hears.
void initializeTwice() {
  World w;
  IRtcEngineEx* e = w.start();
  Events other;
  RtcEngineContext again;
  again.eventHandler = &other;
  again.appId = kAppId;
  EXPECT_EQ(e->initialize(again), 0);
  RtcEngineContextEx againEx = w.context();
  againEx.eventHandler = &other;
  EXPECT_EQ(e->initializeEx(againEx), 0);
  ASSERT_EQ(e->setParameters("{\"rtc.connection_lost_period\":12000}"), 0);
  EXPECT_TRUE(w.events.waitFor("api rtc.connection_lost_period 0"));
  EXPECT_EQ(other.all(), "");
}

void initializeWithoutDataFolder() {
  World w;
  IRtcEngineEx* e = w.create();
  RtcEngineContextEx c = w.context();
  c.dataDir = w.base() + "/no-such-folder";
  EXPECT_EQ(e->initializeEx(c), -2);
  EXPECT_EQ(e->joinChannel(nullptr, "nowhere", nullptr, 0), -7);
  // A file is no folder either.
  std::ofstream(w.base() + "/a-file") << "x";
  c.dataDir = w.base() + "/a-file";
  EXPECT_EQ(e->initializeEx(c), -2);
  struct stat st;
  EXPECT_NE(stat((w.base() + "/no-such-folder").c_str(), &st), 0);
  c.dataDir = w.dataDir();
  EXPECT_EQ(e->initializeEx(c), 0);
  EXPECT_TRUE(w.events.waitFor("api rtc.api.start_engine 0"));
}

void initializeWithBadAppId() {
  World w;
  IRtcEngineEx* e = w.create();
  RtcEngineContextEx c = w.context();
  c.appId = "0123456789abcdef0123456789abcde";
  EXPECT_EQ(e->initializeEx(c), -101);
  c.appId = kAppId;
  c.eventHandler = nullptr;
  EXPECT_EQ(e->initializeEx(c), -2);
  EXPECT_EQ(e->startEchoTest(), -7);
}

void joinTwiceAndLeaveTwice() {
  World w;
  w.startService();
  IRtcEngineEx* e = w.start();
  ASSERT_TRUE(w.joins("twice"));
  EXPECT_EQ(e->joinChannel(nullptr, "twice", nullptr, 0), 0);
  EXPECT_TRUE(w.events.waitFor("error 17")) << w.events.all();
  EXPECT_EQ(e->leaveChannel(), 0);
  EXPECT_TRUE(w.events.waitFor("api rtc.api.leave_channel 0"));
  EXPECT_EQ(e->leaveChannel(), 0);
  EXPECT_TRUE(w.events.waitFor("error 18")) << w.events.all();
  EXPECT_TRUE(w.joins("again"));
}

// Texts longer than the lookup request or the login can carry are refused at
// once; the longest that fit join.
void longTexts() {
  World w;
  w.startService();
  IRtcEngineEx* e = w.start();
  const std::string big(64 * 1024, 'k');
  EXPECT_EQ(e->joinChannel(big.c_str(), "long", nullptr, 0), -2);
  EXPECT_EQ(e->joinChannel(nullptr, "long", big.c_str(), 0), -2);
  EXPECT_EQ(e->joinChannel(std::string(40000, 'k').c_str(), "long", std::string(30000, 'i').c_str(), 0), -2);
  // The information text rides in the media server's login datagram too.
  EXPECT_EQ(e->joinChannel(nullptr, "long", std::string(1500, 'i').c_str(), 0), -2);
  EXPECT_EQ(e->renewChannelKey(big.c_str()), -2);
  EXPECT_EQ(e->setClientRole(CLIENT_ROLE_BROADCASTER, std::string(1500, 'p').c_str()), -2);
  EXPECT_EQ(w.events.count("api rtc.api.join_channel"), 0u) << w.events.all();
  EXPECT_TRUE(w.joins("long", std::string(8000, 'k').c_str(), std::string(1000, 'i').c_str())) << w.events.all();
}

void validateVideoParametersEntry() {
  Module& m = module();
  ASSERT_NE(m.validate, nullptr);
  int w = -5, h = INT_MAX, f = -1, b = INT_MIN;
  EXPECT_EQ(m.validate(&w, &h, &f, &b, true), -2);
  EXPECT_EQ(w, -5);
  EXPECT_EQ(h, INT_MAX);
  EXPECT_EQ(f, -1);
  EXPECT_EQ(b, INT_MIN);
  EXPECT_EQ(m.validate(nullptr, &h, &f, &b, true), -2);
  w = 640, h = 360, f = 15, b = 500000;
  EXPECT_EQ(m.validate(&w, &h, &f, &b, true), 0);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  // Too large stays a correction, not a refusal.
  w = 5000, h = 100, f = 15, b = 500000;
  EXPECT_GT(m.validate(&w, &h, &f, &b, true), 0);
  EXPECT_EQ(w, 4096);
}

// Null is how a host takes its factory, observer or view back.
void registrationsOfNull() {
  Module& m = module();
  ASSERT_NE(m.renderFactory, nullptr);
  ASSERT_NE(m.audioObserver, nullptr);
  ASSERT_NE(m.bindView, nullptr);
  EXPECT_EQ(m.renderFactory(nullptr), 0);
  EXPECT_EQ(m.audioObserver(nullptr), 0);
  EXPECT_EQ(m.bindView(0, nullptr, -1, nullptr), 0);
  World w;
  IRtcEngineEx* e = w.start();
  void* media = nullptr;
  ASSERT_EQ(e->queryInterface(RTC_IID_MEDIA_ENGINE, &media), 0);
  auto* engine = static_cast<tavix::media::IMediaEngine*>(media);
  EXPECT_EQ(engine->registerVideoRenderFactory(nullptr), 0);
  EXPECT_EQ(engine->registerAudioFrameObserver(nullptr), 0);
}

// The error table's codes have their texts; the codes it does not hold
// (their meanings are in the README's table) and negative numbers give the
// empty text.
void errorTexts() {
  Module& m = module();
  ASSERT_NE(m.errorText, nullptr);
  const int codes[] = {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,   11,   12,   13,   16,   17,  18,  20,
                       21,  101, 102, 103, 104, 105, 106, 107, 109, 120, 1001, 1002, 1003, 1004, 1005, 1015,
                       1019, 1020, 1021};
  for (int code : codes) EXPECT_STRNE(m.errorText(code), "") << code;
  EXPECT_STREQ(m.errorText(17), "request to join channel is rejected");
  for (int code : {19, 60, 110, 113, 114, 115, 116, 118, 119, 1501}) EXPECT_STREQ(m.errorText(code), "") << code;
  // Negative results are not looked up by their positive code.
  EXPECT_STREQ(m.errorText(-17), "");
}

// ---- the echo test ----------------------------------------------------------

// A microphone that talks: 60 s of two tones swelling four times a second
// (no silence the sender would leave out), as the process's virtual
// microphone.
void talkingMicrophone(const std::string& folder) {
  const std::string path = folder + "/talk.wav";
  const uint32_t rate = 16000;
  const uint32_t samples = rate * 60;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + samples * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 4 * t);
    const double v = swell * (0.4 * std::sin(2 * M_PI * 310 * t) + 0.3 * std::sin(2 * M_PI * 1230 * t));
    u16(static_cast<uint16_t>(static_cast<int16_t>(v * 20000)));
  }
  out.close();
  setenv("KOLVANE_VIRTUAL_MIC", path.c_str(), 1);
}

// Starts the echo test and, with |stopAtOnce| false, waits for its audio at
// the media role first; then stops it and checks that its link quit, that a
// join follows, and that the echo link sent no audio after its quit while
// the call's audio flowed.
void echoTest(bool stopAtOnce, bool stopTwice, bool waitForStart = true) {
  World w;
  talkingMicrophone(w.base());
  w.startService(true);
  IRtcEngineEx* e = w.start(waitForStart);
  ASSERT_EQ(e->startEchoTest(), 0);
  std::string echoLink;
  if (!stopAtOnce) {
    ASSERT_TRUE(w.waitForMedia(kLoginUri, &echoLink));
    ASSERT_TRUE(w.waitForMedia(kAudioUri, nullptr, echoLink)) << "no echo audio";
  }
  ASSERT_EQ(e->stopEchoTest(), 0);
  EXPECT_TRUE(w.events.waitFor("api rtc.api.stop_echo_test 0")) << w.events.all();
  if (stopTwice) {
    EXPECT_EQ(e->stopEchoTest(), 0);
    // Not in an echo test any more: refused, as a stop while idle is.
    EXPECT_TRUE(w.events.waitFor("api rtc.api.stop_echo_test 5")) << w.events.all();
  }
  EXPECT_TRUE(w.events.waitFor("api rtc.api.start_echo_test 0")) << w.events.all();
  ASSERT_TRUE(w.joins("after-echo")) << w.events.all();
  EXPECT_EQ(w.events.count("error 17"), 0u) << w.events.all();
  EXPECT_EQ(w.events.count("error 5"), stopTwice ? 1u : 0u) << w.events.all();
  // The call's own link logs in and sends audio; by then the echo link, if it
  // ever logged in, has quit and sends nothing.
  std::string callLink;
  for (;;) {
    ASSERT_TRUE(w.waitForMedia(kLoginUri, &callLink));
    if (callLink != echoLink || echoLink.empty()) break;
  }
  int callAudio = 0;
  while (callAudio < 50) {
    std::string from;
    ASSERT_TRUE(w.waitForMedia(kAudioUri, &from));
    if (from != echoLink) ++callAudio;
  }
  bool echoQuit = false;
  int echoAudioAfterQuit = 0;
  for (const MediaLine& m : w.media) {
    if (echoLink.empty() || m.from != echoLink) continue;
    if (m.uri == kQuitUri) echoQuit = true;
    if (echoQuit && m.uri == kAudioUri) ++echoAudioAfterQuit;
  }
  if (!echoLink.empty()) {
    EXPECT_TRUE(echoQuit);
  }
  EXPECT_EQ(echoAudioAfterQuit, 0);
  // The call's link is the only one still sending: the echo test's went.
  for (auto it = w.media.rbegin(); it != w.media.rbegin() + 20; ++it) {
    if (it->uri == kAudioUri) {
      EXPECT_EQ(it->from, callLink);
    }
  }
}

// A join the protocol cannot carry used to return 0 and leave the engine in a
// call that never went anywhere: the echo test's start and stop that followed
// were refused (error 5) and the next join too (17). Refused at once, it
// leaves the engine idle.
void echoTestAfterAnUnsendableJoin() {
  World w;
  talkingMicrophone(w.base());
  w.startService(true);
  IRtcEngineEx* e = w.start();
  const std::string big(64 * 1024, 'k');
  EXPECT_EQ(e->joinChannel(big.c_str(), "unsendable", nullptr, 0), -2);
  ASSERT_EQ(e->startEchoTest(), 0);
  ASSERT_EQ(e->stopEchoTest(), 0);
  EXPECT_TRUE(w.events.waitFor("api rtc.api.stop_echo_test ")) << w.events.all();
  EXPECT_EQ(w.events.count("api rtc.api.start_echo_test 0"), 1u) << w.events.all();
  EXPECT_EQ(w.events.count("api rtc.api.stop_echo_test 0"), 1u) << w.events.all();
  EXPECT_TRUE(w.joins("after-echo")) << w.events.all();
  EXPECT_EQ(w.events.count("error 5"), 0u) << w.events.all();
  EXPECT_EQ(w.events.count("error 17"), 0u) << w.events.all();
}

void echoTestTwice() {
  World w;
  w.startService(true);
  IRtcEngineEx* e = w.start();
  ASSERT_EQ(e->startEchoTest(), 0);
  ASSERT_EQ(e->startEchoTest(), 0);
  EXPECT_TRUE(w.events.waitFor("api rtc.api.start_echo_test 5")) << w.events.all();
  EXPECT_EQ(e->joinChannel(nullptr, "during-echo", nullptr, 0), 0);
  EXPECT_TRUE(w.events.waitFor("error 17")) << w.events.all();
  ASSERT_EQ(e->stopEchoTest(), 0);
  EXPECT_TRUE(w.events.waitFor("api rtc.api.stop_echo_test 0")) << w.events.all();
  EXPECT_TRUE(w.joins("after-echo")) << w.events.all();
}

// ---- the table ---------------------------------------------------------------

struct Case {
  std::string name;  // Surface_What
  std::function<void()> run;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (size_t i = 0; i < sizeof(kParameterRows) / sizeof(kParameterRows[0]); ++i) {
    const ParameterRow row = kParameterRows[i];
    all.push_back({"Parameters_Text" + std::to_string(i), [row] { parameterRow(row); }});
  }
  all.push_back({"Parameters_TypedSetters", typedSetters});
  all.push_back({"Parameters_RefusedPortLeavesTheJoinWorking", refusedPortLeavesTheJoinWorking});
  all.push_back({"Parameters_Profile", profileText});
  for (const PageRow& row : kPageRows) {
    all.push_back({std::string("Page_SetParameters") + row.name, [&row] { pageRow(row); }});
  }
  all.push_back({"Lifecycle_CallsBeforeInitialize", callsBeforeInitialize});
  all.push_back({"Lifecycle_InitializeTwice", initializeTwice});
  all.push_back({"Lifecycle_InitializeWithoutDataFolder", initializeWithoutDataFolder});
  all.push_back({"Lifecycle_InitializeWithBadAppId", initializeWithBadAppId});
  all.push_back({"Lifecycle_JoinTwiceAndLeaveTwice", joinTwiceAndLeaveTwice});
  all.push_back({"Lifecycle_LongTexts", longTexts});
  all.push_back({"Lifecycle_ValidateVideoParameters", validateVideoParametersEntry});
  all.push_back({"Lifecycle_RegistrationsOfNull", registrationsOfNull});
  all.push_back({"Lifecycle_ErrorTexts", errorTexts});
  all.push_back({"Echo_StopAtOnce", [] { echoTest(true, false); }});
  all.push_back({"Echo_StopAtOnceTwice", [] { echoTest(true, true); }});
  all.push_back({"Echo_StopAtOnceWhileTheEngineStarts", [] { echoTest(true, false, false); }});
  all.push_back({"Echo_StopWhileEchoing", [] { echoTest(false, false); }});
  all.push_back({"Echo_StartTwiceAndJoinDuring", echoTestTwice});
  all.push_back({"Echo_AfterAnUnsendableJoin", echoTestAfterAnUnsendableJoin});
  return all;
}

// Runs the case, collecting its failures from every thread, and ends the
// process: 0 when nothing failed, else 1 with each failure printed (a
// child's test events are not forwarded to the printer).
[[noreturn]] void runAndExit(const Case& c) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter collect(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    c.run();
  }
  int failures = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    ++failures;
    std::printf("%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
  }
  std::fflush(stdout);
  std::_Exit(failures == 0 ? 0 : 1);
}

// Cases print as their names.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PublicApi : public ::testing::TestWithParam<Case> {};

TEST_P(PublicApi, Case) {
  // A fresh process for each case: the child runs the program anew up to
  // here and then the case, so no module state, engine or thread of another
  // case is with it. Its failures print as they happen and fail its exit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case& c = GetParam();
  EXPECT_EXIT(
      {
        if (module().handle == nullptr) {
          std::fprintf(stderr, "cannot load %s: %s\n", modulePath().c_str(), dlerror());
          std::_Exit(2);
        }
        runAndExit(c);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, PublicApi, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
