// Two engine users, each its own process on libKolvane.so, on the test
// service program: the fixture starts the service with a lookup and a media
// role, the policy and recording HTTP servers and the report collector, and
// starts users with every service pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/service_process.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {

class TwoUsers : public ::testing::Test {
 protected:
  void SetUp() override { startService(); }
  // The service with a media and a lookup role and |extra| arguments.
  void startService(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--media-port", "0", "--lookup-port", "0", "--http-port", "0", "--report-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    service = std::make_unique<ServiceProcess>(args);
    httpPort = service->listeningPort("http");
    ASSERT_NE(0, httpPort);
    reportPort = service->listeningPort("report");
    ASSERT_NE(0, reportPort);
    mediaPort = service->listeningPort("media");
    ASSERT_NE(0, mediaPort);
    lookupPort = service->listeningPort("lookup");
    ASSERT_NE(0, lookupPort);
  }
  void TearDown() override { stopDraining(); }

  std::unique_ptr<ServiceProcess> user(uint32_t uid, int seconds, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--vocs-port",   std::to_string(lookupPort), "--http-port",
                                  std::to_string(httpPort), "--report-port", std::to_string(reportPort),
                                  "--uid",         std::to_string(uid),        "--seconds",
                                  std::to_string(seconds)};
    for (const auto& e : extra) args.push_back(e);
    // These tests are of the network and the call layer: their users run the
    // stand-in media engine unless a test asks for the module's bridge.
    if (std::find(extra.begin(), extra.end(), "--fake-media") == extra.end() &&
        std::find(extra.begin(), extra.end(), "--test-audio") == extra.end()) {
      args.push_back("--fake-media");
      args.push_back("on");
    }
    return std::make_unique<ServiceProcess>(args, KOLVANE_ENGINE_USER, 1);
  }
  // The service's log lines of |uri| until |count| came.
  bool serviceSees(const std::string& uri, int count) {
    int seen = 0;
    while (seen < count) {
      std::string l = service->line(20000);
      if (l.empty()) return false;
      if (l.compare(0, 13 + uri.size(), "[media] uri " + uri + " ") == 0) ++seen;
    }
    return true;
  }
  // From now on a thread reads the service's log (a line per packet would
  // otherwise fill its pipe and stall it); serviceLines() gives what came.
  void drainService() {
    drain_ = std::thread([this] {
      while (!stop_.load()) {
        std::string l = service->line(200);
        if (l.empty()) continue;
        std::lock_guard<std::mutex> lock(linesLock_);
        lines_.push_back(l);
        linesCame_.notify_all();
      }
    });
  }
  // Waits until |done| holds over what the drain read, within |timeoutMs|.
  // What the service logged reaches us through its own pipe and thread, in
  // no fixed order with what the users print: a line the service wrote
  // before a user printed may still be on its way.
  bool waitForServiceLines(const std::function<bool()>& done, int timeoutMs = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t seen;
      {
        std::lock_guard<std::mutex> lock(linesLock_);
        seen = lines_.size();
      }
      if (done()) return true;
      std::unique_lock<std::mutex> lock(linesLock_);
      if (!linesCame_.wait_until(lock, deadline, [&] { return lines_.size() != seen; })) return false;
    }
  }
  void stopDraining() {
    stop_.store(true);
    if (drain_.joinable()) drain_.join();
  }
  std::vector<std::string> serviceLines() {
    std::lock_guard<std::mutex> lock(linesLock_);
    return lines_;
  }

  std::unique_ptr<ServiceProcess> service;
  uint16_t mediaPort = 0;
  uint16_t lookupPort = 0;
  uint16_t httpPort = 0;
  uint16_t reportPort = 0;

 private:
  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::mutex linesLock_;
  std::condition_variable linesCame_;
  std::vector<std::string> lines_;
};

}  // namespace testservice
}  // namespace tavix

#endif
