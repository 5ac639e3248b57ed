#include "tests/service/lookup_role.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/listener.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "sdk/commons/packer.h"
#include "sdk/protocol/vocs_messages.h"

namespace tavix {
namespace testservice {

namespace {

using commons::ip::sockaddr_t;
namespace protocol = rtc::protocol;

std::string packed(const commons::packet& message) {
  commons::packer p;
  if (!message.pack(p)) return std::string();
  return std::string(p.buffer(), p.length());
}

template <typename Message>
bool parse(const std::string& packet, Message& message) {
  commons::unpacker up(packet.data(), packet.size());
  up.set_position(2);
  message.unmarshall(up);
  return up.ok();
}

uint16_t uri_of(const std::string& packet) {
  return packet.size() < 6 ? 0 : static_cast<uint16_t>(static_cast<unsigned char>(packet[4]) |
                                                       (static_cast<unsigned char>(packet[5]) << 8));
}

bool ipv4_bytes(const std::string& text, uint32_t& out) { return inet_pton(AF_INET, text.c_str(), &out) == 1; }

}  // namespace

void log_to_stderr(const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); }

// One accepted TCP connection: frames the byte stream by the length field.
class LookupRole::Session : public commons::tcp_listener {
 public:
  Session(LookupRole& role, int fd, std::string peer) : role_(role), peer_(std::move(peer)) {
    bev_ = role_.engine_.set_tcp_listener(fd, this);
  }
  ~Session() override { role_.engine_.close(bev_); }

  void on_read(bufferevent* bev) override {
    evbuffer* input = bufferevent_get_input(bev);
    size_t n = evbuffer_get_length(input);
    std::string chunk(n, '\0');
    evbuffer_remove(input, &chunk[0], n);
    pending_ += chunk;
    while (pending_.size() >= 2) {
      size_t length = static_cast<unsigned char>(pending_[0]) | (static_cast<unsigned char>(pending_[1]) << 8);
      if (length < 6) {
        pending_.clear();
        return;
      }
      if (pending_.size() < length) return;
      std::string packet = pending_.substr(0, length);
      pending_.erase(0, length);
      // A delayed answer finds the session by its place in the role, which
      // outlives it, and is dropped when the connection has gone meanwhile.
      Session* self = this;
      LookupRole& role = role_;
      role.onRequest(packet, peer_, [&role, self](const std::string& bytes) {
        for (const auto& session : role.sessions_) {
          if (session.get() == self && self->bev_ != nullptr) {
            role.engine_.send_buffer(self->bev_, bytes.data(), bytes.size());
          }
        }
      }, false);
    }
  }
  void on_write(bufferevent*) override {}
  void on_event(bufferevent*, short events) override {
    // The engine frees the connection after a closing event.
    if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
      closed_ = true;
      bev_ = nullptr;
    }
  }
  bool closed() const { return closed_; }

 private:
  LookupRole& role_;
  std::string peer_;
  bufferevent* bev_ = nullptr;
  std::string pending_;
  bool closed_ = false;
};

struct LookupRole::Acceptor : commons::bind_listener {
  explicit Acceptor(LookupRole& r) : role(r) {}
  ~Acceptor() override {
    if (listener != nullptr) evconnlistener_free(listener);
  }
  void on_accept(evconnlistener*, int fd, sockaddr* address, int length) override {
    sockaddr_t peer(address, static_cast<socklen_t>(length));
    ++role.tcpConnections_;
    role.log_("[lookup] tcp connection from " + commons::ip::to_string(peer));
    role.sessions_.push_back(std::make_unique<Session>(role, fd, commons::ip::to_string(peer)));
  }
  LookupRole& role;
  evconnlistener* listener = nullptr;
};

LookupRole::LookupRole(commons::libevent::event_engine& engine, LookupOptions options, uint16_t port, LogSink log)
    : engine_(engine), options_(std::move(options)), log_(std::move(log)) {
  // With a port of the system's choosing, the TCP companion may find that
  // number taken (the same numbers serve outgoing connections): try another.
  const int attempts = port == 0 ? 20 : 1;
  for (int attempt = 0; attempt < attempts && !ok_; ++attempt) ok_ = listen(port);
}

bool LookupRole::listen(uint16_t port) {
  acceptor_.reset();
  udp_ = std::make_unique<commons::libevent::udp_server>(engine_, nullptr);
  bool bound = udp_->bind(
      [this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up, uint16_t, uint16_t) {
        std::string packet(up.data(), up.length());
        sockaddr_t to = from;
        onRequest(packet, commons::ip::to_string(from), [this, to](const std::string& bytes) {
          udp_->send_buffer(to, bytes.data(), bytes.size());
        }, true);
      },
      options_.family, std::string(), port, 1);
  if (!bound) return false;
  port_ = udp_->local_address().host_port();
  if (!options_.tcp) return true;
  acceptor_ = std::make_unique<Acceptor>(*this);
  acceptor_->listener = engine_.tcp_bind(port_, acceptor_.get(), options_.family == AF_INET6 ? "::1" : "127.0.0.1");
  return acceptor_->listener != nullptr;
}

LookupRole::~LookupRole() {
  timers_.clear();
  sessions_.clear();
  acceptor_.reset();
  udp_.reset();
}

void LookupRole::later(uint32_t ms, std::function<void()> fn) {
  auto holder = std::make_shared<std::function<void()>>(std::move(fn));
  timers_.push_back(std::unique_ptr<commons::timer_base>(engine_.create_timer(
      [holder](commons::timer_base* timer) {
        timer->cancel();
        (*holder)();
      },
      ms, false)));
  timers_.back()->schedule(ms);
}

void LookupRole::onRequest(const std::string& packet, const std::string& from,
                           std::function<void(const std::string&)> reply, bool udp) {
  uint16_t uri = uri_of(packet);
  requestUris_.push_back(uri);
  if (udp) {
    ++udpRequests_;
  } else {
    ++tcpRequests_;
  }
  ++seen_;
  std::ostringstream line;
  line << "[lookup] " << (udp ? "udp" : "tcp") << " uri " << uri << " from " << from << ", " << packet.size()
       << " bytes";
  std::string answer = options_.craft ? options_.craft(uri, packet) : answerFor(uri, packet);
  bool dropped = seen_ <= options_.dropFirst;
  if (options_.silent || dropped) {
    line << (options_.silent ? ", silent" : ", dropped");
  } else if (answer.empty()) {
    line << ", not understood";
  }
  log_(line.str());
  if (options_.silent || dropped || answer.empty()) return;
  ++answers_;
  if (options_.delayMs == 0) {
    reply(answer);
  } else {
    later(options_.delayMs, [reply, answer] { reply(answer); });
  }
}

std::string LookupRole::answerFor(uint16_t uri, const std::string& packet) {
  const LookupOptions& o = options_;
  if (uri == 36 || uri == 40) {
    protocol::PCreateChannelAndGetAddrs_v3 request;
    if (!parse(packet, request)) return std::string();
    uint32_t uid = o.uid != 0 ? o.uid : request.uid != 0 ? request.uid : 1000;
    auto fill = [&](auto& answer) {
      answer.code = o.code;
      answer.cid = o.cid;
      answer.uid = uid;
      answer.serverTs = o.serverTs;
      answer.detail = o.detail;
    };
    if (uri == 36) {
      protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
      fill(answer);
      for (const MediaServer& s : o.servers) {
        protocol::vos_address_info_v1 record;
        if (!ipv4_bytes(s.ip, record.ip)) continue;
        record.port = s.port;
        record.ticket = s.ticket;
        answer.servers.push_back(record);
      }
      return packed(answer);
    }
    protocol::PCreateChannelAndGetAddrs_Res_v4 answer;
    fill(answer);
    for (const MediaServer& s : o.servers) {
      protocol::vos_address_info_v2 record;
      unsigned char raw[16];
      if (inet_pton(AF_INET, s.ip.c_str(), raw) == 1) {
        record.ip.assign(raw, raw + 4);
      } else if (inet_pton(AF_INET6, s.ip.c_str(), raw) == 1) {
        record.ip.assign(raw, raw + 16);
      } else {
        continue;
      }
      record.port = s.port;
      record.ticket = s.ticket;
      answer.servers.push_back(record);
    }
    return packed(answer);
  }
  if (uri == 28 || uri == 38) {
    protocol::PGetVos_v1 request;
    if (!parse(packet, request)) return std::string();
    if (uri == 28) {
      protocol::PGetVos_Res_v1 answer;
      answer.code = o.code;
      for (const MediaServer& s : o.servers) {
        commons::address_info_v1 record;
        if (!ipv4_bytes(s.ip, record.ip)) continue;
        record.port = s.port;
        answer.servers.push_back(record);
      }
      return packed(answer);
    }
    protocol::PGetVos_Res_v2 answer;
    answer.code = o.code;
    for (const MediaServer& s : o.servers) answer.servers.emplace_back(s.ip, std::vector<uint16_t>{s.port});
    return packed(answer);
  }
  return std::string();
}

}  // namespace testservice
}  // namespace tavix
