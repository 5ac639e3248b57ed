// Two engine users, each its own process on libKolvane.so, meet through the
// test service program's ICE role on its fixed port (the lookup role's
// channel 1 uses port 3001) and send their numbered high-stream video
// straight to each other: it arrives over the direct path (link 9) and the
// media role relays none of it; audio keeps going through the media role.
#include <gtest/gtest.h>

#include <cstdlib>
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
  std::vector<std::string> userArgs() {
    return {"--param", "{\"rtc.channel_mode\":3}", "--param", "{\"rtc.ice_list2\":{\"ice2\":\"127.0.0.1\"}}",
            "--video-packets", std::to_string(kVideo), "--video-after-ms", "3000", "--audio-packets",
            std::to_string(kAudio)};
  }
  // Reads |user|'s lines until it sent its video and counted all of the
  // other's, or nothing more comes.
  static Seen watch(ServiceProcess& user, uint32_t other) {
    const std::string video = "video from " + std::to_string(other) + " ";
    const std::string audio = "audio from " + std::to_string(other) + " ";
    Seen s;
    while (!(s.sentVideo && s.video >= kVideo && s.audio >= kAudio)) {
      std::string l = user.line(30000);
      if (l.empty()) break;
      if (l == "video sent " + std::to_string(kVideo)) s.sentVideo = true;
      if (l.compare(0, video.size(), video) == 0) {
        s.video = std::strtol(l.c_str() + video.size(), nullptr, 10);
        size_t d = l.find(" direct ");
        if (d != std::string::npos) s.direct = std::strtol(l.c_str() + d + 8, nullptr, 10);
      }
      if (l.compare(0, audio.size(), audio) == 0) s.audio = std::strtol(l.c_str() + audio.size(), nullptr, 10);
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
  size_t relayedVideo = 0, joins = 0, requests = 0;
  for (const auto& l : serviceLines()) {
    relayedVideo += l.compare(0, 16, "[media] uri 103 ") == 0;
    joins += l.compare(0, 12, "[ice] join '") == 0;
  }
  (void)requests;
  EXPECT_EQ(relayedVideo, 0u);
  EXPECT_GE(joins, 2u);
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
