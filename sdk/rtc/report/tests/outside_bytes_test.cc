// Seeded random and mutated outside bytes for every parser of the reporting
// side: acknowledgements, load-balancer answers, policy bodies, device
// indexes and report envelopes. Each run is the same run.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sdk/rtc/report/policy_service.h"
#include "sdk/rtc/report/report_balancer.h"
#include "sdk/rtc/report/report_codec.h"
#include "sdk/rtc/report/report_service.h"
#include "sdk/rtc/report/zip_functions.h"
#include "sdk/rtc/report/tests/report_test_host.h"
#include "sdk/rtc/report/tests/test_util.h"

namespace tavix {
namespace rtc {
namespace {

using testing::fromHex;
using testing::ReportTestHost;

std::string mutate(std::mt19937& random, std::string bytes) {
  int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    switch (random() % 4) {
      case 0:
        if (!bytes.empty()) bytes[random() % bytes.size()] = static_cast<char>(random());
        break;
      case 1:
        bytes.insert(bytes.begin() + static_cast<long>(random() % (bytes.size() + 1)), static_cast<char>(random()));
        break;
      case 2:
        if (!bytes.empty()) bytes.erase(random() % bytes.size(), 1 + random() % 3);
        break;
      default:
        bytes.resize(random() % (bytes.size() + 1));
        break;
    }
  }
  return bytes;
}

std::string noise(std::mt19937& random, size_t most) {
  std::string out(random() % (most + 1), '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

void feed(commons::udp_server_base* socket, const std::function<void(commons::unpacker&)>& to,
          const std::string& bytes) {
  (void)socket;
  // What the socket hands on: at least 6 bytes, a length field within them.
  if (bytes.size() < 6) return;
  size_t length = static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8);
  if (length > bytes.size()) return;
  commons::unpacker up(bytes.data(), bytes.size());
  up.set_position(2);
  to(up);
}

TEST(OutsideBytes, Acknowledgements) {
  ReportTestHost host;
  ReportSettings settings = ReportTestHost::loopbackSettings();
  ReportService service(host, settings);
  for (int i = 0; i < 20; ++i) service.sendReport("r", 1, 10, 5);
  const commons::ip::sockaddr_t server = service.serverAddress();
  const commons::ip::sockaddr_t stranger = commons::ip::to_address("127.0.0.2", 8000);
  const std::string ack = fromHex("14 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  std::mt19937 random(101);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes = i % 2 ? mutate(random, ack) : noise(random, 40);
    feed(nullptr, [&](commons::unpacker& up) { service.onPacket(nullptr, stranger, up, 0, 0); }, bytes);
  }
  for (const auto& p : service.pending()) EXPECT_FALSE(p.second.acked);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes = i % 2 ? mutate(random, ack) : noise(random, 40);
    feed(nullptr, [&](commons::unpacker& up) { service.onPacket(nullptr, server, up, 0, 0); }, bytes);
  }
  EXPECT_EQ(20u, service.pendingCount());
}

TEST(OutsideBytes, LoadBalancerAnswers) {
  ReportTestHost host;
  ReportSettings settings = ReportTestHost::loopbackSettings();
  std::mt19937 selectorRandom(3);
  int delivered = 0;
  ReportLoadBalancerClient client(host, settings, selectorRandom,
                                  [&](const std::vector<commons::address_info_v2>& servers) {
                                    commons::address_info_v2 first;
                                    EXPECT_TRUE(ReportLoadBalancerClient::firstUsable(servers, &first));
                                    ++delivered;
                                  });
  const commons::ip::sockaddr_t balancer = commons::ip::to_address("127.0.0.1", settings.balancerPort);
  const std::string golden =
      fromHex("1B 00 31 01 04 00 00 00 00 00 01 00 09 00") + "127.0.0.1" + fromHex("01 00 40 1F");
  std::mt19937 random(202);
  for (int i = 0; i < 30000; ++i) {
    std::string bytes = i % 3 ? mutate(random, golden) : noise(random, 60);
    uint16_t uri = bytes.size() >= 6 ? static_cast<uint16_t>(static_cast<unsigned char>(bytes[4]) |
                                                               (static_cast<unsigned char>(bytes[5]) << 8))
                                     : 0;
    feed(nullptr, [&](commons::unpacker& up) { client.onPacket(nullptr, balancer, up, 305, uri); }, bytes);
  }
  EXPECT_GT(delivered, 0);
}

TEST(OutsideBytes, PolicyBodiesAndDeviceIndexes) {
  ReportTestHost host;
  ReportSettings settings = ReportTestHost::loopbackSettings();
  PolicyService service(host, false, settings);
  cache::PolicyDocument document;
  ASSERT_TRUE(service.convertJsonStringToPolicyDoc(document, R"({"configVersion": 4, "rtc.k": [1, 2, {"a": "b"}]})"));
  document.__set_version(3);
  std::string body;
  ASSERT_TRUE(cache::encodeCompact(document, &body));
  std::mt19937 random(303);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes = i % 2 ? mutate(random, body) : noise(random, 80);
    cache::PolicyDocument parsed;
    std::string json;
    if (service.convertThrfitToPolicyDoc(parsed, bytes) && service.convertPolicyDocToJsonString(json, parsed.params)) {
      EXPECT_LE(json.size(), commons::zip::kMaxUncompressed);
    }
  }
  const std::string index = R"({"": "all.apf", "MacBook": "mb/one.apf", "MacBookPro11": "mbp-11.apf"})";
  const std::string device = host.deviceIdValue;
  EXPECT_EQ("mbp-11.apf", PolicyService::deviceTypePath(index, device));
  for (int i = 0; i < 20000; ++i) {
    std::string text = i % 2 ? mutate(random, index) : noise(random, 60);
    std::string path = PolicyService::deviceTypePath(text, device);
    EXPECT_TRUE(path.empty() || PolicyService::validIndexPath(path)) << path;
  }
}

TEST(OutsideBytes, ReportEnvelopes) {
  io::tavix::varnel::ReportItem item;
  item.__set_uri(1014);
  item.__isset.quarmoJoinIce = true;
  item.quarmoJoinIce.__isset.header = true;
  item.quarmoJoinIce.header.__set_sid("0123456789abcdef0123456789abcdef");
  item.quarmoJoinIce.__set_peerUid(42);
  item.quarmoJoinIce.__set_externalAddresses({{"1.2.3.4:8000", "5.6.7.8:9000"}});
  item.quarmoJoinIce.__set_localAddress({"10.0.0.2:4000", "[::1]:4001"});
  std::string bytes;
  ASSERT_TRUE(serializeReportItem(item, &bytes));
  std::mt19937 random(404);
  int read = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string input = i % 4 ? mutate(random, bytes) : noise(random, 100);
    io::tavix::varnel::ReportItem parsed;
    if (!parseReportItem(input, &parsed)) continue;
    ++read;
    std::string again;
    if (!serializeReportItem(parsed, &again)) continue;
    io::tavix::varnel::ReportItem twice;
    ASSERT_TRUE(parseReportItem(again, &twice));
    std::string third;
    ASSERT_TRUE(serializeReportItem(twice, &third));
    EXPECT_EQ(again, third);
  }
  EXPECT_GT(read, 0);
  // A list of 1000 empty strings is read; one of 1001 passes the limit.
  auto joinIceWithAddresses = [](const std::string& count, size_t n) {
    return fromHex("15 EC 0F 0C EC 0F 59 F8" + count) + std::string(n, '\0') + std::string(3, '\0');
  };
  io::tavix::varnel::ReportItem parsed;
  ASSERT_TRUE(parseReportItem(joinIceWithAddresses("E8 07", 1000), &parsed));
  EXPECT_EQ(1000u, parsed.quarmoJoinIce.localAddress.size());
  EXPECT_FALSE(parseReportItem(joinIceWithAddresses("E9 07", 1001), &parsed));
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
