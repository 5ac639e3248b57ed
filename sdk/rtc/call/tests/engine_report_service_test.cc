// The report service a started engine makes through the registered maker:
// a report the application sends leaves as a datagram to the report server
// the settings name, here a socket on loopback.
#include "sdk/rtc/call/engine_report_service.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "sdk/rtc/call/tests/started_engine.h"

namespace tavix {
namespace rtc {
namespace {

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

  testing::StartedEngine engine;
  ASSERT_TRUE(engine.start());

  // The engine context hands out the maker's service, the same one each time.
  EXPECT_TRUE(engine.onEngineThread([](RtcContext& rtc) {
    IReportService* first = rtc.getReportService();
    return dynamic_cast<EngineReportService*>(first) != nullptr && rtc.getReportService() == first;
  }));

  const std::string payload = "report-through-the-engine";
  EXPECT_EQ(engine.engine().sendReportMessage(payload.data(), payload.size(), 0), 0);
  EXPECT_TRUE(server.receiveContaining(payload));

  engine.stop();
  setEngineReportSettings(ReportSettings());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
