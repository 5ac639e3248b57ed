#include "sdk/rtc/call/heap_return.h"

#include <malloc.h>

#include <chrono>
#include <utility>

#include "sdk/commons/log.h"

namespace tavix {
namespace rtc {

HeapReturn::HeapReturn() : HeapReturn([] { returnFreedMemory(); }) {}

HeapReturn::HeapReturn(Pass pass) : pass_(std::move(pass)) {}

void HeapReturn::noteFreed(uint64_t now) {
  if (!pending_) firstFreed_ = now;
  pending_ = true;
  lastFreed_ = now;
}

bool HeapReturn::poll(uint64_t now) {
  if (!pending_) return false;
  const bool settled = now - lastFreed_ >= kSettleMs;
  const bool waitedLongest = now - firstFreed_ >= kLongestWaitMs;
  if (!settled && !waitedLongest) return false;
  if (passed_ && now - lastPass_ < kLeastGapMs) return false;
  pending_ = false;
  passed_ = true;
  lastPass_ = now;
  ++passes_;
  if (pass_) pass_();
  return true;
}

void HeapReturn::returnFreedMemory(double* ms) {
  const auto start = std::chrono::steady_clock::now();
  const int returned = malloc_trim(0);
  const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (ms != nullptr) *ms = took;
  commons::log(commons::LOG_FILTER_INFO, "[pm] freed memory of users gone %s to the system in %.1f ms",
               returned != 0 ? "given back" : "not given back (none free)", took);
}

}  // namespace rtc
}  // namespace tavix
