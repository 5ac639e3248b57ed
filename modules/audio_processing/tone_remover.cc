/*
 * Makes tone removers through one process-wide factory, falling back to the base class when none
 * is set; a mutex guards the slot.
 */
#include "modules/audio_processing/tone_remover.h"

#include <mutex>

namespace TavixRTC {
namespace {

std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}

ToneRemover::Factory& FactorySlot() {
  static ToneRemover::Factory factory;
  return factory;
}

}  // namespace

void ToneRemover::SetFactory(Factory factory) {
  std::lock_guard<std::mutex> lock(FactoryLock());
  FactorySlot() = std::move(factory);
}

ToneRemover* ToneRemover::Make(AudioProcessingImpl* apm) {
  std::lock_guard<std::mutex> lock(FactoryLock());
  // The factory runs with the lock held and the mutex is not recursive, so it must not call
  // SetFactory or Make itself.
  if (FactorySlot()) return FactorySlot()(apm);
  return new ToneRemover(apm);
}

}  // namespace TavixRTC
