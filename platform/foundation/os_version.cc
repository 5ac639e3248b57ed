/*
 * Holds the reported system version as one atomic integer that tests can replace, and derives both
 * the version struct and the kernel release from it.
 */
#include "platform/foundation/os_version.h"

#include <atomic>

namespace platform {

namespace {
constexpr OperatingSystemVersion kDefault = {10, 15, 0};
// Packed major/minor/patch, so readers on any thread see one consistent value.
std::atomic<int> g_version{kDefault.majorVersion * 10000 + kDefault.minorVersion * 100 +
                           kDefault.patchVersion};
}  // namespace

OperatingSystemVersion ProcessOperatingSystemVersion() {
  const int v = g_version.load();
  // 10.15.0 is stored as 101500: dividing by 10000 gives 10, 1015 % 100 gives 15 and the last two
  // digits give 0.
  return {v / 10000, (v / 100) % 100, v % 100};
}

std::string DarwinKernelRelease() {
  const OperatingSystemVersion v = ProcessOperatingSystemVersion();
  return std::to_string(v.minorVersion + 4) + "." + std::to_string(v.patchVersion) + ".0";
}

void SetOperatingSystemVersionForTesting(int major, int minor, int patch) {
  if (major < 0) {
    g_version = kDefault.majorVersion * 10000 + kDefault.minorVersion * 100 + kDefault.patchVersion;
    return;
  }
  // Minor and patch are reduced to two digits so that they cannot carry into the field above.
  g_version = major * 10000 + (minor % 100) * 100 + (patch % 100);
}

}  // namespace platform
