// The recording service against HTTP servers of the test's own on loopback
// (libevent's evhttp): an address service that hands out a real RSA public
// key, and a recording server that records what it is asked.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/commons/cityhash.h"
#include "sdk/commons/log.h"
#include "sdk/rtc/engine/engine_settings.h"
#include "sdk/rtc/engine/network_monitor.h"
#include "sdk/rtc/engine/recording_service.h"
#include "sdk/rtc/engine/tests/dns_responder.h"
#include "sdk/rtc/engine/tests/engine_fakes.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

// One evhttp server on its own loop thread. Each request is recorded; the
// answer comes from |reply| (status, body), or none when |silent|.
class HttpServer {
 public:
  // Binds port 0 so the system picks a free port, then reads the number back with getsockname;
  // servers in one process therefore never need to agree on ports. All setup happens before the
  // thread starts, so the loop thread finds the base and the handler complete.
  HttpServer() {
    base_ = event_base_new();
    http_ = evhttp_new(base_);
    handle_ = evhttp_bind_socket_with_handle(http_, "127.0.0.1", 0);
    evutil_socket_t fd = evhttp_bound_socket_get_fd(handle_);
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    evhttp_set_gencb(http_, &HttpServer::onRequest, this);
    // The event has no descriptor and serves purely as a timer. EVLOOP_ONCE blocks until something
    // happens, so on an idle server nothing else would bring the loop thread back to look at
    // done_, and the join in the destructor would hang. The 20000 microseconds bound that delay to
    // about 20 ms.
    stop_ = event_new(base_, -1, EV_PERSIST, [](evutil_socket_t, short, void* b) {
      event_base_loopbreak(static_cast<event_base*>(b));
    }, base_);
    timeval tick{0, 20000};
    event_add(stop_, &tick);
    thread_ = std::thread([this] {
      while (!done_) event_base_loop(base_, EVLOOP_ONCE);
    });
  }
  // The order matters: the flag ends the loop, the join waits for the thread to leave libevent,
  // and only then are the event, the server and the base freed. The timer and the server both hang
  // on the base, so the base goes last.
  ~HttpServer() {
    done_ = true;
    thread_.join();
    event_free(stop_);
    evhttp_free(http_);
    event_base_free(base_);
  }

  unsigned short port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  struct Reply {
    // A default Reply is a 200 with an empty body, which the tests use as a plain success. Paths
    // without a route get 404 instead, set in handle().
    int status = 200;
    std::string body;
    bool silent = false;
  };
  // The reply for paths beginning with |prefix|.
  void route(const std::string& prefix, Reply reply) {
    std::lock_guard<std::mutex> guard(lock_);
    // Routes are appended and handle() scans them all, so when several prefixes match a path the
    // one added last wins.
    routes_.push_back({prefix, reply});
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }
  // Index i matches requests()[i]. An index out of range gives an empty string, and so does a
  // request that came without a Host header.
  std::string host(size_t i) {
    std::lock_guard<std::mutex> guard(lock_);
    return i < hosts_.size() ? hosts_[i] : std::string();
  }
  // Waits until at least n requests have arrived in total, unrouted ones included, and returns
  // false if kWait passes first.
  bool waitForRequests(size_t n) {
    std::unique_lock<std::mutex> guard(lock_);
    return cv_.wait_for(guard, kWait, [&] { return requests_.size() >= n; });
  }

 private:
  static void onRequest(evhttp_request* request, void* arg) { static_cast<HttpServer*>(arg)->handle(request); }
  // Runs on the loop thread. The request is recorded before its reply is sent, so a test that has
  // seen the result of an answered request can read requests() without waiting again.
  void handle(evhttp_request* request) {
    std::string uri = evhttp_request_get_uri(request);
    const char* host = evhttp_find_header(evhttp_request_get_input_headers(request), "Host");
    Reply reply;
    reply.status = 404;
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back(uri);
      hosts_.push_back(host ? host : "");
      for (const auto& r : routes_) {
        if (uri.compare(0, r.first.size(), r.first) == 0) reply = r.second;
      }
      cv_.notify_all();
    }
    if (reply.silent) {
      // Keeps the request open without an answer, so the client has to run into its own timeout.
      // The list is touched on the loop thread alone and needs no lock.
      held_.push_back(request);
      return;
    }
    evbuffer* body = evbuffer_new();
    evbuffer_add(body, reply.body.data(), reply.body.size());
    evhttp_send_reply(request, reply.status, "x", body);
    evbuffer_free(body);
  }

  event_base* base_;
  evhttp* http_;
  evhttp_bound_socket* handle_;
  event* stop_;
  unsigned short port_ = 0;
  // Written by the destroying thread and read by the loop thread without lock_, hence atomic.
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Reply>> routes_;
  std::vector<std::string> requests_;
  std::vector<std::string> hosts_;
  std::vector<evhttp_request*> held_;
};

// An RSA key pair of the test's own.
class KeyPair {
 public:
  // 1024 bits give a 128-byte RSA block. PKCS#1 v1.5 padding takes at least 11 of them, so at most
  // 117 bytes can be encrypted; the failed-encryption test depends on this limit.
  KeyPair() { key_ = EVP_RSA_gen(1024); }
  ~KeyPair() { EVP_PKEY_free(key_); }
  std::string publicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The data pointer refers to memory owned by the BIO, so the text is copied out before
    // BIO_free.
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
  }
  // Decrypts the URL-decoded, line-broken Base64 text of one value.
  std::string decrypt(const std::string& base64) const {
    // EVP_DecodeBlock does not accept line breaks inside the text, so they are taken out first.
    std::string clean;
    for (char c : base64) {
      if (c != '\r' && c != '\n') clean += c;
    }
    std::vector<unsigned char> raw(clean.size());
    int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    if (n <= 0) return std::string();
    // EVP_DecodeBlock counts the '=' padding as decoded zero bytes. A 128-byte block is 172 Base64
    // characters and comes back as 129 bytes; cutting to the key size drops the extra byte, which
    // would otherwise make the decryption fail.
    raw.resize(static_cast<size_t>(EVP_PKEY_get_size(key_)));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    unsigned char out[512];
    size_t outLength = sizeof(out);
    int ok = EVP_PKEY_decrypt(ctx, out, &outLength, raw.data(), raw.size());
    EVP_PKEY_CTX_free(ctx);
    // Bad Base64 and a failed decryption both give an empty string, which no expected value in
    // these tests equals.
    return ok == 1 ? std::string(reinterpret_cast<char*>(out), outLength) : std::string();
  }

 private:
  EVP_PKEY* key_;
};

// Moves |context| to an IPv4 network whose one name server is |nameServer|.
void joinIpv4Network(RtcContext& context, const std::string& nameServer) {
  // Callers run this on the context's loop, before they build the service, so that the service
  // starts out with the network already known.
  commons::network::network_info_t info;
  info.network_type = commons::network::NETWORK_WIFI;
  info.local_ip4 = "8.8.4.4";
  info.dns_list = {nameServer};
  context.networkMonitor()->onNetworkChange(std::move(info));
}

// Returns the named parameter with its percent escapes decoded by libevent, the form
// KeyPair::decrypt() takes. A URI without a query and a missing name both give an empty string.
std::string queryValue(const std::string& uri, const char* name) {
  const char* q = std::strchr(uri.c_str(), '?');
  if (q == nullptr) return std::string();
  evkeyvalq params;
  evhttp_parse_query_str(q + 1, &params);
  const char* v = evhttp_find_header(&params, name);
  // The header list owns the characters behind v, so they are copied before the list is cleared.
  std::string value = v ? v : "";
  evhttp_clear_headers(&params);
  return value;
}

class RecordingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // engineSettings() is shared by the whole process: the values are saved here and put back in
    // TearDown so that later tests don't inherit this fixture's host, port and seed.
    saved_ = engineSettings();
    engineSettings().recordingHost = "127.0.0.1";
    engineSettings().recordingPort = addressService_.port();
    // The start test uses the same 77 to work out the key it expects in the address request.
    engineSettings().recordingKeySeed = 77;
    loop_.reset(new ContextLoop(&handler_, true));
    // An IPv4 network whose name server is the test's own.
    loop_->runSync([&] {
      joinIpv4Network(loop_->context(), dns_.server());
      call_.reset(new FakeCallContext(loop_->context()));
      call_->channel = "ch 1";
      service_.reset(new RecordingService(*call_));
    });
  }
  void TearDown() override {
    loop_->runSync([&] {
      // The service was built on *call_, so it goes first, and both are destroyed on the loop they
      // were created on. The loop itself ends before the settings are restored.
      service_.reset();
      call_.reset();
    });
    loop_.reset();
    engineSettings() = saved_;
  }

  // The lambda writes to a local by reference, which relies on runSync() returning after the
  // operation has run. Failed expectations inside an operation still count for the test.
  int onLoop(const std::function<int()>& operation) {
    int result = 0;
    loop_->runSync([&] { result = operation(); });
    return result;
  }
  // Makes the address service name |serverAddr| as the recording server and hand out the public
  // key of keys_, so that the tests can decrypt what the service sends.
  void answerAddress(const std::string& serverAddr) {
    HttpServer::Reply reply;
    reply.body = "{\"serverAddr\":\"" + serverAddr + "\",\"publicKey\":\"" + escaped(keys_.publicPem()) + "\"}";
    addressService_.route("/tavix/recording/getRecordingServerAndPublicKey", reply);
  }
  static std::string escaped(const std::string& text) {
    std::string out;
    // A raw line break is not allowed inside a JSON string, and PEM text has one after each line,
    // so they are written as the two characters \n.
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
  }

  EngineSettings saved_;
  DnsResponder dns_{nullptr, "127.0.0.1"};
  DnsResponder noNames_{nullptr, nullptr};
  HttpServer addressService_;
  HttpServer server_;
  KeyPair keys_;
  RecordingHandler handler_;
  std::unique_ptr<ContextLoop> loop_;
  std::unique_ptr<FakeCallContext> call_;
  std::unique_ptr<RecordingService> service_;
};

// The order tells the two refusals apart: before the call has a uid a good key gives -3, and once
// the uid is 5 an empty key gives -2. Neither may reach the address service.
TEST_F(RecordingServiceTest, RefusesWithoutKeyOrCall) {
  EXPECT_EQ(onLoop([&] { return service_->startRecording("key"); }), -3);
  loop_->runSync([&] { call_->uid = 5; });
  EXPECT_EQ(onLoop([&] { return service_->startRecording(""); }), -2);
  EXPECT_EQ(onLoop([&] { return service_->stopRecording(""); }), -2);
  EXPECT_TRUE(addressService_.requests().empty());
}

TEST_F(RecordingServiceTest, StartGoesToTheNamedServerWithEncryptedSecrets) {
  loop_->runSync([&] {
    call_->uid = 5;
    loop_->context().parameters().setParameter("rtc.encryption.mode", "aes-128-xts");
    loop_->context().parameters().setParameter("rtc.encryption.master_key", "top secret");
    loop_->context().parameters().setParameter("rtc.channel_profile", 1);
  });
  answerAddress(server_.address());
  server_.route("/tavix/recording/start/", HttpServer::Reply());
  LogCapture log;
  // The URL lines are debug lines.
  unsigned filters = commons::log_config::enabled_filters.load();
  commons::log_config::set_log_filters(filters | commons::LOG_FILTER_DEBUG);
  // -20 means the request is under way; its outcome arrives later through onApiCallExecuted, where
  // 0 is success.
  EXPECT_EQ(onLoop([&] { return service_->startRecording("k/ y"); }), -20);
  ASSERT_TRUE(handler_.waitForLine("onApiCallExecuted(rtc.api.start_recording_service,0)"));
  ASSERT_EQ(addressService_.requests().size(), 1u);
  std::string appId = "0123456789abcdef0123456789abcdef";
  // The address request carries a hash of the app id in place of the id: CityHash64 seeded with
  // recordingKeySeed, printed in decimal.
  uint64_t appKey = commons::CityHash64WithSeed(appId.data(), appId.size(), 77);
  EXPECT_EQ(addressService_.requests()[0],
            "/tavix/recording/getRecordingServerAndPublicKey?key=" + std::to_string(appKey) + "&channelname=ch%201");
  // The Host header names the host without the port, although the test server listens on a port of
  // its own.
  EXPECT_EQ(addressService_.host(0), "127.0.0.1");
  ASSERT_EQ(server_.requests().size(), 1u);
  std::string uri = server_.requests()[0];
  // The path is channel, uid and recording key. "ch 1" becomes ch%201 and "k/ y" becomes k%2F%20y;
  // an unescaped slash would split the key into two path segments.
  EXPECT_EQ(uri.substr(0, uri.find('?')), "/tavix/recording/start/ch%201/5/k%2F%20y");
  EXPECT_EQ(keys_.decrypt(queryValue(uri, "type")), "aes-128-xts");
  EXPECT_EQ(keys_.decrypt(queryValue(uri, "secret")), "top secret");
  // The mark is 7 characters long and must close the query. The test sets rtc.channel_profile to 1
  // for it.
  EXPECT_EQ(uri.substr(uri.size() - 7), "&live=1");
  // The logged URL keeps key and secret out.
  EXPECT_TRUE(log.contains("/5/***?type=***&secret=***&live=1"));
  EXPECT_FALSE(log.contains("k%2F%20y"));
  EXPECT_FALSE(log.contains(queryValue(uri, "secret").substr(0, 20)));
  commons::log_config::set_log_filters(filters);
}

// A secret too long for the key's RSA block cannot be encrypted: the start
// then carries no encryption parameters at all (never a stale buffer), and the
// live mark opens the query itself.
TEST_F(RecordingServiceTest, FailedEncryptionLeavesOnlyTheLiveMark) {
  loop_->runSync([&] {
    call_->uid = 5;
    loop_->context().parameters().setParameter("rtc.encryption.mode", "aes-256-xts");
    // 200 bytes exceed the 117 that fit the test key. The mode name would fit on its own, yet it
    // is expected to be left out along with the secret.
    loop_->context().parameters().setParameter("rtc.encryption.master_key", std::string(200, 's').c_str());
    loop_->context().parameters().setParameter("rtc.channel_profile", 1);
  });
  answerAddress(server_.address());
  server_.route("/tavix/recording/start/", HttpServer::Reply());
  EXPECT_EQ(onLoop([&] { return service_->startRecording("key"); }), -20);
  ASSERT_TRUE(handler_.waitForLine("onApiCallExecuted(rtc.api.start_recording_service,0)"));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0], "/tavix/recording/start/ch%201/5/key?live=1");
}

TEST_F(RecordingServiceTest, AnIpv4ServerWithoutPortUsesPort80) {
  loop_->runSync([&] {
    call_->uid = 5;
    loop_->context().parameters().setParameter("rtc.channel_profile", 1);
  });
  answerAddress("127.0.0.1");
  EXPECT_EQ(onLoop([&] { return service_->startRecording("k"); }), -20);
  ASSERT_TRUE(addressService_.waitForRequests(1));
  std::string address;
  // The answer is handled on the loop: wait until the address is known.
  for (int i = 0; i < 3000 && address.empty(); ++i) {
    loop_->runSync([&] { address = service_->serverAddress(); });
    if (address.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(address, "127.0.0.1:80");
  // Whatever port 80 of this machine does, the start is answered once.
  ASSERT_TRUE(handler_.waitFor(1));
  // The result code depends on what listens on port 80, so the check stops before the code.
  EXPECT_EQ(handler_.lines()[0].rfind("onApiCallExecuted(rtc.api.start_recording_service,", 0), 0u);
}

TEST_F(RecordingServiceTest, HostNamesResolveAndStatusIsReported) {
  loop_->runSync([&] { call_->uid = 9; });
  answerAddress("recorder.test:" + std::to_string(server_.port()));
  HttpServer::Reply status;
  status.body = "2";
  server_.route("/tavix/recording/status/", status);
  server_.route("/tavix/recording/stop/", HttpServer::Reply());
  EXPECT_EQ(onLoop([&] { return service_->queryStatus(); }), -20);
  // The status query reports the number in the reply body through its own callback, here 2, rather
  // than through onApiCallExecuted.
  ASSERT_TRUE(handler_.waitForLine("onRefreshRecordingServiceStatus(2)"));
  EXPECT_EQ(server_.requests()[0], "/tavix/recording/status/ch%201/9");
  // Initialised now: a stop goes straight to the server.
  EXPECT_EQ(onLoop([&] { return service_->stopRecording("key"); }), -20);
  EXPECT_TRUE(handler_.waitForLine("onApiCallExecuted(rtc.api.stop_recording_service,0)"));
  EXPECT_EQ(server_.requests()[1], "/tavix/recording/stop/ch%201/9/key");
  // Still one address request after two operations: the service keeps the server it was given for
  // the first.
  EXPECT_EQ(addressService_.requests().size(), 1u);
}

TEST_F(RecordingServiceTest, RepeatedStartAndSilence) {
  // Changed after SetUp has built the service, so the test relies on the timeout being read when a
  // request is made.
  engineSettings().recordingTimeoutMs = 200;
  loop_->runSync([&] { call_->uid = 9; });
  answerAddress(server_.address());
  HttpServer::Reply silent;
  silent.silent = true;
  server_.route("/tavix/recording/start/", silent);
  LogCapture log;
  EXPECT_EQ(onLoop([&] { return service_->startRecording("k"); }), -20);
  // The first start must have reached the silent server, and still be waiting there, when the
  // second is made. The second also returns -20 but is logged as repeated and not sent, so one
  // request and one report with code 10, the timeout, remain.
  ASSERT_TRUE(server_.waitForRequests(1));
  EXPECT_EQ(onLoop([&] { return service_->startRecording("k"); }), -20);
  EXPECT_TRUE(log.contains("[rec-s] repeated request."));
  ASSERT_TRUE(handler_.waitForLine("onApiCallExecuted(rtc.api.start_recording_service,10)"));
  EXPECT_EQ(server_.requests().size(), 1u);
  int reports = 0;
  for (const auto& line : handler_.lines()) reports += line.find("start_recording_service") != std::string::npos;
  EXPECT_EQ(reports, 1);
}

// A start and a status query both wait for the same address lookup. When it times out, each must
// get its own report under its own API name.
TEST_F(RecordingServiceTest, SilentAddressServiceTimesOutWith10) {
  engineSettings().recordingTimeoutMs = 200;
  loop_->runSync([&] { call_->uid = 9; });
  HttpServer::Reply silent;
  silent.silent = true;
  addressService_.route("/", silent);
  EXPECT_EQ(onLoop([&] { return service_->startRecording("k"); }), -20);
  EXPECT_EQ(onLoop([&] { return service_->queryStatus(); }), -20);
  EXPECT_TRUE(handler_.waitForLine("onApiCallExecuted(rtc.api.start_recording_service,10)"));
  EXPECT_TRUE(handler_.waitForLine("onApiCallExecuted(rtc.api.query_recording_service_status,10)"));
}

// Code 7 stands for an answer that arrived but names no usable server: no JSON, no serverAddr, or
// an address the parser refuses, such as port 65536, one past the highest. Code 1 stands for a
// failed exchange: HTTP 500, a body of over 70 KB, or a name that doesn't resolve.
TEST_F(RecordingServiceTest, BadAnswersOfTheAddressService) {
  struct Case {
    std::string body;
    int status;
    int code;
  } cases[] = {
      {"{\"publicKey\":\"x\"}", 200, 7},
      {"not json", 200, 7},
      {"{\"serverAddr\":\"evil/path:80\"}", 200, 7},
      {"{\"serverAddr\":\"host:0\"}", 200, 7},
      {"{\"serverAddr\":\"host:65536\"}", 200, 7},
      {"{\"serverAddr\":\"1.2.3:80\"}", 200, 7},
      {"{\"serverAddr\":\"a b\"}", 200, 7},
      {"{\"serverAddr\":\"1.2.3.4:80\"," + std::string(70 * 1024, ' ') + "}", 200, 1},
      {"{}", 500, 1},
      // A name the resolver does not know.
      {"{\"serverAddr\":\"unknown.test\"}", 200, 1},
  };
  for (const Case& c : cases) {
    // Each case gets a new server, loop and service, because a service that has learned its
    // address would not ask again. The port is set before the loop and the service exist.
    HttpServer address;
    HttpServer::Reply reply;
    reply.status = c.status;
    reply.body = c.body;
    address.route("/", reply);
    engineSettings().recordingPort = address.port();
    RecordingHandler handler;
    ContextLoop loop(&handler, true);
    std::unique_ptr<FakeCallContext> call;
    std::unique_ptr<RecordingService> service;
    loop.runSync([&] {
      // This resolver knows no name at all.
      joinIpv4Network(loop.context(), noNames_.server());
      call.reset(new FakeCallContext(loop.context()));
      call->uid = 3;
      service.reset(new RecordingService(*call));
      EXPECT_EQ(service->startRecording("k"), -20);
    });
    EXPECT_TRUE(handler.waitForLine("onApiCallExecuted(rtc.api.start_recording_service," + std::to_string(c.code) +
                                    ")"))
        << c.body.substr(0, 60);
    // Same order as in TearDown: service before call, both on the loop, while the loop is still
    // alive.
    loop.runSync([&] {
      service.reset();
      call.reset();
    });
  }
}

TEST_F(RecordingServiceTest, Ipv6OnlyNetworksReachAnIpv4ServiceThroughTheNat64Prefix) {
  loop_->runSync([&] {
    commons::network::network_info_t info;
    info.network_type = commons::network::NETWORK_LAN;
    info.local_ip6 = "2a00:1450:4001::5";
    info.dns_list = {noNames_.server()};
    loop_->context().networkMonitor()->onNetworkChange(std::move(info));
    EXPECT_EQ(service_->serviceAddressText(), "[64:ff9b::7f00:1]:" + std::to_string(addressService_.port()));
  });
}

// A port of 0 in the result means the text gave none. This stays unambiguous because an explicit
// ":0" is refused. Brackets around an IPv6 literal are removed from the host, and dotted digits
// must form a full IPv4 address: "10.0.0" is not taken as a host name.
TEST(RecordingServerAddress, HostNamesAndLiteralsWithOptionalPorts) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    unsigned port;
  } cases[] = {
      {"10.0.0.1", true, "10.0.0.1", 0},
      {"10.0.0.1:8080", true, "10.0.0.1", 8080},
      {"rec.example.com:1", true, "rec.example.com", 1},
      {"rec.example.com:65535", true, "rec.example.com", 65535},
      {"[2001:db8::1]:443", true, "2001:db8::1", 443},
      {"[2001:db8::1]", true, "2001:db8::1", 0},
      {"rec.example.com:65536", false, "", 0},
      {"rec.example.com:0", false, "", 0},
      {"rec.example.com:", false, "", 0},
      {"rec.example.com:8a", false, "", 0},
      {"10.0.0.1:80:81", false, "", 0},
      {"10.0.0", false, "", 0},
      {"999.1.1.1", false, "", 0},
      {"0.0.0.0", false, "", 0},
      {"-bad.example", false, "", 0},
      {"a/b", false, "", 0},
      {"a b", false, "", 0},
      {"", false, "", 0},
      {"[::1", false, "", 0},
      {"[zz]:80", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    // Starts at a value no case expects, so a 0 for a missing port must have been written by the
    // parser.
    unsigned port = 99;
    EXPECT_EQ(RecordingService::parseServerAddress(c.text, host, port), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  // A space becomes %20 and not '+', and the slash is encoded too, as path segments need; the
  // characters ~_.- stay as they are.
  EXPECT_EQ(RecordingService::uriEncode("a&b c/~_.-"), "a%26b%20c%2F~_.-");
}

// Seeded random and mutated server-address texts: never a crash, and every
// accepted text names a host without characters that could leave the URL's
// authority.
TEST(RecordingServerAddress, SeededFuzz) {
  // A fixed seed makes the generator yield the same sequence on each run, so a failing text can be
  // reproduced.
  std::mt19937 random(2134);
  const std::string alphabet = "abcz09.-:[]/ ?#@%\x7f\x80";
  const std::vector<std::string> seeds = {"10.0.0.1:80", "rec.example.com:8080", "[2001:db8::1]:443"};
  for (int i = 0; i < 50000; ++i) {
    std::string text;
    // Even rounds take 0 to 39 random characters, which mostly exercises refusals. Odd rounds
    // damage a valid address, which gets deeper into the parser.
    if (i % 2 == 0) {
      text.resize(random() % 40);
      for (char& c : text) c = alphabet[random() % alphabet.size()];
    } else {
      text = seeds[random() % seeds.size()];
      // The bound is drawn again at each check: the first replacement always happens, a second in
      // two of three cases, and a fourth never. Replacements keep the length, so the text is never
      // empty here.
      for (int f = 0; f < 1 + static_cast<int>(random() % 3); ++f) {
        text[random() % text.size()] = alphabet[random() % alphabet.size()];
      }
    }
    std::string host;
    unsigned port = 0;
    if (RecordingService::parseServerAddress(text, host, port)) {
      ASSERT_EQ(host.find_first_of("/ ?#@%"), std::string::npos) << text;
      ASSERT_LE(port, 65535u);
    }
  }
}

// The recording address service a start setting names is asked as it is,
// with its address in the Host header: no name is looked up, whatever the
// process's built-in host and fallback.
TEST(RecordingServiceStartSettings, TheGivenAddressIsAskedWithoutANameLookup) {
  HttpServer addressService;
  DnsResponder dns{nullptr, "127.0.0.1"};
  RecordingHandler handler;
  const EngineSettings saved = engineSettings();
  engineSettings() = EngineSettings();  // the built-in host name and fallback
  {
    ContextLoop loop(&handler, true,
                     [&](RtcEngineContextEx& start) { start.recordingServer = addressService.address(); });
    std::unique_ptr<FakeCallContext> call;
    std::unique_ptr<RecordingService> service;
    loop.runSync([&] {
      joinIpv4Network(loop.context(), dns.server());
      call.reset(new FakeCallContext(loop.context()));
      call->channel = "ch";
      call->uid = 5;
      service.reset(new RecordingService(*call));
    });
    // The default reply is a 200 with an empty body, which holds no server address and so ends the
    // query with code 7.
    addressService.route("/tavix/recording/", HttpServer::Reply());
    int result = 0;
    loop.runSync([&] { result = service->queryStatus(); });
    EXPECT_EQ(result, -20);
    ASSERT_TRUE(addressService.waitForRequests(1));
    EXPECT_EQ(addressService.requests()[0].rfind("/tavix/recording/getRecordingServerAndPublicKey?", 0), 0u);
    EXPECT_EQ(addressService.host(0), "127.0.0.1");
    // The empty answer fails the query; by then every lookup would have been asked.
    EXPECT_TRUE(handler.waitForLine("onApiCallExecuted(rtc.api.query_recording_service_status,7)"));
    EXPECT_EQ(dns.questions(), 0);
    loop.runSync([&] {
      service.reset();
      call.reset();
    });
  }
  // The loop has been destroyed with the block above, so nothing on it still reads the settings
  // when they are put back.
  engineSettings() = saved;
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
