// The policy service a started engine runs beside its report service: it
// fetches the policy documents from the policy server the engine's start
// settings name (the Python policy server on loopback), and a policy's
// parameters reach the parameter store through its network form.
#include "sdk/rtc/call/engine_policy_service.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/call/tests/started_engine.h"
#include "sdk/rtc/report/tests/python_peer.h"
#include "sdk/rtc/report/tests/test_util.h"

namespace tavix {
namespace rtc {
namespace {

using Json = commons::cjson::JsonWrapper;

const char kGlobalPath[] = "/profile/policy/global/default.apf";

class EnginePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, server.port());
    ReportSettings settings;
    settings.seed = 3;
    setEngineReportSettings(settings);
    // Reports go nowhere that answers; only the policy server matters here.
    engine.services.httpPort = server.port();
    logPath = engine.folder() + "/Logs/from-policy.log";
  }
  void TearDown() override {
    engine.stop();
    setEngineReportSettings(ReportSettings());
  }

  // The global policy; the other documents answer 404 and count as empty.
  void serveGlobal(const std::string& json) {
    server.send("policy " + std::string(kGlobalPath) + " 90 " + testing::toHex(json));
    for (Json line = server.readJson(); line.isValid() && !line.hasNode("ok"); line = server.readJson()) {
    }
  }
  // Waits for the service's requests until |path| was among them.
  bool requested(const std::string& path) {
    for (Json line = server.readJson(30000); line.isValid(); line = server.readJson(30000)) {
      paths.push_back(line.getStringValue("path", ""));
      if (paths.back() == path) return true;
    }
    return false;
  }
  int storedInt(const char* key) {
    Json answer;
    if (engine.engine().getParameters(("[\"" + std::string(key) + "\"]").c_str(), answer) != 0) return -1;
    return answer.getIntValue(key, -1);
  }
  // Polls the store until |key| holds |value|, with a generous deadline.
  bool storeReaches(const char* key, int value) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (storedInt(key) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The call context's policy service, read on the engine thread.
  template <typename Fn>
  bool onPolicyService(Fn fn) {
    return engine.onEngineThread([fn](RtcContext& rtc) {
      auto* call = dynamic_cast<EngineCallContext*>(rtc.callContext());
      auto* policy = call != nullptr ? dynamic_cast<EnginePolicyService*>(call->call().policyService()) : nullptr;
      return policy != nullptr && fn(rtc, policy);
    });
  }
  bool policyCached() {
    return onPolicyService([](RtcContext& rtc, EnginePolicyService*) { return rtc.cache().cache.__isset.policy; });
  }

  testing::PythonPeer server{{"policy", "0"}};
  testing::StartedEngine engine;
  std::string logPath;
  std::vector<std::string> paths;
};

TEST_F(EnginePolicyTest, AStartedEngineAppliesTheFetchedPolicy) {
  serveGlobal(R"({"configVersion": 4, "rtc.connection_lost_period": 7777, "rtc.log_file": ")" + logPath + R"("})");
  ASSERT_TRUE(engine.start());
  EXPECT_TRUE(requested(kGlobalPath));
  EXPECT_TRUE(storeReaches("rtc.connection_lost_period", 7777));
  EXPECT_TRUE(onPolicyService([](RtcContext&, EnginePolicyService* policy) {
    return policy->service() != nullptr && policy->service()->lastAppliedVersion() == "4.0.0.0";
  }));
  // The network may not move the log: the refused key never reached the call
  // layer, so no log file was opened there.
  struct stat st;
  EXPECT_NE(0, ::stat(logPath.c_str(), &st));
  // Stopping the engine ends the service with the call context, on the loop.
  engine.stop();
}

TEST_F(EnginePolicyTest, ALocalConfigurationFileWinsOverPolicies) {
  engine.writeConfigFile(R"({"rtc.connection_lost_period": 8000})");
  serveGlobal(R"({"configVersion": 5, "rtc.connection_lost_period": 7777})");
  ASSERT_TRUE(engine.start());
  EXPECT_TRUE(requested(kGlobalPath));
  // The policy is fetched and cached but not applied.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!policyCached() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(policyCached());
  EXPECT_EQ(8000, storedInt("rtc.connection_lost_period"));
  EXPECT_TRUE(onPolicyService([](RtcContext&, EnginePolicyService* policy) {
    return policy->service() != nullptr && policy->service()->lastAppliedVersion().empty();
  }));
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
