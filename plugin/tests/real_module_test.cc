// The plug-in in the built libKolvane.so with the real engine, embedded by
// the host as a page would.
#include <gtest/gtest.h>

#include "platform/ppapi/host/host.h"

#ifdef KOLVANE_LIBRARY_PATH

namespace {

TEST(RealModuleTest, EmbedsJoinsAnswersAndEnds) {
  ppapi_host::Host host;
  std::string error;
  ASSERT_TRUE(host.LoadModule(KOLVANE_LIBRARY_PATH, &error)) << error;
  PP_Instance instance = host.CreateInstance({{"channel", "demo"}, {"logging", "on"}});
  ASSERT_NE(instance, 0);
  host.SetView(instance, 320, 240);
  // The engine was made and initialised: no failure of initialize or of the join.
  for (const auto& line : host.Console(instance)) {
    EXPECT_EQ(line.text.find("engine_->initialize(context) failed"), std::string::npos)
        << line.text;
    EXPECT_EQ(line.text.find("engine_->joinChannel("), std::string::npos) << line.text;
  }
  host.PostMessageJson(instance, {{"type", "Request"}, {"command", "GetAllDevices"}});
  host.RunPending();
  auto responses = host.Responses(instance);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["command"], "GetAllDevices");
  EXPECT_TRUE(responses[0]["devices"].contains("audioinput"));
  host.DestroyInstance(instance);
  host.RunPending();
  EXPECT_TRUE(host.WrongThreadCalls().empty());
}

}  // namespace

#endif
