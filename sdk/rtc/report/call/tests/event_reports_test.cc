/*
 * Checks the helpers that turn call events into report items and hand the encoded bytes to a send
 * function. Sends go through a fake sender that decodes each datagram back into a ReportItem, so
 * the assertions see what a receiver would read. The address and clock helpers are called
 * directly, and the Vocs report is checked mostly as a built item, then once after encoding.
 */
#include "sdk/rtc/report/call/event_reports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/rtc/report/report_codec.h"

namespace tavix {
namespace rtc {
namespace {

using io::tavix::varnel::ReportItem;

struct Sent {
  ReportItem item;
  size_t bytes;
  int level;
  int retries;
};

// The returned function holds a reference to |out|, so the vector must outlive it. |answer| plays
// the transport's result, which shows whether a caller passes it on.
ReportSendFn recorder(std::vector<Sent>& out, int answer = 0) {
  return [&out, answer](const void* data, size_t length, int level, int retries) {
    ReportItem item;
    EXPECT_TRUE(parseReportItem(std::string(static_cast<const char*>(data), length), &item));
    out.push_back({item, length, level, retries});
    return answer;
  };
}

TEST(EventReports, LocalWanIpTexts) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A scope suffix is dropped, but what stands before it must still be an address. The IPv4
  // wildcard gives empty text while the IPv6 one is kept.
  const Case cases[] = {
      {"0.0.0.0", ""},       {"fe80::1%en0", "fe80::1"}, {"10.1.2.3", "10.1.2.3"}, {"abc", ""},
      {"999.1.1.1", ""},     {"1.2.3", ""},              {"::", "::"},             {"fe80::zz%en0", ""},
      {"1.2.3.4.5", ""},     {"2001:db8::7", "2001:db8::7"},
  };
  for (const auto& c : cases) EXPECT_EQ(localWanIpText(c.in), c.out) << c.in;
}

TEST(EventReports, ElapsedSinceJoinStaysInRange) {
  EXPECT_EQ(elapsedSinceJoin(5000, 1000), 4000);
  // A join time later than now gives 0, not a negative or wrapped value.
  EXPECT_EQ(elapsedSinceJoin(1000, 5000), 0);
  // Past 49.7 days of uptime a 32-bit clock would wrap; this does not.
  const uint64_t join = (uint64_t{1} << 32) - 100;
  // join + 300 is 2^32 + 200, which 32 bits would cut to 200, below the join time itself.
  EXPECT_EQ(elapsedSinceJoin(join + 300, join), 300);
  EXPECT_EQ(elapsedSinceJoin(uint64_t{1} << 40, 0), INT32_MAX);
}

TEST(EventReports, RatingNeedsAppAndCallIds) {
  std::vector<Sent> sent;
  // Each missing id has its own code, and neither case reaches the sender.
  EXPECT_EQ(sendCallRating("", "call", 5, "d", recorder(sent)), -101);
  EXPECT_EQ(sendCallRating("app", "", 5, "d", recorder(sent)), -2);
  EXPECT_TRUE(sent.empty());
  // The sender's -3 comes back unchanged, and the 100000 characters must be cut for the datagram
  // to fit.
  EXPECT_EQ(sendCallRating("app", "call", 5, std::string(100000, 'x'), recorder(sent, -3)), -3);
  ASSERT_EQ(sent.size(), 1u);
  const auto& r = sent[0].item.quarmoRating;
  EXPECT_EQ(sent[0].item.uri, 1009);
  EXPECT_EQ(sent[0].level, 20);
  EXPECT_EQ(sent[0].retries, 5);
  EXPECT_EQ(r.vk, "app");
  EXPECT_EQ(r.header.sid, "call");
  EXPECT_FALSE(r.header.__isset.lts);
  EXPECT_EQ(r.rating, 5);
  EXPECT_EQ(r.description.size(), kMaxOutsideText);
  EXPECT_LE(sent[0].bytes, kMaxReportDatagram);
}

TEST(EventReports, NetworkObserverEventsSendNothing) {
  std::string text = "payload";
  EXPECT_EQ(reportNetObEvent(text), 0);
  EXPECT_EQ(text, "payload");
  EXPECT_EQ(reportNetObEvent(""), -2);
}

TEST(EventReports, VocsResult) {
  EventHeaderInfo info{"sid", "demo", 0, 0, 1234};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8000);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  commons::ip::sockaddr_t server(a);

  signal::VocsEventData ok;
  ok.cid = 77;
  ok.uid = 88;
  ok.server = &server;
  ok.successCount = 1;
  ok.responseTime = 15;
  ok.wanIp = "0.0.0.0";
  ok.isp = std::string(5000, 'i');
  ReportItem item = makeVocsReport(ok, info, 321);
  const auto& v = item.quarmoVocs;
  EXPECT_EQ(item.uri, 1002);
  EXPECT_EQ(v.header.cname, "demo");
  // |info| has no ids yet, so the header takes the event's.
  EXPECT_EQ(v.header.cid, 77);
  EXPECT_EQ(v.header.uid, 88);
  EXPECT_EQ(v.header.elapse, 321);
  EXPECT_TRUE(v.header.success);
  EXPECT_TRUE(v.__isset.firstSuccess);
  EXPECT_FALSE(v.__isset.ec);
  EXPECT_FALSE(v.__isset.sc);
  EXPECT_EQ(v.serverIp, "127.0.0.1");
  // The wildcard address becomes empty text, yet the field still counts as set.
  EXPECT_TRUE(v.__isset.localWanIp);
  EXPECT_EQ(v.localWanIp, "");
  EXPECT_EQ(v.ispName.size(), kMaxOutsideText);

  // A refusal: the code, never a first success; the known ids are kept.
  signal::VocsEventData refused = ok;
  refused.code = 109;
  refused.serverCode = 3;
  info.cid = 5;
  item = makeVocsReport(refused, info, 1);
  EXPECT_FALSE(item.quarmoVocs.header.success);
  EXPECT_EQ(item.quarmoVocs.ec, 109);
  EXPECT_EQ(item.quarmoVocs.sc, 3);
  EXPECT_FALSE(item.quarmoVocs.__isset.firstSuccess);
  // |info| now has a cid, so the event's 77 does not replace it.
  EXPECT_EQ(item.quarmoVocs.header.cid, 5);

  // A time-out lists the servers that did not answer, unusable ones empty.
  std::vector<commons::ip::sockaddr_t> silent = {server, commons::ip::sockaddr_t()};
  signal::VocsEventData timeout;
  timeout.code = 104;
  timeout.timedOutServers = &silent;
  item = makeVocsReport(timeout, info, 1);
  // The default-built address keeps its place as an empty entry, and the list must survive
  // encoding that way.
  EXPECT_EQ(item.quarmoVocs.serverIpList, (std::vector<std::string>{"127.0.0.1", ""}));
  EXPECT_FALSE(item.quarmoVocs.__isset.serverIp);
  std::vector<Sent> sent;
  EXPECT_EQ(sendReport(item, recorder(sent), 0, 5), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].item.quarmoVocs.serverIpList, item.quarmoVocs.serverIpList);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
