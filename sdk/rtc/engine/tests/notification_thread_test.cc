// The notification thread: order, the thread callbacks run on, stopping,
// and the queue's counters, with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/rtc/engine/rtc_event_handler.h"
#include "sdk/rtc/engine/tests/engine_test_support.h"

namespace tavix {
namespace rtc {
namespace {

using testing::LogCapture;
using testing::RecordingHandler;

// An adapter that, when it goes, waits for the callback in progress: the
// recording handler of a test must outlive every callback.
class JoinedAdapter : public AsyncRtcEventHandler {
 public:
  using AsyncRtcEventHandler::AsyncRtcEventHandler;
  ~JoinedAdapter() override { stop(true); }
};

// Holds the notification thread inside a callback until opened.
class Gate {
 public:
  void enterAndWait() {
    std::unique_lock<std::mutex> lock(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, testing::kWait, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

TEST(NotificationThread, ThreeProducersAllArriveInOrderOnOneOtherThread) {
  constexpr int kPerProducer = 10000;
  RecordingHandler app;
  JoinedAdapter adapter(&app, false);
  std::vector<std::thread> producers;
  for (unsigned int p = 1; p <= 3; ++p) {
    producers.emplace_back([&adapter, p] {
      for (int i = 0; i < kPerProducer; ++i) adapter.onUserJoined(p, i);
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(app.waitFor(3 * kPerProducer));

  // More than the worker task's own limit of 1000 waiting tasks: none lost.
  std::vector<std::string> lines = app.lines();
  ASSERT_EQ(lines.size(), 3u * kPerProducer);
  std::map<unsigned int, int> next;
  for (const std::string& line : lines) {
    unsigned int uid = 0;
    int elapsed = -1;
    ASSERT_EQ(sscanf(line.c_str(), "onUserJoined(%u,%d)", &uid, &elapsed), 2) << line;
    EXPECT_EQ(elapsed, next[uid]) << "producer " << uid << " out of order";
    next[uid] = elapsed + 1;
  }
  std::vector<std::thread::id> threads = app.threads();
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(NotificationThread, FiveEventsInARowKeepTheirOrder) {
  RecordingHandler app;
  JoinedAdapter adapter(&app, true);
  adapter.onError(1, "a");
  adapter.onCameraReady();
  adapter.onUserJoined(2, 3);
  adapter.onLastmileQuality(4);
  adapter.onVideoStopped();
  ASSERT_TRUE(app.waitFor(5));
  EXPECT_EQ(app.lines(), (std::vector<std::string>{"onError(1,a)", "onCameraReady()",
                                                   "onUserJoined(2,3)", "onLastmileQuality(4)",
                                                   "onVideoStopped()"}));
}

TEST(NotificationThread, AnEventWithoutPayloadReachesOnEventWithANullRecord) {
  RecordingHandler app;
  app.recordEvents = true;
  app.eventAnswer = [](RTC_EVENT, std::string*) { return true; };
  JoinedAdapter adapter(&app, true);
  adapter.onConnectionLost();
  adapter.onUserJoined(1, 2);
  ASSERT_TRUE(app.waitFor(2));
  EXPECT_EQ(app.lines(), (std::vector<std::string>{"onEvent(14008,null)", "onEvent(13013,10)"}));
}

TEST(NotificationThread, StopWithEventsQueuedDeliversNone) {
  RecordingHandler app;
  Gate gate;
  app.onCallback = [&](const std::string& line) {
    if (line == "onLastmileQuality(0)") gate.enterAndWait();
  };
  JoinedAdapter adapter(&app, false);
  adapter.onLastmileQuality(0);
  ASSERT_TRUE(gate.waitEntered());
  for (int i = 1; i <= 3; ++i) adapter.onLastmileQuality(i);
  // The callback may end only once the stop has dropped the queue.
  std::thread opener([&] {
    commons::perf_counter_data d;
    do {
      std::this_thread::yield();
      adapter.getQueuePerfCounters(d);
    } while (d.waiting != 0);
    gate.open();
  });
  adapter.stop(true);
  opener.join();
  EXPECT_EQ(app.lines(), std::vector<std::string>{"onLastmileQuality(0)"});
  // After the stop nothing more is taken.
  EXPECT_FALSE(adapter.onEvent(RTC_EVENT_CAMERA_READY, nullptr));
  adapter.onLastmileQuality(9);
  EXPECT_EQ(app.count(), 1u);
}

TEST(NotificationThread, StopFromInsideACallbackReturnsWithTheDeadLockWarning) {
  LogCapture log;
  RecordingHandler app;
  std::unique_ptr<AsyncRtcEventHandler> adapter(new AsyncRtcEventHandler(&app, false));
  std::atomic<bool> returned{false};
  app.onCallback = [&](const std::string& line) {
    if (line != "onCameraReady()") return;
    adapter->stop(true);
    returned = true;
  };
  adapter->onCameraReady();
  adapter->onVideoStopped();
  ASSERT_TRUE(app.waitFor(1));
  ASSERT_TRUE(log.waitFor("DEAD LOCKED"));
  // The stop ended inside the callback; the event queued behind it is dropped.
  while (!returned) std::this_thread::yield();
  EXPECT_EQ(app.lines(), std::vector<std::string>{"onCameraReady()"});
  // The application may then free the adapter from its own thread.
  adapter.reset();
}

TEST(NotificationThread, FreeingTheAdapterFromInsideItsCallback) {
  // The engine released without waiting, from an event callback: the
  // callback finishes and the thread ends without touching the adapter, and
  // the event queued behind it is dropped.
  RecordingHandler app;
  auto* adapter = new AsyncRtcEventHandler(&app, false);
  Gate queued;
  std::atomic<bool> freed{false};
  app.onCallback = [&](const std::string& line) {
    if (line == "onCameraReady()") {
      queued.enterAndWait();
      delete adapter;
      freed = true;
    }
  };
  adapter->onCameraReady();
  adapter->onVideoStopped();
  queued.open();
  ASSERT_TRUE(app.waitFor(1));
  while (!freed) std::this_thread::yield();
  EXPECT_EQ(app.lines(), std::vector<std::string>{"onCameraReady()"});
}

TEST(NotificationThread, QueueCountersAreReadAndReset) {
  RecordingHandler app;
  Gate gate;
  app.onCallback = [&](const std::string& line) {
    if (line == "onLastmileQuality(0)") gate.enterAndWait();
  };
  JoinedAdapter adapter(&app, false);
  adapter.onLastmileQuality(0);
  ASSERT_TRUE(gate.waitEntered());
  adapter.onLastmileQuality(1);
  adapter.onLastmileQuality(2);
  commons::perf_counter_data d;
  EXPECT_TRUE(adapter.getQueuePerfCounters(d));
  EXPECT_EQ(d.waiting, 2u);
  EXPECT_EQ(d.taken, 1u);
  gate.open();
  ASSERT_TRUE(app.waitFor(3));
  // Taken twice more since the last read; then nothing between two reads.
  EXPECT_TRUE(adapter.getQueuePerfCounters(d));
  EXPECT_EQ(d.taken, 2u);
  EXPECT_TRUE(adapter.getQueuePerfCounters(d));
  EXPECT_EQ(d.waiting, 0u);
  EXPECT_EQ(d.taken, 0u);
  EXPECT_EQ(d.avg_delay, 0u);
  EXPECT_EQ(d.max_delay, 0u);
}

TEST(NotificationThread, ErrorsFromTwoThreadsThroughTheNotifier) {
  // Receive threads of packet decryption report errors while the engine
  // thread reports others; every one arrives.
  RecordingHandler app;
  RtcEngineNotification notifier(&app, false);
  struct Joined {
    RtcEngineNotification& n;
    ~Joined() { n.stopAsyncHandler(true); }
  } joined{notifier};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&notifier, t] {
      for (int i = 0; i < 500; ++i) notifier.onError(120 + t, nullptr);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(app.waitFor(1000));
  int first = 0;
  int second = 0;
  for (const auto& line : app.lines()) {
    first += line == "onError(120,null)";
    second += line == "onError(121,null)";
  }
  EXPECT_EQ(first, 500);
  EXPECT_EQ(second, 500);
}

TEST(NotificationThread, NotifierWithoutHandlerDropsEverything) {
  RtcEngineNotification notifier(nullptr, false);
  notifier.onError(1, nullptr);
  notifier.onApiCallExecuted("x", -1);
  EXPECT_EQ(notifier.getEventHandler(), nullptr);
  EXPECT_FALSE(notifier.isExHandler());
  commons::perf_counter_data d;
  EXPECT_FALSE(notifier.getQueuePerfCounters(d));
  notifier.stopAsyncHandler(true);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
