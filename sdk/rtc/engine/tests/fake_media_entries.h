// The record of the fake media-engine entry points the engine tests export.
// The video frame observer's entry point is left out on purpose: its
// forwarder then answers -7.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/rtc/engine/tests/engine_test_support.h"

namespace tavix {
namespace rtc {
namespace testing {

struct FakeMediaEntries {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::string> calls;
  // The device profile findChatEngineProfile answers; none when empty.
  std::string profile;

  void note(const std::string& call);
  bool waitFor(const std::string& call);
};

FakeMediaEntries& fakeMediaEntries();

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
