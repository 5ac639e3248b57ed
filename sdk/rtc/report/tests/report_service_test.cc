// The report service against a Python report server on loopback: datagram
// bytes, acknowledgements, resending, the report cache and its file, the
// limits, and the server address on IPv6-only networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/commons/tests/loop_test_util.h"
#include "sdk/rtc/report/report_datagram.h"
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
using Json = commons::cjson::JsonWrapper;

// Runs ReportService against a Python server process on loopback and checks the datagrams, the
// pending map and the report cache. Sockets are real while the service's timers and clock come
// from the host's simulated source, so a test alternates between moving the clock and serving the
// event loop. The server prints one JSON line per event; the fixture gathers the datagram lines in
// |received|, in order of arrival, and the tests index into that list. Host values and settings
// are set before start(), which builds the service from them. The ReportServiceAddress tests need
// no server: they look at the address the service has chosen and at its DNS queries.
const std::string kSessionItem = fromHex("15 D2 0F 00");

// gtest builds a new fixture for each test, so every test has its own server process, simulated
// clock, empty cache and sequence numbers starting anew.
class ReportServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // port() takes the server's first line, so it has to come before any other read of its output.
    // It gives 0 when that line is missing, and the fatal failure here keeps the test body from
    // running.
    ASSERT_NE(0, server.port());
    // The balancer fallback is a socket that never answers.
    silentBalancer = commons::testing::take_port(0);
    settings = ReportTestHost::loopbackSettings();
    settings.reportPort = server.port();
    settings.balancerPort = commons::testing::port_of(silentBalancer);
  }
  void TearDown() override {
    // The service goes first, while the host, the server and the balancer socket still exist: its
    // destructor may still put pending reports into the host's cache.
    service.reset();
    ::close(silentBalancer);
  }

  // Assigning builds the new service before the old one is destroyed. A test that needs the
  // effects of the old one's destructor first resets |service| itself.
  void start() { service = std::make_unique<ReportService>(host, settings); }

  // Takes the server's lines that are there; datagram lines into |received|.
  void collect() {
    std::string line;
    while (server.tryLine(&line)) {
      Json json(line.c_str());
      // Other lines, such as the "ok" that answers a command, are dropped here. A command
      // therefore has to wait for its own "ok" and not leave it to a later collect().
      if (json.hasNode("datagram")) received.push_back(json);
    }
  }
  // Serves the loop until |count| datagrams arrived in all.
  bool waitReceived(size_t count) {
    // |count| is the total since the test began, not the number of new datagrams, and more than
    // |count| also satisfies it. Tests that need an exact number settle, collect and compare the
    // size afterwards.
    return host.pump([&] {
      collect();
      return received.size() >= count;
    });
  }
  void command(const std::string& line) {
    server.send(line);
    // Waiting for "ok" makes sure the new mode is in force before the next report leaves. Datagram
    // lines that come before it are kept, so none is lost to the count. The result of pump() is
    // not looked at, so a server that never answers shows up in the checks that follow.
    host.pump([&] {
      std::string l;
      while (server.tryLine(&l)) {
        Json json(l.c_str());
        if (json.hasNode("ok")) return true;
        if (json.hasNode("datagram")) received.push_back(json);
      }
      return false;
    });
  }
  // Moves the simulated clock, letting the server's traffic come back.
  void advance(uint64_t ms) {
    // One large step would fire many timers before any acknowledgement could be read. Slices of at
    // most 1000 ms let traffic flow in between: advance(2500) moves the clock by 1000, 1000 and
    // 500.
    for (uint64_t done = 0; done < ms; done += 1000) {
      host.sim.advance(std::min<uint64_t>(1000, ms - done));
      host.settle(10);
      collect();
    }
  }
  // at() throws for an index that has not arrived, which gtest reports as a failure of the test.
  std::string datagram(size_t i) const { return received.at(i).getStringValue("datagram", ""); }

  // Declared before the service, so it is built earlier and destroyed later; the service works on
  // the host's cache and signals for its whole life.
  ReportTestHost host;
  PythonPeer server{{"server", "0"}};
  int silentBalancer = -1;
  ReportSettings settings;
  std::unique_ptr<ReportService> service;
  std::vector<Json> received;
};

TEST_F(ReportServiceTest, FirstSendingAndResendBytes) {
  // Without an acknowledgement the report stays due for resending, which the second half of the
  // test needs.
  command("ack none");
  host.callModeValue = 1;
  host.joinValueValue = 0x11223344;
  host.channelIdValue = 0x0A0B0C0D;
  start();
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
  ASSERT_TRUE(waitReceived(1));
  // Little-endian header of 20 bytes, then the payload: length 0x18 = 24 = 20 + 4, version 3,
  // flags 0x15 = 21, sequence number 1, the time in seconds, the join value 0x11223344 and the
  // channel id 0x0A0B0C0D.
  EXPECT_EQ(toHex(fromHex("18 00 03 15 01 00 00 00 00 F1 53 65 44 33 22 11 0D 0C 0B 0A 15 D2 0F 00")), datagram(0));
  EXPECT_EQ(1001, received[0].getObject("item").getIntValue("uri", 0));
  // 5000 ms is past the resend age. The time field of the second datagram is accordingly 5 higher
  // than that of the first, 05 F1 53 65 against 00 F1 53 65.
  advance(5000);
  ASSERT_TRUE(waitReceived(2));
  // Version 0, flags 1, the first sequence number, no channel fields.
  EXPECT_EQ(toHex(fromHex("18 00 00 01 01 00 00 00 05 F1 53 65 00 00 00 00 00 00 00 00 15 D2 0F 00")), datagram(1));
}

TEST_F(ReportServiceTest, RetryZeroWantsNoAcknowledgement) {
  start();
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 0));
  ASSERT_TRUE(waitReceived(1));
  EXPECT_EQ(0, received[0].getIntValue("flags", -1));
  EXPECT_EQ(0, received[0].getIntValue("seq", -1));
  // A report without retries is never entered in the pending map, so there is nothing to resend,
  // to expire or to cache. The 80000 ms below go beyond the 70 s after which pending reports are
  // dropped.
  EXPECT_EQ(0u, service->pendingCount());
  advance(80000);
  EXPECT_TRUE(host.reportCacheValue.empty());
}

TEST_F(ReportServiceTest, RefusesEmptyAndOversizedReports) {
  start();
  // A null pointer is refused even with a length above zero, and a length of zero even with a
  // valid pointer.
  EXPECT_EQ(-2, service->sendReport(nullptr, 4, 10, 5));
  EXPECT_EQ(-2, service->sendReport(kSessionItem.data(), 0, 10, 5));
  // 20 + 65488 = 65508 bytes would not fit a UDP datagram: its length field
  // would be honest but the datagram could not leave.
  std::string big(65488, 'x');
  EXPECT_EQ(-2, service->sendReport(big.data(), big.size(), 10, 5));
  EXPECT_EQ(0u, service->pendingCount());
  // A refused report uses up no sequence number.
  EXPECT_EQ(0u, service->sequence());
  std::string largest(65487, 'x');
  std::string out;
  // 20 + 65487 = 65507 bytes, the largest payload of a UDP datagram over IPv4 (65535 less 20 for
  // IP and 8 for UDP). It is checked on the builder, so the result does not depend on the socket's
  // buffers.
  EXPECT_EQ(0, protocol::buildReportDatagram(protocol::PReportHeader(), largest.data(), largest.size(), &out));
  EXPECT_EQ(65507u, out.size());
}

TEST_F(ReportServiceTest, AcknowledgedReportIsNotResent) {
  start();
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
  ASSERT_TRUE(waitReceived(1));
  // Pending reports are keyed by sequence number, and the first one is 1. An acknowledgement marks
  // the entry and leaves it in the map, which is why the count below is still 1.
  ASSERT_TRUE(host.pump([&] { return service->pending().at(1).acked; }));
  advance(30000);
  EXPECT_EQ(1u, received.size());
  advance(40000);
  EXPECT_EQ(1u, service->pendingCount());  // 70000 ms old: not yet more than that
  // The age rises from 70000 to 75000 ms, past the limit. An acknowledged entry is dropped without
  // being offered to the cache.
  advance(5000);
  EXPECT_EQ(0u, service->pendingCount());
  EXPECT_TRUE(host.reportCacheValue.empty());
}

// Level 10 with 5 retries: flags 21, resent five times once 4001 ms old, then
// offered to the cache, and gone from the pending map 70 s after it left.
TEST_F(ReportServiceTest, UnacknowledgedReportIsResentThenCached) {
  command("ack none");
  start();
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
  ASSERT_TRUE(waitReceived(1));
  EXPECT_EQ(21, received[0].getIntValue("flags", 0));
  advance(30000);
  // The first sending and five resends.
  ASSERT_TRUE(waitReceived(6));
  // waitReceived() would also accept a seventh datagram, so the loop runs on for a while before
  // the exact count is checked.
  host.settle(50);
  collect();
  EXPECT_EQ(6u, received.size());
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(0, received[i].getIntValue("version", -1));
  ASSERT_EQ(1u, host.reportCacheValue.size());
  const auto& cached = host.reportCacheValue.begin()->second;
  EXPECT_EQ(kSessionItem, cached.payload);
  EXPECT_EQ(10, cached.level);
  EXPECT_EQ(ReportService::cacheKey(kSessionItem), host.reportCacheValue.begin()->first);
  // The cached report still has its place in the pending map. 30000 + 45000 = 75000 ms then takes
  // it past the 70 s limit.
  EXPECT_EQ(1u, service->pendingCount());
  advance(45000);
  EXPECT_EQ(0u, service->pendingCount());
}

TEST_F(ReportServiceTest, DroppedAtSeventySecondsWithRetriesLeftIsCached) {
  command("ack none");
  start();
  // With 100 retries the age limit is reached before the retries run out, so it is the drop from
  // the pending map that hands the report to the cache. Its level goes along with it.
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 20, 100));
  advance(75000);
  EXPECT_EQ(0u, service->pendingCount());
  ASSERT_EQ(1u, host.reportCacheValue.size());
  EXPECT_EQ(20, host.reportCacheValue.begin()->second.level);
}

TEST_F(ReportServiceTest, AcknowledgementFromAnotherPortIsIgnored) {
  command("ack other");
  start();
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
  ASSERT_TRUE(waitReceived(1));
  host.settle(100);
  // An acknowledgement counts when it comes from the server's own address and port. The byte count
  // below shows that this one was received and then ignored, not merely late.
  EXPECT_FALSE(service->pending().at(1).acked);
  EXPECT_GT(service->receivedBytes(), 0u);  // it did arrive
  advance(5000);
  EXPECT_TRUE(waitReceived(2));
}

TEST_F(ReportServiceTest, AcknowledgementOfNothingCountsBytesOnly) {
  command("ack none");
  start();
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
  ASSERT_TRUE(waitReceived(1));
  // A full 20-byte header for sequence number 0x63 = 99, while the one pending report has number
  // 1.
  command("send " + toHex(fromHex("14 00 00 00 63 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
  // The count includes 28 bytes per datagram on top of its content, the size of the IPv4 and UDP
  // headers: 20 + 28 = 48.
  ASSERT_TRUE(host.pump([&] { return service->receivedBytes() == 48u; }));
  EXPECT_FALSE(service->pending().at(1).acked);
  // Shorter than a header: not an acknowledgement at all.
  command("send " + toHex(fromHex("13 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
  host.settle(100);
  // This one names the pending number 1 but has 19 bytes, so it neither acknowledges the report
  // nor adds to the count, which stays at 48.
  EXPECT_EQ(48u, service->receivedBytes());
  EXPECT_FALSE(service->pending().at(1).acked);
}

TEST_F(ReportServiceTest, SecondGenerationNetworkSendsWithoutAcknowledgement) {
  host.networkTypeValue = commons::network::NETWORK_2G;
  cache::ReportCacheItem old;
  // A fresh entry of level 0 that would be fit for sending, so that an empty cacheSendings() below
  // is due to the network type and not to the entry.
  old.sent_ts = static_cast<int64_t>(host.sim.system_ms());
  old.payload = kSessionItem;
  old.level = 0;
  host.reportCacheValue[1] = old;
  start();
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
  ASSERT_TRUE(waitReceived(1));
  // Five retries were asked for, yet the report leaves with sequence number 0, as one that is not
  // tracked. No resend follows in the 20000 ms below.
  EXPECT_EQ(0, received[0].getIntValue("seq", -1));
  advance(20000);
  EXPECT_EQ(1u, received.size());
  EXPECT_TRUE(service->cacheSendings().empty());
}

TEST_F(ReportServiceTest, FourHundredPendingReports) {
  start();
  // In batches the loopback buffers can hold.
  for (int i = 0; i < 400; ++i) {
    // The server acknowledges these reports, but the clock stands still, so the entries remain in
    // the map and fill it to 400.
    ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
    if (i % 40 == 39) {
      ASSERT_TRUE(waitReceived(static_cast<size_t>(i + 1)));
    }
  }
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
  ASSERT_TRUE(waitReceived(401));
  // With 400 entries pending the next report is still sent, but untracked: number 0, flags 0 and
  // no place in the map.
  EXPECT_EQ(0, received[400].getIntValue("seq", -1));
  EXPECT_EQ(0, received[400].getIntValue("flags", -1));
  EXPECT_EQ(400u, service->pendingCount());
  advance(75000);
  EXPECT_EQ(0u, service->pendingCount());
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
  ASSERT_TRUE(waitReceived(402));
  // Numbering goes on after 400 once the map is empty again. The untracked report took no number,
  // so this one gets 401.
  EXPECT_EQ(401, received[401].getIntValue("seq", -1));
}

TEST_F(ReportServiceTest, CacheSendingSkipsStaleEntriesAndSendsTen) {
  uint64_t now = host.sim.system_ms();
  auto entry = [&](int64_t sentTs, const std::string& payload, int level) {
    cache::ReportCacheItem item;
    item.sent_ts = sentTs;
    item.payload = payload;
    item.level = level;
    return item;
  };
  // 604800001 ms is one millisecond more than seven days.
  host.reportCacheValue[1] = entry(static_cast<int64_t>(now - 604800001ULL), kSessionItem, 0);  // too old
  host.reportCacheValue[2] = entry(static_cast<int64_t>(now), "", 0);                           // empty
  host.reportCacheValue[3] = entry(static_cast<int64_t>(now), kSessionItem, 21);               // level
  host.reportCacheValue[4] = entry(static_cast<int64_t>(now + 1000), kSessionItem, 0);         // future
  // Twelve fit entries, two more than one round sends. Level 20 is still accepted, whereas the
  // level 21 entry above is not.
  for (int k = 10; k < 22; ++k) host.reportCacheValue[k] = entry(static_cast<int64_t>(now - 1000), kSessionItem, 20);
  command("ack none");
  start();
  // Sending a report is what sets off the round from the cache. With no retries it takes no
  // sequence number, so the cached ones get 1 to 10.
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 0));
  ASSERT_TRUE(waitReceived(11));
  host.settle(50);
  collect();
  EXPECT_EQ(11u, received.size());
  // Of 16 entries 12 remain. The ten that were sent are still among them: an entry leaves the
  // cache when it is acknowledged, not when it is sent.
  EXPECT_EQ(12u, host.reportCacheValue.size());
  EXPECT_EQ(10u, service->cacheSendings().size());
  // The first sending, then the cache.
  EXPECT_EQ(3, received[0].getIntValue("version", -1));
  for (size_t i = 1; i <= 10; ++i) {
    EXPECT_EQ(0, received[i].getIntValue("version", -1));
    EXPECT_EQ(1, received[i].getIntValue("flags", -1));
    EXPECT_EQ(static_cast<int>(i), received[i].getIntValue("seq", -1));
  }
}

TEST_F(ReportServiceTest, AcknowledgedCacheSendingRemovesTheEntry) {
  cache::ReportCacheItem item;
  item.sent_ts = static_cast<int64_t>(host.sim.system_ms());
  item.payload = kSessionItem;
  item.level = 10;
  host.reportCacheValue[ReportService::cacheKey(kSessionItem)] = item;
  start();
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 0));
  // The report itself has no retries and wants no acknowledgement, so the one that empties the
  // cache belongs to the datagram sent from it.
  ASSERT_TRUE(host.pump([&] { return host.reportCacheValue.empty(); }));
  EXPECT_TRUE(service->cacheSendings().empty());
  EXPECT_EQ(1, host.reportFlushes);  // the cache became empty
}

TEST_F(ReportServiceTest, CacheFileWrittenAtTwentiethAndEveryThreeHundredthChange) {
  start();
  // An entry keeps the cache from being empty, since an emptied cache is written at once and would
  // blur the count.
  host.reportCacheValue[1] = cache::ReportCacheItem();
  for (int i = 0; i < 19; ++i) service->flushCache();
  EXPECT_EQ(0, host.reportFlushes);
  service->flushCache();
  EXPECT_EQ(1, host.reportFlushes);
  for (int i = 21; i < 300; ++i) service->flushCache();
  EXPECT_EQ(1, host.reportFlushes);
  // The 300th change, but within 10000 ms of the last write.
  service->flushCache();
  EXPECT_EQ(1, host.reportFlushes);
  // 10001 ms is just beyond the 10000 ms gap between writes. The 300th change was passed over and
  // is not made up for: changes 301 to 599 write nothing and the 600th does.
  host.sim.advance(10001);
  for (int i = 301; i < 600; ++i) service->flushCache();
  EXPECT_EQ(1, host.reportFlushes);
  service->flushCache();
  EXPECT_EQ(2, host.reportFlushes);
}

// What the server never acknowledged survives the service: it goes into the
// report cache (one write of the file) and a later service sends it from there.
TEST_F(ReportServiceTest, PendingAtDestructionGoesOutLaterFromTheCache) {
  command("ack none");
  start();
  const std::string other = fromHex("15 DA 0F 00");
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 0, 5));
  ASSERT_EQ(0, service->sendReport(other.data(), other.size(), 10, 5));
  ASSERT_TRUE(waitReceived(2));
  // Destroyed explicitly, so that the cache and the number of writes can be checked before the
  // next service starts.
  service.reset();
  EXPECT_EQ(2u, host.reportCacheValue.size());
  EXPECT_EQ(1, host.reportFlushes);
  command("ack all");
  start();
  const std::string third = fromHex("15 DC 0F 00");
  ASSERT_EQ(0, service->sendReport(third.data(), third.size(), 10, 0));
  // The cache is empty once both old reports have been acknowledged, which is what the wait is
  // for, not a number of datagrams.
  ASSERT_TRUE(host.pump([&] {
    collect();
    return host.reportCacheValue.empty();
  }));
  std::set<std::string> payloads;
  // Starts at 2 because the first two datagrams came from the first service.
  for (size_t i = 2; i < received.size(); ++i) payloads.insert(received[i].getStringValue("payload", ""));
  EXPECT_EQ(1u, payloads.count(toHex(kSessionItem)));
  EXPECT_EQ(1u, payloads.count(toHex(other)));
}

TEST_F(ReportServiceTest, CacheHoldsAtMostOneHundredThousand) {
  // An acknowledgement would remove entries that are sent from the cache and so make room for the
  // new report.
  command("ack none");
  for (int64_t k = 0; k < static_cast<int64_t>(ReportService::kMaxCached); ++k) {
    cache::ReportCacheItem item;
    item.sent_ts = static_cast<int64_t>(host.sim.system_ms());
    item.payload = "p";
    host.reportCacheValue[k + (int64_t{1} << 40)] = item;
  }
  start();
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 1));
  advance(75000);
  EXPECT_EQ(ReportService::kMaxCached, host.reportCacheValue.size());
  // A full cache turns the new report away and gives up no older entry for it.
  EXPECT_EQ(0u, host.reportCacheValue.count(ReportService::cacheKey(kSessionItem)));
}

// A port range applied by the call context: the socket binds again from it.
TEST_F(ReportServiceTest, PortAllocatorRebindsTheSocket) {
  start();
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 0));
  ASSERT_TRUE(waitReceived(1));
  // Three ports in a row, |first| to |first| + 2; 0 means none were found.
  unsigned short first = commons::testing::free_udp_ports(3);
  ASSERT_NE(0, first);
  service->setPortAllocator(std::make_shared<commons::port_allocator>(first, static_cast<unsigned short>(first + 2)));
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 0));
  ASSERT_TRUE(waitReceived(2));
  std::string from = received[1].getStringValue("from", "");
  // The new socket takes the first port of the range, as seen in the sender address the server
  // reports.
  EXPECT_EQ("127.0.0.1:" + std::to_string(first), from);
}

// A change of the IPv6-only state closes the socket; the next sending binds
// for the new network and forgets nothing pending.
TEST_F(ReportServiceTest, NetworkChangeRebindsAndStartsDiscoveryAgain) {
  command("ack none");
  start();
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
  ASSERT_TRUE(waitReceived(1));
  std::string before = received[0].getStringValue("from", "");
  // The service listens to this signal. The host's own ipv6Only() still says false, so the next
  // sending again reaches the loopback server.
  host.networkSignal.emit(true, 1, 1);
  EXPECT_EQ(uint32_t{ReportService::kSourceNone}, service->addressSource());
  EXPECT_TRUE(service->hasBalancerClient());
  ASSERT_EQ(0, service->sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
  ASSERT_TRUE(waitReceived(2));
  // A different source port shows that a new socket was bound, while both reports are still
  // pending.
  EXPECT_NE(before, received[1].getStringValue("from", ""));
  EXPECT_EQ(2u, service->pendingCount());
}

TEST(ReportServiceAddress, Ipv6OnlyNetworkUsesTheWellKnownPrefix) {
  // The report goes to an address under the well-known prefix, which no loopback
  // form has: only where the network is private to this process can it be sent.
  if (!kolvane::test::in_private_network()) GTEST_SKIP() << "no private network namespace here";
  ReportTestHost host;
  host.ipv6OnlyValue = true;
  commons::network::set_ipv6_prefix_source(nullptr);
  ReportSettings settings;
  settings.reportFallback = {"192.0.2.11"};
  settings.balancerFallback = "127.0.0.1";
  settings.seed = 3;
  ReportService service(host, settings);
  EXPECT_EQ("192.0.2.11:8000", commons::ip::to_string(service.serverAddress()));
  service.sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5);
  EXPECT_EQ("64:ff9b::c000:20b:8000", commons::ip::to_string(service.serverAddress()));
}

TEST(ReportServiceAddress, PlainIpv6ServerHasNoFormOnAnIpv4Network) {
  ReportTestHost host;
  ReportSettings settings = ReportTestHost::loopbackSettings();
  settings.reportFallback = {"2001:db8::1%eth0"};
  ReportService service(host, settings);
  // The zone "%eth0" is no part of the stored address.
  EXPECT_EQ("2001:db8::1:8000", commons::ip::to_string(service.serverAddress()));
  EXPECT_EQ(-4, service.sendReport(kSessionItem.data(), kSessionItem.size(), 10, 5));
  // The sending failed, but the report was entered in the pending map all the same.
  EXPECT_EQ(1u, service.pendingCount());
}

TEST(ReportServiceAddress, NameResolutionRetriesThreeTimesThenGivesUp) {
  ReportTestHost host;
  ReportSettings settings = ReportTestHost::loopbackSettings();
  ReportService service(host, settings);
  // Counts queries for the report host alone, as the host records those for other names in the
  // same list.
  auto queries = [&] { return std::count(host.queried.begin(), host.queried.end(), settings.reportHost); };
  EXPECT_EQ(1, queries());
  host.sim.advance(15000 * 5);
  // No answer is set for the name, so each query stays open: one at construction and three
  // retries. 75000 ms would leave time for more.
  EXPECT_EQ(4, queries());
  EXPECT_FALSE(service.resolving());
  EXPECT_EQ(-1, service.maxDnsParseTime());
}

TEST(ReportServiceAddress, ResolvedAddressReplacesTheFallback) {
  ReportTestHost host;
  ReportSettings settings = ReportTestHost::loopbackSettings();
  ReportService service(host, settings);
  // The answer comes 250 ms of simulated time after the query at construction, and that is the
  // parse time checked below.
  host.sim.advance(250);
  ASSERT_TRUE(host.answerDns(settings.reportHost, 0, {"127.0.0.9", "127.0.0.10"}));
  // The first of the two addresses is used, with the default port 8000 from the settings.
  EXPECT_EQ("127.0.0.9:8000", commons::ip::to_string(service.serverAddress()));
  EXPECT_EQ(uint32_t{ReportService::kSourceDns}, service.addressSource());
  EXPECT_EQ(250, service.maxDnsParseTime());
  EXPECT_FALSE(service.resolving());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
