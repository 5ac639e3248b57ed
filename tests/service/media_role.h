// The local test service's media role: plays the media servers. It answers
// logins (uri 68 with 69: code 0 or a commanded refusal) and keep-alive pings
// (126 with 127: the echoed ping time, per-link counters, the version of the
// user's last settings, the delays of the others), removes a link on its quit
// (3), and relays within a channel: audio (25) and video (103) to the others
// that subscribed to the kind, broadcasts (97, 31) and stream messages (119,
// 121, 122) to all others. It can drop a share of the relayed packets, go
// silent, and send a test command to a link. Every message is one log line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/udp_server.h"
#include "tests/service/lookup_role.h"

namespace tavix {
namespace testservice {

struct MediaOptions {
  // Packets kept per user (audio) and per user and stream (video) to answer
  // resend requests from.
  static constexpr size_t kHistory = 512;
  uint32_t loginCode = 0;   // the login answer's code
  bool answerLogins = true;
  bool answerRoleChanges = true;
  bool silent = false;      // read everything, answer and relay nothing
  // Relayed media packets whose running number modulo dropIn is below dropOf are dropped.
  uint32_t dropOf = 0;
  uint32_t dropIn = 0;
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
    bool echo = false;  // an echo test: its audio comes back to it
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
  const std::vector<Received>& received() const { return received_; }
  size_t count(uint16_t uri) const;
  // The bytes of the last message of |uri|; empty when none came.
  std::string last(uint16_t uri) const;
  const std::map<std::string, Link>& links() const { return links_; }
  uint32_t relayed() const { return relayed_; }
  uint32_t dropped() const { return dropped_; }

  // Sends raw bytes to an address from the role's port.
  int sendTo(const commons::ip::sockaddr_t& to, const std::string& bytes);
  int sendTo(const commons::ip::sockaddr_t& to, const commons::packet& message);
  // Sends to every logged-in link.
  void sendToAll(const commons::packet& message);
  // A command line of the program: "drop P" (per cent of relayed media),
  // "silence MS", "login CODE", "send 29 JSON", "send 21", "send 102 LEVEL
  // RATE1 RATE2", "send 100 FROM TO". The answer is a line for the log.
  std::string command(const std::string& line);

 private:
  void onPacket(const commons::ip::sockaddr_t& from, commons::unpacker& up, uint16_t uri);
  void relay(const Link& source, const std::string& bytes, unsigned kind);
  void keep(std::map<uint32_t, std::map<uint16_t, std::string>>& history, uint32_t key, uint16_t seq,
            const std::string& bytes);
  void answerAudioResend(const Link& asker, const std::string& bytes);
  void answerVideoResend(const Link& asker, const std::string& bytes);
  const Link* linkOf(uint32_t cid, uint32_t uid) const;

  commons::libevent::event_engine& engine_;
  MediaOptions options_;
  LogSink log_;
  std::unique_ptr<commons::libevent::udp_server> udp_;
  uint16_t port_ = 0;
  bool ok_ = false;
  std::vector<Received> received_;
  std::map<std::string, Link> links_;
  std::map<uint32_t, std::map<uint16_t, std::string>> audioHistory_;  // by uid
  std::map<uint32_t, std::map<uint16_t, std::string>> videoHistory_;  // by uid << 4 | stream
  std::vector<std::unique_ptr<commons::timer_base>> timers_;
  uint64_t silentUntil_ = 0;
  uint32_t relayCounter_ = 0;
  uint32_t relayed_ = 0;
  uint32_t dropped_ = 0;
};

}  // namespace testservice
}  // namespace tavix
