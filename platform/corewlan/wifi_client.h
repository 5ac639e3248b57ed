// The Wi-Fi client: whether the machine has a wireless interface and, when it
// can be read, the network name and access point of that interface.
// Linux gives neither without the wireless configuration interface, so the
// name and the access point are empty unless a test sets them.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct WiFiInterface {
  std::string interfaceName;
  std::string ssid;
  std::string bssid;
};

// The shared client's interface: the first wireless interface, or nullopt
// when the machine has no Wi-Fi client (no wireless interface).
std::optional<WiFiInterface> SharedWiFiInterface();

// Test hook: a client that reports |wifi| (nullopt: no Wi-Fi client at all).
void SetWiFiInterfaceForTesting(std::optional<WiFiInterface> wifi);
// Restores the machine's own answer.
void ResetWiFiInterfaceForTesting();

}  // namespace platform
