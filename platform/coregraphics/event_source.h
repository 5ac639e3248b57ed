// Keyboard state queries. There is no keyboard to ask here: the answers come
// from a table that tests (and the demo) set, all keys up by default.
#pragma once

#include <cstdint>

namespace platform {

typedef uint16_t CGKeyCode;
typedef int32_t CGEventSourceStateID;

constexpr CGEventSourceStateID kCGEventSourceStatePrivate = -1;
constexpr CGEventSourceStateID kCGEventSourceStateCombinedSessionState = 0;
constexpr CGEventSourceStateID kCGEventSourceStateHIDSystemState = 1;

// Key codes above this are never down.
constexpr CGKeyCode kCGMaxKeyCode = 127;

// Whether |key| is down in the table; the state id is accepted and ignored.
bool CGEventSourceKeyState(CGEventSourceStateID stateID, CGKeyCode key);

void SetKeyStateForTesting(CGKeyCode key, bool down);
void ClearKeyStatesForTesting();

}  // namespace platform
