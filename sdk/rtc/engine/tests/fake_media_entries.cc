// Media-engine entry points exported by the test program, found by name by
// the engine's loader as it finds the real ones in the plug-in library.
#include "sdk/rtc/engine/tests/fake_media_entries.h"

#include <cstdio>

namespace tavix {
namespace rtc {
namespace testing {

// Records calls to C entry points exported with default visibility, so that a test can wait for
// the text of a call or compare it. Each entry formats its arguments into one line and hands it to
// note, which appends it under the lock and wakes any waitFor. They all share the single record
// returned here, which is built on first use, once, even when threads race to it.
FakeMediaEntries& fakeMediaEntries() {
  static FakeMediaEntries entries;
  return entries;
}

void FakeMediaEntries::note(const std::string& call) {
  std::lock_guard<std::mutex> guard(lock);
  calls.push_back(call);
  cv.notify_all();
}

bool FakeMediaEntries::waitFor(const std::string& call) {
  std::unique_lock<std::mutex> guard(lock);
  // The whole list is searched, so a call noted before the wait began counts too. False means
  // kWait ran out.
  return cv.wait_for(guard, kWait, [&] {
    for (const auto& c : calls) {
      if (c == call) return true;
    }
    return false;
  });
}

}  // namespace testing
}  // namespace rtc
}  // namespace tavix

using tavix::rtc::testing::fakeMediaEntries;
using tavix::rtc::testing::format;

extern "C" {

__attribute__((visibility("default"))) const char* findChatEngineProfile(const char* model) {
  fakeMediaEntries().note(format("findChatEngineProfile(%s)", model ? model : "null"));
  // Taken only after note has returned: note locks the same non-recursive mutex, and holding it
  // across that call would deadlock.
  std::lock_guard<std::mutex> guard(fakeMediaEntries().lock);
  const std::string& profile = fakeMediaEntries().profile;
  return profile.empty() ? nullptr : profile.c_str();
}

__attribute__((visibility("default"))) int userManagerPendingView(void* priv, void* view, unsigned int uid) {
  fakeMediaEntries().note(format("pendingView(%p,%p,%u)", priv, view, uid));
  return 0;
}

__attribute__((visibility("default"))) int userManagerBindUserView(unsigned int uid, void* view, int renderMode,
                                                                   void* priv) {
  fakeMediaEntries().note(format("bindUserView(%u,%p,%d,%p)", uid, view, renderMode, priv));
  return 0;
}

__attribute__((visibility("default"))) int registerVideoRenderFactory(void* factory) {
  fakeMediaEntries().note(format("registerVideoRenderFactory(%p)", factory));
  return 0;
}

__attribute__((visibility("default"))) int registerAudioFrameObserver(void* observer) {
  fakeMediaEntries().note(format("registerAudioFrameObserver(%p)", observer));
  return 5;
}

}  // extern "C"
