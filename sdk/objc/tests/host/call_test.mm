// A call through the kit as an application makes it: this program links only
// libKolvane.so (with the Objective-C runtime and Foundation), starts the local
// test service and a second user (engine_user, uid 22) as programs of their own,
// and joins their channel with the shared kit as uid 11. Every service address
// is on loopback.
#import <Foundation/Foundation.h>

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#import "sdk/objc/TavixRtcEngineKit.h"
#import "sdk/objc/TavixRtcEngineKitCall.h"
#include "sdk/objc/tests/kit_test_support.h"
#include "sdk/objc/tests/objc_test_support.h"
#include "tests/service/tests/two_users.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";
constexpr const char* kMainQueue = "io.kolvane.main-thread";
constexpr const char* kDelegateQueue = "io.kolvane.engineDelegateQueue";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class KitCall : public tavix::testservice::TwoUsers {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    TwoUsers::SetUp();
    drainService();
    ASSERT_TRUE(home_.ok());
    // The engine's files go to a folder of the test's own; the real media
    // engine in this process runs on the virtual devices, never the machine's.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("KOLVANE_AUDIO_BACKEND", "virtual", 1);
    const std::string http = "127.0.0.1:" + std::to_string(httpPort);
    const std::string report = "127.0.0.1:" + std::to_string(reportPort);
    setenv("KOLVANE_POLICY_SERVER", http.c_str(), 1);
    setenv("KOLVANE_RECORDING_SERVER", http.c_str(), 1);
    setenv("KOLVANE_REPORT_SERVER", report.c_str(), 1);
    setenv("KOLVANE_REPORT_DISCOVERY_SERVER", report.c_str(), 1);
    setenv("KOLVANE_LOCAL_ADDRESS", "127.0.0.1", 1);
    delegate_ = [[RecordingDelegate alloc] init];
  }
  void TearDown() override {
    [TavixRtcEngineKit destroy];
    DrainDelegateQueue();
    dispatch_sync(dispatch_get_main_queue(), ^{
                  });
    [delegate_ release];
    TwoUsers::TearDown();
    [pool_ release];
  }

  // The lookup role as the engine's parameters name it.
  NSString* LookupParameters() const {
    return [NSString stringWithFormat:@"{\"rtc.vocs_list\":[\"127.0.0.1\"],\"rtc.vocs_port\":%u}", lookupPort];
  }

  TavixRtcEngineKit* SharedKit(NSString* appId) {
    TavixRtcEngineKit* kit = [TavixRtcEngineKit sharedEngineWithAppId:appId delegate:delegate_];
    EXPECT_NE(kit, nil);
    EXPECT_EQ([kit setParameters:LookupParameters()], 0);
    return kit;
  }

  // Waits until the delegate heard a line starting with |prefix|; its index.
  int WaitForLine(const std::string& prefix, size_t from = 0, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const std::vector<std::string> lines = [delegate_ lines];
      for (size_t i = from; i < lines.size(); ++i) {
        if (StartsWith(lines[i], prefix)) return static_cast<int>(i);
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string QueueOf(int index) {
    const std::vector<std::string> queues = [delegate_ queues];
    return index >= 0 && static_cast<size_t>(index) < queues.size() ? queues[index] : "";
  }
  // The numbers of the "message 22 ..." lines, in the order they came.
  std::vector<std::string> MessagesFrom22() {
    std::vector<std::string> texts;
    for (const std::string& line : [delegate_ lines]) {
      if (!StartsWith(line, "message 22 ")) continue;
      texts.push_back(line.substr(line.rfind(' ') + 1));
    }
    return texts;
  }

  NSAutoreleasePool* pool_ = nil;
  RecordingDelegate* delegate_ = nil;
  kolvane::test::TempDir home_{"objc_host."};
};

TEST_F(KitCall, ASharedKitCallsAnotherUserThroughTheLocalService) {
  auto other = user(22, 120, {"--stream-messages", "20", "--channel", "objc"});
  TavixRtcEngineKit* kit = SharedKit(@(kAppId));
  ASSERT_EQ([kit joinChannelByKey:nil channelName:@"objc" info:nil uid:11 joinSuccess:nil], 0);

  // Events reach the delegate on the main queue, not the engine's threads.
  const int joined = WaitForLine("join objc 11");
  ASSERT_GE(joined, 0);
  EXPECT_EQ(QueueOf(joined), kMainQueue);
  const int peer = WaitForLine("userJoined 22");
  ASSERT_GE(peer, 0);
  EXPECT_EQ(QueueOf(peer), kMainQueue);

  // The other user's twenty messages, in order.
  ASSERT_GE(WaitForLine("message 22 ", 0), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (MessagesFrom22().size() < 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<std::string> expected;
  for (int i = 1; i <= 20; ++i) expected.push_back("m" + std::to_string(i));
  EXPECT_EQ(MessagesFrom22(), expected);

  // Ten messages of ours, printed by the other user.
  NSInteger stream = 0;
  ASSERT_EQ([kit createDataStream:&stream reliable:YES ordered:YES], 0);
  for (int i = 1; i <= 10; ++i) {
    NSData* data = [[NSString stringWithFormat:@"k%d", i] dataUsingEncoding:NSUTF8StringEncoding];
    EXPECT_EQ([kit sendStreamMessage:stream data:data], 0) << i;
  }
  for (int i = 1; i <= 10; ++i) {
    const std::string prefix = "stream message 11 ";
    ASSERT_TRUE(other->waitFor(prefix, 20000)) << i;
    EXPECT_EQ(other->seen.back().substr(other->seen.back().rfind(' ') + 1), "k" + std::to_string(i));
  }

  // Audio, video and parameter calls on a live call.
  EXPECT_EQ([kit enableAudio], 0);
  EXPECT_EQ([kit muteLocalAudioStream:NO], 0);
  EXPECT_EQ([kit enableVideo], 0);
  EXPECT_EQ([kit setVideoProfile:30 swapWidthAndHeight:NO], 0);
  EXPECT_EQ([kit muteLocalVideoStream:NO], 0);
  EXPECT_EQ([kit setParameters:@"{\"rtc.log_filter\":15}"], 0);

  // The call's statistics count both users within 5 s.
  const size_t mark = [delegate_ lines].size();
  const int stats = WaitForLine("stats ", mark, 5);
  ASSERT_GE(stats, 0) << "no statistics within 5 s";
  int two = stats;
  const auto statsDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const std::string line = [delegate_ lines][two];
    unsigned long duration = 0, tx = 0, rx = 0, users = 0;
    if (sscanf(line.c_str(), "stats %lu %lu %lu %lu", &duration, &tx, &rx, &users) == 4 && users == 2) break;
    two = WaitForLine("stats ", two + 1, 1);
    ASSERT_TRUE(two >= 0 && std::chrono::steady_clock::now() < statsDeadline) << "never 2 users: " << line;
  }

  // Without main-queue dispatch the events run on the delegate queue.
  ASSERT_EQ([kit enableMainQueueDispatch:NO], 0);
  DrainDelegateQueue();
  dispatch_sync(dispatch_get_main_queue(), ^{
                });
  const size_t later = [delegate_ lines].size();
  const int next = WaitForLine("stats ", later);
  ASSERT_GE(next, 0);
  EXPECT_EQ(QueueOf(next), kDelegateQueue);

  // Leave: the call's last statistics (to the block, which takes the event
  // from the delegate), and the other user sees us go.
  std::mutex leftLock;
  std::string left;
  std::mutex* leftLockRef = &leftLock;
  std::string* leftRef = &left;
  ASSERT_EQ([kit leaveChannel:^(TavixRtcStats* s) {
              char text[128];
              snprintf(text, sizeof(text), "%lu %lu %lu %lu %lu", (unsigned long)s.duration,
                       (unsigned long)s.txAudioKBitrate, (unsigned long)s.rxAudioKBitrate,
                       (unsigned long)s.txVideoKBitrate, (unsigned long)s.rxVideoKBitrate);
              std::lock_guard<std::mutex> hold(*leftLockRef);
              *leftRef = text;
            }],
            0);
  const auto leaveDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(leftLock);
      if (!left.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), leaveDeadline) << "no leave statistics";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  unsigned long duration = 0, rates[4] = {1, 1, 1, 1};
  {
    std::lock_guard<std::mutex> hold(leftLock);
    ASSERT_EQ(sscanf(left.c_str(), "%lu %lu %lu %lu %lu", &duration, &rates[0], &rates[1], &rates[2], &rates[3]), 5);
  }
  EXPECT_GE(duration, 1u);
  EXPECT_EQ(rates[0] + rates[1] + rates[2] + rates[3], 0u) << left;
  ASSERT_TRUE(other->waitFor("user offline 11 0", 20000));

  // A new kit joins again.
  [TavixRtcEngineKit destroy];
  DrainDelegateQueue();
  [delegate_ clear];
  TavixRtcEngineKit* again = SharedKit(@(kAppId));
  ASSERT_NE(again, kit);
  ASSERT_EQ([again joinChannelByKey:nil channelName:@"objc" info:nil uid:11 joinSuccess:nil], 0);
  ASSERT_GE(WaitForLine("join objc 11"), 0);
  ASSERT_TRUE(other->waitFor("user joined 11", 20000));
  EXPECT_EQ([again leaveChannel:nil], 0);
  [TavixRtcEngineKit destroy];

  // An application id one character short: the engine does not start.
  TavixRtcEngineKit* refused = [TavixRtcEngineKit sharedEngineWithAppId:@"0123456789abcdef0123456789abcde"
                                                               delegate:delegate_];
  EXPECT_EQ([refused joinChannelByKey:nil channelName:@"objc" info:nil uid:11 joinSuccess:nil], -7);
}

// Kits made, joined to the channel and destroyed again and again: each
// teardown ends the engine's and the media engine's threads and closes their
// descriptors.
TEST_F(KitCall, FiftyCreateJoinDestroyCyclesLeaveNoThreadOrDescriptor) {
  auto cycle = [this](int i) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [delegate_ clear];
    TavixRtcEngineKit* kit = SharedKit(@(kAppId));
    [kit enableMainQueueDispatch:NO];
    EXPECT_EQ([kit joinChannelByKey:nil channelName:@"objc" info:nil uid:11 joinSuccess:nil], 0) << i;
    EXPECT_GE(WaitForLine("join objc 11"), 0) << i;
    [TavixRtcEngineKit destroy];
    [pool release];
  };
  // The first cycle starts what lives as long as the process (the delegate
  // queue, the log, Foundation's own threads, the main queue's thread).
  cycle(0);
  DrainDelegateQueue();
  dispatch_sync(dispatch_get_main_queue(), ^{
                });
  const int threads = CountEntries("/proc/self/task");
  const int fds = CountEntries("/proc/self/fd");
  const std::string before = ThreadNames();
  for (int i = 1; i <= 50; ++i) cycle(i);
  DrainDelegateQueue();
  ExpectNoMoreThreadsOrDescriptors(threads, fds, before);
}

}  // namespace
