// Two engine users, each its own process on libKolvane.so, join channel
// "demo" through the test service program: each sees its own join and the
// other user; a leave reaches the service as two quits and the other user as
// an offline notice; five seconds of a silent media server interrupt both
// calls, which then rejoin. A healthy call logs no error, and a user leaves
// no folder behind, whether it leaves or is ended.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "tests/service/tests/two_users.h"
#include "tests/support/temp_dir.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {
namespace {

TEST_F(TwoUsers, JoinSeeEachOtherAndLeave) {
  auto first = user(11, 60);
  auto second = user(22, 60);
  ASSERT_TRUE(first->waitFor("joined demo 11"));
  ASSERT_TRUE(second->waitFor("joined demo 22"));
  ASSERT_TRUE(first->waitFor("user joined 22"));
  ASSERT_TRUE(second->waitFor("user joined 11"));
  first->closeInput();  // the first user leaves
  ASSERT_TRUE(first->waitFor("leave 0"));
  ASSERT_TRUE(serviceSees("3", 2));
  ASSERT_TRUE(second->waitFor("user offline 11 0"));
}

// The error lines a user printed of its engine's log, after its leave.
std::string logErrors(ServiceProcess& user) {
  EXPECT_TRUE(user.waitFor("log errors ")) << "no count of the log's errors";
  std::string lines;
  for (const auto& l : user.seen) {
    if (l.compare(0, 10, "log error:") == 0) lines += l + "\n";
  }
  return user.seen.empty() ? "?" : user.seen.back() + "\n" + lines;
}

TEST_F(TwoUsers, AHealthyCallLogsNoError) {
  auto first = user(11, 60);
  auto second = user(22, 60);
  ASSERT_TRUE(first->waitFor("user joined 22"));
  ASSERT_TRUE(second->waitFor("user joined 11"));
  first->closeInput();
  second->closeInput();
  EXPECT_EQ("log errors 0\n", logErrors(*first));
  EXPECT_EQ("log errors 0\n", logErrors(*second));
}

TEST_F(TwoUsers, UsersRemoveTheirFoldersWhenTheyLeaveAndWhenTheyAreEnded) {
  // The users make their folders under the TMPDIR they are given.
  kolvane::test::TempDir tmp("two_users_");
  ASSERT_TRUE(tmp.ok());
  const char* before = getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  auto first = user(11, 60);
  auto second = user(22, 60);
  if (saved.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", saved.c_str(), 1);
  }
  ASSERT_TRUE(first->waitFor("user joined 22"));
  ASSERT_TRUE(second->waitFor("user joined 11"));
  auto entries = [&] {
    return std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator());
  };
  EXPECT_EQ(2, entries());
  first->closeInput();  // leaves by itself
  ASSERT_TRUE(first->waitFor("log errors "));
  ASSERT_TRUE(first->ended(30000));
  EXPECT_EQ(1, entries());
  second.reset();  // ended with SIGTERM, as a test's end does
  EXPECT_EQ(0, entries());
}

TEST_F(TwoUsers, ConfiguredMediaServersReplaceTheLookupAnswer) {
  // The lookup names a server nobody plays; "rtc.vos_list" and
  // "rtc.vos_port" name the media role instead.
  service.reset();
  startService({"--vos", "127.0.0.1:9:ticket"});
  const std::string configured =
      "{\"rtc.vos_list\":[\"127.0.0.1\"],\"rtc.vos_port\":" + std::to_string(mediaPort) + "}";
  auto first = user(11, 60, {"--param", configured});
  auto second = user(22, 60, {"--param", configured});
  ASSERT_TRUE(first->waitFor("joined demo 11"));
  ASSERT_TRUE(second->waitFor("joined demo 22"));
  ASSERT_TRUE(first->waitFor("user joined 22"));
  ASSERT_TRUE(serviceSees("68", 2));
}

TEST_F(TwoUsers, SilentServerInterruptsAndTheCallsRejoin) {
  auto first = user(11, 60);
  auto second = user(22, 60);
  ASSERT_TRUE(first->waitFor("joined demo 11"));
  ASSERT_TRUE(second->waitFor("joined demo 22"));
  service->send("silence 5000");
  ASSERT_TRUE(first->waitFor("connection interrupted"));
  ASSERT_TRUE(second->waitFor("connection interrupted"));
  ASSERT_TRUE(first->waitFor("rejoined 11"));
  ASSERT_TRUE(second->waitFor("rejoined 22"));
}

TEST_F(TwoUsers, LongSilenceLosesTheConnection) {
  auto first = user(11, 60, {"--param", "{\"rtc.connection_lost_period\":6000}"});
  ASSERT_TRUE(first->waitFor("joined demo 11"));
  service->send("silence 12000");
  ASSERT_TRUE(first->waitFor("connection interrupted"));
  ASSERT_TRUE(first->waitFor("connection lost"));
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
