// The service addresses an engine is started with: how a setting reads, that
// one that cannot be read refuses the start (never leaving the service at its
// built-in server), and that an empty setting takes its environment variable.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/engine_settings.h"
#include "sdk/rtc/engine/rtc_context.h"
#include "sdk/rtc/engine/tests/engine_fakes.h"
#include "sdk/rtc/engine/tests/engine_test_support.h"
#include "sdk/rtc/engine/tests/started_engine.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

TEST(ServiceAddress, ReadsHostsAddressesAndPorts) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
    bool literal;
  } cases[] = {
      {"", true, "", 0, false},
      {"127.0.0.1", true, "127.0.0.1", 0, true},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
      {"127.0.0.1:1", true, "127.0.0.1", 1, true},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535, true},
      {"::1", true, "::1", 0, true},
      {"[::1]:80", true, "::1", 80, true},
      {"[::1]", true, "::1", 0, true},
      {"policy.example", true, "policy.example", 0, false},
      {"policy.example.:443", true, "policy.example.", 443, false},
      {"a-b.c9:9700", true, "a-b.c9", 9700, false},
      {"127.0.0.1:0", false, "", 0, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:", false, "", 0, false},
      {"127.0.0.1:8o", false, "", 0, false},
      {"127.0.0.1:080080", false, "", 0, false},
      {"1.2.3", false, "", 0, false},
      {"300.1.1.1", false, "", 0, false},
      {"[::1]80", false, "", 0, false},
      {"[::1", false, "", 0, false},
      {"[policy.example]:80", false, "", 0, false},
      {"::g", false, "", 0, false},
      {"-policy.example", false, "", 0, false},
      {"policy..example", false, "", 0, false},
      {"policy_example", false, "", 0, false},
      {"http://policy.example", false, "", 0, false},
      {"policy.example/path", false, "", 0, false},
      {" 127.0.0.1", false, "", 0, false},
      {":80", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ServiceAddress address;
    address.host = "unchanged";
    ASSERT_EQ(c.ok, parseServiceAddress(c.text, &address));
    if (!c.ok) {
      EXPECT_EQ("unchanged", address.host);
      continue;
    }
    EXPECT_EQ(c.host, address.host);
    EXPECT_EQ(c.port, address.port);
    EXPECT_EQ(c.literal, address.literal);
  }
}

// The address readers stop at a zero byte; the text around one is refused
// whole instead of passing as the address before it.
TEST(ServiceAddress, RefusesTextWithAZeroByte) {
  using namespace std::string_literals;
  for (const std::string& text : {"::1\0"s, "::1\0\0\0\0#\0\0\0\0\0\1\0\0\0"s, "[::1\0x]:80"s, "127.0.0.1\0"s,
                                  "127.0.0.1\0:80"s, "policy.example\0"s}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    ServiceAddress address;
    EXPECT_FALSE(parseServiceAddress(text, &address));
  }
}

// Seeded random texts from the characters addresses are made of: whatever
// is accepted has a host free of what would leave a URL's authority, and
// written back it reads as the same address.
TEST(ServiceAddress, RandomTextsReadConsistently) {
  static const char kAlphabet[] = "0123456789abcdefx.:[]-/@ %";
  std::mt19937 random(20240611);
  int accepted = 0;
  for (int n = 0; n < 50000; ++n) {
    std::string text;
    const size_t length = random() % 24;
    for (size_t i = 0; i < length; ++i) text += kAlphabet[random() % (sizeof(kAlphabet) - 1)];
    ServiceAddress address;
    if (!parseServiceAddress(text, &address) || address.empty()) continue;
    ++accepted;
    SCOPED_TRACE(text);
    ASSERT_EQ(std::string::npos, address.host.find_first_of("/?#@% []"));
    const bool v6 = address.host.find(':') != std::string::npos;
    std::string again = v6 ? "[" + address.host + "]" : address.host;
    if (address.port != 0) again += ":" + std::to_string(address.port);
    ServiceAddress reread;
    ASSERT_TRUE(parseServiceAddress(again, &reread)) << again;
    EXPECT_EQ(address.host, reread.host);
    EXPECT_EQ(address.port, reread.port);
    EXPECT_EQ(address.literal, reread.literal);
  }
  // The alphabet reaches names, addresses and ports alike.
  EXPECT_GT(accepted, 1000);
}

// Sets an environment variable for one test and restores it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(ServiceAddress, AnEmptySettingTakesItsEnvironmentVariable) {
  ScopedVariable policy("KOLVANE_POLICY_SERVER", "127.0.0.3:81");
  ScopedVariable recording("KOLVANE_RECORDING_SERVER", "127.0.0.4");
  ScopedVariable report("KOLVANE_REPORT_SERVER", "[::1]:8001");
  ScopedVariable discovery("KOLVANE_REPORT_DISCOVERY_SERVER", "127.0.0.5:9701");
  RtcEngineContextEx context;
  context.recordingServer = "127.0.0.6:82";  // a given setting wins
  ServiceAddresses addresses;
  ASSERT_TRUE(RtcContext::readServiceAddresses(context, &addresses));
  EXPECT_EQ("127.0.0.3", addresses.policy.host);
  EXPECT_EQ(81, addresses.policy.port);
  EXPECT_EQ("127.0.0.6", addresses.recording.host);
  EXPECT_EQ(82, addresses.recording.port);
  EXPECT_EQ("::1", addresses.report.host);
  EXPECT_EQ(8001, addresses.report.port);
  EXPECT_EQ("127.0.0.5", addresses.reportDiscovery.host);
  EXPECT_EQ(9701, addresses.reportDiscovery.port);
}

// A start whose address cannot be read is refused with -2, from the setting
// or from the environment; the engine stays unstarted.
TEST(ServiceAddress, AnUnreadableAddressRefusesTheStart) {
  RecordingHandler handler;
  const std::string dir = makeTempDir();
  auto startWith = [&](void (*set)(RtcEngineContextEx&)) {
    IRtcEngineEx* engine = static_cast<IRtcEngineEx*>(createTavixRtcEngine());
    RtcEngineContextEx context;
    context.eventHandler = &handler;
    context.appId = kTestAppId;
    context.dataDir = context.configDir = context.pluginDir = dir;
    set(context);
    int result = engine->initializeEx(context);
    bool started = engine->getRtcContext() != nullptr;
    engine->release(true);
    return result == -2 && !started;
  };
  EXPECT_TRUE(startWith([](RtcEngineContextEx& c) { c.policyServer = "127.0.0.1:0"; }));
  EXPECT_TRUE(startWith([](RtcEngineContextEx& c) { c.recordingServer = "[::1"; }));
  EXPECT_TRUE(startWith([](RtcEngineContextEx& c) { c.reportServer = "report server"; }));
  EXPECT_TRUE(startWith([](RtcEngineContextEx& c) { c.reportDiscoveryServer = "1.2.3:9700"; }));
  ScopedVariable bad("KOLVANE_REPORT_SERVER", "http://report.example");
  EXPECT_TRUE(startWith([](RtcEngineContextEx&) {}));
}

// The local address: the start setting, else the environment, else the
// process's test network; it must be an IP address.
TEST(LocalAddress, StartSettingEnvironmentAndTestNetwork) {
  struct Case {
    const char* given;
    bool ok;
    const char* address;
  } cases[] = {{"", true, ""}, {"127.0.0.2", true, "127.0.0.2"}, {"::1", true, "::1"},
               {"localhost", false, ""}, {"127.0.0.2:40", false, ""}, {"300.1.1.1", false, ""}};
  for (const Case& c : cases) {
    RtcEngineContextEx context;
    context.localAddress = c.given;
    std::string out = "x";
    EXPECT_EQ(RtcContext::readLocalAddress(context, &out), c.ok) << c.given;
    EXPECT_EQ(out, c.address) << c.given;
  }
  RtcEngineContextEx unset;
  std::string out;
  {
    ScopedVariable variable("KOLVANE_LOCAL_ADDRESS", "127.0.0.3");
    ASSERT_TRUE(RtcContext::readLocalAddress(unset, &out));
    EXPECT_EQ(out, "127.0.0.3");
  }
  EXPECT_EQ(setTavixRtcEngineNetworkForTesting("not an address"), -2);
  ASSERT_EQ(setTavixRtcEngineNetworkForTesting("127.0.0.4"), 0);
  ASSERT_TRUE(RtcContext::readLocalAddress(unset, &out));
  EXPECT_EQ(out, "127.0.0.4") << "the test network's address";
  RtcEngineContextEx named;
  named.localAddress = "127.0.0.5";
  ASSERT_TRUE(RtcContext::readLocalAddress(named, &out));
  EXPECT_EQ(out, "127.0.0.5") << "the start setting wins";
  ASSERT_EQ(setTavixRtcEngineNetworkForTesting(nullptr), 0);
  ASSERT_TRUE(RtcContext::readLocalAddress(unset, &out));
  EXPECT_EQ(out, "");
}

// A started engine's UDP sockets bind to its local address.
TEST(LocalAddress, AStartedEnginesLoopBindsThere) {
  RecordingHandler handler;
  const std::string dir = makeTempDir();
  IRtcEngineEx* engine = static_cast<IRtcEngineEx*>(createTavixRtcEngine());
  RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = kTestAppId;
  context.dataDir = context.configDir = context.pluginDir = dir;
  context.localAddress = "127.0.0.2";
  ASSERT_EQ(engine->initializeEx(context), 0);
  RtcContext* rtc = engine->getRtcContext();
  ASSERT_NE(rtc, nullptr);
  ASSERT_NE(rtc->ioEngine(), nullptr);
  EXPECT_EQ(rtc->ioEngine()->local_address(), "127.0.0.2");
  engine->release(true);
  IRtcEngineEx* refused = static_cast<IRtcEngineEx*>(createTavixRtcEngine());
  context.localAddress = "loopback";
  EXPECT_EQ(refused->initializeEx(context), -2);
  refused->release(true);
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
