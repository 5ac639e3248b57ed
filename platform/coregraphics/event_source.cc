#include "platform/coregraphics/event_source.h"

#include <atomic>

namespace platform {
namespace {
// Read by the audio capture thread while a test thread sets it.
std::atomic<bool> g_keys[kCGMaxKeyCode + 1];
}  // namespace

bool CGEventSourceKeyState(CGEventSourceStateID, CGKeyCode key) {
  if (key > kCGMaxKeyCode) return false;
  return g_keys[key].load(std::memory_order_relaxed);
}

void SetKeyStateForTesting(CGKeyCode key, bool down) {
  if (key > kCGMaxKeyCode) return;
  g_keys[key].store(down, std::memory_order_relaxed);
}

void ClearKeyStatesForTesting() {
  for (auto& key : g_keys) key.store(false, std::memory_order_relaxed);
}

}  // namespace platform
