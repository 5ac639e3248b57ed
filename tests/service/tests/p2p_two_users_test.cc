// Two engine users, each its own process on libKolvane.so, meet through the
// test service program's ICE role on its fixed port (the lookup role's
// channel 1 uses port 3001) and send numbered high-stream video: while the
// path is good it arrives over the direct path (link 9) and the media role
// relays none of it, audio keeps going through the media role; a change
// notice, a slow path and a path that loses everything move the video to the
// media role and (where the path recovers) back; a capture of loopback read
// by tshark shows where the video went.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/tests/two_users.h"
#include "tests/support/fixed_port.h"
#include "tests/support/temp_dir.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {
namespace {

constexpr long kVideo = 200;
constexpr long kAudio = 100;

struct Seen {
  long video = 0;
  long direct = 0;
  long audio = 0;
  bool sentVideo = false;
};

class P2PTwoUsers : public TwoUsers {
 protected:
  // The ICE port is fixed. In the test's own network it is always free; on
  // a shared loopback another such test may hold it for a while, and the
  // service is started again until it gets the port.
  void SetUp() override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (;;) {
      startService({"--ice-port", "3001"});
      std::string l = service->line();
      if (l == "[ice] listening on 3001") return;
      ASSERT_FALSE(kolvane::test::in_private_network()) << l;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << l;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  std::vector<std::string> userArgs(long video = kVideo) {
    return {"--param", "{\"rtc.channel_mode\":3}", "--param", "{\"rtc.ice_list2\":{\"ice2\":\"127.0.0.1\"}}",
            "--param", "{\"rtc.video.enabled\":true}", "--video-packets", std::to_string(video),
            "--video-after-ms", "3000", "--audio-packets", std::to_string(kAudio)};
  }
  // Gives the ICE role a command and waits for its answer in the log; the
  // service must be drained already.
  bool iceCommand(const std::string& command) {
    const std::string answer = "[ice] " + command.substr(0, command.find(' ')) + " ";
    size_t before = count(answer);
    service->send("ice " + command + "\n");
    return waitForServiceLines([&] { return count(answer) > before; });
  }
  size_t count(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : serviceLines()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  size_t relayedVideo() { return count("[media] uri 103 "); }
  // Reads |user|'s lines until it sent its video and counted all of the
  // other's, nothing more comes, or |progress| (told each line's counts)
  // answers true.
  static Seen watch(ServiceProcess& user, uint32_t other, long packets = kVideo,
                    const std::function<bool(const Seen&)>& progress = nullptr, int lineTimeoutMs = 30000) {
    const std::string video = "video from " + std::to_string(other) + " ";
    const std::string audio = "audio from " + std::to_string(other) + " ";
    Seen s;
    while (!(s.sentVideo && s.video >= packets && s.audio >= kAudio)) {
      std::string l = user.line(lineTimeoutMs);
      if (l.empty()) break;
      if (l == "video sent " + std::to_string(packets)) s.sentVideo = true;
      if (l.compare(0, video.size(), video) == 0) {
        s.video = std::strtol(l.c_str() + video.size(), nullptr, 10);
        size_t d = l.find(" direct ");
        if (d != std::string::npos) s.direct = std::strtol(l.c_str() + d + 8, nullptr, 10);
      }
      if (l.compare(0, audio.size(), audio) == 0) s.audio = std::strtol(l.c_str() + audio.size(), nullptr, 10);
      if (progress && progress(s)) break;
    }
    return s;
  }
};

TEST_F(P2PTwoUsers, VideoGoesDirectAudioThroughTheMediaRole) {
  drainService();
  auto a = user(11, 40, userArgs());
  auto b = user(12, 40, userArgs());
  Seen atA = watch(*a, 12);
  Seen atB = watch(*b, 11);
  EXPECT_TRUE(atA.sentVideo);
  EXPECT_TRUE(atB.sentVideo);
  EXPECT_EQ(atA.video, kVideo);
  EXPECT_EQ(atA.direct, kVideo);
  EXPECT_EQ(atB.video, kVideo);
  EXPECT_EQ(atB.direct, kVideo);
  EXPECT_EQ(atA.audio, kAudio);
  EXPECT_EQ(atB.audio, kAudio);
  size_t relayedVideo = 0, joins = 0;
  for (const auto& l : serviceLines()) {
    relayedVideo += l.compare(0, 16, "[media] uri 103 ") == 0;
    joins += l.compare(0, 12, "[ice] join '") == 0;
  }
  EXPECT_EQ(relayedVideo, 0u);
  EXPECT_GE(joins, 2u);
}

// The two users on two loopback addresses (127.0.0.1 and 127.0.0.2): the
// ICE role sees each from its own address, the video goes straight between
// those addresses and none through the media role.
TEST_F(P2PTwoUsers, UsersOnTwoLoopbackAddressesConnectDirectly) {
  drainService();
  std::vector<std::string> argsA = userArgs(), argsB = userArgs();
  argsA.insert(argsA.end(), {"--local-address", "127.0.0.1"});
  argsB.insert(argsB.end(), {"--local-address", "127.0.0.2"});
  auto a = user(11, 40, argsA);
  auto b = user(12, 40, argsB);
  Seen atA = watch(*a, 12);
  Seen atB = watch(*b, 11);
  EXPECT_EQ(atA.video, kVideo);
  EXPECT_EQ(atA.direct, kVideo);
  EXPECT_EQ(atB.video, kVideo);
  EXPECT_EQ(atB.direct, kVideo);
  EXPECT_EQ(atA.audio, kAudio);
  EXPECT_EQ(atB.audio, kAudio);
  size_t relayedVideo = 0, joinsFrom1 = 0, joinsFrom2 = 0;
  for (const auto& l : serviceLines()) {
    relayedVideo += l.compare(0, 16, "[media] uri 103 ") == 0;
    if (l.compare(0, 12, "[ice] join '") != 0) continue;
    joinsFrom1 += l.find(" 11 from 127.0.0.1:") != std::string::npos;
    joinsFrom2 += l.find(" 12 from 127.0.0.2:") != std::string::npos;
  }
  EXPECT_EQ(relayedVideo, 0u);
  EXPECT_GE(joinsFrom1, 1u) << "A's sockets on 127.0.0.1";
  EXPECT_GE(joinsFrom2, 1u) << "B's sockets on 127.0.0.2";
}

// A change notice restarts the noticed user's path: it quits and joins the
// ICE role again, meets the other user again and its video goes straight to
// it again; hardly a numbered packet is lost across the switches. (On
// loopback the path is back within a few milliseconds, so no packet of the
// 20 ms video need fall between the switches.)
TEST_F(P2PTwoUsers, ChangeNoticeRestartsThePathAndVideoStaysDirect) {
  constexpr long kPackets = 600;  // 12 s of video
  drainService();
  auto a = user(11, 60, userArgs(kPackets));
  auto b = user(12, 60, userArgs(kPackets));
  bool noticed = false;
  long directAtNotice = 0;
  Seen atB = watch(*b, 11, kPackets, [&](const Seen& s) {
    if (!noticed && s.direct >= 100) {
      noticed = true;
      directAtNotice = s.direct;
      service->send("ice send 22 11\n");
    }
    return false;
  });
  ASSERT_TRUE(noticed);
  EXPECT_GE(atB.video, kPackets * 99 / 100);
  EXPECT_GT(atB.direct, directAtNotice + 100);
  size_t joinsOf11 = 0, quitsOf11 = 0, notices = 0;
  for (const auto& l : serviceLines()) {
    if (l.compare(0, 12, "[ice] join '") == 0 && l.find(" 11 from ") != std::string::npos) ++joinsOf11;
    if (l.compare(0, 12, "[ice] quit '") == 0 && l.find("' 11 from ") != std::string::npos) ++quitsOf11;
    notices += l == "[ice] sent 22 to 1 members";
  }
  EXPECT_EQ(notices, 1u);
  EXPECT_GE(quitsOf11, 1u);
  EXPECT_GE(joinsOf11, 2u);
}

// Through the ICE role's forwarding port with 50 ms of delay each way and
// option 1 = 3 (threshold 20 ms) the path is too slow: video goes to the
// media role; once the delay is gone the path is good again and video goes
// straight to the other user; hardly a numbered packet is lost.
TEST_F(P2PTwoUsers, SlowPathSendsToTheMediaRoleUntilItIsFastAgain) {
  constexpr long kPackets = 600;
  drainService();
  for (const char* c : {"relay on", "relay-delay 50", "option 1 3"}) ASSERT_TRUE(iceCommand(c)) << c;
  auto a = user(11, 60, userArgs(kPackets));
  auto b = user(12, 60, userArgs(kPackets));
  bool fast = false;
  long directWhenSlow = -1;
  std::chrono::steady_clock::time_point fastAt, directAt;
  Seen atB = watch(*b, 11, kPackets, [&](const Seen& s) {
    if (!fast && s.video >= 150) {
      fast = true;
      directWhenSlow = s.direct;
      fastAt = std::chrono::steady_clock::now();
      service->send("ice relay-delay 0\n");
    }
    if (fast && s.direct > 0 && directAt == std::chrono::steady_clock::time_point()) {
      directAt = std::chrono::steady_clock::now();
    }
    return false;
  });
  ASSERT_TRUE(fast);
  EXPECT_EQ(directWhenSlow, 0);
  // Back within 3 s of the delay's removal (the receiver prints its counts
  // every 500 ms).
  ASSERT_NE(directAt, std::chrono::steady_clock::time_point());
  EXPECT_LT(directAt - fastAt, std::chrono::milliseconds(3500));
  EXPECT_GT(relayedVideo(), 0u);
  EXPECT_GT(atB.direct, 0);
  EXPECT_GE(atB.video, kPackets * 99 / 100);
}

// What a capture on loopback shows: the UDP datagrams by their ports and
// length (datagrams quoted inside ICMP errors left out), and tshark's expert
// information lines on UDP.
struct Capture {
  struct Datagram {
    unsigned src = 0, dst = 0, length = 0;
  };
  std::vector<Datagram> datagrams;
  std::vector<std::string> expert;
};

std::vector<std::string> commandLines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return lines;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), f) != nullptr) {
    std::string l(buffer);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    lines.push_back(l);
  }
  pclose(f);
  return lines;
}

Capture readCapture(const std::string& file) {
  Capture c;
  for (const auto& l : commandLines("/usr/bin/tshark -r '" + file +
                                    "' -Y 'udp && !icmp' -T fields -e udp.srcport -e udp.dstport -e udp.length "
                                    "2>/dev/null")) {
    Capture::Datagram d;
    if (std::sscanf(l.c_str(), "%u\t%u\t%u", &d.src, &d.dst, &d.length) == 3) c.datagrams.push_back(d);
  }
  // Over the call's UDP traffic: the engines' HTTP and TCP exchanges with the
  // service give notes and chats of their own, and so does UDP to a port in
  // the traceroute range, which the call's random ports may fall in: only
  // warnings and errors count. The payloads are read as plain data: a
  // dissector that some port of ours happens to be registered for (or a
  // heuristic one) otherwise takes media bytes for its protocol and calls
  // them malformed.
  for (const auto& l : commandLines("/usr/bin/tshark -r '" + file +
                                    "' -d 'udp.port==1-65535,data' -q -z 'expert,warn,udp && !icmp' 2>/dev/null")) {
    if (!l.empty()) c.expert.push_back(l);
  }
  return c;
}

// The video datagrams (above 400 bytes; audio and pings are far smaller) of
// a capture, by where they went.
struct VideoDatagrams {
  size_t toMedia = 0, fromMedia = 0, other = 0;
};

VideoDatagrams videoDatagrams(const Capture& c, uint16_t mediaPort) {
  VideoDatagrams v;
  for (const auto& d : c.datagrams) {
    if (d.length <= 400) continue;
    if (d.dst == mediaPort) {
      ++v.toMedia;
    } else if (d.src == mediaPort) {
      ++v.fromMedia;
    } else {
      ++v.other;
    }
  }
  return v;
}

// An observer on the loopback of the test's own network: dumpcap records a
// two-process call, tshark reads it back and finds nothing to flag in its
// UDP traffic.
class P2PCapture : public P2PTwoUsers {
 protected:
  void SetUp() override {
    if (!kolvane::test::in_private_network()) {
      GTEST_SKIP() << "no network of the test's own: a capture of the shared loopback would hold other traffic";
    }
    P2PTwoUsers::SetUp();
    file_ = dir_.path() + "/lo.pcapng";
    capture_ = std::make_unique<ServiceProcess>(std::vector<std::string>{"-i", "lo", "-w", file_, "-q"},
                                                "/usr/bin/dumpcap", 2);
    ASSERT_TRUE(capture_->waitFor("Capturing on"));
  }
  // Ends the capture and reads it.
  Capture stop() {
    capture_.reset();
    Capture c = readCapture(file_);
    std::string expert;
    for (const auto& l : c.expert) expert += l + "\n";
    EXPECT_TRUE(c.expert.empty()) << expert;
    return c;
  }

 private:
  kolvane::test::TempDir dir_{"p2p-capture-"};
  std::string file_;
  std::unique_ptr<ServiceProcess> capture_;
};

// While the path is good the numbered video runs between the two users'
// ports and never to or from the media role's, as many datagrams as the
// engines counted, within 1 %.
TEST_F(P2PCapture, VideoRunsBetweenTheUsersWhileThePathIsGood) {
  drainService();
  auto a = user(11, 40, userArgs());
  auto b = user(12, 40, userArgs());
  Seen atA = watch(*a, 12);
  Seen atB = watch(*b, 11);
  a.reset();
  b.reset();
  ASSERT_EQ(atA.direct, kVideo);
  ASSERT_EQ(atB.direct, kVideo);
  VideoDatagrams v = videoDatagrams(stop(), mediaPort);
  EXPECT_EQ(v.toMedia + v.fromMedia, 0u);
  const double counted = static_cast<double>(atA.direct + atB.direct);
  EXPECT_NEAR(static_cast<double>(v.other), counted, counted / 100);
}

// A path too slow for option 1 = 3 (50 ms each way through the ICE role's
// forwarding port) carries no video: every numbered packet goes to the
// media port and from it to the other user, within 1 % of the engines'
// counts.
TEST_F(P2PCapture, VideoGoesToTheMediaPortWhileThePathIsSlow) {
  drainService();
  for (const char* c : {"relay on", "relay-delay 50", "option 1 3"}) ASSERT_TRUE(iceCommand(c)) << c;
  auto a = user(11, 40, userArgs());
  auto b = user(12, 40, userArgs());
  Seen atA = watch(*a, 12);
  Seen atB = watch(*b, 11);
  a.reset();
  b.reset();
  EXPECT_EQ(atA.direct + atB.direct, 0);
  ASSERT_GE(atA.video, kVideo * 99 / 100);
  ASSERT_GE(atB.video, kVideo * 99 / 100);
  VideoDatagrams v = videoDatagrams(stop(), mediaPort);
  const double counted = static_cast<double>(atA.video + atB.video);
  EXPECT_NEAR(static_cast<double>(v.toMedia), counted, counted / 100);
  EXPECT_NEAR(static_cast<double>(v.fromMedia), counted, counted / 100);
  EXPECT_EQ(v.other, 0u);
}

// Everything over the path is lost (the ICE role's forwarding port drops
// all): the other user stays silent on it, its record dies after 30 s and
// video goes to the media role, within 35 s of the loss.
TEST_F(P2PTwoUsers, TotalLossOnThePathMovesVideoToTheMediaRole) {
  constexpr long kPackets = 3000;  // a minute of video
  drainService();
  ASSERT_TRUE(iceCommand("relay on"));
  auto a = user(11, 90, userArgs(kPackets));
  auto b = user(12, 90, userArgs(kPackets));
  std::chrono::steady_clock::time_point lost, moved;
  watch(*b, 11, kPackets, [&](const Seen& s) {
    auto now = std::chrono::steady_clock::now();
    if (lost == std::chrono::steady_clock::time_point()) {
      if (s.direct >= 100) {
        service->send("ice relay-drop 100\n");  // the answer is not awaited: lines keep coming
        lost = now;
      }
      return false;
    }
    if (relayedVideo() == 0) return now - lost > std::chrono::seconds(45);
    moved = now;
    return true;
  }, 60000);
  ASSERT_NE(lost, std::chrono::steady_clock::time_point());
  ASSERT_NE(moved, std::chrono::steady_clock::time_point()) << "video never reached the media role";
  EXPECT_LT(moved - lost, std::chrono::seconds(35));
  // The path took at least its 30 s to give up on the silent peer.
  EXPECT_GT(moved - lost, std::chrono::seconds(25));
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
