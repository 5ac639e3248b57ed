// Plug-ins start on the engine thread while the engine is still starting: a
// plug-in that registers its packet observer from its start must find the
// engine started, however soon that thread picks the start task up. The test
// holds the starting thread once the task is queued until the task has run,
// the order a busy machine may take at any start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/rtc_engine.h"
#include "sdk/rtc/engine/tests/engine_test_support.h"
#include "sdk/rtc/engine/tests/started_engine.h"
#include "tests/support/local_services.h"

#ifdef KOLVANE_TEST_APM_PLUGIN

namespace tavix {
namespace rtc {
namespace testing {
namespace {

namespace fs = std::filesystem;

constexpr int kStarts = 200;

TEST(EnginePlugIns, APlugInRegistersItsObserverFromItsStartEveryTime) {
  const std::string base = makeTempDir();
  ASSERT_EQ(mkdir((base + "/Data").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((base + "/plugins").c_str(), 0700), 0);
  const std::string plugin = base + "/plugins/libapm-observer.so";
  fs::copy_file(KOLVANE_TEST_APM_PLUGIN, plugin);
  fs::permissions(plugin, fs::perms(0755));
  const std::string logFile = base + "/plugin.log";
  setenv("KOLVANE_TEST_PLUGIN_LOG", logFile.c_str(), 1);

  for (int i = 0; i < kStarts; ++i) {
    RecordingHandler handler;
    IRtcEngineEx* engine = static_cast<IRtcEngineEx*>(createTavixRtcEngine());
    bool startRan = false;
    static_cast<RtcEngine*>(engine)->setStartQueuedHookForTesting(
        [&] { startRan = handler.waitForLine("onApiCallExecuted(rtc.api.start_engine,0)"); });
    RtcEngineContextEx context;
    context.eventHandler = &handler;
    context.isExHandler = true;
    context.appId = kTestAppId;
    context.configDir = base;
    context.dataDir = base + "/Data";
    context.pluginDir = base + "/plugins";
    kolvane::test::LocalServices().apply(context);
    EXPECT_EQ(engine->initializeEx(context), 0);
    EXPECT_TRUE(startRan);
    engine->release(true);
  }
  unsetenv("KOLVANE_TEST_PLUGIN_LOG");

  std::ifstream f(logFile);
  int starts = 0, stops = 0, refused = 0;
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("start ", 0) == 0) ++starts;
    if (line.rfind("stop ", 0) == 0) ++stops;
    if (line.rfind("observer-refused ", 0) == 0) ++refused;
  }
  EXPECT_EQ(starts, kStarts);
  EXPECT_EQ(stops, kStarts);
  EXPECT_EQ(refused, 0);
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix

#endif  // KOLVANE_TEST_APM_PLUGIN
