// Where the reporting side finds its servers, and the secret byte it shares
// with the policy server. The product uses the defaults; tests point the
// services at loopback peers and fix the random picks with a seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavix {
namespace rtc {

struct ReportSettings {
  std::string reportHost = "report.kolvane.invalid";
  std::vector<std::string> reportFallback = {"192.0.2.11", "192.0.2.12", "192.0.2.13", "192.0.2.14"};
  uint16_t reportPort = 8000;

  std::string balancerHost = "rlbs.kolvane.invalid";
  std::string balancerFallback = "198.51.100.11";
  uint16_t balancerPort = 9700;

  std::string policyHost = "policy.kolvane.invalid";
  std::string policyFallback = "203.0.113.11";
  uint16_t policyPort = 80;
  // Every byte of a compressed policy text is XOR-ed with it.
  uint8_t policyScramble = 0x5A;

  // Seed of the random picks (fallback server, load-balancer shuffles);
  // 0 takes one from the system.
  uint32_t seed = 0;
};

}  // namespace rtc
}  // namespace tavix
