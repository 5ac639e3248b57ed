/*
 * Runs the cache manager against real files in a temporary directory and checks what a second
 * manager built on the same directory loads. The fixture's fake services stand in for the engine
 * context: tests change their network, data directory or local addresses to steer the manager, and
 * fire the parked resolver callback themselves to deliver an answer. File damage is written before
 * a manager is made, while failing or interrupted writes happen in forked children whose limits
 * and death cannot touch the test process.
 */
#include "sdk/rtc/cache/cache_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "sdk/rtc/cache/compact_io.h"
#include "sdk/commons/sim_timer.h"
#include "sdk/commons/steady_clock.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace rtc {
namespace {

// A file that cannot be opened reads as an empty string, so polling for a file by its size needs
// no existence check.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The engine context as the cache manager sees it, with a resolver that
// answers when the test says.
struct FakeCacheServices : CacheServices {
  std::string dataDir() const override { return dataDirValue; }
  commons::network::network_info_t networkInfo() const override { return info; }
  std::vector<std::string> localAddresses(int) const override { return local; }
  // Parks the callback instead of answering, and holds just the latest one: a second lookup
  // replaces the first. The null handle is returned even though an answer may still come through
  // pendingDns.
  std::unique_ptr<commons::dns_parser> resolve(void*, const std::string& name, DnsCallback callback) override {
    queriedNames.push_back(name);
    pendingDns = std::move(callback);
    return nullptr;
  }
  std::string dataDirValue;
  commons::network::network_info_t info;
  std::vector<std::string> local;
  std::vector<std::string> queriedNames;
  DnsCallback pendingDns;
};

class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = kolvane::test::MakeTempDir("kolvane-cache-");
    ASSERT_FALSE(dir.empty());
    host.dataDirValue = dir;
    host.info.network_type = commons::network::NETWORK_WIFI;
    host.info.bssid = "aa:bb:cc:dd:ee:ff";
  }
  void TearDown() override {
    kolvane::test::RemoveTree(dir);
  }
  // The result of initialize() is left unchecked so that a manager on a missing directory can be
  // made too. Files a test wants loaded must be in place before this call.
  std::unique_ptr<CacheManager> make() {
    auto m = std::make_unique<CacheManager>(host);
    m->initialize();
    return m;
  }
  int64_t nowSec() { return static_cast<int64_t>(commons::system_now_ms() / 1000); }

  commons::sim_timer_source sim;
  // Built from sim, so it must stay declared after it: members are constructed in declaration
  // order and destroyed in reverse.
  commons::scoped_clock_source clock{sim};
  FakeCacheServices host;
  std::string dir;
};

TEST_F(Cache, Paths) {
  EXPECT_EQ("/a/b/tavixsdk.dat", CacheManager::joinPath("/a/b/", "tavixsdk.dat"));
  EXPECT_EQ("/a/b/tavixsdk.dat", CacheManager::joinPath("/a/b", "tavixsdk.dat"));
  EXPECT_EQ("c:\\x\\tavixsdk.dat", CacheManager::joinPath("c:\\x\\", "tavixsdk.dat"));
  // An empty directory must not gain a "/", which would turn the relative name into a path at the
  // file system root.
  EXPECT_EQ("tavixsdk.dat", CacheManager::joinPath("", "tavixsdk.dat"));
}

TEST_F(Cache, FirstFlushCreatesReadableFileAndValuesSurviveRestart) {
  auto m = make();
  EXPECT_TRUE(m->cache == cache::CacheDocument());
  m->cache.__set_lastSid("AB");
  ASSERT_TRUE(m->flush());
  struct stat st {};
  ASSERT_EQ(0, stat((dir + "/tavixsdk.dat").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  // The explicit length 5 keeps the final zero, the structure's stop byte, which would otherwise
  // end the literal. Five bytes also show that no installation id was written, since nobody had
  // asked for one.
  EXPECT_EQ(std::string("\x28\x02\x41\x42\x00", 5), read_all(dir + "/tavixsdk.dat"));
  // The list's __isset flag is not touched, yet the entry must survive the restart.
  m->reportCache.reportCacheList[5].sent_ts = 1000;
  m.reset();  // writes both
  auto again = make();
  EXPECT_EQ("AB", again->cache.lastSid);
  EXPECT_EQ(1000, again->reportCache.reportCacheList[5].sent_ts);
}

TEST_F(Cache, DamagedFilesGiveEmptyDocuments) {
  cache::ReportCacheDocument reports;
  for (int64_t i = 0; i < 10; ++i) reports.reportCacheList[i].payload = "report";
  reports.__isset.reportCacheList = true;
  std::string good;
  ASSERT_TRUE(cache::encodeCompact(reports, &good));
  // The half document still holds whole reports at its front, and they must not show up: a failed
  // decode gives a fresh document, not the part read so far.
  const std::string inputs[] = {good.substr(0, good.size() / 2), std::string("\xFF\xFF\xFF\xFF", 4), ""};
  for (const std::string& bytes : inputs) {
    write_all(dir + "/tavixreport.dat", bytes);
    // This manager ends with the round and writes its own report file then, so each input has to
    // be written anew at the top of the loop.
    auto m = make();
    EXPECT_TRUE(m->reportCache.reportCacheList.empty()) << bytes.size();
  }
  write_all(dir + "/tavixreport.dat", good + "tail");
  auto m = make();
  EXPECT_EQ(10u, m->reportCache.reportCacheList.size());
}

TEST_F(Cache, ShorterDocumentReplacesTheWholeFile) {
  auto m = make();
  m->cache.__set_lastSid(std::string(200, 'x'));
  ASSERT_TRUE(m->save());
  m->cache.__set_lastSid("AB");
  ASSERT_TRUE(m->save());
  // The first save takes 204 bytes: field header, two length bytes, 200 characters, stop. Five
  // afterwards means nothing of it is left behind the new content.
  EXPECT_EQ(5u, read_all(dir + "/tavixsdk.dat").size());
}

TEST_F(Cache, FailedSaveKeepsOldFile) {
  auto m = make();
  m->cache.__set_lastSid("old");
  ASSERT_TRUE(m->save());
  // A writer that may not grow files past 100 bytes fails half-way through
  // the new content (even with every permission).
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Unignored, this signal would kill the child at the limit; ignored, the write fails with an
    // error that save() has to report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto writer = new CacheManager(host);  // never destroyed: its destructor would save again
    writer->initialize();
    writer->cache.__set_lastSid(std::string(10000, 'n'));
    // Exit code 0 means the save failed, as wanted. _exit skips the exit handlers and stream
    // flushing the child inherited from the test process.
    _exit(writer->save() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the cut save reported success";
  auto again = make();
  EXPECT_EQ("old", again->cache.lastSid);
  // A directory that does not exist cannot be written at all.
  host.dataDirValue = dir + "/missing";
  auto lost = make();
  EXPECT_FALSE(lost->save());
}

TEST_F(Cache, ExpiryAndUsableAddresses) {
  auto m = make();
  std::string key = m->getCurrentNetworkCacheKey();
  EXPECT_EQ("aa:bb:cc:dd:ee:ff", key);
  cache::DnsItem2 forever;
  forever.expired = 0;
  forever.ipList = {"0.0.0.0", "1.2.3", "host.example", "10.0.0.1", "fe80::1", "1..2.3"};
  cache::DnsItem2 past;
  // One second in the past is enough to expire, while the 0 above means no expiry.
  past.expired = nowSec() - 1;
  past.ipList = {"10.0.0.2"};
  m->cache.dnsList2[key]["a"] = forever;
  m->cache.dnsList2[key]["b"] = past;
  m->cache.__isset.dnsList2 = true;
  std::vector<std::string> out;
  EXPECT_TRUE(m->getCachedAddressList(key, "a", out));
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "fe80::1", "1..2.3"}), out);
  std::vector<std::string> none;
  EXPECT_FALSE(m->getCachedAddressList(key, "b", none));
  EXPECT_FALSE(m->getCachedAddressList("", "a", none));
  // Saving drops the expired entry.
  ASSERT_TRUE(m->save());
  auto again = make();
  EXPECT_EQ(1u, again->cache.dnsList2[key].size());
  EXPECT_EQ(1u, again->cache.dnsList2[key].count("a"));
}

TEST_F(Cache, HitAnswersBeforeReturningAndMissStoresTheAnswer) {
  auto m = make();
  std::string key = m->getCurrentNetworkCacheKey();
  cache::DnsItem2 item;
  item.ipList = {"10.0.0.1"};
  m->cache.dnsList2[key]["hit"] = item;
  bool called = false;
  // On a hit the callback runs inside the call, so whatever it uses must be ready beforehand. The
  // null handle then means there is nothing to wait for.
  auto handle = m->getDnsAddress(this, "hit", [&](int error, std::vector<std::string> a) {
    called = true;
    EXPECT_EQ(0, error);
    EXPECT_EQ(std::vector<std::string>{"10.0.0.1"}, a);
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(nullptr, handle);
  EXPECT_TRUE(host.queriedNames.empty());

  std::vector<std::string> answer;
  m->getDnsAddress(this, "miss", [&](int, std::vector<std::string> a) { answer = a; });
  ASSERT_EQ(1u, host.queriedNames.size());
  host.pendingDns(0, {"10.0.0.9", "bogus"});
  EXPECT_EQ((std::vector<std::string>{"10.0.0.9", "bogus"}), answer);
  // The caller gets the resolver's answer unfiltered, but the cache keeps usable addresses only:
  // "bogus" is neither a dotted quad nor contains ':'.
  EXPECT_EQ(std::vector<std::string>{"10.0.0.9"}, m->cache.dnsList2[key]["miss"].ipList);
  EXPECT_EQ(nowSec() + 86400, m->cache.dnsList2[key]["miss"].expired);
  // An empty answer removes the entry.
  m->getDnsAddress(this, "hit2", [](int, std::vector<std::string>) {});
  // Indexing creates an empty entry, after the lookup has started, so that the answer finds
  // something to remove.
  m->cache.dnsList2[key]["hit2"];
  host.pendingDns(3, {});
  EXPECT_EQ(0u, m->cache.dnsList2[key].count("hit2"));
  // Another access point is another network.
  host.info.bssid = "11:22:33:44:55:66";
  std::vector<std::string> other;
  EXPECT_FALSE(m->getCachedAddressList(m->getCurrentNetworkCacheKey(), "miss", other));
  host.info.network_type = commons::network::NETWORK_DISCONNECTED;
  EXPECT_EQ("", m->getCurrentNetworkCacheKey());
  host.info.network_type = commons::network::NETWORK_LAN;
  host.local = {"192.168.1.2", "10.0.0.3"};
  EXPECT_EQ("192.168.1.2", m->getCurrentNetworkCacheKey());
}

TEST_F(Cache, InstallIdMadeOnceAndRepairedWhenDamaged) {
  auto m = make();
  std::string id = m->getInstallId();
  EXPECT_EQ(32u, id.size());
  EXPECT_EQ(id, m->getInstallId());
  m.reset();
  auto again = make();
  EXPECT_EQ(id, again->getInstallId());
  // Set in memory after loading, so the check has to happen in getInstallId() itself.
  again->cache.__set_installId("not-hex");
  std::string fresh = again->getInstallId();
  EXPECT_EQ(32u, fresh.size());
  EXPECT_NE("not-hex", fresh);
}

TEST_F(Cache, KilledWriterLeavesALoadableFile) {
  {
    // The inner block destroys this manager before the fork, so its closing write cannot overwrite
    // the child's files.
    auto m = make();
    m->cache.__set_lastSid("first");
    ASSERT_TRUE(m->save());
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CacheManager writer(host);
    writer.initialize();
    for (int i = 0;; ++i) {
      // Each save is one repeated letter with a changing length, for example 101000 times 'i' for
      // i = 8, so a mix of two saves would show as differing letters or fail to load.
      writer.cache.__set_lastSid(std::string(static_cast<size_t>(100000 + (i % 7) * 1000), 'a' + i % 26));
      writer.save();
    }
  }
  // Let it write for a while (a few saves at least), then kill it mid-way.
  for (int i = 0; i < 200; ++i) {
    usleep(2000);
    // The file holding "first" has 8 bytes, so more than 1000 means a save by the child has
    // landed. The wait gives up after 200 rounds, and "first" is then still a valid result.
    if (read_all(dir + "/tavixsdk.dat").size() > 1000) break;
  }
  kill(child, SIGKILL);
  int status = 0;
  // Reaping the child first makes sure it can no longer rename a file while the next manager
  // loads.
  waitpid(child, &status, 0);
  auto m = make();
  const std::string& sid = m->cache.lastSid;
  ASSERT_FALSE(sid.empty());
  EXPECT_TRUE(sid == "first" || (sid.size() >= 100000 && sid.find_first_not_of(sid[0]) == std::string::npos));
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
