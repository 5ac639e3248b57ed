/*
 * Hands out numbered power assertions and records the type of each until it is released; one
 * mutex-guarded table serves creation, release and the test counts.
 */
#include "platform/coregraphics/iokit_power.h"

#include <map>
#include <mutex>

namespace platform {

namespace {
struct Table {
  std::mutex mutex;
  std::map<IOPMAssertionID, std::string> held;
  // Starts at 1 because 0 is kIOPMNullAssertionID; released ids are not put back.
  IOPMAssertionID next = 1;
};
Table& table() {
  static Table* t = new Table;
  return *t;
}
}  // namespace

IOReturn IOPMAssertionCreateWithName(CFStringRef type, IOPMAssertionLevel level, CFStringRef name,
                                     IOPMAssertionID* id) {
  // Arguments are checked before the table is touched, so a refused call uses up no id and leaves
  // *id as it was.
  if (type == nullptr || name == nullptr || id == nullptr ||
      (level != kIOPMAssertionLevelOn && level != kIOPMAssertionLevelOff)) {
    return kIOReturnBadArgument;
  }
  std::lock_guard<std::mutex> lock(table().mutex);
  *id = table().next++;
  table().held[*id] = CFStringGetCStringPtr(type, kCFStringEncodingUTF8);
  return kIOReturnSuccess;
}

IOReturn IOPMAssertionRelease(IOPMAssertionID id) {
  std::lock_guard<std::mutex> lock(table().mutex);
  // A second release of the same id erases nothing and returns kIOReturnBadArgument.
  return table().held.erase(id) == 1 ? kIOReturnSuccess : kIOReturnBadArgument;
}

int IOPMAssertionCountForTesting() {
  std::lock_guard<std::mutex> lock(table().mutex);
  return static_cast<int>(table().held.size());
}

int IOPMAssertionCountOfTypeForTesting(const std::string& type) {
  std::lock_guard<std::mutex> lock(table().mutex);
  int n = 0;
  for (const auto& entry : table().held) n += entry.second == type ? 1 : 0;
  return n;
}

}  // namespace platform
