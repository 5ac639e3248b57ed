// Strict parsing of JSON texts that come from outside the engine's own code.
//
// Only RFC 8259 JSON is taken, and only what the engine's cJSON tree holds as
// written: the tree's own parser lets through texts that are no JSON ("01",
// "1.", raw control characters or invalid UTF-8 in strings), cuts a string at
// an escaped U+0000 and turns a number past the double range into an
// infinity. No value the engine keeps is nested deeper than a few levels, so a
// text nested deeper than kMaxJsonDepth is refused too: every later walk over
// the tree (copies, prints, comparisons) then stays shallow.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>

#include "sdk/commons/json_wrapper.h"

namespace tavix {
namespace rtc {

// Arrays and objects open at once at most, the outermost counted.
constexpr int kMaxJsonDepth = 16;

// Whether |text| (|length| bytes) is exactly one RFC 8259 JSON value, white
// space around it allowed, nested at most |maxDepth| levels, whose strings are
// valid UTF-8 without U+0000 or an unpaired surrogate escape and whose numbers
// are finite doubles (none too small to be anything but zero). One pass, no
// recursion: time and memory linear in the length.
bool isStrictJsonText(const char* text, size_t length, int maxDepth = kMaxJsonDepth);

// Parses |text| as exactly one strict JSON value (isStrictJsonText). False,
// with |out| emptied, for a null or refused text.
bool parseJsonStrict(const char* text, commons::cjson::JsonWrapper& out);

// Whether two trees hold the same value: the same kinds, numbers exactly
// equal, the same texts, array elements and object members in the same order
// under the same names (case-sensitive). Linear in the trees' size, unlike a
// comparison that looks each member up in the other object both ways.
bool sameJsonValue(const cJSON* a, const cJSON* b);

}  // namespace rtc
}  // namespace tavix
