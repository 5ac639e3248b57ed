// The reports of a two-user call as the report collector of the test service
// decodes them (python3-thrift on the message definition): user 11 sends
// 1000 numbered 20 ms audio packets, user 22 sends none, and the media role
// drops 10 % of what 11 sends (and answers 22's requests for what it
// missed). Each user's join, lookup, login, first peer, counter and leave
// reports arrive with the values the call had, and the counters' rates agree
// with what the service itself counted over the same window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sdk/commons/json_wrapper.h"
#include "tests/service/tests/two_users.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {
namespace {

using commons::cjson::JsonWrapper;

constexpr uint32_t kTalker = 11;
constexpr uint32_t kListener = 22;
constexpr long kPackets = 1000;
// The stand-in media engine's audio frames carry 80 payload bytes each.
constexpr long kPayloadBytes = 80;
// The engine counts an IPv4 and UDP header with each datagram.
constexpr long kHeaderBytes = 28;

// Ids the counter report always carries.
const int kAlwaysSent[] = {12, 13, 19, 20, 25, 36, 37, 147, 148};

// One line of the service's log, in log order: a report the collector read
// or a datagram the media role received.
struct Event {
  bool report = false;
  JsonWrapper record;   // the collector's record
  std::string from;     // media: the sender's address
  uint16_t uri = 0;     // media: the message's uri
  long bytes = 0;       // media: the datagram's size
};

std::vector<Event> parse(const std::vector<std::string>& lines) {
  std::vector<Event> events;
  for (const auto& l : lines) {
    Event e;
    if (l.compare(0, 10, "[report] {") == 0) {
      e.report = true;
      e.record.parse(l.c_str() + 9);
      if (!e.record.isValid() || !e.record.getObject("item").isValid()) continue;
    } else if (l.compare(0, 12, "[media] uri ") == 0) {
      // "[media] uri U from A:P, N bytes"
      char from[64] = {0};
      unsigned uri = 0;
      long bytes = 0;
      if (sscanf(l.c_str(), "[media] uri %u from %63[^,], %ld bytes", &uri, from, &bytes) != 3) continue;
      e.uri = static_cast<uint16_t>(uri);
      e.from = from;
      e.bytes = bytes;
    } else {
      continue;
    }
    events.push_back(std::move(e));
  }
  return events;
}

int uriOf(const Event& e) { return e.record.getObject("item").getIntValue("uri", -1); }

// The report's member (its only field besides the uri).
JsonWrapper memberOf(const Event& e, const char* name) { return e.record.getObject("item").getObject(name); }

// A counter report's items as id -> value.
std::map<int, int> countersOf(const Event& e) {
  std::map<int, int> values;
  JsonWrapper items = memberOf(e, "quarmoCounter").getArray("items");
  for (JsonWrapper item = items.getChild(); item.isValid(); item = item.getNext()) {
    values[item.getIntValue("id", -1)] = item.getIntValue("value", 0);
  }
  return values;
}

class TwoUsersReports : public TwoUsers {};

TEST_F(TwoUsersReports, TheCollectorGetsEachUsersReportsWithTheCallsValues) {
  drainService();
  service->send("direction " + std::to_string(kTalker));
  service->send("loss 10");
  auto talker = user(kTalker, 90, {"--audio-packets", std::to_string(kPackets)});
  auto listener = user(kListener, 90);
  ASSERT_TRUE(talker->waitFor("audio sent " + std::to_string(kPackets), 60000));
  talker->closeInput();
  listener->closeInput();
  ASSERT_TRUE(talker->waitFor("log errors "));
  ASSERT_TRUE(listener->waitFor("log errors "));
  // Both leave reports reached the collector.
  ASSERT_TRUE(waitForServiceLines([&] {
    int quits = 0;
    for (const auto& e : parse(serviceLines())) quits += e.report && uriOf(e) == 1005;
    return quits >= 2;
  }));
  const std::vector<Event> events = parse(serviceLines());

  // Each user's session id, from its join report.
  std::map<std::string, uint32_t> uidOfSid;
  for (const auto& e : events) {
    if (!e.report || uriOf(e) != 1001) continue;
    JsonWrapper s = memberOf(e, "quarmoSession");
    uidOfSid[s.getObject("header").getStringValue("sid", "")] =
        static_cast<uint32_t>(s.getObject("header").getIntValue("uid", 0));
  }
  ASSERT_EQ(uidOfSid.size(), 2u) << "one session per user and call";

  // The talker's media address: the only one that sends audio.
  std::string talkerAddress;
  for (const auto& e : events) {
    if (!e.report && e.uri == 25) talkerAddress = e.from;
  }
  ASSERT_FALSE(talkerAddress.empty());

  struct Seen {
    std::map<int, int> kinds;
    std::vector<const Event*> counters;
    std::map<int, int> lastCounters;
    int peer = 0;
    bool quitLast = false;
  };
  std::map<uint32_t, Seen> seen;
  const char* const members[] = {"quarmoSession", "quarmoVocs", "quarmoVos", "quarmoPeer", "quarmoCounter",
                                 "quarmoQuit"};
  const int uris[] = {1001, 1002, 1003, 1006, 1000, 1005};
  for (const auto& e : events) {
    if (!e.report) continue;
    const int uri = uriOf(e);
    const char* name = nullptr;
    for (size_t i = 0; i < 6; ++i) {
      if (uris[i] == uri) name = members[i];
    }
    if (name == nullptr) continue;
    JsonWrapper m = memberOf(e, name);
    ASSERT_TRUE(m.isValid()) << uri;
    JsonWrapper header = m.getObject("header");
    const std::string sid = header.getStringValue("sid", "");
    ASSERT_EQ(uidOfSid.count(sid), 1u) << "a report of another session: " << sid;
    const uint32_t uid = uidOfSid[sid];
    Seen& s = seen[uid];
    ++s.kinds[uri];
    s.quitLast = uri == 1005;
    // The report's own clock against the collector's.
    const double lts = header.getDoubleValue("lts", 0);
    const double at = e.record.getDoubleValue("at", 0);
    EXPECT_NEAR(lts, at, 5000) << uri;
    SCOPED_TRACE(std::to_string(uid) + " " + std::to_string(uri));
    switch (uri) {
      case 1001: {
        EXPECT_STREQ(header.getStringValue("cname", ""), "demo");
        EXPECT_STREQ(m.getStringValue("vk", ""), "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(m.getIntValue("os1", 0), 8);
        const std::string install = m.getStringValue("installId", "");
        EXPECT_EQ(install.size(), 32u);
        EXPECT_EQ(install.find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos) << install;
        break;
      }
      case 1002:
        EXPECT_STREQ(m.getStringValue("serverIp", ""), "127.0.0.1");
        EXPECT_TRUE(header.getBooleanValue("success", false));
        break;
      case 1003:
        EXPECT_TRUE(header.getBooleanValue("success", false));
        EXPECT_EQ(m.getIntValue("channelCount", 0), 1);
        break;
      case 1006:
        s.peer = m.getIntValue("peerUid", 0);
        break;
      case 1000: {
        if (header.getIntValue("peer", 0) != 0) break;  // a per-peer report
        std::map<int, int> values = countersOf(e);
        EXPECT_LE(values.size(), 31u);
        for (int id : kAlwaysSent) EXPECT_EQ(values.count(id), 1u) << "id " << id;
        s.counters.push_back(&e);
        break;
      }
      default:
        break;
    }
  }
  for (uint32_t uid : {kTalker, kListener}) {
    SCOPED_TRACE(uid);
    Seen& s = seen[uid];
    EXPECT_EQ(s.kinds[1001], 1);
    EXPECT_GE(s.kinds[1002], 1);
    EXPECT_EQ(s.kinds[1003], 1);
    EXPECT_EQ(s.kinds[1006], 1);
    EXPECT_EQ(s.peer, static_cast<int>(uid == kTalker ? kListener : kTalker));
    EXPECT_EQ(s.kinds[1005], 1);
    EXPECT_TRUE(s.quitLast) << "the leave report comes last";
    ASSERT_GE(s.counters.size(), 2u);
    // Counter reports on the engine's clock: a cycle starts at the first 2 s
    // statistics tick at least 6001 ms after the previous one, so 8 s apart
    // on time, 6 s when a late tick has just crossed the line, more when the
    // loaded machine delays the ticks.
    for (size_t i = 1; i < s.counters.size(); ++i) {
      const double a = memberOf(*s.counters[i - 1], "quarmoCounter").getObject("header").getDoubleValue("lts", 0);
      const double b = memberOf(*s.counters[i], "quarmoCounter").getObject("header").getDoubleValue("lts", 0);
      EXPECT_GE(b - a, 5900);
      EXPECT_LE(b - a, 12000);
    }
  }

  // Rates against the service's counts between two counter reports of the
  // talker. The first report's rates count the bytes since the call's
  // statistics began over the 8 s since their first tick (a quarter too
  // high), so windows start at the first report.
  Seen& t = seen[kTalker];
  Seen& l = seen[kListener];
  int windows = 0;
  for (size_t k = 1; k < t.counters.size(); ++k) {
    const Event* begin = t.counters[k - 1];
    const Event* end = t.counters[k];
    const double ms = memberOf(*end, "quarmoCounter").getObject("header").getDoubleValue("lts", 0) -
                      memberOf(*begin, "quarmoCounter").getObject("header").getDoubleValue("lts", 0);
    long linkBytes = 0, audioPackets = 0;
    for (const Event* e = begin + 1; e != end; ++e) {
      if (e->report || e->from != talkerAddress) continue;
      linkBytes += e->bytes + kHeaderBytes;
      if (e->uri == 25) ++audioPackets;
    }
    // Only windows in which the talker talked (nearly) the whole time: where
    // it began or stopped inside one, the edges weigh more.
    if (audioPackets < ms / 20 * 0.8) continue;
    ++windows;
    const std::map<int, int> values = countersOf(*end);
    SCOPED_TRACE("window " + std::to_string(k));
    const double totalKbit = linkBytes * 8.0 / ms;
    const double audioKbit = audioPackets * kPayloadBytes * 8.0 / ms;
    EXPECT_NEAR(values.at(36), totalKbit, totalKbit * 0.10);
    EXPECT_NEAR(values.at(19), audioKbit, audioKbit * 0.10);
  }
  EXPECT_GE(windows, 1);
  // What the listener received of the talker's audio, in its reports made
  // while the talker talked.
  // The two users' cycles are a few ms apart: only windows in which the
  // talker talked throughout compare well.
  int fullRate = 0;
  for (size_t k = 1; k < t.counters.size(); ++k) fullRate = std::max(fullRate, countersOf(*t.counters[k]).at(19));
  std::vector<std::pair<int, int>> rates;  // sent, received (whole kbit/s)
  for (size_t k = 1; k < t.counters.size() && k < l.counters.size(); ++k) {
    const int sent = countersOf(*t.counters[k]).at(19);
    const int received = countersOf(*l.counters[k]).at(20);
    if (sent > 0 && sent >= fullRate * 0.8) rates.emplace_back(sent, received);
  }
  ASSERT_FALSE(rates.empty());
  // The service dropped a tenth of the talker's audio, the listener asked
  // for what it missed (uri 26) and the service answered from its history:
  // what the listener received is again what was sent.
  int asked = 0;
  bool dropping = false;
  for (const auto& line : serviceLines()) dropping = dropping || line.rfind("[media] dropping 10%", 0) == 0;
  for (const auto& e : events) asked += !e.report && e.uri == 26 && e.from != talkerAddress;
  EXPECT_TRUE(dropping);
  EXPECT_GT(asked, 0);
  // Within 3 %, beside the 1 kbit/s the counters are rounded to.
  for (const auto& r : rates) EXPECT_NEAR(r.second, r.first, r.first * 0.03 + 1) << r.first;
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
