#include "sdk/commons/http_client.h"

#include <event2/buffer.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/io_engine_factory.h"
#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/name_resolution.h"
#include "sdk/commons/tests/dns_responder.h"
#include "sdk/commons/tests/log_capture.h"
#include "sdk/commons/tests/loop_test_util.h"

namespace tavix {
namespace commons {
namespace {

// An HTTP server on loopback, on the same loop as the client.
//   /ok            200 with a body
//   /missing       404
//   /r/N           302 to /r/N-1; /r/0 answers 200
//   /moved         301 to /ok
//   /elsewhere     302 to /ok of the host 127.1
//   /nolocation    302 without Location
//   /away          302 to a host name that does not resolve
//   /hang          never answers
//   anything else  200 with the request target as its body
class HttpServer {
 public:
  explicit HttpServer(event_base* base) : http_(evhttp_new(base)) {
    evhttp_bound_socket* bound = evhttp_bind_socket_with_handle(http_, "127.0.0.1", 0);
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    getsockname(evhttp_bound_socket_get_fd(bound), reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    evhttp_set_gencb(http_, &HttpServer::serve, this);
  }
  ~HttpServer() { evhttp_free(http_); }

  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }
  std::vector<std::string> targets, hosts, connections;

 private:
  static void reply(evhttp_request* r, int code, const std::string& body) {
    evbuffer* out = evbuffer_new();
    evbuffer_add(out, body.data(), body.size());
    evhttp_send_reply(r, code, "x", out);
    evbuffer_free(out);
  }
  static void serve(evhttp_request* r, void* arg) {
    auto* self = static_cast<HttpServer*>(arg);
    std::string target = evhttp_request_get_uri(r);
    self->targets.push_back(target);
    evkeyvalq* in = evhttp_request_get_input_headers(r);
    const char* host = evhttp_find_header(in, "Host");
    const char* connection = evhttp_find_header(in, "Connection");
    self->hosts.push_back(host ? host : "");
    self->connections.push_back(connection ? connection : "");
    evkeyvalq* out = evhttp_request_get_output_headers(r);
    if (target == "/ok") return reply(r, 200, std::string(1000, 'b') + "end");
    if (target == "/missing") return reply(r, 404, "not here");
    if (target == "/nolocation") return reply(r, 302, "");
    if (target == "/away") {
      evhttp_add_header(out, "Location", "http://unresolvable.invalid/");
      return reply(r, 302, "");
    }
    if (target == "/moved") {
      evhttp_add_header(out, "Location", self->url("/ok").c_str());
      return reply(r, 301, "");
    }
    if (target == "/elsewhere") {  // the same server under another name
      evhttp_add_header(out, "Location", ("http://127.1:" + std::to_string(self->port_) + "/ok").c_str());
      return reply(r, 302, "");
    }
    if (target == "/hang") return;  // freed with the server
    if (target.compare(0, 3, "/r/") == 0) {
      int n = std::stoi(target.substr(3));
      if (n == 0) return reply(r, 200, "end of chain");
      evhttp_add_header(out, "Location", self->url("/r/" + std::to_string(n - 1)).c_str());
      return reply(r, 302, "");
    }
    reply(r, 200, target);
  }

  evhttp* http_;
  unsigned short port_ = 0;
};

class HttpClient : public ::testing::Test {
 protected:
  std::unique_ptr<http_client_base> make(const std::string& url, const std::string& host = "") {
    return std::unique_ptr<http_client_base>(new libevent::http_client(engine, url, host));
  }
  // Runs one request to its outcome; the body read after the callback.
  int fetch(http_client_base& client, std::string* body = nullptr) {
    calls = 0;
    outcome = -1;
    client.set_request_callback([this](int r) {
      ++calls;
      outcome = r;
    });
    EXPECT_EQ(client.initialize(), 0);
    EXPECT_TRUE(testing::run_until(engine, [this] { return calls > 0; }));
    testing::run_for(engine, 10);
    EXPECT_EQ(calls, 1);
    if (body != nullptr) {
      char piece[64];
      int n;
      while ((n = client.get_data(piece, sizeof(piece))) > 0) {
        EXPECT_LE(n, 64);
        body->append(piece, n);
      }
      EXPECT_EQ(n, 0);
    }
    return outcome;
  }

  libevent::event_engine engine{false};
  HttpServer server{engine.base()};
  int calls = 0;
  int outcome = -1;
};

TEST_F(HttpClient, AnswersBecomeOutcomes) {
  std::string body;
  auto ok = make(server.url("/ok"));
  EXPECT_EQ(fetch(*ok, &body), 0);
  EXPECT_EQ(body, std::string(1000, 'b') + "end");
  EXPECT_EQ(server.hosts.back(), "127.0.0.1");  // the URL's host when none is given
  EXPECT_EQ(server.connections.back(), "close");

  auto missing = make(server.url("/missing"));
  EXPECT_EQ(fetch(*missing), 404);

  std::string echoed;
  auto query = make(server.url("/path/doc?a=1"), "api.example");
  EXPECT_EQ(fetch(*query, &echoed), 0);
  EXPECT_EQ(echoed, "/path/doc?a=1");
  EXPECT_EQ(server.hosts.back(), "api.example");

  std::string root;
  auto bare = make("HTTP://127.0.0.1:" + server.url("").substr(17));
  EXPECT_EQ(fetch(*bare, &root), 0);
  EXPECT_EQ(root, "/");
}

TEST_F(HttpClient, RedirectsAreFollowedUpToTheLimit) {
  std::string body;
  auto moved = make(server.url("/moved"));
  EXPECT_EQ(fetch(*moved, &body), 0);
  EXPECT_EQ(body.size(), 1003u);  // the redirect's own body is not kept

  server.targets.clear();
  auto chain = make(server.url("/r/10"));
  std::string end;
  EXPECT_EQ(fetch(*chain, &end), 0);
  EXPECT_EQ(end, "end of chain");
  EXPECT_EQ(server.targets.size(), 11u);

  testing::LogCapture logs;
  server.targets.clear();
  auto endless = make(server.url("/r/11"));
  EXPECT_EQ(fetch(*endless), 14);
  EXPECT_EQ(server.targets.size(), 11u);  // the eleventh redirect is not followed
  EXPECT_TRUE(logs.contains("too many redirects: '" + server.url("/r/11") + "'"));

  auto nowhere = make(server.url("/nolocation"));
  EXPECT_EQ(fetch(*nowhere), 14);

  // Each request names its own host, unless the owner gave one for all.
  const std::vector<std::string> named = {"127.0.0.1", "127.1"};
  server.hosts.clear();
  auto elsewhere = make(server.url("/elsewhere"));
  EXPECT_EQ(fetch(*elsewhere), 0);
  EXPECT_EQ(server.hosts, named);
  server.hosts.clear();
  auto fixed = make(server.url("/elsewhere"), "api.example");
  EXPECT_EQ(fetch(*fixed), 0);
  EXPECT_EQ(server.hosts, std::vector<std::string>({"api.example", "api.example"}));
}

TEST_F(HttpClient, RefusedUrls) {
  testing::LogCapture logs;
  const struct {
    const char* url;
    const char* line;
  } cases[] = {
      {"https://127.0.0.1/", "url must be http"},
      {"ftp://127.0.0.1/", "url must be http"},
      {"not a url at all", "malformed url: 'not a url at all'"},
      {"http:///nohost", "url must have a host"},
  };
  for (const auto& c : cases) {
    auto client = make(c.url);
    bool called = false;
    client->set_request_callback([&](int) { called = true; });
    EXPECT_EQ(client->initialize(), -14) << c.url;
    EXPECT_TRUE(logs.contains(c.line)) << c.line;
    testing::run_for(engine, 5);
    EXPECT_FALSE(called);
  }
  char buffer[8];
  EXPECT_EQ(make(server.url("/ok"))->get_data(buffer, sizeof(buffer)), -14);  // before initialize
}

TEST_F(HttpClient, NoAnswerAndHangingServer) {
  // Nothing listens on the port any more: the connection fails.
  int fd = testing::take_port(0, SOCK_STREAM);
  unsigned short closed = testing::port_of(fd);
  close(fd);
  auto refused = make("http://127.0.0.1:" + std::to_string(closed) + "/");
  EXPECT_EQ(fetch(*refused), 14);

  // A server that never answers: no outcome; destroying the client then
  // frees everything and nothing calls back.
  auto hanging = make(server.url("/hang"));
  bool called = false;
  hanging->set_request_callback([&](int) { called = true; });
  ASSERT_EQ(hanging->initialize(), 0);
  ASSERT_TRUE(testing::run_until(engine, [&] { return !server.targets.empty() && server.targets.back() == "/hang"; }));
  testing::run_for(engine, 50);
  EXPECT_FALSE(called);
  hanging.reset();
  testing::run_for(engine, 20);
  EXPECT_FALSE(called);
}

TEST_F(HttpClient, ChunksArriveAsTheyCome) {
  auto client = make(server.url("/ok"));
  std::string body;
  int chunks = 0;
  client->set_request_chunked_callback([&](int r) {
    EXPECT_EQ(r, 0);
    ++chunks;
    char piece[4096];
    int n;
    while ((n = client->get_data(piece, sizeof(piece))) > 0) body.append(piece, n);
  });
  EXPECT_EQ(fetch(*client), 0);
  EXPECT_GE(chunks, 1);
  EXPECT_EQ(body, std::string(1000, 'b') + "end");
}

TEST_F(HttpClient, OwnerMayDestroyTheClientInItsCallback) {
  io_engine_factory none(io_engine_factory::ENGINE_UV);
  EXPECT_FALSE(none.http_creator);
  io_engine_factory factory(io_engine_factory::ENGINE_EVENT);
  http_client_base* client = factory.http_creator(&engine, server.url("/missing"), "");
  ASSERT_NE(client, nullptr);
  int seen = 0;
  client->set_request_callback([&](int r) {
    seen = r;
    delete client;
  });
  ASSERT_EQ(client->initialize(), 0);
  ASSERT_TRUE(testing::run_until(engine, [&] { return seen != 0; }));
  testing::run_for(engine, 10);
  EXPECT_EQ(seen, 404);

  // The same from the first piece of the body, with the request unfinished.
  http_client_base* chunked = factory.http_creator(&engine, server.url("/ok"), "");
  ASSERT_NE(chunked, nullptr);
  int pieces = 0, finished = 0;
  chunked->set_request_callback([&](int) { ++finished; });
  chunked->set_request_chunked_callback([&](int) {
    ++pieces;
    delete chunked;
  });
  ASSERT_EQ(chunked->initialize(), 0);
  ASSERT_TRUE(testing::run_until(engine, [&] { return pieces > 0; }));
  testing::run_for(engine, 10);
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(finished, 0);
}

// Clients that resolve their host names through the engine's name resolution,
// asking a name server on loopback.
class ResolvingHttpClient : public HttpClient {
 protected:
  http_client_base* make_resolving(const std::string& url) {
    http_client_base* client = factory.http_creator(&engine, url, "");
    client->set_resolver(&names, {dns.server()}, AF_INET);
    return client;
  }
  std::string named_url(const std::string& host, const std::string& target) {
    return "http://" + host + server.url(target).substr(16);  // keeps ":port/target"
  }

  testing::DnsResponder dns;
  dns_parser_manager names{&libevent::create_dns_parser};
  io_engine_factory factory{io_engine_factory::ENGINE_EVENT};
};

TEST_F(ResolvingHttpClient, HostNamesAreResolvedByTheEngine) {
  dns.add("api.example", "127.0.0.1");
  std::unique_ptr<http_client_base> client(make_resolving(named_url("api.example", "/ok")));
  std::string body;
  EXPECT_EQ(fetch(*client, &body), 0);
  EXPECT_EQ(body, std::string(1000, 'b') + "end");
  EXPECT_EQ(server.hosts.back(), "api.example");
  EXPECT_GE(dns.questions(), 1);
}

// A failure is told from the loop, after initialize() has returned 0, so an
// owner that frees the client in its callback frees it only once it is done.
TEST_F(ResolvingHttpClient, FailuresReachTheOwnerFromTheLoop) {
  const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"host that does not resolve", "http://unresolvable.invalid/doc"},
      {"redirect to such a host", server.url("/away")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http_client_base* client = make_resolving(c.url);
    const void* owner = client;
    int calls = 0, seen = -1;
    bool returned = false;
    client->set_request_callback([&](int r) {
      EXPECT_TRUE(returned) << "called inside initialize()";
      ++calls;
      seen = r;
      delete client;
    });
    ASSERT_EQ(client->initialize(), 0);
    returned = true;
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(testing::run_until(engine, [&] { return calls > 0; }));
    testing::run_for(engine, 20);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, 14);
    EXPECT_FALSE(names.pending(const_cast<void*>(owner)));
  }
}

// A name server that never answers holds up only its own request: timers keep
// firing, and destroying the client then ends the lookup without a callback.
TEST_F(ResolvingHttpClient, TimersKeepFiringWhileTheNameServerIsSilent) {
  dns.ignore("silent.example");
  std::unique_ptr<http_client_base> client(make_resolving("http://silent.example/"));
  bool called = false;
  client->set_request_callback([&](int) { called = true; });
  ASSERT_EQ(client->initialize(), 0);
  int ticks = 0;
  std::unique_ptr<timer_base> tick(engine.create_timer([&](timer_base*) { ++ticks; }, 5, true));
  ASSERT_TRUE(testing::run_until(engine, [&] { return ticks >= 20 && dns.questions() > 0; }));
  EXPECT_FALSE(called);
  EXPECT_TRUE(names.pending(client.get()));
  client.reset();
  EXPECT_EQ(names.live_queries(), 0u);
  testing::run_for(engine, 20);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace commons
}  // namespace tavix
