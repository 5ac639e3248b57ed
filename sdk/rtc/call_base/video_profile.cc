/*
 * Looks up video profiles in a static table and lets callers replace the values of its first row.
 * Both lookup and store go through the same mutex for that row, so a reader gets the values of one
 * store and not a mixture. The other rows are never written and are read without the lock.
 */
#include "sdk/rtc/call_base/video_profile.h"

#include <cstdint>
#include <mutex>

namespace tavix {
namespace rtc {
namespace {

struct ProfileRow {
  int32_t profile;
  int16_t width;
  int16_t height;
  int16_t frameRate;
  int16_t bitrate;  // kbit/s
};

// Lookups take the first row with the number, so profile 100 is found where
// it stands, between 39 and 40.
ProfileRow s_videoProfiles[] = {
    {-1, 0, 0, 0, 0},          {0, 160, 120, 15, 65},      {2, 120, 120, 15, 50},
    {10, 320, 180, 15, 140},   {12, 180, 180, 15, 100},    {13, 240, 180, 15, 120},
    {20, 320, 240, 15, 200},   {22, 240, 240, 15, 140},    {23, 424, 240, 15, 220},
    {30, 640, 360, 15, 400},   {32, 360, 360, 15, 260},    {33, 640, 360, 30, 600},
    {35, 360, 360, 30, 400},   {36, 480, 360, 15, 320},    {37, 480, 360, 30, 490},
    {38, 640, 360, 15, 800},   {39, 640, 360, 24, 800},    {100, 640, 360, 24, 1000},
    {40, 640, 480, 15, 500},   {42, 480, 480, 15, 400},    {43, 640, 480, 30, 750},
    {45, 480, 480, 30, 600},   {47, 848, 480, 15, 610},    {48, 848, 480, 30, 930},
    {49, 640, 480, 10, 400},   {50, 1280, 720, 15, 1130},  {52, 1280, 720, 30, 1710},
    {54, 960, 720, 15, 910},   {55, 960, 720, 30, 1380},   {60, 1920, 1080, 15, 2080},
    {62, 1920, 1080, 30, 3150}, {64, 1920, 1080, 60, 4780}, {66, 2560, 1440, 30, 4850},
    {67, 2560, 1440, 60, 7350}, {70, 3840, 2160, 30, 8190}, {72, 3840, 2160, 60, 13500},
};

// A function-local static is initialised once, at first use, even when several threads arrive
// together.
std::mutex& customRowLock() {
  static std::mutex lock;
  return lock;
}

// Runs before the narrowing casts, where 32768 would typically turn into -32768.
bool fits16(int v) { return v >= 0 && v <= 32767; }

}  // namespace

int VideoProfile::getSlotByProfile(int profile) { return profile == kCustomProfile ? 0 : -1; }

bool VideoProfile::getVideoOptionsByProfile(int profile, bool swap, VideoNetOptions& out) {
  for (size_t i = 0; i < sizeof(s_videoProfiles) / sizeof(s_videoProfiles[0]); ++i) {
    if (s_videoProfiles[i].profile != profile) continue;
    ProfileRow row;
    // Row 0 is copied whole under the lock and |out| is filled from the copy, so the lock is held
    // only briefly.
    if (i == 0) {
      std::lock_guard<std::mutex> guard(customRowLock());
      row = s_videoProfiles[0];
    } else {
      row = s_videoProfiles[i];
    }
    // Profile 30 is 640 x 360; with |swap| it comes out as 360 x 640, while frame rate and bitrate
    // stay the same.
    out.width = swap ? row.height : row.width;
    out.height = swap ? row.width : row.height;
    out.frameRate = row.frameRate;
    out.bitrate = row.bitrate;
    return true;
  }
  return false;
}

int VideoProfile::setVideoProfile(int profile, int width, int height, int frameRate, int bitrate) {
  if (getSlotByProfile(profile) != 0) return -2;
  // All four values are checked before the first write, so a refused call leaves the row as it
  // was.
  if (!fits16(width) || !fits16(height) || !fits16(frameRate) || !fits16(bitrate)) return -2;
  // The row's profile number never changes (lookups read it unlocked); only
  // the four values are written, all under the lock.
  std::lock_guard<std::mutex> guard(customRowLock());
  ProfileRow& row = s_videoProfiles[0];
  row.width = static_cast<int16_t>(width);
  row.height = static_cast<int16_t>(height);
  row.frameRate = static_cast<int16_t>(frameRate);
  row.bitrate = static_cast<int16_t>(bitrate);
  return 0;
}

}  // namespace rtc
}  // namespace tavix
