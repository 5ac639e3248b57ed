/*
 * Starts a real engine in a temporary directory with its services on loopback, for tests that need
 * more than fakes. The constructor waits for the start task's success line, onLoop blocks until
 * the worker has run a task, and the destructor releases the engine while the fake call factory is
 * still registered.
 */
#include "sdk/rtc/engine/tests/started_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/local_services.h"

namespace tavix {
namespace rtc {
namespace testing {

StartedEngine::StartedEngine(bool callLayer) {
  if (callLayer) factory_.reset(new ScopedCallContextFactory());
  std::string base = makeTempDir();
  mkdir((base + "/Data").c_str(), 0700);
  mkdir((base + "/Logs").c_str(), 0700);
  IRtcEngine* engine = createTavixRtcEngine();
  engine_ = static_cast<IRtcEngineEx*>(engine);
  RtcEngineContextEx context;
  context.eventHandler = &handler_;
  context.isExHandler = true;
  context.appId = kTestAppId;
  context.configDir = base;
  context.dataDir = base + "/Data";
  context.pluginDir = base;
  // Every service on loopback, where nothing answers.
  kolvane::test::LocalServices().apply(context);
  EXPECT_EQ(engine_->initializeEx(context), 0);
  // A 0 from initializeEx is not yet a finished start; the recorded callback with result 0 is.
  EXPECT_TRUE(handler_.waitForLine("onApiCallExecuted(rtc.api.start_engine,0)"));
}

StartedEngine::~StartedEngine() {
  engine_->release(true);
  factory_.reset();
}

void StartedEngine::onLoop(std::function<void()> task) {
  std::promise<void> done;
  auto finished = done.get_future();
  ASSERT_EQ(engine_->runOnWorkerThread([&] {
    task();
    done.set_value();
  }),
            0);
  ASSERT_EQ(finished.wait_for(kWait), std::future_status::ready);
}

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
