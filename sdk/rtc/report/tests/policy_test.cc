// The policy service against a Python policy server whose documents are
// compressed and scrambled by Python's own zlib: the request paths, merging
// and versions, application through the store's network form, and the bodies
// that must record nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/cityhash.h"
#include "sdk/commons/network_info.h"
#include "sdk/rtc/report/policy_service.h"
#include "sdk/rtc/report/tests/python_peer.h"
#include "sdk/rtc/report/tests/report_test_host.h"
#include "sdk/rtc/report/tests/test_util.h"

namespace tavix {
namespace rtc {
namespace {

using testing::fromHex;
using testing::PythonPeer;
using testing::ReportTestHost;
using testing::toHex;
using Json = commons::cjson::JsonWrapper;

const std::string kIndex = "/profile/policy/deviceType/index.apf";
const std::string kGlobal = "/profile/policy/global/default.apf";
const std::string kVersion = "/profile/policy/version/1.9.0.apf";

class PolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, server.port());
    settings = ReportTestHost::loopbackSettings();
    settings.policyPort = server.port();
    std::string app = host.appIdValue;
    vendorPath = "/profile/policy/vendor/" +
                 std::to_string(static_cast<unsigned long long>(commons::CityHash64WithSeed(app.data(), app.size(), 7))) +
                 ".apf";
  }

  void command(const std::string& line) {
    server.send(line);
    for (;;) {
      auto json = server.readJson();
      if (!json.isValid() || json.hasNode("ok")) return;
      requests.push_back(json);
    }
  }
  void policy(const std::string& path, const std::string& json, int scramble = 0x5A) {
    command("policy " + path + " " + std::to_string(scramble) + " " + toHex(json));
  }
  void serveAll() {
    policy(kIndex, R"({"MacBookPro": "mbp.apf", "MacBookPro11": "mbp11.apf", "iMac": "imac.apf"})");
    policy(kGlobal, R"({"configVersion": 3, "rtc.k": "global", "rtc.only_global": 1, "rtc.obj": {"a": 1}})");
    policy("/profile/policy/deviceType/mbp11.apf", R"({"configVersion": 1, "rtc.k": "device", "rtc.obj": {"b": 2}})");
    policy(vendorPath, R"({"configVersion": 7, "rtc.k": "vendor"})");
    policy(kVersion, R"({"configVersion": 2, "rtc.k": "version"})");
  }
  void collect() {
    std::string line;
    while (server.tryLine(&line)) requests.push_back(Json(line.c_str()));
  }
  // Serves the loop until the service has no more requests to make.
  void waitRequests(size_t count) {
    host.pump([&] {
      collect();
      return requests.size() >= count;
    });
    host.settle(100);
    collect();
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.getStringValue("path", ""));
    return out;
  }
  Json applied(size_t i) const { return Json(host.appliedTexts.at(i).c_str()); }

  ReportTestHost host;
  PythonPeer server{{"policy", "0"}};
  ReportSettings settings;
  std::string vendorPath;
  std::vector<Json> requests;
};

TEST_F(PolicyTest, FourPoliciesMergeIntoOneVersion) {
  serveAll();
  PolicyService service(host, false, settings);
  waitRequests(5);
  ASSERT_TRUE(host.pump([&] { return !service.lastAppliedVersion().empty(); }));
  EXPECT_EQ("3.1.7.2", service.lastAppliedVersion());
  std::vector<std::string> got = paths();
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {kIndex, kGlobal, "/profile/policy/deviceType/mbp11.apf", vendorPath, kVersion};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, got);
  for (const auto& r : requests) EXPECT_STREQ("policy.kolvane.invalid", r.getStringValue("host", ""));
  ASSERT_EQ(1u, host.appliedTexts.size());
  Json merged = applied(0);
  EXPECT_STREQ("version", merged.getStringValue("rtc.k", ""));
  EXPECT_EQ(1, merged.getIntValue("rtc.only_global", 0));
  EXPECT_EQ(1, merged.getObject("rtc.obj").getIntValue("a", 0));
  EXPECT_EQ(2, merged.getObject("rtc.obj").getIntValue("b", 0));
  EXPECT_STREQ("3.1.7.2", merged.getStringValue("policyVersion", ""));
  // Cached for a day, and the next tick a day later.
  ASSERT_TRUE(host.document.__isset.policy);
  EXPECT_EQ(static_cast<int64_t>(host.sim.system_ms() / 1000) + 86400, host.document.policy.expired);
  EXPECT_EQ(1, host.cacheFlushes);
  EXPECT_EQ(86400000u, service.pollPeriodMs());
  std::string json;
  ASSERT_TRUE(service.convertPolicyDocToJsonString(json, host.document.policy.params));
  EXPECT_EQ(host.appliedTexts[0], json);
  EXPECT_TRUE(service.gathered().empty());
}

TEST_F(PolicyTest, MissingVendorPolicyCountsAsEmpty) {
  serveAll();
  command("doc " + vendorPath + " 404");
  PolicyService service(host, false, settings);
  ASSERT_TRUE(host.pump([&] { return !service.lastAppliedVersion().empty(); }));
  EXPECT_EQ("3.1.0.2", service.lastAppliedVersion());
}

TEST_F(PolicyTest, DeviceIndexTakesTheLongestMatchingPrefix) {
  struct Case {
    std::string index;
    std::string deviceType;  // requested path, empty when none
  } cases[] = {
      {R"({"": "any.apf", "MacBookPro": "mbp.apf", "MacBookPro11": "mbp11.apf"})", "mbp11.apf"},
      {R"({"MacBookPro11": "first.apf", "MacBookPro12": "x.apf", "MacBookPro11,": "sub/dir-1_a.apf"})",
       "sub/dir-1_a.apf"},
      {R"({"iMac": "imac.apf"})", ""},
      {R"({"MacBookPro": 5})", ""},
      // Paths that would leave the policy folder count as no path.
      {R"({"MacBookPro": "../vendor/x.apf"})", ""},
      {R"({"MacBookPro": "/etc/passwd"})", ""},
      {R"({"MacBookPro": "a//b.apf"})", ""},
      {R"({"MacBookPro": "a b.apf"})", ""},
      {"{\"MacBookPro\": \"" + std::string(257, 'a') + "\"}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    command("clear");
    requests.clear();
    host.document = cache::CacheDocument();  // the last case's merge was cached
    policy(kIndex, c.index);
    policy(kGlobal, R"({"configVersion": 3})");
    policy(vendorPath, R"({"configVersion": 7})");
    policy(kVersion, R"({"configVersion": 2})");
    if (!c.deviceType.empty()) policy("/profile/policy/deviceType/" + c.deviceType, R"({"configVersion": 1})");
    PolicyService service(host, false, settings);
    waitRequests(c.deviceType.empty() ? 4 : 5);
    ASSERT_TRUE(host.pump([&] { return !service.lastAppliedVersion().empty(); }));
    // The device-type policy is the second number.
    EXPECT_EQ(c.deviceType.empty() ? "3.0.7.2" : "3.1.7.2", service.lastAppliedVersion());
    EXPECT_EQ(c.deviceType.empty() ? 4u : 5u, requests.size());
  }
}

TEST_F(PolicyTest, AppliedOncePerVersionAndNeverInACall) {
  serveAll();
  host.callModeValue = 1;
  auto service = std::make_unique<PolicyService>(host, false, settings);
  ASSERT_TRUE(host.pump([&] { return host.document.__isset.policy; }));
  host.settle(100);
  EXPECT_TRUE(host.appliedTexts.empty());  // cached, not applied
  // A tick on a LAN while the cached policy is current applies it, once.
  host.callModeValue = 0;
  host.sim.advance(300000);
  ASSERT_EQ(1u, host.appliedTexts.size());
  host.sim.advance(300000);
  EXPECT_EQ(1u, host.appliedTexts.size());
  // A new service applies the cached policy at once, and does not poll.
  size_t urls = host.urls.size();
  service = std::make_unique<PolicyService>(host, false, settings);
  EXPECT_EQ(2u, host.appliedTexts.size());
  EXPECT_EQ(urls, host.urls.size());
  // The apply-disabled flag keeps it from the store.
  service = std::make_unique<PolicyService>(host, true, settings);
  EXPECT_EQ(2u, host.appliedTexts.size());
}

TEST_F(PolicyTest, NetworkRefusedKeysNeverReachTheStore) {
  policy(kIndex, R"({})");
  policy(kGlobal, R"({"rtc.log_file": "/tmp/elsewhere.log", "rtc.kept_value": 5})");
  PolicyService service(host, false, settings);
  ASSERT_TRUE(host.pump([&] { return !host.appliedTexts.empty(); }));
  EXPECT_EQ("0.0.0.0", service.lastAppliedVersion());
  const Json& pending = host.store.pendingValues();
  EXPECT_TRUE(pending.hasNode("rtc.kept_value"));
  EXPECT_FALSE(pending.hasNode("rtc.log_file"));
}

// Each of these bodies for the global policy records nothing: the merge waits.
TEST_F(PolicyTest, UndecodableBodiesRecordNothing) {
  std::string big(65537, ' ');
  big[0] = '{';
  big[65536] = '}';
  struct Case {
    const char* what;
    std::function<void()> serve;
  } cases[] = {
      {"wrong scramble", [&] { policy(kGlobal, R"({"rtc.x": 1})", 0x5B); }},
      {"broken zlib", [&] {
         std::string doc = fromHex("15 02 18 04") + "\x11\x22\x33\x44" + std::string(1, '\0');
         command("doc " + kGlobal + " 200 " + toHex(doc));
       }},
      {"decoded over 65536 bytes", [&] { policy(kGlobal, big); }},
      {"not a document", [&] { command("doc " + kGlobal + " 200 " + toHex("<html>not found</html>")); }},
      // A sound document that bytes behind its end make too large.
      {"body over 256 KiB", [&] {
         policy(kGlobal, R"({"rtc.x": 1})");
         command("pad " + kGlobal + " " + std::to_string(256 * 1024));
       }},
      {"server error", [&] { command("doc " + kGlobal + " 500"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    command("clear");
    requests.clear();
    host.document = cache::CacheDocument();
    policy(kIndex, R"({})");
    policy(vendorPath, R"({"configVersion": 7})");
    policy(kVersion, R"({"configVersion": 2})");
    c.serve();
    PolicyService service(host, false, settings);
    waitRequests(4);
    host.settle(200);
    EXPECT_EQ(0u, service.gathered().count(PolicyService::kGlobal));
    EXPECT_EQ(3u, service.gathered().size());
    EXPECT_TRUE(host.appliedTexts.empty());
  }
}

TEST_F(PolicyTest, PollPeriodFollowsTheCachedExpiryWithinBounds) {
  PolicyService probe(host, true, settings);  // encodes a cached policy
  cache::PolicyDocument document;
  ASSERT_TRUE(probe.convertJsonStringToPolicyDoc(document, R"({"policyVersion": "9.9.9.9"})"));
  struct Case {
    int64_t expiresIn;
    uint64_t periodMs;
  } cases[] = {{100, 300000}, {1000, 1000000}, {30 * 86400, 86400000}};
  for (const auto& c : cases) {
    host.document.policy.expired = static_cast<int64_t>(host.sim.system_ms() / 1000) + c.expiresIn;
    host.document.policy.__set_params(document.params);
    host.document.__isset.policy = true;
    PolicyService service(host, false, settings);
    EXPECT_EQ(c.periodMs, service.pollPeriodMs());
    EXPECT_EQ("9.9.9.9", service.lastAppliedVersion());
  }
}

TEST_F(PolicyTest, CellularTicksDoNothing) {
  host.networkTypeValue = commons::network::NETWORK_4G;
  PolicyService service(host, false, settings);
  size_t urls = host.urls.size();
  EXPECT_EQ(4u, urls);
  host.sim.advance(3 * 300000);
  EXPECT_EQ(urls, host.urls.size());
  host.networkTypeValue = commons::network::NETWORK_WIFI;
  host.sim.advance(300000);
  EXPECT_EQ(urls + 4, host.urls.size());
}

TEST_F(PolicyTest, ServerAddressFollowsTheNetwork) {
  commons::network::set_ipv6_prefix_source(nullptr);
  // A fresh cached policy: the service asks nothing of the built-in servers,
  // whose addresses lie off this machine.
  host.document.policy.expired = static_cast<int64_t>(host.sim.system_ms() / 1000) + 86400;
  host.document.__isset.policy = true;
  ReportSettings s;
  PolicyService service(host, true, s);
  EXPECT_EQ(0u, host.urls.size());
  EXPECT_EQ("203.0.113.11:80", service.convertIpAddress());
  host.ipv6OnlyValue = true;
  EXPECT_EQ("[64:ff9b::cb00:710b]:80", service.convertIpAddress());
  service.onParsedDns(0, {"::ffff:203.0.113.12"});
  EXPECT_EQ("[::ffff:203.0.113.12]:80", service.convertIpAddress());
  host.ipv6OnlyValue = false;
  EXPECT_EQ("203.0.113.12:80", service.convertIpAddress());
  service.onParsedDns(0, {"policy.example"});
  EXPECT_EQ("", service.convertIpAddress());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
