// One user of the engine as a host would run it: loads libKolvane.so with
// dlopen, points the engine at the local test service's lookup role, joins a
// channel and prints every event it gets as one line on standard output,
// until its time is up or standard input closes; then it leaves.
//
//   engine_user --vocs-port N --uid U [--channel NAME] [--seconds S] [--param JSON]...
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/rtc/engine/api/rtc_engine.h"
#include "tests/support/null_event_handler.h"

namespace {

using namespace tavix::rtc;

std::mutex g_out;

void say(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_out);
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

class Printer : public kolvane::test::NullEventHandler {
 public:
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int) override {
    say(std::string("joined ") + (channel ? channel : "") + " " + std::to_string(uid));
  }
  void onRejoinChannelSuccess(const char*, unsigned int uid, int) override { say("rejoined " + std::to_string(uid)); }
  void onWarning(int code, const char*) override { say("warning " + std::to_string(code)); }
  void onError(int code, const char*) override { say("error " + std::to_string(code)); }
  void onUserJoined(unsigned int uid, int) override { say("user joined " + std::to_string(uid)); }
  void onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) override {
    say("user offline " + std::to_string(uid) + " " + std::to_string(static_cast<int>(reason)));
  }
  void onConnectionLost() override { say("connection lost"); }
  void onConnectionInterrupted() override { say("connection interrupted"); }
  void onLeaveChannel(const RtcStats&) override { say("left"); }
};

int usage() {
  fprintf(stderr, "usage: engine_user --vocs-port N --uid U [--channel NAME] [--seconds S] [--param JSON]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long port = -1;
  unsigned long uid = 0;
  std::string channel = "demo";
  long seconds = 10;
  std::vector<std::string> params;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--vocs-port") {
      port = std::strtol(value.c_str(), nullptr, 10);
    } else if (arg == "--uid") {
      uid = std::strtoul(value.c_str(), nullptr, 10);
    } else if (arg == "--channel") {
      channel = value;
    } else if (arg == "--seconds") {
      seconds = std::strtol(value.c_str(), nullptr, 10);
    } else if (arg == "--param") {
      params.push_back(value);
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0 || port <= 0 || port > 65535 || uid == 0) return usage();

  void* module = dlopen(KOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    fprintf(stderr, "engine_user: %s\n", dlerror());
    return 1;
  }
  auto create = reinterpret_cast<IRtcEngine* (*)()>(dlsym(module, "createTavixRtcEngine"));
  if (create == nullptr) return 1;
  char base[] = "/tmp/engine_user.XXXXXX";
  if (mkdtemp(base) == nullptr) return 1;
  const std::string root = base;
  mkdir((root + "/Data").c_str(), 0700);
  mkdir((root + "/Logs").c_str(), 0700);
  mkdir((root + "/Config").c_str(), 0700);

  Printer printer;
  IRtcEngine* engine = create();
  RtcEngineContextEx context;
  context.eventHandler = &printer;
  context.appId = "0123456789abcdef0123456789abcdef";
  context.dataDir = root + "/Data";
  context.configDir = root + "/Config";
  context.pluginDir = root;
  auto* ex = static_cast<IRtcEngineEx*>(engine);
  int r = ex->initializeEx(context);
  say("initialize " + std::to_string(r));
  const std::string lookup =
      "{\"rtc.vocs_list\":[\"127.0.0.1\"],\"rtc.vocs_port\":" + std::to_string(port) + "}";
  say("parameters " + std::to_string(ex->setParameters(lookup.c_str())));
  for (const auto& p : params) say("parameters " + std::to_string(ex->setParameters(p.c_str())));
  r = engine->joinChannel(nullptr, channel.c_str(), "", static_cast<uint32_t>(uid));
  say("join " + std::to_string(r));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd in{0, POLLIN, 0};
    if (poll(&in, 1, 100) == 1) {
      char c;
      if (read(0, &c, 1) <= 0) break;  // the parent closed our input: leave now
    }
  }
  say("leave " + std::to_string(engine->leaveChannel()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  engine->release(true);
  return 0;
}
