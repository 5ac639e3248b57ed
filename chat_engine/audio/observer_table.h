// The wrapper's parameter observers: one row per key, in connection order.
#pragma once

#include <functional>
#include <vector>

#include "sdk/rtc/engine/config_engine.h"

namespace tavix {
namespace media {

class AudioEngineWrapper;

struct ObserverEntry {
  // kTrigger: an action, a false bool does nothing (-22); kTriggerPassed and
  // kTriggerIgnored: a trigger whose bool value is passed on or ignored;
  // kValue: every value is passed on.
  enum class Kind { kValue, kTrigger, kTriggerPassed, kTriggerIgnored };
  const char* key;
  Kind kind;
  // Whether connection runs the observer with the current value (or a
  // trigger's pending set); the rest act only on later sets.
  bool deliverAtConnection;
  std::function<int(AudioEngineWrapper&, const config::AnyValue&)> run;
};

const std::vector<ObserverEntry>& AudioObserverTable();
// Runs |entry| with the trigger rules applied.
int RunObserver(const ObserverEntry& entry, AudioEngineWrapper& wrapper, const config::AnyValue& value);

}  // namespace media
}  // namespace tavix
