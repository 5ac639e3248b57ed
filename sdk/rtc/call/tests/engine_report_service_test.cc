// The report service a started engine makes through the registered maker:
// a report the application sends leaves as a datagram to the report server
// the engine's start settings name, here a socket on loopback.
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
  settings.seed = 1;
  setEngineReportSettings(settings);
  registerEngineReportService();

  testing::StartedEngine engine;
  engine.services.reportPort = server.port;
  engine.services.discoveryPort = balancer.port;
  ASSERT_TRUE(engine.start());

  // The engine context hands out the maker's service, the same one each time.
  EXPECT_TRUE(engine.onEngineThread([](RtcContext& rtc) {
    IReportService* first = rtc.getReportService();
    return dynamic_cast<EngineReportService*>(first) != nullptr && rtc.getReportService() == first;
  }));

  const std::string payload = "report-through-the-engine";
  EXPECT_EQ(engine.engine().sendReportMessage(payload.data(), payload.size(), 0), 0);
  EXPECT_TRUE(server.receiveContaining(payload));
  // Report-server discovery asks the address it was given (server type 305).
  EXPECT_TRUE(balancer.receiveContaining(std::string("\x31\x01\x03\x00", 4)));

  engine.stop();
  setEngineReportSettings(ReportSettings());
}

// Each start setting takes the place of the built-in address: an address
// also becomes the fallback (nothing to look up), a host name only the name
// to look up, a missing port the service's own; an empty setting keeps the
// process's settings.
TEST(EngineReportServiceTest, StartSettingsReplaceTheBuiltInAddresses) {
  const ReportSettings builtIn;
  struct Case {
    const char* given;
    std::string host;
    std::string fallback;
    uint16_t port;
  } cases[] = {
      {"policy.test.example", "policy.test.example", builtIn.policyFallback, builtIn.policyPort},
      {"policy.test.example:8080", "policy.test.example", builtIn.policyFallback, 8080},
      {"127.0.0.2", "127.0.0.2", "127.0.0.2", builtIn.policyPort},
      {"[::1]:81", "::1", "::1", 81},
      {"::1", "::1", "::1", builtIn.policyPort},
      {"", builtIn.policyHost, builtIn.policyFallback, builtIn.policyPort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    ServiceAddresses given;
    ASSERT_TRUE(parseServiceAddress(c.given, &given.policy));
    ASSERT_TRUE(parseServiceAddress(c.given, &given.report));
    ASSERT_TRUE(parseServiceAddress(c.given, &given.reportDiscovery));
    const ReportSettings got = engineReportSettings(given);
    EXPECT_EQ(c.host, got.policyHost);
    EXPECT_EQ(c.fallback, got.policyFallback);
    EXPECT_EQ(c.port, got.policyPort);
    const std::string reportHost = c.given[0] != '\0' ? c.host : builtIn.reportHost;
    EXPECT_EQ(reportHost, got.reportHost);
    const bool literal = c.fallback == c.host;
    EXPECT_EQ(literal ? std::vector<std::string>{c.host} : builtIn.reportFallback, got.reportFallback);
    EXPECT_EQ(c.port == builtIn.policyPort ? builtIn.reportPort : c.port, got.reportPort);
    EXPECT_EQ(c.given[0] != '\0' ? c.host : builtIn.balancerHost, got.balancerHost);
    EXPECT_EQ(literal ? c.host : builtIn.balancerFallback, got.balancerFallback);
    EXPECT_EQ(c.port == builtIn.policyPort ? builtIn.balancerPort : c.port, got.balancerPort);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
