// Reachability targets: whether a host or an address can be reached, and a
// callback when that may have changed.
//
// The run loop that serves scheduled targets is the layer's own notifier
// thread. It listens to rtnetlink (links, addresses, routes) and, after each
// burst of changes, calls the callback of every scheduled target with its
// current flags, so a target hears every change of the machine's network,
// not only changes of its flags. Callbacks therefore run on that thread.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>

namespace platform {

using SCNetworkReachabilityFlags = uint32_t;
enum : SCNetworkReachabilityFlags {
  kSCNetworkReachabilityFlagsTransientConnection = 1u << 0,
  kSCNetworkReachabilityFlagsReachable = 1u << 1,
  kSCNetworkReachabilityFlagsConnectionRequired = 1u << 2,
  kSCNetworkReachabilityFlagsConnectionOnTraffic = 1u << 3,
  kSCNetworkReachabilityFlagsInterventionRequired = 1u << 4,
  kSCNetworkReachabilityFlagsConnectionOnDemand = 1u << 5,
  kSCNetworkReachabilityFlagsIsLocalAddress = 1u << 16,
  kSCNetworkReachabilityFlagsIsDirect = 1u << 17,
};

struct SCNetworkReachability;
using SCNetworkReachabilityRef = SCNetworkReachability*;

struct SCNetworkReachabilityContext {
  long version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  const char* (*copyDescription)(const void* info);
};

using SCNetworkReachabilityCallBack = void (*)(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags flags,
                                               void* info);

// Null when the target cannot be made (an empty name, a null address, or
// creation refused by the test hook).
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithName(const char* name);
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(const sockaddr* address);
// Unschedules the target when needed, then frees it.
void SCNetworkReachabilityRelease(SCNetworkReachabilityRef target);

// A null callback removes it. False for a null target.
bool SCNetworkReachabilitySetCallback(SCNetworkReachabilityRef target, SCNetworkReachabilityCallBack callback,
                                      const SCNetworkReachabilityContext* context);
// False when the flags cannot be read.
bool SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags* flags);

// Hands the target to the notifier thread. False when it is already scheduled
// or the notifier cannot run.
bool SCNetworkReachabilityScheduleWithRunLoop(SCNetworkReachabilityRef target);
// Takes it back; once this returns, no callback of the target runs (unless
// called from inside the target's own callback). False when not scheduled.
bool SCNetworkReachabilityUnscheduleFromRunLoop(SCNetworkReachabilityRef target);

// Test hooks. Flags given here are every target's answer (nullopt restores
// the computed answer); a failing read makes GetFlags return false; refused
// creation makes both Create calls return null; refused scheduling makes
// ScheduleWithRunLoop fail.
void SetReachabilityFlagsForTesting(std::optional<SCNetworkReachabilityFlags> flags);
void SetReachabilityReadFailsForTesting(bool fails);
void SetReachabilityCreationFailsForTesting(bool fails);
void SetReachabilitySchedulingFailsForTesting(bool fails);
// Makes the notifier thread deliver a change as if the network had changed.
void NotifyReachabilityTargets();

}  // namespace platform
