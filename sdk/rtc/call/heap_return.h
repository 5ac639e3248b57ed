// Gives the system back the memory that users leaving the call freed.
//
// A user's receive paths, decoders, frame buffers and audio channel are freed
// when it goes, but the C library keeps freed memory inside its arenas for
// later allocations, and the engine's threads each allocate from arenas of
// their own: after a burst of users (bogus ids of a hostile member among
// them) has come and gone, a host holds its peak for the rest of the call.
// Once the departures have settled the freed pages are handed back in one
// pass. A fixed threshold for mapping big blocks would return them too, but
// every frame buffer would then cost a map and an unmap.
//
// Engine thread only; times are milliseconds of the steady clock.
#pragma once

#include <cstdint>
#include <functional>

namespace tavix {
namespace rtc {

class HeapReturn {
 public:
  // What a pass does; the default hands the arenas' free pages back to the
  // system (malloc_trim).
  using Pass = std::function<void()>;
  // The last departure this long ago: the media engine's threads have let go
  // of what the users held, and users leaving together cost one pass.
  static constexpr uint64_t kSettleMs = 3000;
  // Departures that keep coming (a member rotating ids) still get a pass
  // once the first of them waited this long.
  static constexpr uint64_t kLongestWaitMs = 30000;
  // Two passes at least this far apart: a pass walks every arena under its
  // lock, which the real-time threads' allocations wait for (a pass took
  // 17-27 ms on a host of 320 MB that 127 bogus users had left).
  static constexpr uint64_t kLeastGapMs = 10000;

  HeapReturn();
  explicit HeapReturn(Pass pass);
  HeapReturn(const HeapReturn&) = delete;
  HeapReturn& operator=(const HeapReturn&) = delete;

  // A user's state went at |now|.
  void noteFreed(uint64_t now);
  // Runs the pass when it is due; true when it ran.
  bool poll(uint64_t now);

  bool pending() const { return pending_; }
  int passes() const { return passes_; }

  // The default pass; how long it took, in milliseconds, in |ms|.
  static void returnFreedMemory(double* ms = nullptr);

 private:
  Pass pass_;
  bool pending_ = false;
  uint64_t firstFreed_ = 0;
  uint64_t lastFreed_ = 0;
  bool passed_ = false;
  uint64_t lastPass_ = 0;
  int passes_ = 0;
};

}  // namespace rtc
}  // namespace tavix
