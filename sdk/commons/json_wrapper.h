// The engine core's JSON value (the class lives with the engine's
// application headers, which hand it out): this adds the JSON library
// itself, which the core's users walk nodes with, and the tree merge.
#pragma once

#include <cjson/cJSON.h>

#include "sdk/rtc/engine/api/json_wrapper.h"

namespace tavix {
namespace commons {
namespace cjson {

// Merges |src| into |dst| (see JsonWrapper::merge); children that move leave |src|.
void doMerge(cJSON* dst, cJSON* src);

}  // namespace cjson
}  // namespace commons
}  // namespace tavix
