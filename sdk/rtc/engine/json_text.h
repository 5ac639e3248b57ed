// Strict parsing of JSON texts that come from outside the engine's own code.
#pragma once

#include "sdk/commons/json_wrapper.h"

namespace tavix {
namespace rtc {

// Parses |text| as exactly one JSON value (white space around it allowed);
// anything after it makes the text invalid. False, with |out| emptied, for a
// null or invalid text.
bool parseJsonStrict(const char* text, commons::cjson::JsonWrapper& out);

}  // namespace rtc
}  // namespace tavix
