// Plug-ins for the plug-in manager's tests. Each start and stop appends a
// line "<start|stop> <this library's path>" to the file that
// KOLVANE_TEST_PLUGIN_LOG names. The good one registers, through the public
// API only, an observer that counts the packets of the engine it was given
// and writes the four counts on stop ("packets <path> as vs ar vr"). Built as
// the good plug-in, one whose start returns -1, and one without a start.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "sdk/rtc/engine/api/rtc_engine.h"

namespace {

const char* self() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&self), &info) == 0 || info.dli_fname == nullptr) return "?";
  return info.dli_fname;
}

void note(const char* what, const char* extra = "") {
  const char* path = std::getenv("KOLVANE_TEST_PLUGIN_LOG");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %s%s\n", what, self(), extra);
    std::fclose(f);
  }
}

class CountingObserver : public tavix::rtc::IPacketObserver {
 public:
  bool onSendAudioPacket(Packet&) override { return ++sendAudio, true; }
  bool onSendVideoPacket(Packet&) override { return ++sendVideo, true; }
  bool onReceiveAudioPacket(Packet&) override { return ++receiveAudio, true; }
  bool onReceiveVideoPacket(Packet&) override { return ++receiveVideo, true; }
  std::atomic<unsigned> sendAudio{0}, sendVideo{0}, receiveAudio{0}, receiveVideo{0};
};

CountingObserver* g_observer = nullptr;

}  // namespace

extern "C" {

#ifndef KOLVANE_TEST_PLUGIN_NO_START
__attribute__((visibility("default"))) int kolvane_plugin_start(tavix::rtc::IRtcEngine* engine) {
  note("start");
#ifdef KOLVANE_TEST_PLUGIN_FAILS
  (void)engine;
  return -1;
#else
  if (engine != nullptr) {
    g_observer = new CountingObserver();
    if (engine->registerPacketObserver(g_observer) != 0) note("observer-refused");
  }
  return 0;
#endif
}
#endif

__attribute__((visibility("default"))) void kolvane_plugin_stop(tavix::rtc::IRtcEngine* engine) {
  if (g_observer != nullptr) {
    if (engine != nullptr) engine->registerPacketObserver(nullptr);
    char counts[96];
    std::snprintf(counts, sizeof(counts), " %u %u %u %u", g_observer->sendAudio.load(), g_observer->sendVideo.load(),
                  g_observer->receiveAudio.load(), g_observer->receiveVideo.load());
    note("packets", counts);
    delete g_observer;
    g_observer = nullptr;
  }
  note("stop");
}

}  // extern "C"
