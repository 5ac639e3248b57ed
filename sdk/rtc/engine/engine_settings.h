// Fixed values the engine shares with its services (host names, fallback
// addresses, hash seed, time-outs). They are plain settings so that tests can
// point the engine at servers on loopback; the defaults are inert: names under
// ".invalid" and an address of the documentation range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavix {
namespace rtc {

struct EngineSettings {
  // The channel-lookup service's well-known host name; the network monitor
  // resolves it on an IPv6-only network to learn the NAT64 prefix.
  std::string lookupHost = "lookup.invalid";

  // The recording control service.
  std::string recordingHost = "recording.invalid";
  std::string recordingFallbackAddress = "192.0.2.1";
  uint16_t recordingPort = 80;
  uint64_t recordingKeySeed = 0;
  uint64_t recordingTimeoutMs = 10000;

  // The built-in ICE servers of the direct path (IPv4 addresses), used when
  // the call's parameters name none for its channel.
  std::vector<std::string> iceServers{"192.0.2.11", "192.0.2.12", "192.0.2.13", "192.0.2.14"};

  // Scheme and host of the quality-report web page.
  std::string reportUrlBase = "http://report.invalid";

  // DNS64 prefix queries after a failed answer: the first retry after the
  // base, then doubling up to the cap.
  uint64_t dns64BackoffBaseMs = 1000;
  uint64_t dns64BackoffMaxMs = 60000;
};

// The process's settings. Change them only while no engine runs.
EngineSettings& engineSettings();

// One service's address as an engine's start settings give it; an empty host
// keeps the built-in one.
struct ServiceAddress {
  std::string host;   // an address (IPv6 without brackets) or a host name
  uint16_t port = 0;  // 0: the service's own
  bool literal = false;  // |host| is an IPv4 or IPv6 address

  bool empty() const { return host.empty(); }
};

// Reads "HOST", "HOST:PORT", "IPv4", "IPv6" or "[IPv6]:PORT" (port 1-65535);
// the empty text gives the empty address. False on anything else.
bool parseServiceAddress(const std::string& text, ServiceAddress* out);

// The addresses of the services one engine reaches by well-known host name.
struct ServiceAddresses {
  ServiceAddress policy;
  ServiceAddress recording;
  ServiceAddress report;
  ServiceAddress reportDiscovery;
};

}  // namespace rtc
}  // namespace tavix
