// The report service a started engine makes through the registered maker:
// a report the application sends leaves as a datagram to the report server
// the settings name, here a socket on loopback.
#include "sdk/rtc/call/engine_report_service.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/api/rtc_engine_event_handler.h"
#include "tests/support/null_event_handler.h"

namespace tavix {
namespace rtc {
namespace {

using QuietHandler = kolvane::test::NullEventHandler;

// A UDP socket bound to a free loopback port.
struct LoopbackSocket {
  LoopbackSocket() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~LoopbackSocket() { ::close(fd); }
  // Waits (generously) for a datagram that contains |needle|.
  bool receiveContaining(const std::string& needle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[65536];
      ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n > 0 && std::string(buffer, static_cast<size_t>(n)).find(needle) != std::string::npos) return true;
    }
    return false;
  }
  int fd = -1;
  uint16_t port = 0;
};

TEST(EngineReportServiceTest, AStartedEngineSendsReportsToTheConfiguredServer) {
  char pattern[] = "/tmp/kolvane-rwire-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string base = pattern;
  ASSERT_EQ(::mkdir((base + "/Data").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((base + "/Logs").c_str(), 0700), 0);

  LoopbackSocket server;
  LoopbackSocket balancer;
  ASSERT_NE(server.port, 0);
  ReportSettings settings;
  settings.reportFallback = {"127.0.0.1"};
  settings.reportPort = server.port;
  settings.balancerFallback = "127.0.0.1";
  settings.balancerPort = balancer.port;
  settings.seed = 1;
  setEngineReportSettings(settings);
  registerEngineReportService();

  QuietHandler handler;
  auto* engine = static_cast<IRtcEngineEx*>(createTavixRtcEngine());
  ASSERT_NE(engine, nullptr);
  RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = "0123456789abcdef0123456789abcdef";
  context.configDir = base;
  context.dataDir = base + "/Data";
  context.pluginDir = base;
  ASSERT_EQ(engine->initializeEx(context), 0);

  // The engine context hands out the maker's service, the same one each time.
  std::promise<bool> made;
  ASSERT_EQ(engine->runOnWorkerThread([&] {
    RtcContext* rtc = engine->getRtcContext();
    IReportService* first = rtc != nullptr ? rtc->getReportService() : nullptr;
    made.set_value(dynamic_cast<EngineReportService*>(first) != nullptr && rtc->getReportService() == first);
  }),
            0);
  auto result = made.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(result.get());

  const std::string payload = "report-through-the-engine";
  EXPECT_EQ(engine->sendReportMessage(payload.data(), payload.size(), 0), 0);
  EXPECT_TRUE(server.receiveContaining(payload));

  engine->release(true);
  setEngineReportSettings(ReportSettings());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
