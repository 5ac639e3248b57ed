// Power assertions. There is no power manager to tell here; the layer keeps
// the table of held assertions so callers' pairing of create and release can
// be checked.
#pragma once

#include <cstdint>
#include <string>

#include "platform/corefoundation/corefoundation.h"

namespace platform {

typedef int32_t IOReturn;
enum : IOReturn { kIOReturnSuccess = 0, kIOReturnBadArgument = -536870206 };
typedef uint32_t IOPMAssertionID;
typedef uint32_t IOPMAssertionLevel;
enum : IOPMAssertionLevel { kIOPMAssertionLevelOff = 0, kIOPMAssertionLevelOn = 255 };
constexpr IOPMAssertionID kIOPMNullAssertionID = 0;

IOReturn IOPMAssertionCreateWithName(CFStringRef type, IOPMAssertionLevel level,
                                     CFStringRef name, IOPMAssertionID* id);
// kIOReturnBadArgument for an id not held.
IOReturn IOPMAssertionRelease(IOPMAssertionID id);

// How many are held, and how many of the given type.
int IOPMAssertionCountForTesting();
int IOPMAssertionCountOfTypeForTesting(const std::string& type);

}  // namespace platform
