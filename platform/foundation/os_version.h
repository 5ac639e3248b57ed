// The version of the desktop system the engine believes it runs on. Linux has
// no such number, so the answer is a fixed, current one (10.15) that tests can
// lower to take the code paths of older systems.
#pragma once

#include <string>

namespace platform {

struct OperatingSystemVersion {
  int majorVersion;
  int minorVersion;
  int patchVersion;
};

OperatingSystemVersion ProcessOperatingSystemVersion();
// The matching kernel release, as uname reports it there ("19.0.0" for 10.15:
// the kernel's major number is the minor version plus 4).
std::string DarwinKernelRelease();

// A negative major version restores the default.
void SetOperatingSystemVersionForTesting(int major, int minor, int patch = 0);

}  // namespace platform
