// Built under the address sanitizer only. There, every program loading
// libKolvane.so has the Objective-C runtime's own allocations suppressed by the
// runtime's library name (sdk/objc/lsan-runtime.supp); this checks that such a
// suppression still lets a leak of ours through: an object the kit's own code
// allocates and the program then loses is reported, with the kit's frame, as the
// only leak of a run that loaded and used the kit.
#import <Foundation/Foundation.h>

#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#import "sdk/objc/TavixPublisherConfiguration.h"

namespace {

std::string ThisProgram() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "";
  return std::string(path, static_cast<size_t>(n));
}

// Runs one test of this program as its own process, the way CTest runs the
// Objective-C binaries (sdk/objc/tests/with_runtime_suppressions.sh), and gives
// what it wrote and how it ended.
std::string RunAlone(const std::string& test, int* status) {
  std::string command = std::string("'") + KOLVANE_SOURCE_DIR +
                        "/sdk/objc/tests/with_runtime_suppressions.sh' '" + ThisProgram() +
                        "' --gtest_also_run_disabled_tests --gtest_filter=" + test + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  *status = pclose(pipe);
  return output;
}

// Kept out of line, so no register or live stack slot of the caller keeps the
// lost copy reachable when the leak check runs at exit.
__attribute__((noinline)) void LoseACopy() {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  TavixPublisherConfiguration* config = [[TavixPublisherConfiguration alloc] init];
  (void)[config copy];  // the copy the kit made is never released
  [config release];
  [pool release];
}

TEST(KitLeaks, DISABLED_LosesOneCopyTheKitMade) { LoseACopy(); }

TEST(KitLeaks, AnObjectTheKitMadeAndTheProgramLostIsTheOnlyLeakReported) {
  const char* options = getenv("ASAN_OPTIONS");
  if (options != nullptr && strstr(options, "detect_leaks=0") != nullptr) {
    GTEST_SKIP() << "leak detection is off (ASAN_OPTIONS=" << options << ")";
  }
  int status = 0;
  std::string output = RunAlone("KitLeaks.DISABLED_LosesOneCopyTheKitMade", &status);
  // LeakSanitizer fails the run (exit code or abort, as ASAN_OPTIONS says).
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("Direct leak of [0-9]+ byte\\(s\\) in 1 object\\(s\\)")))
      << output;
  EXPECT_NE(output.find("TavixPublisherConfiguration__copyWithZone_"), std::string::npos) << output;
  // Nothing of the runtime's, GNUstep Base's or the module's load is left in the report.
  EXPECT_TRUE(std::regex_search(
      output, std::regex("SUMMARY: AddressSanitizer: [0-9]+ byte\\(s\\) leaked in 1 allocation\\(s\\)")))
      << output;
}

}  // namespace
