// Loads the built libKolvane.so with dlopen, as a host does, and drives an
// engine through the module's exported entry points only: no static library
// of the project is linked into this program.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/rtc/engine/api/rtc_engine.h"
#include "tests/service/service_process.h"
#include "tests/support/local_services.h"
#include "tests/support/null_event_handler.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tavix::rtc;

// Tests reach the module through a table of function pointers that module() fills once with dlsym.
// A typical test passes a Handler to ModuleTest::start, waits on it for events that come from the
// engine's own thread, and ends with release(true). The engine holds a plain pointer to the
// handler, so the handler is declared first and outlives the release. The suite shares one folder
// and thus one log path, which is why the log tests look for texts of their own. The last tests
// add a lookup service in a child process and point the engine at it with startWithLookup.
constexpr std::chrono::seconds kWait(30);
const char kAppId[] = "0123456789abcdef0123456789abcdef";

// A null member means the symbol was not found. The types are written out by hand and dlsym checks
// none of them, so each must match the signature of the function exported.
struct Module {
  void* handle = nullptr;
  IRtcEngine* (*create)() = nullptr;
  const char* (*errorText)(int) = nullptr;
  const char* (*version)(int*) = nullptr;
  int (*setLoader)(void* (*)(const char*)) = nullptr;
  int (*registerObserver)(IRtcEngine*, IPacketObserver*) = nullptr;
  // Only the presence of this entry point is checked; it is not called here.
  void* (*createConfig)() = nullptr;
};

// The function-local static loads the module on first use and keeps it for the rest of the
// program: there is no dlclose, so the pointers stay valid across tests.
Module& module() {
  static Module m = [] {
    Module r;
    // RTLD_NOW resolves the module's references at load time, so a missing one shows here as a
    // null handle and not at some later call. RTLD_LOCAL keeps the module's names out of the
    // global scope; they are reached through the handle.
    r.handle = dlopen(KOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (r.handle == nullptr) return r;
    r.create = reinterpret_cast<IRtcEngine* (*)()>(dlsym(r.handle, "createTavixRtcEngine"));
    r.errorText = reinterpret_cast<const char* (*)(int)>(dlsym(r.handle, "getTavixRtcEngineErrorDescription"));
    r.version = reinterpret_cast<const char* (*)(int*)>(dlsym(r.handle, "getTavixRtcEngineVersion"));
    r.setLoader =
        reinterpret_cast<int (*)(void* (*)(const char*))>(dlsym(r.handle, "setTavixRtcEngineExternalSymbolLoader"));
    r.registerObserver =
        reinterpret_cast<int (*)(IRtcEngine*, IPacketObserver*)>(dlsym(r.handle, "registerTavixPacketObserver"));
    r.createConfig = reinterpret_cast<void* (*)()>(dlsym(r.handle, "createTavixConfigEngine"));
    return r;
  }();
  return m;
}

// Events are appended and never removed, so a wait also succeeds for an event that came before it
// began. For the same reason a second wait for the same name and code returns at once with the
// first match.
class Handler : public kolvane::test::NullEventHandler {
 public:
  // Waits until onApiCallExecuted(|name|, |code|) has arrived; its thread.
  bool waitForApi(const std::string& name, int code, std::thread::id* thread) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, kWait, [&] {
      for (const auto& e : calls_) {
        if (e.name == name && e.code == code) {
          if (thread) *thread = e.thread;
          return true;
        }
      }
      return false;
    });
  }

  void onApiCallExecuted(const char* api, int error) override {
    std::lock_guard<std::mutex> lock(lock_);
    // The name is copied into a string of the handler's own, with null stored as "", because it is
    // read after the callback has returned. The id is that of the thread making the callback.
    calls_.push_back({api ? api : "", error, std::this_thread::get_id()});
    cv_.notify_all();
  }
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int) override {
    std::lock_guard<std::mutex> lock(lock_);
    joined_.push_back({channel ? channel : "", uid});
    cv_.notify_all();
  }
  // Waits for onJoinChannelSuccess; its channel and uid.
  bool waitForJoin(std::string& channel, unsigned int& uid) {
    // Answers with the first join recorded; on a timeout both outputs keep the caller's values.
    std::unique_lock<std::mutex> lock(lock_);
    if (!cv_.wait_for(lock, kWait, [&] { return !joined_.empty(); })) return false;
    channel = joined_.front().first;
    uid = joined_.front().second;
    return true;
  }

 private:
  struct Call {
    std::string name;
    int code;
    std::thread::id thread;
  };
  // Guards calls_ and joined_, which the engine's thread fills while the test's thread reads.
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::vector<std::pair<std::string, unsigned int>> joined_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls the file until it holds |text|: the trace writes on its own thread.
bool waitForText(const std::string& path, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is read afresh at each turn; a log not yet created reads as "" and simply
    // means another turn.
    if (readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class ModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The engines the tests start share it; it goes when the program ends.
    base_ = kolvane::test::MakeTempDirForProcess("kolvane-module-");
    ASSERT_FALSE(base_.empty());
    dataDir_ = base_ + "/Data";
    ASSERT_EQ(mkdir(dataDir_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base_ + "/Logs").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base_ + "/Config").c_str(), 0700), 0);
  }

  // A module that did not load ends the test here, before its body can call through a null
  // pointer.
  void SetUp() override { ASSERT_NE(module().handle, nullptr) << dlerror(); }

  // Returning does not mean the start is over: callers wait for "rtc.api.start_engine" on the
  // handler before they go on. The pointer handed back comes from queryInterface, and the caller
  // gives it up with one release(true).
  IRtcEngineEx* start(Handler& handler) {
    IRtcEngine* engine = module().create();
    RtcEngineContextEx context;
    context.eventHandler = &handler;
    context.appId = kAppId;
    context.dataDir = dataDir_;
    context.configDir = base_ + "/Config";
    context.pluginDir = base_;
    // Policy, recording and report servers on loopback, where nothing answers.
    kolvane::test::LocalServices().apply(context);
    void* ex = nullptr;
    auto* asEx = static_cast<IRtcEngineEx*>(engine);
    EXPECT_EQ(asEx->initializeEx(context), 0);
    EXPECT_EQ(engine->queryInterface(RTC_IID_RTC_ENGINE, &ex), 0);
    return static_cast<IRtcEngineEx*>(ex);
  }

  // A started engine whose lookups go to the local service on |port|; null
  // when it did not start.
  IRtcEngineEx* startWithLookup(Handler& handler, uint16_t port);

  // Resolves to Logs/tavixsdk.log under base_. The path goes through "Data/..", so the Data folder
  // must exist as well.
  std::string logPath() const { return dataDir_ + "/../Logs/tavixsdk.log"; }

  static std::string base_;
  static std::string dataDir_;
};

std::string ModuleTest::base_;
std::string ModuleTest::dataDir_;

TEST_F(ModuleTest, ExportsTheEntryPointsAndTheirTexts) {
  Module& m = module();
  ASSERT_NE(m.create, nullptr);
  ASSERT_NE(m.errorText, nullptr);
  ASSERT_NE(m.version, nullptr);
  ASSERT_NE(m.setLoader, nullptr);
  ASSERT_NE(m.registerObserver, nullptr);
  ASSERT_NE(m.createConfig, nullptr);
  int build = 0;
  // Version and build are fixed here and again in the log header text of the next test; a new
  // release number has to change both.
  EXPECT_STREQ(m.version(&build), "1.11.1");
  EXPECT_EQ(build, 201);
  EXPECT_STREQ(m.version(nullptr), "1.11.1");
  EXPECT_STREQ(m.errorText(17), "request to join channel is rejected");
  // A code without a text gives an empty string, not null, and a negative code is not read as its
  // positive twin: 17 has a text, -17 has none.
  EXPECT_STREQ(m.errorText(-17), "");
  EXPECT_STREQ(m.errorText(19), "");
  EXPECT_STREQ(m.errorText(120), "failed to decrypt media stream");
  // Nothing of the module's insides is exported.
  EXPECT_EQ(dlsym(m.handle, "_ZN5tavix3rtc9RtcEngine5startEv"), nullptr);
  // dlsym on a handle also searches the libraries the module depends on, so null means none of
  // them offers the name either.
  EXPECT_EQ(dlsym(m.handle, "CityHash64"), nullptr);

  IRtcEngine* engine = m.create();
  // This engine was created but not initialized; the helpers program of the embedding test expects
  // the same -7 from setters called before the start.
  EXPECT_EQ(m.registerObserver(engine, nullptr), -7);
  engine->release(true);
}

TEST_F(ModuleTest, StartsOnItsOwnThreadAndWritesTheLogHeader) {
  Handler handler;
  IRtcEngineEx* engine = start(handler);
  std::thread::id thread;
  ASSERT_TRUE(handler.waitForApi("rtc.api.start_engine", 0, &thread));
  EXPECT_NE(thread, std::this_thread::get_id());
  // The text stops at "built on" because the build's date follows it.
  EXPECT_TRUE(waitForText(logPath(), "Tavix Rtc Engine SDK ver 1.11.1 build 201, built on"));
  engine->release(true);
}

TEST_F(ModuleTest, TheLogFilesStayWithinTheirLimit) {
  Handler handler;
  IRtcEngineEx* engine = start(handler);
  ASSERT_TRUE(handler.waitForApi("rtc.api.start_engine", 0, nullptr));
  std::string line(199, 'x');
  // The flood is larger than one file may be: 1500 lines of 199 x's plus their numbers come to
  // 303390 characters, against a limit of 0x40000 = 262144 bytes.
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(engine->printLog(1, (std::to_string(i) + line).c_str()), 0);
  ASSERT_EQ(engine->printLog(1, "last line of the flood"), 0);
  // The log is written on another thread, so the sizes are looked at only after the last line has
  // arrived and the engine is gone.
  ASSERT_TRUE(waitForText(logPath(), "last line of the flood"));
  engine->release(true);

  DIR* dir = opendir((base_ + "/Logs").c_str());
  ASSERT_NE(dir, nullptr);
  int files = 0;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    ASSERT_EQ(stat((base_ + "/Logs/" + name).c_str(), &st), 0);
    // The limit holds for each file by itself, not for the folder's sum.
    EXPECT_LE(st.st_size, 0x40000) << name;
    ++files;
  }
  closedir(dir);
  EXPECT_GE(files, 1);
}

TEST_F(ModuleTest, ReleasingASecondEngineKeepsTheLogOpen) {
  Handler first;
  Handler second;
  IRtcEngineEx* a = start(first);
  ASSERT_TRUE(first.waitForApi("rtc.api.start_engine", 0, nullptr));
  IRtcEngineEx* b = start(second);
  ASSERT_TRUE(second.waitForApi("rtc.api.start_engine", 0, nullptr));
  // Both engines log to the same file. The text printed next appears nowhere else, so finding it
  // proves a write made after this release.
  b->release(true);
  ASSERT_EQ(a->printLog(1, "still logging after the second engine went"), 0);
  EXPECT_TRUE(waitForText(logPath(), "still logging after the second engine went"));
  a->release(true);
}

// Reads the service's log until a line for a lookup request comes; false when
// none comes.
bool waitForLookupRequest(tavix::testservice::ServiceProcess& service, std::string& last) {
  // Other log lines are skipped, and each one starts the wait anew; the loop gives up only when a
  // call to line() brings nothing.
  for (;;) {
    last = service.line(30000);
    if (last.empty()) return false;
    // A result of 0 means the line begins with the text; a mention further along does not count.
    if (last.find("[lookup] udp uri ") == 0 || last.find("[lookup] tcp uri ") == 0) return true;
  }
}

IRtcEngineEx* ModuleTest::startWithLookup(Handler& handler, uint16_t port) {
  IRtcEngineEx* engine = start(handler);
  const std::string parameters =
      "{\"rtc.vocs_list\":[\"127.0.0.1\"],\"rtc.vocs_port\":" + std::to_string(port) + "}";
  // The order matters: parameters set before the start are refused, so the start is awaited first.
  // On failure the engine is released here, and the caller has only to check for null.
  if (!handler.waitForApi("rtc.api.start_engine", 0, nullptr) || engine->setParameters(parameters.c_str()) != 0) {
    ADD_FAILURE() << "the engine did not start";
    engine->release(true);
    return nullptr;
  }
  return engine;
}

// The engine's call context is the call layer's: a join set up with the
// application's parameters reaches the lookup server those parameters name.
TEST_F(ModuleTest, JoinChannelReachesTheLookupServerTheParametersName) {
  tavix::testservice::ServiceProcess service({"--lookup-port", "0"});
  const uint16_t port = service.listeningPort("lookup");
  ASSERT_NE(port, 0);
  Handler handler;
  IRtcEngineEx* engine = startWithLookup(handler, port);
  ASSERT_NE(engine, nullptr);
  // A 0 from joinChannel means only that the request was taken; its outcome arrives as the event
  // waited for next. No media role runs here, so the test asks for the lookup request and not for
  // a completed join.
  ASSERT_EQ(engine->joinChannel(nullptr, "wired", "", 0), 0);
  ASSERT_TRUE(handler.waitForApi("rtc.api.join_channel", 0, nullptr));
  std::string line;
  EXPECT_TRUE(waitForLookupRequest(service, line)) << "last line: " << line;
  EXPECT_EQ(engine->leaveChannel(), 0);
  EXPECT_TRUE(handler.waitForApi("rtc.api.leave_channel", 0, nullptr));
  engine->release(true);
}

// With the media role behind the lookup answer, the join completes.
TEST_F(ModuleTest, JoinChannelSucceedsAgainstTheLocalMediaServer) {
  tavix::testservice::ServiceProcess service({"--lookup-port", "0", "--media-port", "0"});
  ASSERT_NE(service.listeningPort("media"), 0);
  const uint16_t port = service.listeningPort("lookup");
  ASSERT_NE(port, 0);
  Handler handler;
  IRtcEngineEx* engine = startWithLookup(handler, port);
  ASSERT_NE(engine, nullptr);
  // A uid chosen by the caller must come back unchanged in the join event, unlike the 0 passed in
  // the test above.
  ASSERT_EQ(engine->joinChannel(nullptr, "wired", "", 4321), 0);
  std::string channel;
  unsigned int uid = 0;
  ASSERT_TRUE(handler.waitForJoin(channel, uid));
  EXPECT_EQ(channel, "wired");
  EXPECT_EQ(uid, 4321u);
  EXPECT_EQ(engine->leaveChannel(), 0);
  EXPECT_TRUE(handler.waitForApi("rtc.api.leave_channel", 0, nullptr));
  engine->release(true);
}

// A hooked key reaches the call layer's hook: the last-mile test starts
// outside a call and asks the named lookup server.
TEST_F(ModuleTest, TheLastMileTestStartsFromTheApplicationsSwitch) {
  tavix::testservice::ServiceProcess service({"--lookup-port", "0"});
  const uint16_t port = service.listeningPort("lookup");
  ASSERT_NE(port, 0);
  Handler handler;
  IRtcEngineEx* engine = startWithLookup(handler, port);
  ASSERT_NE(engine, nullptr);
  // The one key switches the test both ways, and each switch is confirmed by an event of its own:
  // enable for true, disable for false.
  ASSERT_EQ(engine->setParameters("{\"rtc.lastmile_test\":true}"), 0);
  EXPECT_TRUE(handler.waitForApi("rtc.api.enable_lastmile_test", 0, nullptr));
  std::string line;
  EXPECT_TRUE(waitForLookupRequest(service, line)) << "last line: " << line;
  ASSERT_EQ(engine->setParameters("{\"rtc.lastmile_test\":false}"), 0);
  EXPECT_TRUE(handler.waitForApi("rtc.api.disable_lastmile_test", 0, nullptr));
  engine->release(true);
}

}  // namespace
