// When freed memory goes back to the system: once departures have settled,
// one pass for a burst, never two passes close together, and a pass even
// while departures keep coming.
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/rtc/call/heap_return.h"

namespace tavix {
namespace rtc {
namespace {

struct Step {
  char what;     // 'f' a user's state freed, 'p' a poll
  uint64_t at;   // ms
  bool passes;   // for a poll: whether the pass runs
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(HeapReturnTest, PassesFollowTheSettleGapAndLongestWait) {
  const uint64_t s = HeapReturn::kSettleMs, g = HeapReturn::kLeastGapMs, w = HeapReturn::kLongestWaitMs;
  const std::vector<Case> cases = {
      {"nothing freed, no pass", {{'p', 0, false}, {'p', 100000, false}}},
      {"one departure, a pass once settled",
       {{'f', 1000, false}, {'p', 1000 + s - 1, false}, {'p', 1000 + s, true}, {'p', 1000 + s + 1, false}}},
      {"a burst costs one pass after its last departure",
       {{'f', 1000, false}, {'f', 2000, false}, {'p', 1000 + s, false}, {'f', 2500, false},
        {'p', 2500 + s, true}, {'p', 2500 + s + 1000, false}}},
      {"a second burst soon after waits for the gap",
       {{'f', 1000, false}, {'p', 1000 + s, true}, {'f', 1000 + s + 1, false},
        {'p', 1000 + s + 1 + s, false}, {'p', 1000 + s + g - 1, false}, {'p', 1000 + s + g, true}}},
      {"departures that never settle still get a pass",
       [&] {
         std::vector<Step> v;
         for (uint64_t t = 0; t <= w; t += 1000) {
           v.push_back({'f', 5000 + t, false});
           v.push_back({'p', 5000 + t, t == w});
         }
         return v;
       }()},
  };
  for (const Case& c : cases) {
    int ran = 0;
    HeapReturn heap([&ran] { ++ran; });
    for (const Step& step : c.steps) {
      if (step.what == 'f') {
        heap.noteFreed(step.at);
        continue;
      }
      const int before = ran;
      EXPECT_EQ(heap.poll(step.at), step.passes) << c.name << ", poll at " << step.at;
      EXPECT_EQ(ran - before, step.passes ? 1 : 0) << c.name << ", poll at " << step.at;
    }
    EXPECT_EQ(heap.passes(), ran) << c.name;
  }
}

volatile char sink_ = 0;

long ResidentKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

// The default pass gives back what threads freed inside their arenas: blocks
// below the mapping threshold, held behind one still in use, as a departed
// user's frame buffers sit behind what the call still holds.
TEST(HeapReturnTest, TheDefaultPassGivesBackWhatThreadsFreed) {
#ifdef KOLVANE_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator serves the heap and keeps what is freed in its quarantine";
#endif
  constexpr size_t kBlock = 64 * 1024;  // below the C library's mapping threshold
  constexpr int kBlocks = 800;          // 50 MB
  std::vector<void*> kept;
  std::thread([&] {
    std::vector<void*> freed;
    freed.reserve(kBlocks);
    kept.reserve(kBlocks / 8);
    for (int i = 0; i < kBlocks; ++i) {
      void* b = std::malloc(kBlock);
      std::memset(b, 1, kBlock);
      sink_ = static_cast<char*>(b)[kBlock - 1];
      freed.push_back(b);
      // What the call still holds sits between them: the freed runs never
      // reach the arena's top, which is all a free gives back by itself.
      if (i % 8 == 7) kept.push_back(std::malloc(64));
    }
    for (void* b : freed) std::free(b);
  }).join();
  const long before = ResidentKb();
  double ms = -1;
  HeapReturn::returnFreedMemory(&ms);
  const long after = ResidentKb();
  for (void* b : kept) std::free(b);
  std::printf("resident %ld -> %ld kB, the pass took %.2f ms\n", before, after, ms);
  EXPECT_GE(ms, 0);
  EXPECT_GT(before - after, 40 * 1024) << "most of the 50 MB freed should go back";
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
