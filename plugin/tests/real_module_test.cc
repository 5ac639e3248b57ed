// The plug-in in the built libKolvane.so with the real engine, embedded by
// the host as a page would.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/ppapi/host/host.h"
#include "tests/support/local_services.h"

#ifdef KOLVANE_LIBRARY_PATH

namespace {

// The plug-in starts its engine with initialize(), which takes no start
// settings: for the test's span the environment names the engine's policy,
// recording and report servers, and a home folder of the test's own holds the
// configuration file naming its lookup servers (and takes its data), every one
// on loopback where nothing answers.
class LoopbackHome {
 public:
  LoopbackHome() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kolvane-plugin-home-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return;
    home_ = pattern;
    mkdir((home_ + "/Documents").c_str(), 0700);
    const kolvane::test::LocalServices services;
    std::ofstream(home_ + "/Documents/tavixsdk.json") << services.lookupParameters();
    tavix::rtc::RtcEngineContextEx start;
    services.apply(start);
    set("HOME", home_);
    set("XDG_CACHE_HOME", home_ + "/.cache");
    set("KOLVANE_POLICY_SERVER", start.policyServer);
    set("KOLVANE_RECORDING_SERVER", start.recordingServer);
    set("KOLVANE_REPORT_SERVER", start.reportServer);
    set("KOLVANE_REPORT_DISCOVERY_SERVER", start.reportDiscoveryServer);
  }
  ~LoopbackHome() {
    for (const auto& saved : saved_) {
      if (saved.second.first) {
        setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
      } else {
        unsetenv(saved.first.c_str());
      }
    }
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }
  bool ready() const { return !home_.empty(); }

 private:
  void set(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    saved_[name] = {old != nullptr, old != nullptr ? old : ""};
    setenv(name.c_str(), value.c_str(), 1);
  }

  std::string home_;
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

TEST(RealModuleTest, EmbedsJoinsAnswersAndEnds) {
  LoopbackHome home;
  ASSERT_TRUE(home.ready());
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
