#include "sdk/objc/tests/objc_test_support.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

static int probes_freed = 0;

@implementation ObjcTestProbe
+ (int)freed {
  return probes_freed;
}
+ (void)resetFreed {
  probes_freed = 0;
}
- (void)dealloc {
  ++probes_freed;
  [super dealloc];
}
@end

// GNUstep Base makes some classes' shared placeholders in +initialize and keeps
// them where LeakSanitizer cannot see them (NSArray's is reported as a direct leak
// of 24 bytes). Initialising those classes once before any test, in a frame of its
// own that lsan-runtime.supp names, lets each test run alone still report every
// leak of its own.
extern "C" __attribute__((noinline, used)) void FoundationClassesInitialisedOnce(void) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  Class classes[] = {[NSArray class],      [NSMutableArray class],      [NSDictionary class],
                     [NSMutableDictionary class], [NSString class], [NSMutableString class],
                     [NSData class],       [NSMutableData class],       [NSNumber class],
                     [NSSet class]};
  for (Class c : classes) [[[c alloc] init] release];
  [pool release];
}

namespace {
class FoundationSetUp : public ::testing::Environment {
 public:
  void SetUp() override { FoundationClassesInitialisedOnce(); }
};
[[maybe_unused]] ::testing::Environment* const foundation_set_up =
    ::testing::AddGlobalTestEnvironment(new FoundationSetUp);
}  // namespace

// The names of the process's threads, for the failure message.
std::string ThreadNames() {
  std::string names;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(d)) {
      if (entry->d_name[0] == '.') continue;
      char path[96];
      snprintf(path, sizeof(path), "/proc/self/task/%s/comm", entry->d_name);
      if (FILE* f = fopen(path, "r")) {
        char name[64] = {0};
        if (fgets(name, sizeof(name), f) != nullptr) names += std::string(name);
        fclose(f);
      }
    }
    closedir(d);
  }
  return names;
}

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* entry = readdir(d)) {
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n - (strcmp(dir, "/proc/self/fd") == 0 ? 1 : 0);  // the listing's own descriptor
}


void ExpectNoMoreThreadsOrDescriptors(int threads, int fds, const std::string& namesBefore) {
  // Threads that a stopped service only signalled end on their own: wait for
  // the counts, with a deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((CountEntries("/proc/self/task") > threads || CountEntries("/proc/self/fd") > fds) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LE(CountEntries("/proc/self/task"), threads) << "before:\n" << namesBefore << "after:\n" << ThreadNames();
  EXPECT_LE(CountEntries("/proc/self/fd"), fds);
}
