// What the engine needs of the call context, which the call layer above it
// implements. The engine reaches the call only through this interface and
// the factory the call layer registers.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/rtc/engine/task_context.h"

namespace tavix {
namespace rtc {

struct SignalCollection;
class CallParameterCollection;

// The call statistics' list of error and warning codes. cacheError is called
// from the engine thread and from the receive threads of packet decryption,
// so the implementation takes its own lock.
class ICallStat {
 public:
  virtual void cacheError(int code) = 0;

 protected:
  virtual ~ICallStat() {}
};

// Call modes.
enum CallMode : int {
  CALL_MODE_IDLE = 0,
  CALL_MODE_IN_CALL = 1,
  CALL_MODE_ECHO_TEST = 2,
};

// Channel-key states.
enum ChannelKeyState : int {
  CHANNEL_KEY_RENEWED = 1,
  CHANNEL_KEY_JOINED = 2,
  // A channel-create answer asked for a key; key errors then ask nothing.
  CHANNEL_KEY_REQUESTED = 3,
};

class ICallContext : public TaskContextBase<kCallTaskContextId> {
 public:
  // The channel of the current call.
  virtual const std::string& channelName() const = 0;
  // 0 until the call has joined.
  virtual uint32_t localUid() const = 0;
  // Monotonic milliseconds at which the join started.
  virtual uint32_t joinStartTime() const = 0;
  virtual int mode() const = 0;
  // The media link is up. Read from receive threads: an atomic.
  virtual bool isLinkUp() const = 0;
  // Read from receive threads: an atomic.
  virtual int keyState() const = 0;
  // The current call's statistics; null when the call has none. Safe to call
  // from a receive thread while a call runs.
  virtual ICallStat* getCallStat() = 0;
  virtual CallParameterCollection& parameters() = 0;
  virtual SignalCollection& signals() = 0;
};

}  // namespace rtc
}  // namespace tavix
