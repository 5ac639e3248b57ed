// The table of the collection's keys.
#pragma once

#include <cstddef>

#include "sdk/rtc/engine/config_engine.h"

namespace tavix {
namespace media {

enum class CheGroup { kAudio, kVideo, kCommon, kProfile };

// How the collection reacts to a key: plain keys are only stored; observer
// and trigger keys reach whoever connected to them; a filter key is stored
// only when its connected filter accepts it.
enum class CheKind { kPlain, kObserver, kFilter, kTrigger };

struct CheKey {
  CheGroup group;
  const char* key;
  config::AnyValue::Type type;
  CheKind kind;
  const char* defaultJson;  // null: no default
};

extern const CheKey kCheKeys[];
extern const size_t kCheKeyCount;

}  // namespace media
}  // namespace tavix
