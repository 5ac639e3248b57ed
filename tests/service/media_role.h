// The local test service's media role: plays the media servers. It answers
// logins (uri 68 with 69: code 0 or a commanded refusal) and keep-alive pings
// (126 with 127: the echoed ping time, per-link counters, the version of the
// user's last settings, the delays of the others), removes a link on its quit
// (3), and relays within a channel: audio (25) to the others that subscribed
// to audio, video (103) to those that subscribed to its stream type,
// broadcasts (97, 31) and stream messages (119, 121, 122) to all others, a
// stream-message NAK (120) to the user it names, a video control packet (116)
// as 115 to its target. Commands drop a share or given numbers of the
// relayed packets (of chosen uris, from one user), delay them, swap one
// user's packets in pairs, add a random delay that keeps their order, cap
// the rate relayed to one user, ask senders again for what was dropped, go
// silent, and send messages to the links, also from a second port. Every
// message is one log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/udp_server.h"
#include "tests/service/lookup_role.h"
#include "tests/service/loss_model.h"
#include "tests/service/rate_cap.h"

namespace tavix {
namespace testservice {

struct MediaOptions {
  // Packets kept per user (audio) and per user and stream (video) to answer
  // resend requests from, and the bytes all of them may hold together.
  static constexpr size_t kHistory = 512;
  static constexpr size_t kHistoryBytes = 32u << 20;
  // The received datagrams kept for tests to read: the most recent ones (of
  // at most an MTU each). A flood must not grow the service.
  static constexpr size_t kWindow = 4096;
  // Logged-in clients at most; a login beyond it replaces the link heard
  // from the longest ago (a client it cuts off logs in again).
  static constexpr size_t kMaxLinks = 64;
  // Bytes that commanded delays may hold back; more is dropped, as a full
  // router queue drops.
  static constexpr size_t kDelayedBytes = 16u << 20;
  size_t historyBytes = kHistoryBytes;
  uint32_t loginCode = 0;  // the login answer's code
  bool answerLogins = true;
  bool answerRoleChanges = true;
  bool silent = false;   // read everything, answer and relay nothing
  int family = AF_INET;  // AF_INET6: listen on IPv6 instead
  // How the relayed packets the drop rules cover are lost: at random, in
  // bursts or evenly spaced (none by default).
  LossModel loss;
  // The uris the drop rules cover; empty: audio and video (25, 103).
  std::set<uint16_t> dropUris;
  // Every copy of these message numbers (audio, video or stream-message
  // sequence) of the covered uris is dropped.
  std::set<uint32_t> dropNumbers;
  // Drop, delay and reorder rules apply only to packets sent by this user
  // (0: by anyone).
  uint32_t fromUid = 0;
  // Forwarded packets wait this long; pings are answered with it as the
  // delay of the others.
  uint32_t delayMs = 0;
  // Each forwarded packet the rules cover waits a further random time
  // within +-jitterMs (never less than nothing in all); packets to one
  // address keep their order, so a packet drawn early waits for the one
  // ahead of it.
  uint32_t jitterMs = 0;
  // This user's forwarded packets go out in swapped pairs (0: nobody's).
  uint32_t reorderUid = 0;
  // A dropped audio or video packet is asked again of its sender, with a
  // resend request naming the sender itself.
  bool askSenders = false;
  // Loss of one link of a user, per cent each way, keyed by (uid, the
  // link's number among that user's links in login order, from 1, kept
  // while the link lives; a link logging in gets one past the highest): uplink
  // loss takes a packet before the link counts it received, downlink loss
  // after it counts it sent, so the user's link quality sees both.
  struct LinkLoss {
    uint32_t up = 0;
    uint32_t down = 0;
  };
  std::map<std::pair<uint32_t, uint32_t>, LinkLoss> linkLoss;
  // A second port that serves links exactly as the first (a second media
  // server to the users, for a second link of one user); answers to a
  // client leave from the port it uses.
  bool secondLinkPort = false;
};

class MediaRole {
 public:
  // One logged-in client.
  struct Link {
    commons::ip::sockaddr_t address;
    uint32_t cid = 0;
    uint32_t uid = 0;
    unsigned subscription = 1;  // bits 1 audio, 2 low video, 4 high video
    uint32_t sync = 0;
    uint32_t audioRx = 0, videoRx = 0, audioTx = 0, videoTx = 0;
    bool echo = false;     // an echo test: its audio comes back to it
    uint64_t heardMs = 0;  // when its last packet came
    uint64_t loginOrder = 0;  // the role's count of logins when it came
    // Its number among its user's links, given at login and kept: the loss
    // rule on a user's first link must not move to the second when the
    // first is shut down.
    uint32_t number = 0;
    uint32_t upCredit = 0, downCredit = 0;  // spread the link's losses evenly
  };
  struct Received {
    commons::ip::sockaddr_t from;
    uint16_t uri = 0;
    std::string bytes;  // the whole packet
  };

  MediaRole(commons::libevent::event_engine& engine, MediaOptions options, uint16_t port = 0,
            LogSink log = log_to_stderr);
  ~MediaRole();
  MediaRole(const MediaRole&) = delete;
  MediaRole& operator=(const MediaRole&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  MediaOptions& options() { return options_; }
  // The most recent datagrams, oldest first (a window of MediaOptions::kWindow).
  const std::deque<Received>& received() const { return received_; }
  // How many messages of |uri| came since the start, also those the window
  // no longer holds.
  size_t count(uint16_t uri) const;
  // The bytes of the last message of |uri| in the window; empty when none.
  std::string last(uint16_t uri) const;
  // The bytes the role holds of packets: the window, the resend history and
  // what delays hold back.
  size_t retainedBytes() const { return windowBytes_ + historyBytes_ + delayedBytes_; }
  const std::map<std::string, Link>& links() const { return links_; }
  uint32_t relayed() const { return relayed_; }
  uint32_t dropped() const { return dropped_; }
  // Packets the link loss rules took.
  uint32_t lost() const { return lost_; }
  // Packets to |uid| that its rate cap passed and dropped (0 without a cap).
  uint64_t capPassed(uint32_t uid) const;
  uint64_t capDropped(uint32_t uid) const;
  // The second port, which "send-other" sends from.
  uint16_t otherPort() const { return otherPort_; }
  // The port of the second media server; 0 without one.
  uint16_t secondLinkPort() const { return linkPort2_; }

  // Sends raw bytes to an address from the role's port.
  int sendTo(const commons::ip::sockaddr_t& to, const std::string& bytes);
  int sendTo(const commons::ip::sockaddr_t& to, const commons::packet& message);
  // Sends to every logged-in link.
  void sendToAll(const commons::packet& message);
  // A command line of the program: "loss P [SEED]" (each packet the drop
  // rules cover is lost with a chance of P per cent, drawn from SEED, 1 when
  // not given), "burst P LEN [SEED]" (P per cent lost in bursts of LEN
  // packets on average), "loss-even P" (exactly P of every 100, evenly
  // spaced; "drop P" is its older name), "drop numbers N...", "uri U..." (the uris the drop rules
  // cover; none: audio and video), "direction UID" (rules only for packets
  // from UID; 0: all), "delay MS", "reorder UID" (0: off), "ask on|off",
  // "silence MS", "login CODE", "send 29 JSON", "send 21", "send 102 LEVEL
  // RATE1 RATE2", "send 100 FROM TO", and "send-other ..." like "send" from
  // the second port, and "lose UID LINK up P down P" (loss of one link of
  // a user, LINK counted from 1 in login order), "jitter MS" (0: off) and
  // "cap UID KBITS" (what is relayed to UID, resends included, passes a
  // token bucket of KBITS kbit/s of datagram bytes with a short queue; 0
  // lifts it). The answer is a line for
  // the log.
  std::string command(const std::string& line);

 private:
  void onPacket(const commons::ip::sockaddr_t& from, commons::unpacker& up, uint16_t uri);
  void relay(const Link& source, const std::string& bytes, uint16_t uri);
  // Whether the drop rules take this relayed packet.
  bool dropHere(const Link& source, const std::string& bytes, uint16_t uri);
  void askSender(const Link& source, const std::string& bytes, uint16_t uri);
  // Sends one forwarded packet to user |target| at |to|, in the pair order
  // the rules give packets of |sender|, through the target's rate cap and
  // after the delay and jitter.
  void forward(uint32_t sender, uint32_t target, const commons::ip::sockaddr_t& to, const std::string& bytes);
  // Sends one packet to user |target| through its rate cap; |ruled|: the
  // delay and jitter apply.
  void deliver(uint32_t target, const commons::ip::sockaddr_t& to, const std::string& bytes, bool ruled);
  // Queues |bytes| to leave at |due|, or later when a packet to the same
  // address is due later.
  void sendLater(const commons::ip::sockaddr_t& to, const std::string& bytes,
                 std::chrono::steady_clock::time_point due);
  void relayVideoRtcp(const Link& source, const std::string& bytes);
  std::string sendCommand(std::istringstream& in, commons::udp_server_base& from);
  // Kept packets by key (audio: the uid; video: uid << 4 | stream), then by
  // sequence number.
  using History = std::map<uint64_t, std::map<uint16_t, std::string>>;
  void keep(History& history, uint64_t key, uint16_t seq, const std::string& bytes);
  void remember(const commons::ip::sockaddr_t& from, uint16_t uri, const std::string& bytes);
  // A new link for |key|, making room when the links are at their cap.
  Link& addLink(const std::string& key);
  // Ends a link and forgets what only it needed.
  void removeLink(std::map<std::string, Link>::iterator link);
  void forgetHistoryOf(uint32_t uid);
  void answerAudioResend(const Link& asker, const std::string& bytes);
  void answerVideoResend(const Link& asker, const std::string& bytes);
  const Link* linkOf(uint32_t cid, uint32_t uid) const;
  // The number a link of |uid| logging in now gets: one past the highest
  // of that user's links (1 for its only one).
  uint32_t nextLinkNumber(uint32_t uid) const;
  // Whether the link's loss rule takes this packet, uplink or downlink.
  bool lost(Link& link, bool up);

  commons::libevent::event_engine& engine_;
  MediaOptions options_;
  LogSink log_;
  std::unique_ptr<commons::libevent::udp_server> udp_;
  std::unique_ptr<commons::libevent::udp_server> other_;
  uint16_t port_ = 0;
  uint16_t otherPort_ = 0;
  bool ok_ = false;
  std::deque<Received> received_;
  size_t windowBytes_ = 0;
  std::map<uint16_t, size_t> counts_;  // by uri, since the start
  std::map<std::string, Link> links_;
  size_t historyBytes_ = 0;
  size_t delayedBytes_ = 0;
  History audioHistory_;  // by uid
  History videoHistory_;  // by uid << 4 | stream
  // Delayed sends by the time they are due; those due together leave in the
  // order they were queued (equal deadlines of separate timers fire in no
  // fixed order, so one timer serves the queue). Packets to one address
  // never overtake each other: each is due no earlier than the one queued
  // ahead of it to that address, whose due time is kept here while it waits.
  struct Delayed {
    commons::ip::sockaddr_t to;
    std::string key;  // the address as text
    std::string bytes;
  };
  std::multimap<std::chrono::steady_clock::time_point, Delayed> delayed_;
  std::map<std::string, std::chrono::steady_clock::time_point> lastDue_;
  std::map<uint32_t, RateCap> caps_;  // by the receiving user
  std::mt19937 jitterRandom_{std::random_device{}()};
  std::unique_ptr<commons::timer_base> delayTimer_;
  void armDelayTimer();
  void sendDue();
  uint64_t silentUntil_ = 0;
  std::unique_ptr<commons::libevent::udp_server> link2_;
  uint16_t linkPort2_ = 0;
  std::set<std::string> onSecondPort_;  // clients that talk to the second port
  uint64_t logins_ = 0;
  uint32_t lost_ = 0;
  uint32_t relayed_ = 0;
  uint32_t dropped_ = 0;
  // By sending user: its audio packets that reached the relay, and those the
  // drop rules dropped.
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> audioFrom_;
  // Per target: the packet of the reordered user held until the next one.
  std::map<std::string, std::pair<commons::ip::sockaddr_t, std::string>> held_;
};

}  // namespace testservice
}  // namespace tavix
