/*
 * Answers from a value injected by a test when there is one, and otherwise scans the network
 * devices in sysfs afresh on each call. The flag and the injected value share one mutex, which is
 * released before the directory is read.
 */
#include "platform/corewlan/wifi_client.h"

#include <dirent.h>
#include <sys/stat.h>

#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
// Kept apart from g_wifi because an injected nullopt is itself an answer, a machine without Wi-Fi,
// and must not lead to the scan.
bool g_injected = false;
std::optional<WiFiInterface> g_wifi;

}  // namespace

std::optional<WiFiInterface> SharedWiFiInterface() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_injected) return g_wifi;
  }
  DIR* dir = opendir("/sys/class/net");
  if (dir == nullptr) return std::nullopt;
  std::optional<WiFiInterface> found;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0) {
      found = WiFiInterface{name, "", ""};
      break;
    }
  }
  closedir(dir);
  return found;
}

void SetWiFiInterfaceForTesting(std::optional<WiFiInterface> wifi) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_injected = true;
  g_wifi = std::move(wifi);
}

void ResetWiFiInterfaceForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_injected = false;
  g_wifi.reset();
}

}  // namespace platform
