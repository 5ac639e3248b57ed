// Where a test's engine finds its services: every address on loopback, on the
// local test service's ports, so that no test ever sends a packet or a name
// query off this machine. A service the test does not run points at a port
// where nothing listens: its requests are refused on loopback.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/rtc/engine/api/rtc_engine.h"

namespace kolvane {
namespace test {

struct LocalServices {
  // Nothing listens on port 1 of loopback (tcpmux, never served here).
  static constexpr uint16_t kNoServer = 1;

  std::string ip = "127.0.0.1";
  uint16_t lookupPort = kNoServer;  // the lookup role
  uint16_t httpPort = kNoServer;    // the policy and recording HTTP servers
  uint16_t reportPort = kNoServer;  // the report collector
  uint16_t discoveryPort = 0;        // report-server discovery; 0: the collector's port, which plays it

  std::string address(uint16_t port) const {
    const std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
    return host + ":" + std::to_string(port);
  }

  // The start settings of the services the engine reaches by host name.
  void apply(tavix::rtc::RtcEngineContextEx& context) const {
    context.policyServer = address(httpPort);
    context.recordingServer = address(httpPort);
    context.reportServer = address(reportPort);
    context.reportDiscoveryServer = address(discoveryPort != 0 ? discoveryPort : reportPort);
  }

  // The channel-lookup servers as the engine's parameters name them, as one
  // JSON object for setParameters or the configuration file.
  std::string lookupParameters() const {
    return "{\"rtc.vocs_list\":[\"" + ip + "\"],\"rtc.vocs_port\":" + std::to_string(lookupPort) + "}";
  }
};

}  // namespace test
}  // namespace kolvane
