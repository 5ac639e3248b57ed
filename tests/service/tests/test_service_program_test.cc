// The test service as a program: it listens where it says and answers a find
// request and an echo ping with the configured servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sdk/commons/packer.h"
#include "sdk/protocol/vocs_messages.h"
#include "sdk/protocol/vos_messages.h"
#include "tests/service/lookup_role.h"
#include "tests/service/service_process.h"

namespace tavix {
namespace testservice {
namespace {

std::string exchange(uint16_t port, const commons::packet& request) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  commons::packer p;
  EXPECT_TRUE(request.pack(p));
  sendto(fd, p.buffer(), p.length(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  pollfd wait{fd, POLLIN, 0};
  std::string answer;
  if (poll(&wait, 1, 10000) == 1) {
    char buffer[1500];
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

TEST(TestServiceProgram, AnswersFindRequestsAndPings) {
  ServiceProcess program({"--lookup-port", "0", "--echo-port", "0", "--vos", "10.1.2.3:4001:tick", "--vos", "::1:9"});
  uint16_t lookup = program.listeningPort("lookup");
  uint16_t echo = program.listeningPort("echo");
  ASSERT_NE(0, lookup);
  ASSERT_NE(0, echo);

  rtc::protocol::PGetVos_v2 find;
  find.appId = "app";
  std::string bytes = exchange(lookup, find);
  ASSERT_GE(bytes.size(), 6u);
  rtc::protocol::PGetVos_Res_v2 answer;
  commons::unpacker up(bytes.data(), bytes.size());
  up.set_position(2);
  answer.unmarshall(up);
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(39, answer.uri);
  ASSERT_EQ(2u, answer.servers.size());
  EXPECT_EQ("10.1.2.3", answer.servers[0].ip);
  EXPECT_EQ(std::vector<uint16_t>{4001}, answer.servers[0].ports);
  EXPECT_EQ("::1", answer.servers[1].ip);
  EXPECT_EQ("[lookup] udp uri 38 from 127.0.0.1:", program.line().substr(0, 35));

  rtc::protocol::PPing2ET ping;
  ping.seq = 50;
  ping.ts = 777;
  ping.filler = "aaaa";
  std::string pongBytes = exchange(echo, ping);
  rtc::protocol::PPongET pong;
  commons::unpacker pu(pongBytes.data(), pongBytes.size());
  pu.set_position(2);
  pong.unmarshall(pu);
  ASSERT_TRUE(pu.ok());
  EXPECT_EQ(50, pong.seq);
  EXPECT_EQ(777, pong.ts);
}

TEST(TestServiceProgram, MediaRoleAnswersLoginsAndLookupsNameIt) {
  ServiceProcess program({"--media-port", "0", "--lookup-port", "0"});
  uint16_t media = program.listeningPort("media");
  uint16_t lookup = program.listeningPort("lookup");
  ASSERT_NE(0, media);
  ASSERT_NE(0, lookup);
  rtc::protocol::PGetVos_v2 find;
  find.appId = "app";
  std::string bytes = exchange(lookup, find);
  rtc::protocol::PGetVos_Res_v2 answer;
  commons::unpacker up(bytes.data(), bytes.size());
  up.set_position(2);
  answer.unmarshall(up);
  ASSERT_TRUE(up.ok());
  ASSERT_EQ(1u, answer.servers.size());
  EXPECT_EQ("127.0.0.1", answer.servers[0].ip);
  EXPECT_EQ(std::vector<uint16_t>{media}, answer.servers[0].ports);
  rtc::protocol::PLoginVos_v6 login;
  login.cid = 1;
  login.uid = 2;
  login.ticket = "ticket";
  std::string loginAnswer = exchange(media, login);
  ASSERT_GE(loginAnswer.size(), 6u);
  EXPECT_EQ(69, static_cast<unsigned char>(loginAnswer[4]));
}

TEST(TestServiceProgram, EndsOnATerminationThatComesDuringItsStart) {
  // Tests end a service right after starting it; a stop asked before the
  // loop runs must not be lost. The object's end sends the signal and fails
  // the test when the program does not end.
  for (int delayUs : {0, 200, 1000, 3000, 10000, 30000}) {
    for (int i = 0; i < 4; ++i) {
      ServiceProcess program({"--lookup-port", "0", "--media-port", "0"});
      usleep(static_cast<useconds_t>(delayUs));
    }
  }
}

TEST(TestServiceProgram, EndsWhenItsInputCloses) {
  // A script feeds the service through a pipe and leaves it to end with the
  // pipe; commands written before the end still run.
  ServiceProcess program({"--media-port", "0", "--lookup-port", "0"});
  ASSERT_NE(0, program.listeningPort("media"));
  ASSERT_NE(0, program.listeningPort("lookup"));
  program.send("delay 5");
  program.closeInput();
  ASSERT_TRUE(program.waitFor("[media] forwarding after 5 ms"));
  int status = -1;
  ASSERT_TRUE(program.ended(30000, &status)) << "still running 30 s after its input closed";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// The demo's network commands on the program's input, as ./run demo sends them.
TEST(TestServiceProgram, TakesTheCapAndJitterCommandsOnItsInput) {
  ServiceProcess program({"--media-port", "0"});
  ASSERT_NE(0, program.listeningPort("media"));
  program.send("delay 60");
  program.send("jitter 30");
  ASSERT_TRUE(program.waitFor("[media] forwarding after 60 ms +- 30 ms, in order"));
  program.send("cap 7 300");
  ASSERT_TRUE(program.waitFor("[media] relaying to 7 at most 300 kbit/s"));
  program.send("cap 7");
  ASSERT_TRUE(program.waitFor("[media] cap: UID KBITS"));
  program.send("cap 7 0");
  ASSERT_TRUE(program.waitFor("[media] no cap on 7"));
  program.send("jitter 0");
  ASSERT_TRUE(program.waitFor("[media] jitter off"));
}

TEST(TestServiceProgram, RefusesUnknownOptions) {
  ServiceProcess program({"--bogus"});
  EXPECT_EQ("usage:", program.line().substr(0, 6));
}

}  // namespace
}  // namespace testservice
}  // namespace tavix
