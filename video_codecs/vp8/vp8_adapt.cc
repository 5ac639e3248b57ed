/*
 * Turns recent quantisers, drops and the buffer level into a frame rate and a resolution request
 * for the VP8 encoder. AdaptAfterFrame files each frame in four-entry rings inside the record and
 * reworks the rate once four fresh entries are in. SettingsForPixels supplies the quantiser it
 * compares against, and ResolutionStep trades frame rate for picture size. The results go back
 * into the same record, so it must persist between calls.
 */
#include "video_codecs/vp8/vp8_adapt.h"

#include <sys/time.h>

#include <algorithm>

namespace kolvane {
namespace vp8 {

Vp8SizeSettings SettingsForPixels(int64_t pixels) {
  if (pixels >= 147457) return {300000, 150000, 67};
  if (pixels >= 57601) return {300000, 150000, 59};
  if (pixels >= 14401) return {200000, 120000, 51};
  return {200000, 120000, 43};
}

int TargetBandwidth(int target_kbps) {
  // 64 bits, since kbit/s times 1000 overflows an int above 2147483; a zero or negative target
  // comes out as 50000.
  const int64_t bps = static_cast<int64_t>(target_kbps) * 1000;
  return static_cast<int>(std::clamp<int64_t>(bps, 50000, INT32_MAX));
}

uint32_t vp8_time() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u +
                               static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

int OversizeDropCount(int64_t frame_bits, int64_t budget, int64_t level, int previous) {
  if (frame_bits <= budget * 6 / 5 && level >= 0) return 0;
  // With a budget of 10000, frames of 25000 bits in a row count 1, 2, then 0, so the third is
  // kept.
  if (frame_bits > 2 * budget || level < 0) return previous <= 1 ? previous + 1 : 0;
  return 0;
}

namespace {
// Where a step asks for at least 4 frames per second.
void AtLeastFour(double* f) {
  if (*f < 4.01) *f = 4;
}

int ResolutionStep(int64_t pixels, double* f) {
  int request = 0;
  // A step up in size costs 4 fps and a step down gives 4 back, and the nested tests see the
  // changed rate: 57600 pixels at 19 fps drops to 15, which still passes 14.99, so the request is
  // 2 at 11 fps. Unlisted sizes get 0 and keep their rate.
  switch (pixels) {
    case 28672:
      if (*f > 10.99) {
        request = 1, *f -= 4;
        if (*f > 12.99) {
          request = 2, *f -= 4;
          if (*f > 14.99) request = 3, *f -= 4, *f = std::min(*f, 15.0);
        }
      } else if (*f < 4.01) {
        *f = 4;
      }
      break;
    case 57600:
      if (*f > 13.99) {
        request = 1, *f -= 4;
        if (*f > 14.99) request = 2, *f -= 4, *f = std::min(*f, 15.0);
      } else if (*f < 3.99) {
        request = -1, *f += 4;
        AtLeastFour(f);
      }
      break;
    case 147456:
      if (*f > 14.99) {
        request = 1, *f -= 4, *f = std::min(*f, 15.0);
      } else if (*f < 7.01) {
        request = -1, *f += 4;
        if (*f < 3.99) request = -2, *f += 4, AtLeastFour(f);
      }
      break;
    case 230400:
      if (*f > 15) {
        *f = 15;
      } else if (*f < 9.01) {
        request = -1, *f += 4;
        if (*f < 7.01) {
          request = -2, *f += 4;
          if (*f < 3.99) request = -3, *f += 4, AtLeastFour(f);
        }
      }
      break;
    default:
      break;
  }
  return request;
}
}  // namespace

Vp8Adaptation AdaptAfterFrame(Vp8Record* rec, int64_t pixels, int64_t buffer_level,
                              int64_t max_buffer, int64_t per_frame_bandwidth,
                              double max_framerate) {
  Vp8Adaptation out;
  const int k = rec->frame_count;
  rec->qindex_history[k & 3] = rec->qindex;
  rec->drop_history[k & 3] = rec->dropped;
  rec->frame_count = k + 1;
  rec->resize_request = 0;
  if (k < 3 || ((k + 1) & 3) != 0) return out;
  out.adapted = true;

  const int q = SettingsForPixels(pixels).worst_qindex;
  // 64 bits: a 32-bit difference of two levels can overflow.
  int64_t d = buffer_level - static_cast<int64_t>(rec->last_buffer_level);
  rec->last_buffer_level = static_cast<int32_t>(buffer_level);
  const int64_t b = per_frame_bandwidth > 0 ? per_frame_bandwidth : 1;
  const double r = max_buffer > 0 ? static_cast<double>(buffer_level) / max_buffer : 0.0;
  int s = 0;
  for (int v : rec->qindex_history) s += v;
  int drops = 0;
  // The first evaluation has no earlier level to compare with, so neither the buffer change nor
  // the drops count.
  if (k + 1 < 8) {
    d = 0;
  } else {
    for (int v : rec->drop_history) drops += v;
  }

  double f = rec->framerate - drops;
  if (r > 0.99) f += 2;
  if (s <= 2 * q) {
    if (r > 0.99) f += 2;
    f += 0.5;
    if (s <= 2 * q - 20) f += 0.5;
    if (s <= 2 * q - 40) {
      f += 0.5;
      if (r > 0.99) f += 4;
    }
  }
  if (d < 0) {
    // A fall of 25000 bits at 10000 per frame is 2 whole frames, so 2 fps go; smaller falls cost
    // rate only when the quantisers are near their worst.
    const int64_t steps = (-d) / b;
    if (steps >= 2) {
      f -= static_cast<double>(steps);
    } else if (b / 2 < -d) {
      if (s >= 4 * q - 10) f -= 1;
    } else {
      if (s >= 4 * q) f -= 1;
      if (s >= 4 * q - 10 && s < 4 * q) f -= 0.5;
    }
  }
  const int request = ResolutionStep(pixels, &f);
  // Every size keeps the rate where pacing and budgets stay meaningful.
  const double top = max_framerate >= 4 ? max_framerate : 4;
  f = std::clamp(f, 4.0, top);
  rec->framerate = f;
  rec->resize_request = request;
  out.asked_smaller = request < 0;
  return out;
}

}  // namespace vp8
}  // namespace kolvane
