#include "tests/service/media_role.h"

#include <sstream>

#include "sdk/commons/packer.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/protocol/vos_messages.h"

namespace tavix {
namespace testservice {

namespace {

namespace protocol = rtc::protocol;
using commons::ip::sockaddr_t;

template <typename Message>
bool parse(const std::string& packet, Message& message) {
  commons::unpacker up(packet.data(), packet.size());
  up.set_position(2);
  message.unmarshall(up);
  return up.ok();
}

// Audio and the two video kinds; everything else goes to all.
constexpr unsigned kAudio = 1;
constexpr unsigned kVideo = 6;
constexpr unsigned kAll = 0;

}  // namespace

MediaRole::MediaRole(commons::libevent::event_engine& engine, MediaOptions options, uint16_t port, LogSink log)
    : engine_(engine), options_(options), log_(std::move(log)) {
  udp_ = std::make_unique<commons::libevent::udp_server>(engine_, nullptr);
  ok_ = udp_->bind(
      [this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up, uint16_t, uint16_t uri) {
        onPacket(from, up, uri);
      },
      AF_INET, std::string(), port, 1);
  if (ok_) port_ = udp_->local_address().host_port();
}

MediaRole::~MediaRole() { udp_.reset(); }

size_t MediaRole::count(uint16_t uri) const {
  size_t n = 0;
  for (const auto& r : received_) n += r.uri == uri;
  return n;
}

std::string MediaRole::last(uint16_t uri) const {
  for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
    if (it->uri == uri) return it->bytes;
  }
  return std::string();
}

int MediaRole::sendTo(const sockaddr_t& to, const std::string& bytes) {
  return udp_->send_buffer(to, bytes.data(), bytes.size());
}

int MediaRole::sendTo(const sockaddr_t& to, const commons::packet& message) { return udp_->send_message(to, message); }

void MediaRole::onPacket(const sockaddr_t& from, commons::unpacker& up, uint16_t uri) {
  std::string bytes(up.data(), up.length());
  received_.push_back({from, uri, bytes});
  const std::string key = commons::ip::to_string(from);
  std::ostringstream line;
  line << "[media] uri " << uri << " from " << key << ", " << bytes.size() << " bytes";
  log_(line.str());
  if (options_.silent) return;
  auto link = links_.find(key);
  switch (uri) {
    case protocol::PLoginVos_v6::URI: {
      protocol::PLoginVos_v6 login;
      if (!parse(bytes, login) || !options_.answerLogins) return;
      if (options_.loginCode == 0) {
        Link& l = links_[key];
        l.address = from;
        l.cid = login.cid;
        l.uid = login.uid;
        auto bits = login.detail.find(11);
        if (bits != login.detail.end()) l.subscription = static_cast<unsigned>(std::strtoul(bits->second.c_str(), nullptr, 10));
      }
      protocol::PLoginVosRes_v2 answer;
      answer.code = options_.loginCode;
      answer.serverTs = commons::system_now_ms();
      sendTo(from, answer);
      return;
    }
    case protocol::PPing1_v5::URI: {
      protocol::PPing1_v5 ping;
      if (!parse(bytes, ping) || link == links_.end()) return;
      protocol::PPong1_v5 pong;
      pong.cid = ping.cid;
      pong.uid = ping.uid;
      pong.seq = ping.seq;
      pong.sync = link->second.sync;
      pong.audio = {ping.audioTx, link->second.audioRx, link->second.audioTx};
      pong.video = {ping.videoTx, link->second.videoRx, link->second.videoTx};
      pong.pingTs = ping.ts;
      pong.echo = commons::steady_now_ms();
      for (const auto& other : links_) {
        if (other.first != key && other.second.cid == link->second.cid) pong.delays[other.second.uid] = 0;
      }
      sendTo(from, pong);
      return;
    }
    case protocol::PSynchronizeStatus::URI: {
      protocol::PSynchronizeStatus sync;
      if (parse(bytes, sync) && link != links_.end()) link->second.sync = sync.sync;
      return;
    }
    case protocol::PQuitVos::URI:
      if (link != links_.end()) links_.erase(link);
      return;
    case 25:
      if (link == links_.end()) return;
      ++link->second.audioRx;
      relay(link->second, bytes, kAudio);
      return;
    case 103:
      if (link == links_.end()) return;
      ++link->second.videoRx;
      relay(link->second, bytes, kVideo);
      return;
    case 97:
    case 31:
    case 119:
    case 121:
    case 122:
      if (link != links_.end()) relay(link->second, bytes, kAll);
      return;
    default:
      return;
  }
}

void MediaRole::relay(const Link& source, const std::string& bytes, unsigned kind) {
  if (kind != kAll && options_.dropIn != 0 && relayCounter_++ % options_.dropIn < options_.dropOf) {
    ++dropped_;
    return;
  }
  for (auto& other : links_) {
    Link& l = other.second;
    if (l.cid != source.cid || l.uid == source.uid) continue;
    if (kind != kAll && (l.subscription & kind) == 0) continue;
    if (kind == kAudio) ++l.audioTx;
    if (kind == kVideo) ++l.videoTx;
    sendTo(l.address, bytes);
    ++relayed_;
  }
}

}  // namespace testservice
}  // namespace tavix
