/*
 * Checks the profile table through its static functions: lookups with and without swapped sides,
 * refusal of values the custom row cannot hold, and whole reads while another thread writes. The
 * table is shared by the whole process, so tests that change the custom row set it back to zeros
 * at the end.
 */
#include "sdk/rtc/call_base/video_profile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavix {
namespace rtc {
namespace {

struct Case {
  int profile;
  bool swap;
  bool found;
  int width, height, frameRate, bitrate;
};

TEST(VideoProfile, Lookups) {
  // Row 0 must be zero here: reset it in case another test set it.
  ASSERT_EQ(VideoProfile::setVideoProfile(-1, 0, 0, 0, 0), 0);
  const Case cases[] = {
      {100, false, true, 640, 360, 24, 1000},  // stands between 39 and 40
      {30, true, true, 360, 640, 15, 400},
      {-1, false, true, 0, 0, 0, 0},
      {72, false, true, 3840, 2160, 60, 13500},
      {0, false, true, 160, 120, 15, 65},
      {1, false, false, -7, -7, -7, -7},
  };
  for (const Case& c : cases) {
    VideoNetOptions o;
    // No row holds a negative value, so a -7 that survives proves the lookup left the field alone.
    o.width = o.height = o.frameRate = o.bitrate = -7;
    o.codec = 5;
    EXPECT_EQ(VideoProfile::getVideoOptionsByProfile(c.profile, c.swap, o), c.found) << c.profile;
    EXPECT_EQ(o.width, c.width) << c.profile;
    EXPECT_EQ(o.height, c.height) << c.profile;
    EXPECT_EQ(o.frameRate, c.frameRate) << c.profile;
    EXPECT_EQ(o.bitrate, c.bitrate) << c.profile;
    EXPECT_EQ(o.codec, 5) << "other fields stay as the caller set them";
  }
}

TEST(VideoProfile, OnlyTheCustomRowChangesAndOnlyWith16BitValues) {
  EXPECT_EQ(VideoProfile::getSlotByProfile(-1), 0);
  EXPECT_EQ(VideoProfile::getSlotByProfile(30), -1);
  EXPECT_EQ(VideoProfile::setVideoProfile(30, 1, 2, 3, 4), -2);
  // 32768 is the first value past the 16-bit limit; 32767 is accepted below.
  EXPECT_EQ(VideoProfile::setVideoProfile(-1, 32768, 2, 3, 4), -2);
  // -1 would fit 16 bits but is refused as negative.
  EXPECT_EQ(VideoProfile::setVideoProfile(-1, 1, -1, 3, 4), -2);
  EXPECT_EQ(VideoProfile::setVideoProfile(-1, 1280, 720, 30, 32767), 0);
  VideoNetOptions o;
  ASSERT_TRUE(VideoProfile::getVideoOptionsByProfile(-1, false, o));
  EXPECT_EQ(o.width, 1280);
  EXPECT_EQ(o.bitrate, 32767);
  VideoNetOptions thirty;
  // Profile 30 still has its 640, so neither the refused call nor the custom write reached its
  // row.
  ASSERT_TRUE(VideoProfile::getVideoOptionsByProfile(30, false, thirty));
  EXPECT_EQ(thirty.width, 640);
  EXPECT_EQ(VideoProfile::setVideoProfile(-1, 0, 0, 0, 0), 0);
}

TEST(VideoProfile, AReaderThreadNeverSeesHalfACustomRow) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      VideoNetOptions o;
      VideoProfile::getVideoOptionsByProfile(-1, false, o);
      // Every row the writer stores has all four values equal.
      if (o.width != o.height || o.height != o.frameRate || o.frameRate != o.bitrate) ++torn;
    }
  });
  // i % 1000 stays within 0 to 999, so no write is refused and each row has four equal values.
  for (int i = 0; i < 20000; ++i) VideoProfile::setVideoProfile(-1, i % 1000, i % 1000, i % 1000, i % 1000);
  stop = true;
  // Joining before torn is read makes the count final.
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  VideoProfile::setVideoProfile(-1, 0, 0, 0, 0);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
