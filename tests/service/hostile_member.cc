// A hostile member of a channel on the local test service: logs in to the
// media role as a user of its own, learns the honest users' packets that the
// relay hands it, then sends garbage stamped with the uids it is told to
// impersonate, for a while at a given rate:
//
//   audio  audio packets with random numbers, times, codecs and lengths, and
//          copies of the honest ones with their numbers or times moved
//   video  video packets with random headers and payload types, and copies of
//          the honest ones cut short, bytes overwritten (broken frames of
//          whatever codec the call uses) and numbers or times moved
//   rtcp   video control packets: random ones and honest ones mutated
//   mix    each packet one of the above or random bytes under a random uri
//   replay the honest audio and video packets the relay handed it over the
//          first --record-ms (2000) of its learning, sent again verbatim
//          (their uids, numbers and times) --replay-after-ms (15000) after
//          the recording ends, at --speed (1: their own pace; 50: fifty
//          times it), over and over for the attack's length
//   phantoms  copies of those packets under uids nobody holds: --rounds
//          (20) rounds of --round-uids (200) new uids, each sending
//          --uid-packets (25) copies of one user's recorded packets in
//          their order from a place picked at random, at --rate
//   pong-phantoms  the phantoms (through the relay, to everybody), and
//          forged pongs of the server naming the current round's uids (as
//          users it let in) to every --spoof port
//   pong-block  one round of --round-uids phantoms, each sending its
//          --uid-packets copies once, named by forged pongs for the whole
//          attack
//   pong-fill  forged pongs naming --named-uids (4096) uids that send
//          nothing, --pong-names (200) a datagram, all of them every time
//   pong-zero  forged pongs whose ping time is 0, naming the impersonated
//          users
//
// The forged pongs (kinds pong-*, which need --spoof) go out --pong-rate
// (20) times a second to each port; their echoed ping time is --ping-ts:
// "late" (the default: the sender's monotonic ms less 5 s, a ping long
// answered), "now" (its monotonic ms as it sends: on one machine the clock
// the engines stamp their pings with, so a pong sent in the ping's
// millisecond answers it), "zero", or a number.
//
// With --spoof PORT,PORT... the packets do not go through the relay: they go
// straight to those ports of 127.0.0.1 (the honest users' link ports) with
// the media role's address as their source, as a forged datagram of the
// server would. A raw socket writes the forged source where the process may
// open one (CAP_NET_RAW); otherwise a socket bound to the media role's own
// address with SO_REUSEADDR and SO_REUSEPORT tries, which loopback allows
// only when the role's socket shares the port; the tool prints which it used.
//
//   hostile_member --media-port N --as UID[,UID...] [--kind audio|video|rtcp|mix]
//                  [--rate PACKETS_PER_S] [--ms DURATION] [--uid OWN] [--cid C]
//                  [--seed S] [--learn-ms MS] [--spoof PORT,...]
//                  [--record-ms MS] [--replay-after-ms MS] [--speed X]
//                  [--rounds N] [--round-uids N] [--uid-packets N]
//                  [--pong-rate N] [--pong-names N] [--named-uids N]
//                  [--ping-ts late|now|zero|MS]
//
// Every packet stays on loopback. The line "hostile: logged in ..." comes
// when the attack starts (after the learning, and for a replay after its
// wait); the last line is "hostile: sent N packets in MS ms (...)"; exit 0
// when it sent, 1 when it could not log in or open its socket (or, replaying
// or sending phantoms, recorded nothing), 2 on a bad command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/commons/packer.h"
#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/protocol/vos_messages.h"

namespace {

namespace protocol = tavix::rtc::protocol;

long long NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

std::vector<unsigned> NumberList(const char* text) {
  std::vector<unsigned> out;
  std::stringstream in(text);
  for (std::string word; std::getline(in, word, ',');) {
    if (!word.empty()) out.push_back(static_cast<unsigned>(std::strtoul(word.c_str(), nullptr, 10)));
  }
  return out;
}

template <typename Message>
bool Parse(const std::string& bytes, Message& m) {
  tavix::commons::unpacker up(bytes.data(), bytes.size());
  up.set_position(2);
  m.unmarshall(up);
  return up.ok();
}

// The honest packets last heard of each uid, to copy and break.
struct Templates {
  std::map<uint32_t, protocol::PAudioData_v2> audio;
  std::map<uint32_t, protocol::PVideoData3> video;
  std::map<uint32_t, std::string> rtcp;  // the inner control payload
  uint32_t cid = 0;

  void learn(const std::string& bytes) {
    if (bytes.size() < 6) return;
    const uint16_t uri = static_cast<uint16_t>(static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8);
    if (uri == protocol::PAudioData_v2::URI) {
      protocol::PAudioData_v2 m;
      if (Parse(bytes, m)) {
        cid = m.cid;
        audio[m.uid] = m;
      }
    } else if (uri == protocol::PVideoData3::URI) {
      protocol::PVideoData3 m;
      if (Parse(bytes, m)) {
        cid = m.cid;
        video[m.uid] = m;
      }
    } else if (uri == protocol::PTavixRTCPToClient::URI) {
      protocol::PTavixRTCPToClient m;
      if (Parse(bytes, m)) rtcp[m.uid] = m.payload;
    }
  }
};

// The honest media packets the relay handed over, as they came.
struct Recording {
  struct Packet {
    long long atUs;  // after the recording's start
    std::string bytes;
    uint32_t uid;
  };
  std::vector<Packet> packets;
  static constexpr size_t kMost = 50000;

  void add(long long atUs, const std::string& bytes, const std::vector<unsigned>& victims) {
    if (bytes.size() < 6 || packets.size() >= kMost) return;
    const uint16_t uri = static_cast<uint16_t>(static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8);
    uint32_t uid = 0;
    if (uri == protocol::PAudioData_v2::URI) {
      protocol::PAudioData_v2 m;
      if (!Parse(bytes, m)) return;
      uid = m.uid;
    } else if (uri == protocol::PVideoData3::URI) {
      protocol::PVideoData3 m;
      if (!Parse(bytes, m)) return;
      uid = m.uid;
    } else {
      return;
    }
    for (unsigned v : victims) {
      if (v == uid) {
        packets.push_back({atUs, bytes, uid});
        return;
      }
    }
  }
  // A copy of |bytes| under |uid|.
  static std::string Restamped(const std::string& bytes, uint32_t uid) {
    const uint16_t uri = static_cast<uint16_t>(static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8);
    if (uri == protocol::PAudioData_v2::URI) {
      protocol::PAudioData_v2 m;
      Parse(bytes, m);
      m.uid = uid;
      return protocol::pack_to_string(m);
    }
    protocol::PVideoData3 m;
    Parse(bytes, m);
    m.uid = uid;
    return protocol::pack_to_string(m);
  }
};

class Garbage {
 public:
  Garbage(uint32_t seed, uint32_t cid, uint32_t ownUid) : random_(seed), cid_(cid), own_(ownUid) {}

  // One packet of |kind| stamped with |uid|; |spoofed|: as the server would
  // hand it to a client (control packets in the form the relay gives them).
  std::string make(const std::string& kind, uint32_t uid, const Templates& t, bool spoofed) {
    if (kind == "audio") return audio(uid, t);
    if (kind == "video") return video(uid, t);
    if (kind == "rtcp") return rtcp(uid, t, spoofed);
    switch (below(8)) {
      case 0:
      case 1:
      case 2:
        return audio(uid, t);
      case 3:
      case 4:
      case 5:
        return video(uid, t);
      case 6:
        return rtcp(uid, t, spoofed);
      default:
        return randomDatagram();
    }
  }

 private:
  uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(random_() % n); }
  std::string bytes(size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random_());
    return out;
  }
  // Breaks a copy: bytes overwritten, cut short or made longer.
  void mutate(std::string& payload, size_t keep) {
    const uint32_t how = below(4);
    if (how == 0 && payload.size() > keep) {
      payload.resize(keep + below(static_cast<uint32_t>(payload.size() - keep)));
    } else if (how == 1) {
      payload += bytes(below(400));
    }
    const uint32_t flips = 1 + below(16);
    for (uint32_t i = 0; i < flips && payload.size() > keep; ++i) {
      payload[keep + below(static_cast<uint32_t>(payload.size() - keep))] = static_cast<char>(random_());
    }
  }
  std::string audio(uint32_t uid, const Templates& t) {
    protocol::PAudioData_v2 m;
    auto honest = t.audio.find(uid);
    if (honest != t.audio.end() && below(2) == 0) {
      m = honest->second;
      // Near the stream's own numbers or times, the other moved anywhere.
      if (below(2) == 0) {
        m.seq = static_cast<uint16_t>(m.seq + 1 + below(8));
        m.ts = static_cast<uint32_t>(random_());
      } else {
        m.seq = static_cast<uint16_t>(random_());
        m.ts += below(2000);
      }
      if (below(3) == 0) m.codec = static_cast<uint8_t>(random_());
      mutate(m.payload, 0);
    } else {
      m.seq = static_cast<uint16_t>(random_());
      m.ts = static_cast<uint32_t>(random_());
      m.codec = static_cast<uint8_t>(random_());
      m.payload = bytes(below(700));
    }
    m.cid = cid_;
    m.uid = uid;
    m.sentTs = static_cast<uint16_t>(random_());
    m.length = below(5) == 0 ? static_cast<uint16_t>(random_())
                             : static_cast<uint16_t>(m.payload.size() + protocol::PAudioData_v2::kLengthOverhead);
    return protocol::pack_to_string(m);
  }
  std::string video(uint32_t uid, const Templates& t) {
    protocol::PVideoData3 m;
    auto honest = t.video.find(uid);
    const uint32_t form = below(3);
    if (honest != t.video.end() && form != 0) {
      m = honest->second;
      m.seq = below(2) == 0 ? static_cast<uint16_t>(m.seq + 1 + below(8)) : static_cast<uint16_t>(random_());
      // The payload's own header: its number and time moved, the rest broken.
      if (m.payload.size() >= 12) {
        if (below(2) == 0) {
          for (int i = 4; i < 8; ++i) m.payload[static_cast<size_t>(i)] = static_cast<char>(random_());
        } else {
          m.payload[2] = static_cast<char>(random_());
          m.payload[3] = static_cast<char>(random_());
        }
        if (below(4) == 0) m.payload[1] = static_cast<char>(random_());  // the payload type and marker
      }
      mutate(m.payload, 12);
      if (below(3) == 0) m.header.frame = static_cast<uint32_t>(random_()) & protocol::Video3Header::kFrameMask;
    } else {
      m.seq = static_cast<uint16_t>(random_());
      m.header.frame = static_cast<uint32_t>(random_()) & protocol::Video3Header::kFrameMask;
      m.header.kinds = protocol::Video3Header::makeKinds(static_cast<int>(below(3)), static_cast<int>(below(2)));
      m.header.infoA = static_cast<uint8_t>(random_());
      m.header.infoB = static_cast<uint8_t>(random_());
      m.header.infoC = static_cast<uint8_t>(random_());
      m.header.flags = static_cast<uint8_t>(random_());
      // A header that reads as the media engine's own (version 2, a random
      // payload type), then bytes that no decoder can take.
      m.payload = bytes(below(1300));
      if (m.payload.size() >= 12 && below(2) == 0) m.payload[0] = static_cast<char>(0x80);
    }
    m.cid = cid_;
    m.uid = uid;
    m.sentTs = static_cast<uint16_t>(random_());
    return protocol::pack_to_string(m);
  }
  std::string rtcp(uint32_t uid, const Templates& t, bool spoofed) {
    std::string inner;
    auto honest = t.rtcp.find(uid);
    if (honest != t.rtcp.end() && below(2) == 0) {
      inner = honest->second;
      mutate(inner, 6);
    } else {
      protocol::broadcast::PVideoRtcp control;
      control.targetUid = below(2) == 0 ? 0 : uid;
      // Control packets of version 2 and a report type, then random words.
      std::string report = bytes(4 + 4 * below(40));
      report[0] = static_cast<char>(0x80 | below(32));
      report[1] = static_cast<char>(200 + below(8));
      control.payload = report;
      inner = protocol::pack_to_string(control);
    }
    if (spoofed) {
      protocol::PTavixRTCPToClient m;
      m.value1 = cid_;
      m.uid = uid;
      m.payload = inner;
      return protocol::pack_to_string(m);
    }
    protocol::PTavixRTCPToVos m;
    m.cid = cid_;
    m.uid = own_;
    m.payload = inner;
    return protocol::pack_to_string(m);
  }
  std::string randomDatagram() {
    std::string out = bytes(6 + below(1200));
    // A length that holds, a media server type and a media uri or any.
    const uint16_t length = static_cast<uint16_t>(out.size());
    out[0] = static_cast<char>(length & 0xFF);
    out[1] = static_cast<char>(length >> 8);
    out[2] = 1;
    out[3] = 0;
    static const uint16_t kUris[] = {25, 27, 103, 108, 115, 119};
    const uint16_t uri = below(2) == 0 ? kUris[below(6)] : static_cast<uint16_t>(random_());
    out[4] = static_cast<char>(uri & 0xFF);
    out[5] = static_cast<char>(uri >> 8);
    return out;
  }

  std::mt19937 random_;
  uint32_t cid_;
  uint32_t own_;
};

// Sends datagrams with the media role's address as their source.
class ForgedSender {
 public:
  ForgedSender(uint16_t serverPort) : serverPort_(serverPort) {
    raw_ = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (raw_ >= 0) {
      int on = 1;
      setsockopt(raw_, IPPROTO_IP, IP_HDRINCL, &on, sizeof(on));
      how_ = "a raw socket writing the server's address as the source";
      return;
    }
    bound_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(bound_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(bound_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(serverPort_);
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bound_ >= 0 && bind(bound_, reinterpret_cast<sockaddr*>(&self), sizeof(self)) == 0) {
      how_ = "a socket bound to the server's own address (SO_REUSEADDR, SO_REUSEPORT)";
    } else {
      how_ = std::string("nothing: no raw socket (") + std::strerror(errno) + ") and the server's port is not shared";
      if (bound_ >= 0) close(bound_);
      bound_ = -1;
    }
  }
  ~ForgedSender() {
    if (raw_ >= 0) close(raw_);
    if (bound_ >= 0) close(bound_);
  }
  bool ok() const { return raw_ >= 0 || bound_ >= 0; }
  const std::string& how() const { return how_; }

  bool send(uint16_t port, const std::string& payload) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bound_ >= 0) {
      return sendto(bound_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) >= 0;
    }
    std::vector<uint8_t> datagram(sizeof(iphdr) + sizeof(udphdr) + payload.size());
    auto* ip = reinterpret_cast<iphdr*>(datagram.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<uint16_t>(datagram.size()));
    ip->saddr = htonl(INADDR_LOOPBACK);
    ip->daddr = htonl(INADDR_LOOPBACK);
    auto* udp = reinterpret_cast<udphdr*>(datagram.data() + sizeof(iphdr));
    udp->source = htons(serverPort_);
    udp->dest = htons(port);
    udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));
    udp->check = 0;  // none: IPv4 allows it
    std::memcpy(datagram.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
    return sendto(raw_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) >= 0;
  }

 private:
  uint16_t serverPort_;
  int raw_ = -1;
  int bound_ = -1;
  std::string how_;
};

void Drain(int fd, Templates& t) {
  char buffer[2048];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0) return;
    t.learn(std::string(buffer, static_cast<size_t>(n)));
  }
}

// The replay sends packet n (the recording over and over) at its time in the
// recording, the recording's length a pass, divided by the speed.
long long ReplayAt(const Recording& r, long long recordMs, double speed, long long n) {
  const long long size = static_cast<long long>(r.packets.size());
  const long long pass = n / size;
  return static_cast<long long>((pass * recordMs * 1000 + r.packets[static_cast<size_t>(n % size)].atUs) / speed);
}
// How many packets are due |elapsedUs| into the replay.
long long ReplayDue(const Recording& r, long long recordMs, double speed, long long elapsedUs) {
  const long long size = static_cast<long long>(r.packets.size());
  const long long at = static_cast<long long>(elapsedUs * speed);
  const long long pass = at / (recordMs * 1000);
  const long long into = at % (recordMs * 1000);
  long long n = pass * size;
  for (const Recording::Packet& p : r.packets) n += p.atUs <= into;
  return n;
}
// The phantoms' uids, and those the pongs that fill the named list give.
constexpr uint32_t kPhantomUidBase = 2000000;
constexpr uint32_t kFillUidBase = 3000000;

// Phantom packet |turn|: round turn / (uids x packets), each round's uids in
// turn, each sending copies of one user's recorded packets in their order
// from a place picked at random (its audio and its video as they came: a
// short run of a stream); "" once every round went.
std::string PhantomPacket(const Recording& r, size_t turn, int rounds, int roundUids, int uidPackets,
                          std::mt19937& pick) {
  const size_t perRound = static_cast<size_t>(roundUids) * static_cast<size_t>(uidPackets);
  const size_t round = turn / perRound;
  if (round >= static_cast<size_t>(rounds)) return std::string();
  const size_t slot = (turn % perRound) % static_cast<size_t>(roundUids);
  const size_t k = (turn % perRound) / static_cast<size_t>(roundUids);
  const uint32_t uid = kPhantomUidBase + static_cast<uint32_t>(round * static_cast<size_t>(roundUids) + slot);
  // Each uid's place in the recording, and whose packets it copies.
  static std::map<uint32_t, std::vector<size_t>> places;
  auto& mine = places[uid];
  if (mine.empty()) {
    const uint32_t victim = r.packets[pick() % r.packets.size()].uid;
    std::vector<size_t> of;
    for (size_t i = 0; i < r.packets.size(); ++i) {
      if (r.packets[i].uid == victim) of.push_back(i);
    }
    const size_t from = pick() % of.size();
    for (size_t i = 0; i < static_cast<size_t>(uidPackets); ++i) mine.push_back(of[(from + i) % of.size()]);
    if (places.size() > 4096) places.erase(places.begin());
  }
  return Recording::Restamped(r.packets[mine[k % mine.size()]].bytes, uid);
}

// The forged pongs of one tick to one port: |names| in datagrams of at most
// |perDatagram| names each (at least one datagram, naming nobody when empty).
std::vector<std::string> ForgedPongs(uint32_t cid, uint32_t uid, uint64_t pingTs, const std::vector<uint32_t>& names,
                                     size_t perDatagram, std::mt19937& pick) {
  std::vector<std::string> out;
  size_t at = 0;
  do {
    protocol::PPong1_v5 pong;
    pong.cid = cid;
    pong.uid = uid;
    pong.seq = static_cast<uint16_t>(pick());
    pong.pingTs = pingTs;
    pong.echo = pick();
    for (size_t n = 0; n < perDatagram && at < names.size(); ++n, ++at) pong.delays[names[at]] = 40;
    out.push_back(protocol::pack_to_string(pong));
  } while (at < names.size());
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: hostile_member --media-port N --as UID[,UID...] "
               "[--kind audio|video|rtcp|mix|replay|phantoms] [--rate PPS] [--ms MS] [--uid OWN] [--cid C] "
               "[--seed S] [--learn-ms MS] [--spoof PORT,...] [--record-ms MS] [--replay-after-ms MS] [--speed X] "
               "[--rounds N] [--round-uids N] [--uid-packets N] [--pong-rate N] [--pong-names N] [--named-uids N] "
               "[--ping-ts late|now|zero|MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t mediaPort = 0;
  std::vector<unsigned> victims, spoofPorts;
  std::string kind = "mix";
  double rate = 200;
  long long durationMs = 3000, learnMs = 3000;
  uint32_t ownUid = 666, cid = 0, seed = 1;
  long long recordMs = 2000, replayAfterMs = 15000;
  double speed = 1;
  int rounds = 20, roundUids = 200, uidPackets = 25;
  double pongRate = 20;
  int pongNames = 200, namedUids = 4096;
  std::string pingTsWord = "late";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--media-port") {
      mediaPort = static_cast<uint16_t>(std::atoi(v));
    } else if (a == "--as") {
      victims = NumberList(v);
    } else if (a == "--kind") {
      kind = v;
    } else if (a == "--rate") {
      rate = std::atof(v);
    } else if (a == "--ms") {
      durationMs = std::atoll(v);
    } else if (a == "--uid") {
      ownUid = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (a == "--cid") {
      cid = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (a == "--seed") {
      seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (a == "--learn-ms") {
      learnMs = std::atoll(v);
    } else if (a == "--spoof") {
      spoofPorts = NumberList(v);
    } else if (a == "--record-ms") {
      recordMs = std::atoll(v);
    } else if (a == "--replay-after-ms") {
      replayAfterMs = std::atoll(v);
    } else if (a == "--speed") {
      speed = std::atof(v);
    } else if (a == "--rounds") {
      rounds = std::atoi(v);
    } else if (a == "--round-uids") {
      roundUids = std::atoi(v);
    } else if (a == "--uid-packets") {
      uidPackets = std::atoi(v);
    } else if (a == "--pong-rate") {
      pongRate = std::atof(v);
    } else if (a == "--pong-names") {
      pongNames = std::atoi(v);
    } else if (a == "--named-uids") {
      namedUids = std::atoi(v);
    } else if (a == "--ping-ts") {
      pingTsWord = v;
    } else {
      return Usage();
    }
  }
  const bool pongPhantoms = kind == "pong-phantoms", pongBlock = kind == "pong-block", pongFill = kind == "pong-fill",
             pongZero = kind == "pong-zero";
  const bool pongs = pongPhantoms || pongBlock || pongFill || pongZero;
  const bool replay = kind == "replay", phantoms = kind == "phantoms" || pongPhantoms || pongBlock;
  if (pongBlock) rounds = 1;
  const bool pingTsNumber = !pingTsWord.empty() && pingTsWord.find_first_not_of("0123456789") == std::string::npos;
  if (mediaPort == 0 || victims.empty() || rate <= 0 || speed <= 0 || rounds <= 0 || roundUids <= 0 ||
      uidPackets <= 0 || pongRate <= 0 || pongNames <= 0 || namedUids <= 0 ||
      (pingTsWord != "late" && pingTsWord != "now" && pingTsWord != "zero" && !pingTsNumber) ||
      (pongs && spoofPorts.empty()) ||
      (kind != "audio" && kind != "video" && kind != "rtcp" && kind != "mix" && !replay && !phantoms && !pongs)) {
    return Usage();
  }
  if (pongZero) pingTsWord = "zero";
  if ((replay || phantoms) && learnMs < recordMs) learnMs = recordMs;

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(mediaPort);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
    std::fprintf(stderr, "hostile: no socket: %s\n", std::strerror(errno));
    return 1;
  }
  // Logs in as a member of its own; the channel is the one the honest users'
  // packets name, learned from them when not given.
  Templates templates;
  Recording recording;
  long long recordFrom = -1;  // from the login's answer
  const long long learnUntil = NowUs() + learnMs * 1000;
  bool loggedIn = false;
  uint32_t loginCid = cid != 0 ? cid : 1;
  long long nextLogin = 0;
  // A replay and the phantoms record for their whole span after the login.
  const auto recordingOn = [&] { return (replay || phantoms) && (recordFrom < 0 || NowUs() - recordFrom < recordMs * 1000); };
  while (NowUs() < learnUntil || !loggedIn || recordingOn()) {
    if (NowUs() > learnUntil + 5000000) break;
    if (!loggedIn && NowUs() >= nextLogin) {
      protocol::PLoginVos_v6 login;
      login.cid = loginCid;
      login.uid = ownUid;
      login.ts = 0;
      login.detail[11] = "7";  // audio and both video streams
      login.ticket = "hostile";
      const std::string bytes = protocol::pack_to_string(login);
      send(fd, bytes.data(), bytes.size(), 0);
      nextLogin = NowUs() + 300000;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[2048];
      const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n >= 6) {
        const std::string bytes(buffer, static_cast<size_t>(n));
        const uint16_t uri = static_cast<uint16_t>(static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8);
        if (uri == protocol::PLoginVosRes_v2::URI) {
          protocol::PLoginVosRes_v2 answer;
          loggedIn = Parse(bytes, answer) && answer.code == 0;
          if (loggedIn && recordFrom < 0) recordFrom = NowUs();
        }
        templates.learn(bytes);
        if (recordFrom >= 0 && NowUs() - recordFrom < recordMs * 1000) recording.add(NowUs() - recordFrom, bytes, victims);
      }
    }
  }
  if (!loggedIn) {
    std::fprintf(stderr, "hostile: the media role did not let it in\n");
    return 1;
  }
  if (cid == 0) cid = templates.cid != 0 ? templates.cid : loginCid;
  if ((replay || phantoms) && recording.packets.empty()) {
    std::fprintf(stderr, "hostile: recorded no packets of the users to %s\n", kind.c_str());
    return 1;
  }
  if (replay) {
    // The recording goes out again this long after it ended (the stream has
    // moved on by then); meanwhile the relay's packets are read and dropped.
    const long long until = recordFrom + (recordMs + replayAfterMs) * 1000;
    while (NowUs() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) Drain(fd, templates);
    }
    std::printf("hostile: replaying %lld ms after the recording at %.0fx\n", replayAfterMs, speed);
  }
  if (replay || phantoms) {
    size_t video = 0;
    for (const Recording::Packet& p : recording.packets) {
      video += static_cast<uint16_t>(static_cast<uint8_t>(p.bytes[4]) | static_cast<uint8_t>(p.bytes[5]) << 8) ==
               protocol::PVideoData3::URI;
    }
    std::printf("hostile: recorded %zu packets over %lld ms (%zu video)\n", recording.packets.size(), recordMs, video);
  }
  std::printf("hostile: logged in as %u in channel %u; learned audio of %zu, video of %zu, control of %zu users\n",
              ownUid, cid, templates.audio.size(), templates.video.size(), templates.rtcp.size());

  std::unique_ptr<ForgedSender> forged;
  if (!spoofPorts.empty()) {
    forged = std::make_unique<ForgedSender>(mediaPort);
    std::printf("hostile: forged datagrams through %s\n", forged->how().c_str());
    if (!forged->ok()) return 1;
  }
  std::fflush(stdout);

  Garbage garbage(seed, cid, ownUid);
  std::mt19937 pick(seed);
  const long long start = NowUs();
  const long long end = start + durationMs * 1000;
  const double intervalUs = 1e6 / rate;
  long long sent = 0, failed = 0, pongsSent = 0;
  size_t turn = 0;
  // The forged pongs: a tick every 1/--pong-rate s, to every port.
  const double pongIntervalUs = 1e6 / pongRate;
  long long pongTicks = 0;
  std::vector<uint32_t> fillNames;
  if (pongFill) {
    for (int i = 0; i < namedUids; ++i) fillNames.push_back(kFillUidBase + static_cast<uint32_t>(i));
  }
  const auto sendPongs = [&] {
    const long long nowMs = NowUs() / 1000;
    const uint64_t pingTs = pingTsWord == "zero"  ? 0
                            : pingTsWord == "now" ? static_cast<uint64_t>(nowMs)
                            : pingTsWord == "late" ? static_cast<uint64_t>(nowMs > 5000 ? nowMs - 5000 : 0)
                                                   : std::strtoull(pingTsWord.c_str(), nullptr, 10);
    std::vector<uint32_t> names;
    if (pongFill) {
      names = fillNames;
    } else if (pongZero) {
      names.assign(victims.begin(), victims.end());
    } else {
      // The phantom round now sending (the block's one round throughout).
      const size_t perRound = static_cast<size_t>(roundUids) * static_cast<size_t>(uidPackets);
      const size_t round = std::min(turn / perRound, static_cast<size_t>(rounds - 1));
      for (int slot = 0; slot < roundUids; ++slot) {
        names.push_back(kPhantomUidBase + static_cast<uint32_t>(round * static_cast<size_t>(roundUids)) +
                        static_cast<uint32_t>(slot));
      }
    }
    for (size_t i = 0; i < spoofPorts.size(); ++i) {
      for (const std::string& bytes :
           ForgedPongs(cid, victims[i % victims.size()], pingTs, names, static_cast<size_t>(pongNames), pick)) {
        forged->send(static_cast<uint16_t>(spoofPorts[i]), bytes) ? ++pongsSent : ++failed;
      }
    }
    ++pongTicks;
  };
  // Only pongs: no media goes out (the block's round once, then only pongs).
  bool mediaDone = pongFill || pongZero;
  while (NowUs() < end) {
    if (pongs && NowUs() >= start + static_cast<long long>(pongTicks * pongIntervalUs)) sendPongs();
    // Due packets go out together, then the loop waits for the next one.
    const long long due = mediaDone ? 0
                          : replay  ? ReplayDue(recording, recordMs, speed, NowUs() - start)
                                    : static_cast<long long>((NowUs() - start) / intervalUs) + 1;
    bool done = mediaDone;
    while (sent + failed < due && !done) {
      if (phantoms && static_cast<long long>(turn) >= static_cast<long long>(rounds) * roundUids * uidPackets) {
        done = true;
        break;
      }
      const uint32_t uid = victims[turn % victims.size()];
      bool ok = false;
      if (replay || phantoms) {
        const std::string bytes = phantoms ? PhantomPacket(recording, turn, rounds, roundUids, uidPackets, pick)
                                           : recording.packets[turn % recording.packets.size()].bytes;
        if (bytes.empty()) break;  // every round sent
        // Beside forged pongs the copies still go through the relay, to everybody.
        ok = forged && !pongs ? forged->send(static_cast<uint16_t>(spoofPorts[turn % spoofPorts.size()]), bytes)
                              : send(fd, bytes.data(), bytes.size(), 0) >= 0;
      } else if (forged) {
        ok = forged->send(static_cast<uint16_t>(spoofPorts[turn % spoofPorts.size()]),
                          garbage.make(kind, uid, templates, true));
      } else {
        const std::string bytes = garbage.make(kind, uid, templates, false);
        ok = send(fd, bytes.data(), bytes.size(), 0) >= 0;
      }
      ++turn;
      ok ? ++sent : ++failed;
    }
    Drain(fd, templates);
    if (done && !pongs) break;
    mediaDone = done;
    long long next = mediaDone ? end
                     : replay  ? start + ReplayAt(recording, recordMs, speed, sent + failed)
                               : start + static_cast<long long>((sent + failed) * intervalUs);
    if (pongs) next = std::min(next, start + static_cast<long long>(pongTicks * pongIntervalUs));
    const long long wait = next - NowUs();
    if (wait > 0) {
      timespec t{static_cast<time_t>(wait / 1000000), static_cast<long>((wait % 1000000) * 1000)};
      nanosleep(&t, nullptr);
    }
  }
  protocol::PQuitVos quit;
  quit.cid = cid;
  quit.uid = ownUid;
  const std::string bytes = protocol::pack_to_string(quit);
  send(fd, bytes.data(), bytes.size(), 0);
  if (pongs) std::printf("hostile: forged %lld pongs in %lld ticks\n", pongsSent, pongTicks);
  std::printf("hostile: sent %lld packets in %lld ms (%lld failed), kind %s%s\n", sent, (NowUs() - start) / 1000,
              failed, kind.c_str(), forged ? ", forged" : "");
  close(fd);
  return 0;
}
