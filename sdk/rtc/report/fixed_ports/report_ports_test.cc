// The product's settings end to end: the load balancer found on 9700 names the
// report server on 8000, which acknowledges the reports; the policy server on
// 80 serves a policy that is applied.
#include <gtest/gtest.h>

#include <string>

#include "sdk/rtc/report/policy_service.h"
#include "sdk/rtc/report/report_service.h"
#include "sdk/rtc/report/tests/python_peer.h"
#include "sdk/rtc/report/tests/report_test_host.h"
#include "sdk/rtc/report/tests/test_util.h"
#include "tests/support/fixed_port.h"

namespace tavix {
namespace rtc {
namespace {

using testing::fromHex;
using testing::PythonPeer;
using testing::ReportTestHost;
using testing::toHex;

TEST(ReportFixedPorts, BalancerNamesTheServerThatAcknowledges) {
  kolvane::test::run_with_fixed_ports([] {
    ReportTestHost host;
    PythonPeer server({"server", "8000"});
    PythonPeer balancer({"balancer", "9700"});
    PythonPeer policy({"policy", "80"});
    ASSERT_EQ(8000, server.port());
    ASSERT_EQ(9700, balancer.port());
    ASSERT_EQ(80, policy.port());
    balancer.send("answer 0 127.0.0.1:8000");
    ASSERT_TRUE(balancer.readJson().hasNode("ok"));
    policy.send("policy /profile/policy/global/default.apf 0x5A " + toHex(R"({"configVersion": 5, "rtc.fixed": 1})"));
    ASSERT_TRUE(policy.readJson().hasNode("ok"));
    host.dnsAnswers["rlbs.kolvane.invalid"] = {"127.0.0.1"};
    host.dnsAnswers["policy.kolvane.invalid"] = {"127.0.0.1"};

    // The product's own names and ports; the fallback addresses, asked before a
    // name resolves, are on loopback so that nothing leaves the machine.
    ReportSettings settings;
    settings.reportFallback = {"127.0.0.1"};
    settings.balancerFallback = "127.0.0.1";
    settings.policyFallback = "127.0.0.1";
    settings.seed = 9;
    ReportService service(host, settings);
    // The built-in balancer may be asked first; its time-out moves on to the
    // resolved one.
    for (int i = 0; i < 4 && service.addressSource() != ReportService::kSourceBalancer; ++i) {
      host.pump([&] { return service.addressSource() == ReportService::kSourceBalancer; }, 2000);
      host.advance(5000);
    }
    ASSERT_EQ(uint32_t{ReportService::kSourceBalancer}, service.addressSource());
    EXPECT_EQ("127.0.0.1:8000", commons::ip::to_string(service.serverAddress()));

    const std::string item = fromHex("15 D2 0F 00");
    ASSERT_EQ(0, service.sendReport(item.data(), item.size(), 10, 5));
    auto received = server.readJson();
    EXPECT_EQ(1, received.getIntValue("seq", 0));
    EXPECT_EQ(1001, received.getObject("item").getIntValue("uri", 0));
    ASSERT_TRUE(host.pump([&] { return service.pending().at(1).acked; }));

    PolicyService policies(host, false, settings);
    ASSERT_TRUE(host.pump([&] { return !policies.lastAppliedVersion().empty(); }));
    EXPECT_EQ("5.0.0.0", policies.lastAppliedVersion());
    EXPECT_TRUE(host.store.pendingValues().hasNode("rtc.fixed"));
    auto request = policy.readJson();
    EXPECT_STREQ("policy.kolvane.invalid", request.getStringValue("host", ""));
  });
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
