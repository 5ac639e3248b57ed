// The check an application's parameter text passes where the engine first
// receives it, on the caller's thread, before anything is queued: the text
// must be one strict JSON object with members (json_text.h: RFC 8259 only,
// finite numbers, nested at most kMaxJsonDepth levels), checked in time
// linear in its length, and each value of an engine key
// ("rtc." keys of the call parameter tables) must be one its parameter can
// hold as written. A value the parameter would take as another one (a port
// of -5 kept as 65531, 99999999999 kept as 2147483647, 2.5 kept as 2, a
// list with a number in it kept without it) or of the wrong kind is refused
// with the whole text, so nothing of it is applied; so is a renewed channel
// key or a permission key longer than the join can send (join_limits.h).
//
// Keys the tables do not hold (the media engine's "che." keys, the call
// context's own keys) are left to their handlers, which report their result
// per key as before; but for a device choice, given |engine|, the id must be
// one the media engine lists, as the device managers check it
// (checkDeviceChoice).
#pragma once

#include <string>

namespace tavix {
namespace rtc {

class IRtcEngine;

// 0 when the text may be queued; -2 for a null text, a text that is not one
// strict JSON object, or a value an engine key cannot hold (|refusedKey|
// names it);
// -1 for an object without members, which sets nothing.
int checkParameterText(const char* text, std::string* refusedKey = nullptr, IRtcEngine* engine = nullptr);

}  // namespace rtc
}  // namespace tavix
