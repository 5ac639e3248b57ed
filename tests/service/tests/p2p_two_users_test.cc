// Two engine users, each its own process on libKolvane.so, meet through the
// test service program's ICE role on its fixed port (the lookup role's
// channel 1 uses port 3001) and send their numbered high-stream video
// straight to each other: it arrives over the direct path (link 9) and the
// media role relays none of it; audio keeps going through the media role.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/service/tests/two_users.h"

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
  void SetUp() override { startService({"--ice-port", "3001"}); }
  std::vector<std::string> userArgs(long video = kVideo) {
    return {"--param", "{\"rtc.channel_mode\":3}", "--param", "{\"rtc.ice_list2\":{\"ice2\":\"127.0.0.1\"}}",
            "--param", "{\"rtc.video.enabled\":true}", "--video-packets", std::to_string(video),
            "--video-after-ms", "3000", "--audio-packets", std::to_string(kAudio)};
  }
  size_t relayedVideo() {
    size_t n = 0;
    for (const auto& l : serviceLines()) n += l.compare(0, 16, "[media] uri 103 ") == 0;
    return n;
  }
  // Reads |user|'s lines until it sent its video and counted all of the
  // other's, or nothing more comes.
  static Seen watch(ServiceProcess& user, uint32_t other, long packets = kVideo,
                    const std::function<void(const Seen&)>& progress = nullptr) {
    const std::string video = "video from " + std::to_string(other) + " ";
    const std::string audio = "audio from " + std::to_string(other) + " ";
    Seen s;
    while (!(s.sentVideo && s.video >= packets && s.audio >= kAudio)) {
      std::string l = user.line(30000);
      if (l.empty()) break;
      if (l == "video sent " + std::to_string(packets)) s.sentVideo = true;
      if (l.compare(0, video.size(), video) == 0) {
        s.video = std::strtol(l.c_str() + video.size(), nullptr, 10);
        size_t d = l.find(" direct ");
        if (d != std::string::npos) s.direct = std::strtol(l.c_str() + d + 8, nullptr, 10);
      }
      if (l.compare(0, audio.size(), audio) == 0) s.audio = std::strtol(l.c_str() + audio.size(), nullptr, 10);
      if (progress) progress(s);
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
  EXPECT_GE(atA.audio, kAudio * 95 / 100);
  EXPECT_GE(atB.audio, kAudio * 95 / 100);
  size_t relayedVideo = 0, joins = 0;
  for (const auto& l : serviceLines()) {
    relayedVideo += l.compare(0, 16, "[media] uri 103 ") == 0;
    joins += l.compare(0, 12, "[ice] join '") == 0;
  }
  EXPECT_EQ(relayedVideo, 0u);
  EXPECT_GE(joins, 2u);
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
  for (const char* c : {"ice relay on\n", "ice relay-delay 50\n", "ice option 1 3\n"}) service->send(c);
  drainService();
  ASSERT_TRUE(waitForServiceLines([&] {
    size_t n = 0;
    for (const auto& l : serviceLines()) n += l.compare(0, 13, "[ice] option ") == 0;
    return n == 1;
  }));
  auto a = user(11, 60, userArgs(kPackets));
  auto b = user(12, 60, userArgs(kPackets));
  bool fast = false;
  long directWhenSlow = -1;
  Seen atB = watch(*b, 11, kPackets, [&](const Seen& s) {
    if (!fast && s.video >= 150) {
      fast = true;
      directWhenSlow = s.direct;
      service->send("ice relay-delay 0\n");
    }
  });
  ASSERT_TRUE(fast);
  EXPECT_EQ(directWhenSlow, 0);
  EXPECT_GT(relayedVideo(), 0u);
  EXPECT_GT(atB.direct, 0);
  EXPECT_GE(atB.video, kPackets * 99 / 100);
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
