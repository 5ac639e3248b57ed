/*
 * Covers the platform layer's basics: device model, UUIDs, directories, module paths, thread
 * names, clock, processor count and sysctl. The overrides for model, home directory and processor
 * count outlive a single call, so the tests that set them also reset them at the end.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <thread>

#include "platform/foundation/foundation.h"
#include "platform/mach/mach.h"
#include "tests/support/temp_dir.h"

TEST(Foundation, DeviceModelCanBeOverriddenAndRestored) {
  // Read before the override, to compare with once the empty string has removed it.
  std::string real = platform::DeviceModel();
  EXPECT_FALSE(real.empty());
  platform::SetDeviceModelForTesting("MacBookPro11,1");
  EXPECT_EQ(platform::DeviceModel(), "MacBookPro11,1");
  platform::SetDeviceModelForTesting("");
  EXPECT_EQ(platform::DeviceModel(), real);
}

TEST(Foundation, UuidsAreVersion4AndDistinct) {
  // The third group starts with the version digit 4 and the fourth with a variant digit of 8, 9, A
  // or B; letters must be upper case.
  std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::string a = platform::NewUuid(), b = platform::NewUuid();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

TEST(Foundation, CreateDirectoriesMakesEveryLevel) {
  kolvane::test::TempDir dir("kolvane-platform-");
  ASSERT_TRUE(dir.ok());
  const char* tmpl = dir.path().c_str();
  std::string deep = dir.path() + "/a/b/c";
  EXPECT_TRUE(platform::CreateDirectories(deep));
  struct stat st;
  EXPECT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(platform::CreateDirectories(deep));  // already there
  platform::SetHomeDirectoryForTesting(tmpl);
  EXPECT_EQ(platform::DocumentsDirectory(), std::string(tmpl) + "/Documents");
  platform::SetHomeDirectoryForTesting("");
}

TEST(Foundation, ModulePathFindsTheTestBinary) {
  static int here = 0;
  // The address of a static variable lies in the module that defines it, here the test program.
  EXPECT_EQ(platform::ModulePath(&here), platform::ExecutablePath());
}

TEST(Mach, ThreadNamesAreCutForTheKernelOnly) {
  // Runs on a thread of its own, so the test runner's thread keeps its name.
  std::thread t([] {
    platform::SetCurrentThreadName("TavixRtc_event_timer_thread");
    EXPECT_EQ(platform::CurrentThreadName(), "TavixRtc_event_timer_thread");
    char kernel[32] = {0};
    pthread_getname_np(pthread_self(), kernel, sizeof(kernel));
    // Linux keeps 15 characters and a terminating zero, which cuts the name after
    // "TavixRtc_event_".
    EXPECT_STREQ(kernel, "TavixRtc_event_");
    EXPECT_NE(platform::CurrentThreadId(), 0u);
  });
  t.join();
}

TEST(Mach, ClockIsMonotonicAndProcessorCountOverridable) {
  uint64_t a = platform::MachAbsoluteTime();
  uint64_t b = platform::MachAbsoluteTime();
  // Two readings may fall on the same tick, so equal values pass.
  EXPECT_LE(a, b);
  EXPECT_GE(platform::ProcessorCount(), 1);
  platform::SetProcessorCountForTesting(3);
  EXPECT_EQ(platform::ProcessorCount(), 3);
  platform::SetProcessorCountForTesting(0);
  EXPECT_GE(platform::ProcessorCount(), 1);
}

TEST(Foundation, SysctlHwModelAnswersTheDeviceModel) {
  platform::SetDeviceModelForTesting("MacBookPro14,1");
  char model[128];
  size_t size = sizeof(model);
  ASSERT_EQ(platform::sysctlbyname("hw.model", model, &size, nullptr, 0), 0);
  EXPECT_STREQ(model, "MacBookPro14,1");
  EXPECT_EQ(size, strlen("MacBookPro14,1") + 1);
  char small[4];
  size = sizeof(small);
  EXPECT_EQ(platform::sysctlbyname("hw.model", small, &size, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
  // A buffer that is too small still learns the needed size, 14 characters and the terminating
  // zero, so a caller can retry.
  EXPECT_EQ(size, strlen("MacBookPro14,1") + 1);
  // The size is set again because the failed call above changed it to 15.
  size = sizeof(model);
  EXPECT_EQ(platform::sysctlbyname("hw.ncpu", model, &size, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  // Passing a new value asks for a write, which is refused with EPERM.
  EXPECT_EQ(platform::sysctlbyname("hw.model", model, &size, model, 3), -1);
  EXPECT_EQ(errno, EPERM);
  platform::SetDeviceModelForTesting("");
}
