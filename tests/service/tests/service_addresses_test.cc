// The test service's policy and recording HTTP servers and its report
// collector, as the program runs them, and an engine user whose every
// service is the test service's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/packer.h"
#include "sdk/protocol/p2p_messages.h"
#include "sdk/rtc/report/report_codec.h"
#include "sdk/rtc/report/report_datagram.h"
#include "tests/service/service_process.h"
#include "tests/service/tests/two_users.h"

namespace tavix {
namespace testservice {
namespace {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One request over a fresh connection; the answer as the server closes it.
HttpAnswer request(uint16_t port, const std::string& method, const std::string& path) {
  HttpAnswer answer;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return answer;
  }
  const std::string text = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  EXPECT_EQ(static_cast<ssize_t>(text.size()), send(fd, text.data(), text.size(), MSG_NOSIGNAL));
  std::string reply;
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 20000) != 1) break;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (sscanf(reply.c_str(), "HTTP/1.%*d %d", &answer.status) != 1) return answer;
  size_t start = reply.find("\r\n\r\n");
  if (start != std::string::npos) answer.body = reply.substr(start + 4);
  return answer;
}

// A JSON string member's text, unescaped for "\n" (enough for a PEM key).
std::string member(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  size_t start = json.find(key);
  if (start == std::string::npos) return std::string();
  start += key.size();
  std::string out;
  for (size_t i = start; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) {
      ++i;
      out += json[i] == 'n' ? '\n' : json[i];
    } else {
      out += json[i];
    }
  }
  return out;
}

TEST(HttpRoleProgram, AnswersPolicyAndRecordingRequestsAsTheirServersDo) {
  ServiceProcess program({"--http-port", "0"});
  const uint16_t port = program.listeningPort("http");
  ASSERT_NE(0, port);

  // No policy document is served: each is missing, as on a server without it.
  EXPECT_EQ(404, request(port, "GET", "/profile/policy/global/default.apf").status);
  ASSERT_TRUE(program.waitFor("[http] GET /profile/policy/global/default.apf host 127.0.0.1: 404"));

  // The address service names this same port and hands out a key OpenSSL reads.
  HttpAnswer address = request(port, "GET", "/tavix/recording/getRecordingServerAndPublicKey?key=1&channelname=c%201");
  ASSERT_EQ(200, address.status);
  EXPECT_EQ("127.0.0.1:" + std::to_string(port), member(address.body, "serverAddr"));
  const std::string pem = member(address.body, "publicKey");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, key) << address.body;
  EXPECT_EQ(2048, EVP_PKEY_get_bits(key));
  EVP_PKEY_free(key);
  BIO_free(bio);
  // The same key every time.
  EXPECT_EQ(pem, member(request(port, "GET", "/tavix/recording/getRecordingServerAndPublicKey?key=2").body,
                        "publicKey"));

  // Start and stop set what the status answers, per channel.
  struct Step {
    const char* path;
    int status;
    const char* body;
  } steps[] = {
      {"/tavix/recording/status/c%201/5", 200, "0"},
      {"/tavix/recording/start/c%201/5/k%2F?type=x&secret=y", 200, ""},
      {"/tavix/recording/status/c%201/5", 200, "1"},
      {"/tavix/recording/status/other/5", 200, "0"},
      {"/tavix/recording/stop/c%201/5/k%2F", 200, ""},
      {"/tavix/recording/status/c%201/5", 200, "0"},
      {"/tavix/recording/start/c%201/5", 404, ""},
      {"/tavix/recording/unknown", 404, ""},
      {"/elsewhere", 404, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path);
    HttpAnswer got = request(port, "GET", step.path);
    EXPECT_EQ(step.status, got.status);
    EXPECT_EQ(step.body, got.body);
  }
  EXPECT_EQ(405, request(port, "POST", "/tavix/recording/status/c%201/5").status);
}

// A UDP socket on loopback that sends to |port| and waits for answers.
class UdpPeer {
 public:
  explicit UdpPeer(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~UdpPeer() { close(fd_); }
  void send(const std::string& bytes) {
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
              sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_)));
  }
  std::string receive() {
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, 20000) != 1) return std::string();
    char buffer[1500];
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  int fd_;
  sockaddr_in to_{};
};

TEST(ReportCollectorProgram, DecodesAcknowledgesAndNamesItselfForDiscovery) {
  auto program = std::make_unique<ServiceProcess>(std::vector<std::string>{"--report-port", "0"});
  const uint16_t port = program->listeningPort("report");
  ASSERT_NE(0, port);
  UdpPeer client(port);

  // A report datagram as the client builds it, with an item the collector
  // decodes with the generated Python code.
  io::tavix::varnel::ReportItem item;
  item.uri = 900;
  io::tavix::varnel::EncryptedItem encrypted;
  encrypted.__set_encType(3);
  encrypted.__set_key1("ab");
  item.__set_encryptedItem(encrypted);
  std::string payload;
  ASSERT_TRUE(rtc::serializeReportItem(item, &payload));
  std::string datagram;
  ASSERT_EQ(0, rtc::protocol::buildReportDatagram(rtc::protocol::firstSendingHeader(0, 42, 1700000000, 0, 0),
                                                  payload.data(), payload.size(), &datagram));
  client.send(datagram);
  // The acknowledgement: a bare header with the sequence number and seconds.
  std::string ack = client.receive();
  ASSERT_EQ(20u, ack.size());
  commons::unpacker up(ack.data(), ack.size());
  uint16_t length = up.pop_uint16();
  uint8_t version = up.pop_uint8();
  uint8_t flags = up.pop_uint8();
  uint32_t seq = up.pop_uint32();
  uint32_t seconds = up.pop_uint32();
  EXPECT_EQ(20, length);
  EXPECT_EQ(0, version);
  EXPECT_EQ(0, flags);
  EXPECT_EQ(42u, seq);
  EXPECT_EQ(1700000000u, seconds);
  ASSERT_TRUE(program->waitFor("[report] {"));
  const std::string& line = program->seen.back();
  EXPECT_NE(std::string::npos, line.find("\"seq\": 42")) << line;
  EXPECT_NE(std::string::npos, line.find("\"encryptedItem\": {\"encType\": 3, \"key1\": {\"hex\": \"6162\"}}"))
      << line;
  EXPECT_NE(std::string::npos, line.find("\"uri\": 900")) << line;
  EXPECT_EQ(std::string::npos, line.find("\"error\"")) << line;

  // Undecodable bytes are a line with the error, not the collector's end.
  client.send(std::string("\x16\x00\x01\x00\x07\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff",
                          22));
  EXPECT_EQ(20u, client.receive().size());
  ASSERT_TRUE(program->waitFor("[report] {"));
  EXPECT_NE(std::string::npos, program->seen.back().find("\"error\"")) << program->seen.back();

  // Discovery names the collector itself as the one report server.
  rtc::protocol::PJoinReq ask;
  ask.ts = 5;
  commons::packer p;
  ASSERT_TRUE(ask.pack(p));
  client.send(std::string(p.buffer(), p.length()));
  std::string answer = client.receive();
  ASSERT_GE(answer.size(), 6u);
  commons::unpacker reply(answer.data(), answer.size());
  reply.set_position(2);
  rtc::protocol::PJoinRes servers;
  servers.server_type = 0;
  servers.uri = 0;
  servers.unmarshall(reply);
  ASSERT_FALSE(reply.failed());
  EXPECT_EQ(rtc::protocol::PJoinRes::SERVER_TYPE, servers.server_type);
  EXPECT_EQ(rtc::protocol::PJoinRes::URI, servers.uri);
  EXPECT_EQ(0u, servers.code);
  ASSERT_EQ(1u, servers.servers.size());
  EXPECT_EQ("127.0.0.1", servers.servers[0].ip);
  ASSERT_EQ(1u, servers.servers[0].ports.size());
  EXPECT_EQ(port, servers.servers[0].ports[0]);

  // The collector ends with the service: its port is free again.
  program.reset();
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)));
  close(fd);
}

#ifdef KOLVANE_ENGINE_USER

// An engine user asks the test service for its policy documents, with the
// service's address in the Host header: nothing goes to the built-in server.
TEST_F(TwoUsers, AUserFetchesItsPolicyFromTheTestService) {
  auto first = user(11, 60);
  ASSERT_TRUE(first->waitFor("joined demo 11"));
  ASSERT_TRUE(service->waitFor("[http] GET /profile/policy/global/default.apf host 127.0.0.1: 404"));
}

#endif

}  // namespace
}  // namespace testservice
}  // namespace tavix
