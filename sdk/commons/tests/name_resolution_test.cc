/*
 * Runs name queries through a dns_parser_manager on a libevent loop, against a responder inside
 * the test instead of a real name server. Each query belongs to an owner pointer, which is the key
 * for refusing a second query, cancelling one and asking whether one is pending. Answers for names
 * arrive while the loop runs, whereas address texts are answered inside the call itself. The later
 * tests cover lifetime: cancelling, asking again from a callback, and destroying the manager with
 * queries in every state.
 */
#include "sdk/commons/name_resolution.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <event2/util.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/socket_address.h"
#include "sdk/commons/tests/dns_responder.h"
#include "sdk/commons/tests/log_capture.h"
#include "sdk/commons/tests/loop_test_util.h"

namespace tavix {
namespace commons {
namespace {

using testing::DnsResponder;

// The start value -100 tells "no answer yet" from success, which is 0, and the call count shows a
// callback that fires twice.
struct Answer {
  int calls = 0;
  int result = -100;
  std::vector<std::string> addresses;
};

class NameResolution : public ::testing::Test {
 protected:
  bool ask(void* owner, const std::string& host, Answer& answer, int family = AF_INET,
           std::vector<std::string> servers = {}) {
    // An empty list stands for the test's own responder. A list of blank entries is not empty and
    // is passed on as it is, which the refusal test relies on.
    if (servers.empty()) servers = {dns.server()};
    return manager.create_parser(
        owner,
        [&answer](int result, const std::vector<std::string>& addresses) {
          ++answer.calls;
          answer.result = result;
          answer.addresses = addresses;
        },
        &engine, host, &servers, family, SOCK_STREAM, IPPROTO_TCP, 0);
  }

  DnsResponder dns;
  libevent::event_engine engine{false};
  // Declared after the engine and the responder, so it is destroyed before them and ends its
  // queries while both still exist.
  dns_parser_manager manager{&libevent::create_dns_parser};
  // Only the addresses of these serve, as owner keys; their values play no part.
  int owner_a = 0, owner_b = 0;
};

TEST_F(NameResolution, ResolvesEveryAddressInOrder) {
  dns.add("media.example", "192.0.2.10");
  dns.add("media.example", "192.0.2.11");
  dns.add("media.example", "2001:db8::10");
  testing::LogCapture logs;
  Answer v4, v6;
  ASSERT_TRUE(ask(&owner_a, "media.example", v4, AF_INET));
  ASSERT_TRUE(ask(&owner_b, "media.example", v6, AF_INET6));
  ASSERT_TRUE(testing::run_until(engine, [&] { return v4.calls && v6.calls; }));
  EXPECT_EQ(v4.result, 0);
  EXPECT_EQ(v4.addresses, std::vector<std::string>({"192.0.2.10", "192.0.2.11"}));
  EXPECT_TRUE(logs.contains("[dns] parsed ip 192.0.2.10"));
  EXPECT_EQ(v6.addresses, std::vector<std::string>({"2001:db8::10"}));
  EXPECT_FALSE(manager.pending(&owner_a));
  // A further 20 ms of looping gives a wrong second callback the time to show.
  testing::run_for(engine, 20);
  EXPECT_EQ(v4.calls, 1);
}

// On an IPv6-only network the name server synthesises addresses from the
// NAT64 prefix; the answer carries them as plain IPv6 texts.
TEST_F(NameResolution, SynthesisedAddressesOfNat64) {
  // The last 32 bits hold the IPv4 address: c0a8:101 is c0 a8 01 01, that is 192.168.1.1. The
  // first 96 bits are the prefix compared below.
  dns.add("lookup.example", "64:ff9b::c0a8:101");
  Answer answer;
  ASSERT_TRUE(ask(&owner_a, "lookup.example", answer, AF_INET6));
  ASSERT_TRUE(testing::run_until(engine, [&] { return answer.calls > 0; }));
  ASSERT_EQ(answer.addresses, std::vector<std::string>({"64:ff9b::c0a8:101"}));
  in6_addr a;
  inet_pton(AF_INET6, answer.addresses[0].c_str(), &a);
  const uint8_t prefix[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(a.s6_addr, prefix, 12), 0);
}

TEST_F(NameResolution, FailuresAndRefusals) {
  testing::LogCapture logs;
  Answer unknown, none, dup;
  ASSERT_TRUE(ask(&owner_a, "nowhere.example", unknown));
  EXPECT_FALSE(ask(&owner_a, "nowhere.example", dup));  // one query per owner
  ASSERT_TRUE(testing::run_until(engine, [&] { return unknown.calls > 0; }));
  EXPECT_NE(unknown.result, 0);
  EXPECT_TRUE(unknown.addresses.empty());
  EXPECT_EQ(dup.calls, 0);

  std::vector<std::string> blank = {"", ""};
  EXPECT_FALSE(ask(&owner_b, "media.example", none, AF_INET, blank));
  EXPECT_TRUE(logs.contains("[dns] cannot find dns server"));
  EXPECT_FALSE(manager.pending(&owner_b));

  // Built without a creator function, a manager has nothing to make queries with and must refuse
  // instead of calling it.
  dns_parser_manager without_creator;
  std::vector<std::string> servers = {dns.server()};
  EXPECT_FALSE(without_creator.create_parser(&owner_a, [](int, const std::vector<std::string>&) {}, &engine, "x",
                                             &servers, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0));
}

TEST_F(NameResolution, AddressTextAnswersBeforeReturning) {
  Answer answer;
  EXPECT_TRUE(ask(&owner_a, "192.0.2.77", answer));
  // The loop has not run yet, so this answer was given inside the call, and the responder saw no
  // question.
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.addresses, std::vector<std::string>({"192.0.2.77"}));
  EXPECT_FALSE(manager.pending(&owner_a));
  EXPECT_EQ(dns.questions(), 0);
  testing::run_for(engine, 10);  // the query object ends in the next pass
}

TEST_F(NameResolution, CancelledQueriesNeverCallBack) {
  // The responder stays silent on this name, so the query is certain to be still waiting when it
  // is cancelled.
  dns.ignore("silent.example");
  dns.add("media.example", "192.0.2.10");
  Answer silent, late;
  ASSERT_TRUE(ask(&owner_a, "silent.example", silent));
  {
    dns_parser handle(&manager, &owner_a);
    EXPECT_TRUE(manager.pending(&owner_a));
  }  // dropping the handle cancels
  EXPECT_FALSE(manager.pending(&owner_a));
  manager.erase_handler(&owner_b);  // no entry: nothing happens
  // Unlike the silent name this one has an answer, so 100 ms of looping would deliver it if the
  // cancellation did not hold.
  ASSERT_TRUE(ask(&owner_b, "media.example", late));
  manager.erase_handler(&owner_b);
  testing::run_for(engine, 100);
  EXPECT_EQ(silent.calls, 0);
  EXPECT_EQ(late.calls, 0);
}

TEST_F(NameResolution, OwnerMayDropItsHandleAndAskAgainInsideTheCallback) {
  dns.add("media.example", "192.0.2.10");
  std::unique_ptr<dns_parser> handle;
  int calls = 0;
  std::vector<std::string> servers = {dns.server()};
  std::function<void(int, const std::vector<std::string>&)> again;
  auto first = [&](int, const std::vector<std::string>&) {
    ++calls;
    handle.reset();  // as the network monitor does
    // Dropping the handle has just removed the owner's entry, so the same owner can ask again here
    // without being refused as a duplicate. The second answer raises the count to 2.
    if (calls == 1) {
      EXPECT_TRUE(manager.create_parser(&owner_a, [&](int, const std::vector<std::string>&) { ++calls; }, &engine,
                                        "media.example", &servers, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0));
    }
  };
  ASSERT_TRUE(manager.create_parser(&owner_a, first, &engine, "media.example", &servers, AF_INET, SOCK_STREAM,
                                    IPPROTO_TCP, 0));
  // The first callback comes from the loop, not from create_parser(), because this is a name and
  // not an address text; so the handle is in place before it is reset.
  handle.reset(new dns_parser(&manager, &owner_a));
  ASSERT_TRUE(testing::run_until(engine, [&] { return calls >= 2; }));
  testing::run_for(engine, 20);
  EXPECT_EQ(calls, 2);
}

// The sockets this process holds open, by their inode ("socket:[N]"). What a
// query leaves behind is a socket; a count of every descriptor would also
// take in the files the sanitizer's and the test's own threads open and
// close meanwhile (two fewer after than before was seen in the
// address-sanitizer build).
std::set<std::string> open_sockets() {
  std::set<std::string> out;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      char target[256];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
      // readlink() does not terminate the text, so its length comes from n. Files and directories,
      // among them the one being read here, have other targets and are skipped.
      if (n > 0 && std::strncmp(target, "socket:", 7) == 0) out.insert(std::string(target, size_t(n)));
    }
    closedir(dir);
  }
  return out;
}

// At engine stop the loop has ended: destroying the manager must end every
// query object there and then, with its resolver and its socket, whether it is
// waiting for a silent server, cancelled, or answered and not yet released.
TEST_F(NameResolution, DestroyingTheManagerEndsItsQueriesWithoutTheLoop) {
  dns.ignore("silent.example");
  // Taken once the fixture's engine and responder exist, so their own sockets are not blamed on a
  // query.
  const std::set<std::string> before = open_sockets();
  int calls = 0;
  auto count = [&calls](int, const std::vector<std::string>&) { ++calls; };
  std::vector<std::string> servers = {dns.server()};
  int owners[3];
  for (int round = 0; round < 5; ++round) {
    // Lives for one round only. Its destructor runs at the closing brace, and the loop does not
    // run in between.
    dns_parser_manager local(&libevent::create_dns_parser);
    ASSERT_TRUE(local.create_parser(&owners[0], count, &engine, "silent.example", &servers, AF_INET, SOCK_STREAM,
                                    IPPROTO_TCP, 0));
    ASSERT_TRUE(local.create_parser(&owners[1], count, &engine, "silent.example", &servers, AF_INET6,
                                    SOCK_STREAM, IPPROTO_TCP, 0));
    local.erase_handler(&owners[1]);
    ASSERT_TRUE(local.create_parser(&owners[2], count, &engine, "192.0.2.77", &servers, AF_INET, SOCK_STREAM,
                                    IPPROTO_TCP, 0));
    EXPECT_TRUE(local.pending(&owners[0]));
    // Of the three queries, the silent one and the answered address text still have objects: the
    // latter was answered at once, but its object waits for a loop pass that never comes here.
    EXPECT_EQ(local.live_queries(), 2u) << "the cancelled query ended at once";
  }
  for (const std::string& socket : open_sockets()) {
    EXPECT_TRUE(before.count(socket) != 0) << socket << " was opened by a query and is still open";
  }
  // Each of the five rounds answers one address text; the silent queries must not report their end
  // through the callback.
  EXPECT_EQ(calls, 5) << "only the address texts were answered";
  testing::run_for(engine, 50);  // nothing is left to call back or to free
  EXPECT_EQ(calls, 5);
}

// An owner may destroy the manager from inside its own callback.
TEST_F(NameResolution, OwnerMayDestroyTheManagerInItsCallback) {
  dns.add("media.example", "192.0.2.10");
  auto* local = new dns_parser_manager(&libevent::create_dns_parser);
  std::vector<std::string> servers = {dns.server()};
  int calls = 0;
  ASSERT_TRUE(local->create_parser(
      &owner_a,
      [&](int result, const std::vector<std::string>& addresses) {
        ++calls;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(addresses, std::vector<std::string>({"192.0.2.10"}));
        delete local;
      },
      &engine, "media.example", &servers, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0));
  ASSERT_TRUE(testing::run_until(engine, [&] { return calls > 0; }));
  // More passes after the delete would expose a query that still reaches for the destroyed
  // manager.
  testing::run_for(engine, 20);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace commons
}  // namespace tavix
