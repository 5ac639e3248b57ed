/*
 * Checks that the key table returns what was set, that the state id makes no difference and that
 * codes past its end stay up.
 */
#include <gtest/gtest.h>

#include "platform/coregraphics/event_source.h"

namespace {

using namespace platform;

TEST(CoreGraphicsKeyState, AnswersFromTheTableAndOutOfRangeKeysAreUp) {
  ClearKeyStatesForTesting();
  EXPECT_FALSE(CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, 0));
  SetKeyStateForTesting(0, true);
  SetKeyStateForTesting(92, true);
  // Above kCGMaxKeyCode (127), so the call is ignored and the query for 200 below still answers
  // up.
  SetKeyStateForTesting(200, true);
  EXPECT_TRUE(CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, 0));
  EXPECT_TRUE(CGEventSourceKeyState(kCGEventSourceStateCombinedSessionState, 92));
  EXPECT_FALSE(CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, 91));
  EXPECT_FALSE(CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, 200));
  SetKeyStateForTesting(0, false);
  EXPECT_FALSE(CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, 0));
  // Key 92 is still down here, which makes the next check prove the clearing.
  ClearKeyStatesForTesting();
  EXPECT_FALSE(CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, 92));
}

}  // namespace
