// Fixed values the engine shares with its services (host names, fallback
// addresses, hash seed, time-outs). They are plain settings so that tests can
// point the engine at servers on loopback; the defaults are inert: names under
// ".invalid" and an address of the documentation range.
#pragma once

#include <cstdint>
#include <string>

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

  // Scheme and host of the quality-report web page.
  std::string reportUrlBase = "http://report.invalid";

  // DNS64 prefix queries after a failed answer: the first retry after the
  // base, then doubling up to the cap.
  uint64_t dns64BackoffBaseMs = 1000;
  uint64_t dns64BackoffMaxMs = 60000;
};

// The process's settings. Change them only while no engine runs.
EngineSettings& engineSettings();

}  // namespace rtc
}  // namespace tavix
