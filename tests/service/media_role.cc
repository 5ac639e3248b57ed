/*
 * Plays a media server on UDP sockets: it answers logins, pings and requests, and relays media
 * between links that share a cid. A login stores a link under the sender's address text, and
 * nearly all later handling in onPacket() depends on finding that link. Relayed packets pass
 * relay(), forward() and deliver() in turn, for drop rules and subscriptions, then swapping, then
 * rate cap and delay; they leave at once or wait in a queue drained by one timer. command()
 * changes the options while packets flow. No lock guards this state, so commands, packets and the
 * timer must share the engine's thread.
 */
#include "tests/service/media_role.h"

#include <algorithm>
#include <cerrno>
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

// A whole number of at most |most| written alone in |word|.
bool wholeNumber(const std::string& word, uint32_t most, uint32_t& value) {
  // strtoull would skip leading spaces and take a sign, turning "-1" into a huge value, so the
  // first character must be a digit.
  if (word.empty() || word[0] < '0' || word[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(word.c_str(), &end, 10);
  // With |most| 100, "30x" fails on the leftover letter, "101" on the range, and a number too long
  // for 64 bits on errno. |value| stays untouched on failure.
  if (*end != '\0' || errno != 0 || v > most) return false;
  value = static_cast<uint32_t>(v);
  return true;
}
using commons::ip::sockaddr_t;

// Unpacks from byte 2 of the packet text, the same offset for received packets and for the payload
// nested in PTavixRTCPToVos. The callers use |message| only when this returns true.
template <typename Message>
bool parse(const std::string& packet, Message& message) {
  commons::unpacker up(packet.data(), packet.size());
  up.set_position(2);
  message.unmarshall(up);
  return up.ok();
}

// Subscription bits: audio, low video, high video.
constexpr unsigned kAudio = 1;
// The bits add up: a subscription of 5 takes audio and high video but not low video.
constexpr unsigned kLowVideo = 2;
constexpr unsigned kHighVideo = 4;

// The message number the drop rules match: the audio, video or stream
// message sequence; false for other uris and unreadable packets.
bool numberOf(uint16_t uri, const std::string& bytes, uint32_t& number) {
  switch (uri) {
    case protocol::PAudioData_v2::URI: {
      protocol::PAudioData_v2 m;
      if (!parse(bytes, m)) return false;
      number = m.seq;
      return true;
    }
    case protocol::PVideoData3::URI: {
      protocol::PVideoData3 m;
      if (!parse(bytes, m)) return false;
      number = m.seq;
      return true;
    }
    case protocol::PStreamMessage::URI: {
      protocol::PStreamMessage m;
      if (!parse(bytes, m)) return false;
      number = m.seq;
      return true;
    }
    case protocol::PStreamMessageRexferred::URI: {
      protocol::PStreamMessageRexferred m;
      if (!parse(bytes, m)) return false;
      number = m.seq;
      return true;
    }
    case protocol::PStreamMessageSync::URI: {
      protocol::PStreamMessageSync m;
      if (!parse(bytes, m)) return false;
      number = m.seq;
      return true;
    }
    default:
      return false;
  }
}

// The subscription bits a relayed packet needs; 0: everybody takes it.
unsigned kindOf(uint16_t uri, const std::string& bytes) {
  if (uri == protocol::PAudioData_v2::URI) return kAudio;
  if (uri != protocol::PVideoData3::URI) return 0;
  protocol::PVideoData3 video;
  // Video whose header cannot be read goes to links with either video bit, since its stream is
  // unknown.
  if (!parse(bytes, video)) return kLowVideo | kHighVideo;
  return video.header.streamType() == 0 ? kHighVideo : kLowVideo;
}

}  // namespace

// ok_ covers the main port and, when asked for, the second link port; a failed bind of the
// send-only port leaves it true. With port 0 the system picks one, so port_ is read back from the
// bound socket.
MediaRole::MediaRole(commons::libevent::event_engine& engine, MediaOptions options, uint16_t port,
                     LogSink log)
    : engine_(engine), options_(options), log_(std::move(log)) {
  udp_ = std::make_unique<commons::libevent::udp_server>(engine_, nullptr);
  ok_ = udp_->bind([this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up,
                          uint16_t, uint16_t uri) { onPacket(from, up, uri); },
                   options_.family, std::string(), port, 1);
  if (ok_) port_ = udp_->local_address().host_port();
  if (ok_ && options_.secondLinkPort) {
    link2_ = std::make_unique<commons::libevent::udp_server>(engine_, nullptr);
    ok_ = link2_->bind(
        [this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up, uint16_t, uint16_t uri) {
          // Noting the address before the packet is handled lets the answer, and later relayed
          // packets, leave from the port this client talks to. See sendTo().
          onSecondPort_.insert(commons::ip::to_string(from));
          onPacket(from, up, uri);
        },
        options_.family, std::string(), 0, 1);
    if (ok_) linkPort2_ = link2_->local_address().host_port();
  }
  // The second port only sends; what reaches it is logged and left.
  other_ = std::make_unique<commons::libevent::udp_server>(engine_, nullptr);
  if (other_->bind(
          [this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up, uint16_t,
                 uint16_t uri) {
            log_("[media] uri " + std::to_string(uri) + " at the second port from " +
                 commons::ip::to_string(from) + ", " + std::to_string(up.length()) + " bytes");
          },
          options_.family, std::string(), 0, 1)) {
    otherPort_ = other_->local_address().host_port();
  }
}

// The timer goes first because its callback sends through the sockets.
MediaRole::~MediaRole() {
  delayTimer_.reset();
  other_.reset();
  udp_.reset();
}

// Counts since the start, also packets that have left the received_ window; 0 for a uri that never
// came.
size_t MediaRole::count(uint16_t uri) const {
  auto found = counts_.find(uri);
  return found == counts_.end() ? 0 : found->second;
}

// Keeps the newest kWindow packets. windowBytes_ is the sum of the sizes in received_, so every
// push and pop must adjust it.
void MediaRole::remember(const sockaddr_t& from, uint16_t uri, const std::string& bytes) {
  ++counts_[uri];
  received_.push_back({from, uri, bytes});
  windowBytes_ += bytes.size();
  while (received_.size() > MediaOptions::kWindow) {
    windowBytes_ -= received_.front().bytes.size();
    received_.pop_front();
  }
}

// Makes room before inserting, so links_ stays within kMaxLinks: the link with the smallest
// heardMs goes. Call it only for a key that has no link yet, since a full table would otherwise
// lose a link for nothing.
MediaRole::Link& MediaRole::addLink(const std::string& key) {
  if (links_.size() >= MediaOptions::kMaxLinks) {
    auto quietest = links_.begin();
    for (auto it = links_.begin(); it != links_.end(); ++it) {
      if (it->second.heardMs < quietest->second.heardMs) quietest = it;
    }
    // Logged before the removal, which ends the life of the key read here.
    log_("[media] links full: " + quietest->first + " replaced by " + key);
    removeLink(quietest);
  }
  return links_[key];
}

// The uid is copied first because the erase destroys it, and the history is looked at last because
// forgetHistoryOf() searches links_ for other links of the user. Packets already in the delay
// queue still go out.
void MediaRole::removeLink(std::map<std::string, Link>::iterator link) {
  const uint32_t uid = link->second.uid;
  held_.erase(link->first);
  onSecondPort_.erase(link->first);
  links_.erase(link);
  forgetHistoryOf(uid);
}

void MediaRole::forgetHistoryOf(uint32_t uid) {
  for (const auto& l : links_) {
    if (l.second.uid == uid) return;  // another link still sends as this user
  }
  auto drop = [this](std::map<uint16_t, std::string>& packets) {
    for (const auto& p : packets) historyBytes_ -= p.second.size();
  };
  auto audio = audioHistory_.find(uid);
  if (audio != audioHistory_.end()) {
    drop(audio->second);
    audioHistory_.erase(audio);
  }
  // Video keys are the uid shifted left by 4 plus four stream bits, so one user's streams lie side
  // by side: uid 5 owns keys 80 to 95. The walk starts at 80 and stops at 96, where the shifted
  // key becomes 6.
  for (auto video = videoHistory_.lower_bound(uint64_t{uid} << 4);
       video != videoHistory_.end() && (video->first >> 4) == uid;) {
    drop(video->second);
    video = videoHistory_.erase(video);
  }
}

// Searches from the newest backwards. Empty when no packet with this uri is left in the window.
std::string MediaRole::last(uint16_t uri) const {
  for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
    if (it->uri == uri) return it->bytes;
  }
  return std::string();
}

// A client that spoke to the second link port is answered from there; everybody else gets the main
// port.
int MediaRole::sendTo(const sockaddr_t& to, const std::string& bytes) {
  if (link2_ && onSecondPort_.count(commons::ip::to_string(to))) return link2_->send_buffer(to, bytes.data(), bytes.size());
  return udp_->send_buffer(to, bytes.data(), bytes.size());
}

int MediaRole::sendTo(const sockaddr_t& to, const commons::packet& message) {
  if (link2_ && onSecondPort_.count(commons::ip::to_string(to))) return link2_->send_message(to, message);
  return udp_->send_message(to, message);
}

void MediaRole::onPacket(const sockaddr_t& from, commons::unpacker& up, uint16_t uri) {
  // A copy of the whole packet, so it can be parsed from its start by several methods and kept in
  // the histories after |up| is gone.
  std::string bytes(up.data(), up.length());
  remember(from, uri, bytes);
  const std::string key = commons::ip::to_string(from);
  std::ostringstream line;
  line << "[media] uri " << uri << " from " << key << ", " << bytes.size() << " bytes";
  log_(line.str());
  // Silence stops the handling only after the packet was counted, kept and logged, so tests can
  // still see what clients sent. It also leaves heardMs as it was.
  if (options_.silent || commons::steady_now_ms() < silentUntil_) return;
  auto link = links_.find(key);
  if (link != links_.end()) link->second.heardMs = commons::steady_now_ms();
  switch (uri) {
    case protocol::PLoginVos_v6::URI: {
      protocol::PLoginVos_v6 login;
      if (!parse(bytes, login) || !options_.answerLogins) return;
      if (options_.loginCode == 0) {
        // A repeated login from the same address reuses its link and so keeps its counters.
        Link& l = link != links_.end() ? link->second : addLink(key);
        const uint32_t previousUid = l.uid;
        l.address = from;
        l.cid = login.cid;
        l.uid = login.uid;
        // A login without a ticket makes an echo link: its audio returns to it and is not relayed.
        l.echo = login.ticket.empty();
        // Entry 11 of the detail carries the subscription bits as decimal text. Without it the
        // link keeps the subscription it has.
        auto bits = login.detail.find(11);
        if (bits != login.detail.end())
          l.subscription = static_cast<unsigned>(std::strtoul(bits->second.c_str(), nullptr, 10));
        l.heardMs = commons::steady_now_ms();
        // A new link or one that changes user gets a login order and a number; a repeated login as
        // the same user keeps both, so "lose" rules naming that number still fit.
        if (previousUid != l.uid || l.loginOrder == 0) {
          l.loginOrder = ++logins_;
          l.number = 0;  // not among the user's links while it is numbered
          l.number = nextLinkNumber(l.uid);
        }
        // Runs after l.uid has changed; before that, this very link would count as one still
        // sending as the old user and the history would stay.
        if (previousUid != 0 && previousUid != l.uid) forgetHistoryOf(previousUid);
      }
      protocol::PLoginVosRes_v2 answer;
      // A refusal is answered too, but a nonzero code creates no link and leaves an existing one
      // as it was.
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
      // Each triple holds the client's own sent count, then what this service received from the
      // link and what it sent to it.
      pong.audio = {ping.audioTx, link->second.audioRx, link->second.audioTx};
      pong.video = {ping.videoTx, link->second.videoRx, link->second.videoTx};
      pong.pingTs = ping.ts;
      pong.echo = commons::steady_now_ms();
      // Every other link in the same cid is reported with the configured delay, clamped before it
      // is narrowed to 16 bits. Links of one user share a single entry.
      for (const auto& other : links_) {
        if (other.first != key && other.second.cid == link->second.cid) {
          pong.delays[other.second.uid] =
              static_cast<uint16_t>(std::min<uint32_t>(options_.delayMs, 65535));
        }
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
      if (link != links_.end()) removeLink(link);
      return;
    case protocol::PAudioData_v2::URI: {
      if (link == links_.end()) return;
      // Audio lost on the way up counts as never received: it is missing from audioRx, from the
      // history and from the relay.
      if (lost(link->second, true)) return;
      ++link->second.audioRx;
      protocol::PAudioData_v2 audio;
      // Kept before relay() applies the drop rules, so a receiver that misses a dropped packet can
      // still get it through a resend request.
      if (parse(bytes, audio)) keep(audioHistory_, link->second.uid, audio.seq, bytes);
      if (link->second.echo) {
        sendTo(from, bytes);
        return;
      }
      relay(link->second, bytes, uri);
      return;
    }
    case protocol::PVideoData3::URI: {
      if (link == links_.end()) return;
      ++link->second.videoRx;
      protocol::PVideoData3 video;
      if (parse(bytes, video)) {
        // The key must be built as in answerVideoResend(), which puts the low four bits of the
        // requested stream type in place of these.
        keep(videoHistory_, (uint64_t{link->second.uid} << 4) | (video.header.kinds & 15u),
             video.seq, bytes);
      }
      relay(link->second, bytes, uri);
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
      std::ostringstream seqs;
      for (uint32_t n : nak.seqs) seqs << ' ' << n;
      log_("[media] nak from " + std::to_string(link->second.uid) + " to " +
           std::to_string(nak.peerUid) + " stream " + std::to_string(nak.streamId) + " at " +
           std::to_string(nak.requestTs) + ":" + seqs.str());
      // Stream messages have no history here, so the request is carried to the peer, on the first
      // of its links found, and not answered by the service.
      if (const Link* target = linkOf(link->second.cid, nak.peerUid))
        forward(link->second.uid, target->uid, target->address, bytes);
      return;
    }
    case protocol::PTavixRTCPToVos::URI:
      if (link != links_.end()) relayVideoRtcp(link->second, bytes);
      return;
    case protocol::PBroadcastPacket3::URI:
    case protocol::PBroadcastPacket::URI:
    case protocol::PStreamMessage::URI:
    case protocol::PStreamMessageRexferred::URI:
    case protocol::PStreamMessageSync::URI:
      if (link != links_.end()) relay(link->second, bytes, uri);
      return;
    case protocol::PStreamSubscriptionReq::URI: {
      protocol::PStreamSubscriptionReq req;
      if (link == links_.end() || !parse(bytes, req)) return;
      // Replaces the whole set of bits; relay() applies it from the next packet on.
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
    // Answered without a login, unlike PPing1_v5, which needs a link.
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

// With several links of one user, the first in the order of the address texts is returned. The
// pointer holds until that link is removed.
const MediaRole::Link* MediaRole::linkOf(uint32_t cid, uint32_t uid) const {
  for (const auto& l : links_) {
    if (l.second.cid == cid && l.second.uid == uid) return &l.second;
  }
  return nullptr;
}

// Stores a packet under its sequence number and trims that sender's history. historyBytes_ covers
// the audio and video histories together, so one sender's packets can push another over the budget
// when it next adds one.
void MediaRole::keep(MediaRole::History& history, uint64_t key, uint16_t seq,
                     const std::string& bytes) {
  auto& packets = history[key];
  std::string& slot = packets[seq];
  // A packet with a number already kept replaces the old one, whose size must leave the sum first.
  historyBytes_ -= slot.size();
  slot = bytes;
  historyBytes_ += slot.size();
  // The oldest by arrival is not known here; dropping the entry furthest
  // behind the newest number keeps the last packets across a wrap. Over the
  // byte budget the sender adding the packet gives up its own oldest.
  while (packets.size() > MediaOptions::kHistory ||
         (historyBytes_ > options_.historyBytes && packets.size() > 1)) {
    auto furthest = packets.begin();
    uint16_t worst = 0;
    for (auto it = packets.begin(); it != packets.end(); ++it) {
      // The 16-bit subtraction measures distance across the wrap: with seq 2 just added, 1 is 1
      // behind and 65534 is 4 behind, so 65534 goes first. The added packet itself is 0 behind,
      // and the size check in the loop keeps the last packet even when it alone exceeds the
      // budget.
      uint16_t behind = static_cast<uint16_t>(seq - it->first);
      if (behind >= worst) {
        worst = behind;
        furthest = it;
      }
    }
    historyBytes_ -= furthest->second.size();
    packets.erase(furthest);
  }
}

// Answers each requested number still in the history and skips the others without a reply. The
// stored packet is repacked as a resend answer with the same fields.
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
    // Sent as not ruled: no drop rule, delay or jitter touches a repair, but the asker's rate cap
    // does, and it waits behind packets already queued to that address.
    deliver(asker.uid, asker.address, protocol::pack_to_string(answer), false);
  }
}

// Works like answerAudioResend() on the history of one video stream. The asker's requestTs is
// copied into every answer, while the other fields come from the stored packet.
void MediaRole::answerVideoResend(const Link& asker, const std::string& bytes) {
  protocol::PVideoRexferReq4 req;
  if (!parse(bytes, req)) return;
  auto history = videoHistory_.find((uint64_t{req.peerUid} << 4) | (req.streamType & 15u));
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
    deliver(asker.uid, asker.address, protocol::pack_to_string(answer), false);
  }
}

// Goes straight to every link, past the drop rules, caps and delays.
void MediaRole::sendToAll(const commons::packet& message) {
  for (const auto& l : links_) sendTo(l.second.address, message);
}

// Runs one command line and returns the text to log. A reply that states a command's usage means
// the options were left as they were.
std::string MediaRole::command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "counts") {
    // What the drop rules did to each sender's audio so far: the loss its
    // receivers see on the wire, before any repair.
    std::string out = "[media] counts:";
    for (const auto& from : audioFrom_) {
      out += " audio from " + std::to_string(from.first) + " seen " + std::to_string(from.second.first) +
             " dropped " + std::to_string(from.second.second) + ";";
    }
    return out;
  }
  if (verb == "drop") {
    std::string what;
    in >> what;
    if (what == "numbers") {
      // "drop numbers 7 9" replaces the earlier list and "drop numbers" alone empties it. Reading
      // stops at the first word that is not a number.
      options_.dropNumbers.clear();
      for (uint32_t n = 0; in >> n;) options_.dropNumbers.insert(n);
      return "[media] dropping every copy of " + std::to_string(options_.dropNumbers.size()) +
             " numbers";
    }
    // The older name of "loss-even".
    uint32_t percent = 0;
    if (!wholeNumber(what, 100, percent)) return "[media] drop: a per cent from 0 to 100, or numbers N...";
    options_.loss = LossModel::Even(percent);
    return "[media] dropping " + std::to_string(percent) + "% of relayed packets" + (percent ? ", evenly spaced" : "");
  }
  if (verb == "loss" || verb == "loss-even" || verb == "burst") {
    const bool burst = verb == "burst";
    const std::string usage = "[media] " + verb + (burst ? ": P LEN [SEED] (a per cent from 0 to 100, a mean burst "
                                                           "length of at least 1 packet that the share allows)"
                                                         : verb == "loss" ? ": P [SEED] (a per cent from 0 to 100)"
                                                                          : ": P (a per cent from 0 to 100)");
    std::string word, lengthWord, seedWord, rest;
    uint32_t percent = 0, seed = LossModel::kDefaultSeed;
    double length = 1.0;
    // "burst 10 3 42" reads as 10 per cent, a mean length of 3 packets and seed 42. Everything is
    // checked before options_.loss is replaced, so a bad line keeps the running model.
    if (!(in >> word) || !wholeNumber(word, 100, percent)) return usage;
    if (burst) {
      char* end = nullptr;
      if (!(in >> lengthWord)) return usage;
      length = std::strtod(lengthWord.c_str(), &end);
      if (end == lengthWord.c_str() || *end != '\0' || !LossModel::BurstPossible(percent, length)) return usage;
    }
    // "loss-even" reads no seed, so an extra word there is caught as leftover text by the next
    // check.
    if (verb != "loss-even" && (in >> seedWord) && !wholeNumber(seedWord, UINT32_MAX, seed)) return usage;
    if (in >> rest) return usage;
    options_.loss = verb == "loss-even" ? LossModel::Even(percent)
                    : burst             ? LossModel::Burst(percent, length, seed)
                                        : LossModel::Random(percent, seed);
    const std::string how = options_.loss.How();
    return "[media] dropping " + std::to_string(percent) + "% of relayed packets" + (how.empty() ? "" : ", " + how);
  }
  if (verb == "uri") {
    // "uri" alone leaves the set empty, which dropHere() takes as audio and video.
    options_.dropUris.clear();
    for (unsigned uri = 0; in >> uri;) options_.dropUris.insert(static_cast<uint16_t>(uri));
    return "[media] drop rules cover " + (options_.dropUris.empty()
                                              ? std::string("audio and video")
                                              : std::to_string(options_.dropUris.size()) + " uris");
  }
  if (verb == "lose") {
    uint32_t uid = 0, number = 0, up = 0, down = 0;
    std::string upWord, downWord;
    if (!(in >> uid >> number >> upWord >> up >> downWord >> down) || upWord != "up" || downWord != "down" ||
        number == 0 || up > 100 || down > 100) {
      return "[media] lose: UID LINK up P down P";
    }
    // A rule of 0 both ways is removed, not stored; with no rules left, lost() returns at once.
    if (up == 0 && down == 0) {
      options_.linkLoss.erase({uid, number});
    } else {
      options_.linkLoss[{uid, number}] = MediaOptions::LinkLoss{up, down};
    }
    return "[media] link " + std::to_string(number) + " of " + std::to_string(uid) + " loses " + std::to_string(up) +
           "% up " + std::to_string(down) + "% down";
  }
  if (verb == "direction") {
    uint32_t uid = 0;
    if (!(in >> uid)) return "[media] direction: a sender uid (0: all)";
    // This limits the drop rules, delay, jitter and swapping to one sender. Rate caps and "lose"
    // rules go by the link's user and ignore it.
    options_.fromUid = uid;
    return "[media] rules apply to packets from " +
           (uid == 0 ? std::string("everybody") : std::to_string(uid));
  }
  if (verb == "delay") {
    uint32_t ms = 0;
    if (!(in >> ms) || ms > 10000) return "[media] delay: milliseconds up to 10000";
    // Applies to packets delivered from now on; those already queued keep their time.
    options_.delayMs = ms;
    return "[media] forwarding after " + std::to_string(ms) + " ms";
  }
  if (verb == "jitter") {
    uint32_t ms = 0;
    if (!(in >> ms) || ms > 10000) return "[media] jitter: milliseconds up to 10000 (0: off)";
    options_.jitterMs = ms;
    return ms == 0 ? std::string("[media] jitter off")
                   : "[media] forwarding after " + std::to_string(options_.delayMs) + " ms +- " +
                         std::to_string(ms) + " ms, in order";
  }
  if (verb == "cap") {
    uint32_t uid = 0, kbits = 0;
    std::string rest;
    if (!(in >> uid >> kbits) || (in >> rest) || uid == 0 || kbits > 10000000)
      return "[media] cap: UID KBITS (a user, kbit/s up to 10000000; 0 lifts the cap)";
    if (kbits == 0) {
      caps_.erase(uid);
      return "[media] no cap on " + std::to_string(uid);
    }
    // A new rate starts a new bucket; what the old one queued leaves as planned.
    caps_.erase(uid);
    caps_.emplace(uid, RateCap(kbits));
    return "[media] relaying to " + std::to_string(uid) + " at most " + std::to_string(kbits) + " kbit/s";
  }
  if (verb == "reorder") {
    uint32_t uid = 0;
    if (!(in >> uid)) return "[media] reorder: a sender uid (0: off)";
    // A held packet leaves only when another from the same sender follows it through forward().
    // After a change of uid that may never happen, so the held ones are sent below, directly and
    // without cap or delay.
    options_.reorderUid = uid;
    // Whatever is held goes out now, in the order it came.
    for (auto& h : held_) sendTo(h.second.first, h.second.second);
    held_.clear();
    return "[media] reordering packets from " + std::to_string(uid);
  }
  if (verb == "ask") {
    std::string onOff;
    in >> onOff;
    if (onOff != "on" && onOff != "off") return "[media] ask: on or off";
    options_.askSenders = onOff == "on";
    return "[media] asking senders for dropped packets: " + onOff;
  }
  if (verb == "silence") {
    uint64_t ms = 0;
    if (!(in >> ms)) return "[media] silence: milliseconds";
    // Only the answers to incoming packets stop: the delay queue keeps draining and "send" still
    // works.
    silentUntil_ = commons::steady_now_ms() + ms;
    return "[media] silent for " + std::to_string(ms) + " ms";
  }
  if (verb == "login") {
    uint32_t code = 0;
    if (!(in >> code)) return "[media] login: a result code";
    options_.loginCode = code;
    return "[media] logins answered with " + std::to_string(code);
  }
  if (verb == "send") return sendCommand(in, *udp_);
  if (verb == "send-other") {
    if (!other_ || otherPort_ == 0) return "[media] send-other: no second port";
    return sendCommand(in, *other_);
  }
  return "[media] unknown command: " + verb;
}

// Sends a server message to every link from the given socket. It bypasses sendTo(), so links on
// the second link port get it from |from| as well. A missing uri reads as 0 and ends in the usage
// text.
std::string MediaRole::sendCommand(std::istringstream& in, commons::udp_server_base& from) {
  int uri = 0;
  in >> uri;
  auto toAll = [&](const commons::packet& message) {
    for (const auto& l : links_) from.send_message(l.second.address, message);
  };
  if (uri == protocol::PTestCommand::URI) {
    protocol::PTestCommand command;
    // The rest of the line, spaces included, is the parameter text; only the blanks before it are
    // skipped.
    std::getline(in >> std::ws, command.parameters);
    toAll(command);
  } else if (uri == protocol::PSpeakerReport::URI) {
    toAll(protocol::PSpeakerReport());
  } else if (uri == protocol::PPresenterReport::URI) {
    protocol::PPresenterReport report;
    protocol::video_stat stat;
    unsigned level = 0, rate1 = 0, rate2 = 0;
    in >> level >> rate1 >> rate2;
    // Numbers missing from the line stay 0, and the casts keep the low bits: a level of 300
    // becomes 44.
    stat.loss = static_cast<uint8_t>(level);
    stat.rateA = static_cast<uint16_t>(rate1);
    stat.rateB = static_cast<uint16_t>(rate2);
    report.stats.push_back(stat);
    toAll(report);
  } else if (uri == protocol::PVideoSwitchStreamReq::URI) {
    protocol::PVideoSwitchStreamReq req;
    in >> req.fromUid >> req.toUid;
    toAll(req);
  } else {
    return "[media] send: 21, 29, 100 or 102";
  }
  std::string port = &from == udp_.get() ? "" : " from the second port";
  return "[media] sent " + std::to_string(uri) + " to " + std::to_string(links_.size()) + " links" +
         port;
}

// Decides once per packet, for all its receivers. The order matters: loss.Lose() is asked only for
// packets that the sender and uri rules cover and the number list spares, so the others do not
// advance the loss model.
bool MediaRole::dropHere(const Link& source, const std::string& bytes, uint16_t uri) {
  if (options_.fromUid != 0 && options_.fromUid != source.uid) return false;
  bool covered = options_.dropUris.empty()
                     ? (uri == protocol::PAudioData_v2::URI || uri == protocol::PVideoData3::URI)
                     : options_.dropUris.count(uri) != 0;
  if (!covered) return false;
  uint32_t number = 0;
  if (!options_.dropNumbers.empty() && numberOf(uri, bytes, number) &&
      options_.dropNumbers.count(number) != 0) {
    return true;
  }
  return options_.loss.Lose();
}

// Requests the dropped packet from the client that sent it, which is why peerUid is the sender's
// own uid. Only audio and video have such a request; other uris get nothing.
void MediaRole::askSender(const Link& source, const std::string& bytes, uint16_t uri) {
  uint32_t number = 0;
  if (!numberOf(uri, bytes, number)) return;
  if (uri == protocol::PAudioData_v2::URI) {
    protocol::PAudioRexferReq_v2 req;
    req.cid = source.cid;
    req.uid = source.uid;
    req.peerUid = source.uid;
    req.seqs.insert(static_cast<uint16_t>(number));
    sendTo(source.address, req);
  } else if (uri == protocol::PVideoData3::URI) {
    protocol::PVideoData3 video;
    if (!parse(bytes, video)) return;
    protocol::PVideoRexferReq4 req;
    req.cid = source.cid;
    req.uid = source.uid;
    req.peerUid = source.uid;
    req.seqs.insert(static_cast<uint16_t>(number));
    req.requestTs = static_cast<uint32_t>(commons::steady_now_ms());
    req.streamType = static_cast<uint8_t>(video.header.streamType());
    sendTo(source.address, req);
  }
}

void MediaRole::relay(const Link& source, const std::string& bytes, uint16_t uri) {
  const bool audio = uri == protocol::PAudioData_v2::URI;
  // These pairs, seen and dropped, are what "counts" prints. Only the drop rules add to the
  // second; "lose" rules do not.
  if (audio) ++audioFrom_[source.uid].first;
  if (dropHere(source, bytes, uri)) {
    ++dropped_;
    if (audio) ++audioFrom_[source.uid].second;
    if (options_.askSenders) askSender(source, bytes, uri);
    return;
  }
  unsigned kind = kindOf(uri, bytes);
  for (auto& other : links_) {
    Link& l = other.second;
    // Skips the user's other links as well as the sending one, so nobody gets their own media
    // back.
    if (l.cid != source.cid || l.uid == source.uid) continue;
    if (kind != 0 && (l.subscription & kind) == 0) continue;
    // Counted before the link loss is applied, so the next pong reports the packet as sent and the
    // receiver sees a gap.
    if (kind == kAudio) ++l.audioTx;
    if (kind & (kLowVideo | kHighVideo)) ++l.videoTx;
    if (kind == kAudio && lost(l, false)) continue;
    forward(source.uid, l.uid, l.address, bytes);
    ++relayed_;
  }
}

// One above the highest number in use: with links 1, 2 and 3, the next is 4 even after link 1
// left, but 3 again if link 3 left. A user's first link gets 1.
uint32_t MediaRole::nextLinkNumber(uint32_t uid) const {
  uint32_t highest = 0;
  for (const auto& other : links_) {
    if (other.second.uid == uid) highest = std::max(highest, other.second.number);
  }
  return highest + 1;
}

// Spreads the loss evenly without chance. With 40 per cent the credit runs 40, 80, 120, so the
// third packet is lost and 20 remains; then 60 and 100 lose the fifth: two in five. Each link has
// its own credit for each direction. Only audio is put through this.
bool MediaRole::lost(Link& link, bool up) {
  if (options_.linkLoss.empty()) return false;
  auto rule = options_.linkLoss.find({link.uid, link.number});
  if (rule == options_.linkLoss.end()) return false;
  uint32_t& credit = up ? link.upCredit : link.downCredit;
  credit += up ? rule->second.up : rule->second.down;
  if (credit < 100) return false;
  credit -= 100;
  ++lost_;
  return true;
}

void MediaRole::relayVideoRtcp(const Link& source, const std::string& bytes) {
  protocol::PTavixRTCPToVos in;
  protocol::broadcast::PVideoRtcp inner;
  // The outer message must parse before its payload is looked at. Anything but a well-formed
  // PVideoRtcp inside is ignored.
  if (!parse(bytes, in) || !parse(in.payload, inner) ||
      inner.server_type != protocol::broadcast::PVideoRtcp::SERVER_TYPE ||
      inner.uri != protocol::broadcast::PVideoRtcp::URI) {
    return;
  }
  protocol::PTavixRTCPToClient out;
  // The cid and uid come from the link, not from the packet; the payload passes unchanged.
  out.value1 = source.cid;
  out.uid = source.uid;
  out.payload = in.payload;
  std::string packed = protocol::pack_to_string(out);
  if (packed.empty()) return;
  for (const auto& other : links_) {
    const Link& l = other.second;
    if (l.cid != source.cid || l.uid == source.uid) continue;
    // A target of 0 reaches every other user in the cid, any other value only the links of that
    // user.
    if (inner.targetUid != 0 && inner.targetUid != l.uid) continue;
    forward(source.uid, l.uid, l.address, packed);
    ++relayed_;
  }
}

// With swapping on for the sender, packets A B C D to one address leave as B A D C. Each address
// holds its own packet, so receivers do not affect each other. A packet without a successor stays
// held until a "reorder" command, or is dropped with its link.
void MediaRole::forward(uint32_t sender, uint32_t target, const sockaddr_t& to, const std::string& bytes) {
  bool ruled = options_.fromUid == 0 || options_.fromUid == sender;
  if (ruled && options_.reorderUid != 0 && options_.reorderUid == sender) {
    // Every second packet goes out before the one held for it.
    const std::string key = commons::ip::to_string(to);
    auto held = held_.find(key);
    if (held == held_.end()) {
      held_[key] = {to, bytes};
      return;
    }
    // Taken out before the erase destroys the entry.
    std::string first = std::move(held->second.second);
    held_.erase(held);
    // Packets to one address keep their order in every queue, so nothing
    // later undoes the swap.
    deliver(target, to, bytes, ruled);
    deliver(target, to, first, ruled);
    return;
  }
  deliver(target, to, bytes, ruled);
}

// Works out when the packet may leave: the cap's departure time first, then the delay on top. A
// cap that frees it after 3 ms and a delay of 20 ms give 23 ms. Packets that are not |ruled| skip
// the delay but not the cap.
void MediaRole::deliver(uint32_t target, const sockaddr_t& to, const std::string& bytes, bool ruled) {
  const auto now = std::chrono::steady_clock::now();
  auto due = now;
  auto cap = caps_.find(target);
  if (cap != caps_.end()) {
    const int64_t nowUs =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    int64_t departUs = 0;
    // Ends the packet here: a refused one is neither sent nor queued.
    if (!cap->second.Admit(nowUs, bytes.size(), &departUs)) return;  // the short queue is full
    due += std::chrono::microseconds(departUs - nowUs);
  }
  if (ruled && (options_.delayMs != 0 || options_.jitterMs != 0)) {
    int64_t us = int64_t{options_.delayMs} * 1000;
    if (options_.jitterMs != 0) {
      const int64_t j = int64_t{options_.jitterMs} * 1000;
      us += std::uniform_int_distribution<int64_t>(-j, j)(jitterRandom_);
    }
    // A jitter above the delay can draw a negative time: delay 20 and jitter 30 give -10 to 50 ms.
    // It is raised to 0, so the packet never leaves before the cap allows.
    due += std::chrono::microseconds(std::max<int64_t>(us, 0));
  }
  // Nothing is queued to this address and nothing holds the packet: it goes
  // now, without a turn of the loop.
  if (due <= now && lastDue_.count(commons::ip::to_string(to)) == 0) {
    sendTo(to, bytes);
    return;
  }
  sendLater(to, bytes, due);
}

// Reads the current cap's counter, which starts afresh with every "cap" command for the user; 0
// without a cap.
uint64_t MediaRole::capPassed(uint32_t uid) const {
  auto cap = caps_.find(uid);
  return cap == caps_.end() ? 0 : cap->second.passed();
}

uint64_t MediaRole::capDropped(uint32_t uid) const {
  auto cap = caps_.find(uid);
  return cap == caps_.end() ? 0 : cap->second.dropped();
}

void MediaRole::sendLater(const sockaddr_t& to, const std::string& bytes, std::chrono::steady_clock::time_point due) {
  // The limit covers the waiting packets of all receivers together, so one slow receiver can cost
  // others their packets.
  if (delayedBytes_ + bytes.size() > MediaOptions::kDelayedBytes) {
    log_("[media] delay queue full: a packet to " + commons::ip::to_string(to) + " dropped");
    return;
  }
  delayedBytes_ += bytes.size();
  std::string key = commons::ip::to_string(to);
  // A shorter delay commanded meanwhile, or a smaller random part, never
  // lets a packet overtake what is queued to the same address.
  auto last = lastDue_.find(key);
  // If the last queued packet is due at 50 ms and this one at 30, it moves to 50. Equal times must
  // therefore keep their insertion order in delayed_.
  if (last != lastDue_.end() && due < last->second) due = last->second;
  lastDue_[key] = due;
  // Checked before the insert: the timer needs a new time only when this packet becomes the
  // earliest.
  const bool first = delayed_.empty() || due < delayed_.begin()->first;
  delayed_.emplace(due, Delayed{to, std::move(key), bytes});
  if (first) armDelayTimer();
}

void MediaRole::armDelayTimer() {
  if (delayed_.empty()) return;
  // Rounded up so the timer does not fire before the packet is due: 2.3 ms left becomes 3, and an
  // overdue packet gets the minimum of 1.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(delayed_.begin()->first -
                                                           std::chrono::steady_clock::now());
  uint32_t ms = static_cast<uint32_t>(std::max<int64_t>(left.count(), 1));
  // One timer is created on first use and rescheduled from then on.
  if (!delayTimer_) {
    delayTimer_.reset(engine_.create_timer(
        [this](commons::timer_base* timer) {
          timer->cancel();
          sendDue();
        },
        ms, false));
  }
  delayTimer_->schedule(ms);
}

// Sends all that was due when it started; what falls due during the loop waits for the timer armed
// at the end.
void MediaRole::sendDue() {
  const auto now = std::chrono::steady_clock::now();
  while (!delayed_.empty() && delayed_.begin()->first <= now) {
    auto next = delayed_.begin();
    delayedBytes_ -= next->second.bytes.size();
    auto last = lastDue_.find(next->second.key);
    // Forgets the address once its last queued packet is reached, so deliver() can send to it
    // directly again. If a later one is queued, the entry must stay or a new packet would overtake
    // it.
    if (last != lastDue_.end() && last->second <= next->first) lastDue_.erase(last);
    sendTo(next->second.to, next->second.bytes);
    delayed_.erase(next);
  }
  armDelayTimer();
}

}  // namespace testservice
}  // namespace tavix
