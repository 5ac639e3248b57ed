// The leak checker of the sanitizer build stops every thread at a host's
// exit and scans what each one holds, its dynamic TLS blocks included. Its
// runtime (clang 14's) guesses a block's bounds from the 16 bytes before the
// block whenever the block starts 16 bytes into a page: under the address
// sanitizer's allocator those are the allocator's own chunk header, so a
// block of a small module's TLS that came first in a page gave a garbage
// range, and the tracer crashed scanning it ("Tracer caught signal 11", a
// host of the sanitizer call at its exit). ./run hands the sanitizer runs
// intercept_tls_get_addr=0: the blocks are then plain heap chunks, reached
// through each thread's vector of them from its static TLS, which the
// checker scans anyway.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLVANE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KOLVANE_TEST_ASAN 1
#endif

#if defined(KOLVANE_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if defined(KOLVANE_TEST_ASAN)
using SlotOfThisThread = long* (*)();

// In a child of its own: threads that each touched the module's TLS and keep
// memory that only their block points to, while the checker scans them all.
// Exits 0 when the scan ends and finds no leak.
void ScanThreadsHoldingTheModulesTls(int threads) {
  void* module = dlopen(KOLVANE_TLS_MODULE, RTLD_NOW);
  if (module == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::_Exit(2);
  }
  auto slot = reinterpret_cast<SlotOfThisThread>(dlsym(module, "kolvane_tls_module_slot_of_this_thread"));
  if (slot == nullptr) std::_Exit(3);
  std::mutex m;
  std::condition_variable cv;
  int touched = 0;
  bool done = false;
  std::vector<std::thread> held;
  for (int i = 0; i < threads; ++i) {
    held.emplace_back([&] {
      long* mine = slot();
      mine[1] = reinterpret_cast<long>(std::malloc(100));
      std::unique_lock<std::mutex> lock(m);
      ++touched;
      cv.notify_all();
      cv.wait(lock, [&] { return done; });
      std::free(reinterpret_cast<void*>(mine[1]));
    });
  }
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return touched == threads; });
  }
  const int leaked = __lsan_do_recoverable_leak_check();
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  for (std::thread& t : held) t.join();
  std::_Exit(leaked == 0 ? 0 : 4);
}
#endif

TEST(LeakCheckThreads, ThreadsHoldingALoadedModulesTlsAreScannedAndWhatTheyHoldIsNoLeak) {
#if !defined(KOLVANE_TEST_ASAN)
  GTEST_SKIP() << "the leak checker runs in the address-sanitizer build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 50 threads' blocks crashed the scan in every try with the guess on.
  EXPECT_EXIT(ScanThreadsHoldingTheModulesTls(50), ::testing::ExitedWithCode(0), "")
      << "ASAN_OPTIONS=" << (std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "");
#endif
}

}  // namespace
