#include "tests/service/media_role.h"

#include <cstdlib>
#include <sstream>

#include "sdk/commons/packer.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/protocol/report_messages.h"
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
  if (options_.silent || commons::steady_now_ms() < silentUntil_) return;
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
        l.echo = login.ticket.empty();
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
    case protocol::PAudioData_v2::URI: {
      if (link == links_.end()) return;
      ++link->second.audioRx;
      protocol::PAudioData_v2 audio;
      if (parse(bytes, audio)) keep(audioHistory_, link->second.uid, audio.seq, bytes);
      if (link->second.echo) {
        sendTo(from, bytes);
        return;
      }
      relay(link->second, bytes, kAudio);
      return;
    }
    case protocol::PVideoData3::URI: {
      if (link == links_.end()) return;
      ++link->second.videoRx;
      protocol::PVideoData3 video;
      if (parse(bytes, video)) {
        keep(videoHistory_, (link->second.uid << 4) | (video.header.kinds & 15), video.seq, bytes);
      }
      relay(link->second, bytes, kVideo);
      return;
    }
    case protocol::PAudioRexferReq_v2::URI:
      if (link != links_.end()) answerAudioResend(link->second, bytes);
      return;
    case protocol::PVideoRexferReq4::URI:
      if (link != links_.end()) answerVideoResend(link->second, bytes);
      return;
    case protocol::PStreamMessageNak::URI: {
      protocol::PStreamMessageNak nak;
      if (link == links_.end() || !parse(bytes, nak)) return;
      if (const Link* target = linkOf(link->second.cid, nak.peerUid)) sendTo(target->address, bytes);
      return;
    }
    case protocol::PBroadcastPacket3::URI:
    case protocol::PBroadcastPacket::URI:
    case protocol::PStreamMessage::URI:
    case protocol::PStreamMessageRexferred::URI:
    case protocol::PStreamMessageSync::URI:
      if (link != links_.end()) relay(link->second, bytes, kAll);
      return;
    case protocol::PStreamSubscriptionReq::URI: {
      protocol::PStreamSubscriptionReq req;
      if (link == links_.end() || !parse(bytes, req)) return;
      link->second.subscription = req.streams;
      sendTo(from, protocol::PStreamSubscriptionRes());
      return;
    }
    case protocol::PVideoBitrateReq::URI:
      if (link != links_.end()) sendTo(from, protocol::PVideoBitrateRes());
      return;
    case protocol::PVideoStreamSwitchReq::URI: {
      protocol::PVideoStreamSwitchReq req;
      if (link == links_.end() || !parse(bytes, req)) return;
      protocol::PVideoStreamSwitchRes answer;
      answer.peerUid = req.peerUid;
      answer.requestId = req.requestId;
      answer.streamType = req.streamType;
      sendTo(from, answer);
      return;
    }
    case protocol::PClientRoleChangeReq::URI: {
      protocol::PClientRoleChangeReq req;
      if (link == links_.end() || !options_.answerRoleChanges || !parse(bytes, req)) return;
      protocol::PClientRoleChangeRes answer;
      answer.value1 = req.cid;
      answer.value2 = req.uid;
      answer.seq = req.seq;
      answer.role = req.role;
      sendTo(from, answer);
      return;
    }
    case protocol::PPing2ET::URI: {
      protocol::PPing2ET ping;
      if (!parse(bytes, ping)) return;
      protocol::PPongET pong;
      pong.seq = ping.seq;
      pong.ts = ping.ts;
      sendTo(from, pong);
      return;
    }
    default:
      return;
  }
}

const MediaRole::Link* MediaRole::linkOf(uint32_t cid, uint32_t uid) const {
  for (const auto& l : links_) {
    if (l.second.cid == cid && l.second.uid == uid) return &l.second;
  }
  return nullptr;
}

void MediaRole::keep(std::map<uint32_t, std::map<uint16_t, std::string>>& history, uint32_t key, uint16_t seq,
                     const std::string& bytes) {
  auto& packets = history[key];
  packets[seq] = bytes;
  // The oldest by arrival is not known here; dropping the entry furthest
  // behind the newest number keeps the last packets across a wrap.
  while (packets.size() > MediaOptions::kHistory) {
    auto furthest = packets.begin();
    uint16_t worst = 0;
    for (auto it = packets.begin(); it != packets.end(); ++it) {
      uint16_t behind = static_cast<uint16_t>(seq - it->first);
      if (behind >= worst) {
        worst = behind;
        furthest = it;
      }
    }
    packets.erase(furthest);
  }
}

void MediaRole::answerAudioResend(const Link& asker, const std::string& bytes) {
  protocol::PAudioRexferReq_v2 req;
  if (!parse(bytes, req)) return;
  auto history = audioHistory_.find(req.peerUid);
  if (history == audioHistory_.end()) return;
  for (uint16_t seq : req.seqs) {
    auto found = history->second.find(seq);
    if (found == history->second.end()) continue;
    protocol::PAudioData_v2 audio;
    if (!parse(found->second, audio)) continue;
    protocol::PAudioRexferRes_v2 answer;
    answer.fields() = audio.fields();
    sendTo(asker.address, answer);
  }
}

void MediaRole::answerVideoResend(const Link& asker, const std::string& bytes) {
  protocol::PVideoRexferReq4 req;
  if (!parse(bytes, req)) return;
  auto history = videoHistory_.find((req.peerUid << 4) | (req.streamType & 15));
  if (history == videoHistory_.end()) return;
  for (uint16_t seq : req.seqs) {
    auto found = history->second.find(seq);
    if (found == history->second.end()) continue;
    protocol::PVideoData3 video;
    if (!parse(found->second, video)) continue;
    protocol::PVideoRexferRes4 answer;
    answer.cid = video.cid;
    answer.uid = video.uid;
    answer.seq = video.seq;
    answer.sentTs = video.sentTs;
    answer.requestTs = req.requestTs;
    answer.header = video.header;
    answer.payload = video.payload;
    sendTo(asker.address, answer);
  }
}

void MediaRole::sendToAll(const commons::packet& message) {
  for (const auto& l : links_) sendTo(l.second.address, message);
}

std::string MediaRole::command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "drop") {
    uint32_t percent = 0;
    if (!(in >> percent) || percent > 100) return "[media] drop: a per cent from 0 to 100";
    options_.dropOf = percent;
    options_.dropIn = 100;
    return "[media] dropping " + std::to_string(percent) + "% of relayed media";
  }
  if (verb == "silence") {
    uint64_t ms = 0;
    if (!(in >> ms)) return "[media] silence: milliseconds";
    silentUntil_ = commons::steady_now_ms() + ms;
    return "[media] silent for " + std::to_string(ms) + " ms";
  }
  if (verb == "login") {
    uint32_t code = 0;
    if (!(in >> code)) return "[media] login: a result code";
    options_.loginCode = code;
    return "[media] logins answered with " + std::to_string(code);
  }
  if (verb == "send") {
    int uri = 0;
    in >> uri;
    if (uri == protocol::PTestCommand::URI) {
      protocol::PTestCommand command;
      std::getline(in >> std::ws, command.parameters);
      sendToAll(command);
    } else if (uri == protocol::PSpeakerReport::URI) {
      sendToAll(protocol::PSpeakerReport());
    } else if (uri == protocol::PPresenterReport::URI) {
      protocol::PPresenterReport report;
      protocol::video_stat stat;
      unsigned level = 0, rate1 = 0, rate2 = 0;
      in >> level >> rate1 >> rate2;
      stat.loss = static_cast<uint8_t>(level);
      stat.rateA = static_cast<uint16_t>(rate1);
      stat.rateB = static_cast<uint16_t>(rate2);
      report.stats.push_back(stat);
      sendToAll(report);
    } else if (uri == protocol::PVideoSwitchStreamReq::URI) {
      protocol::PVideoSwitchStreamReq req;
      in >> req.fromUid >> req.toUid;
      sendToAll(req);
    } else {
      return "[media] send: 21, 29, 100 or 102";
    }
    return "[media] sent " + std::to_string(uri) + " to " + std::to_string(links_.size()) + " links";
  }
  return "[media] unknown command: " + verb;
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
