// The synthetic camera's optional additions: the default picture is the one
// it always was; the noise makes it costly to code while both codes still
// read after VP8 at a capped call's rate; the mark tells whose picture it is.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <vector>

#include "platform/avfoundation/camera_source.h"
#include "platform/avfoundation/tests/vp8_loop.h"

namespace platform {
namespace {

uint64_t Fnv(const std::vector<uint8_t>& v, uint64_t h) {
  for (uint8_t b : v) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

// Hashes (FNV-1a over luma then chroma) of the default picture as the camera
// drew it before the look was added: other tests' figures rest on it.
TEST(SyntheticLookTest, DefaultPictureIsUnchanged) {
  struct Pin {
    int64_t n;
    int w, h;
    uint64_t hash;
  } pins[] = {{0, 640, 360, 0x3b298305f3dc510dull},
              {141, 640, 360, 0xa45d3f1ce9946d39ull},
              {12345, 320, 180, 0x98fb06545373fcc9ull},
              {7, 352, 288, 0xe8c4fa2564bbfe41ull}};
  for (const Pin& p : pins) {
    const Nv12Image a = MakeSyntheticFrame(p.n, p.w, p.h);
    const Nv12Image b = MakeSyntheticFrame(p.n, p.w, p.h, SyntheticLook{});
    EXPECT_EQ(p.hash, Fnv(a.uv, Fnv(a.y, 14695981039346656037ull))) << p.n << " " << p.w << "x" << p.h;
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.uv, b.uv);
    EXPECT_EQ(-1, ReadMarkCode(a.y.data(), p.w, p.w, p.h));
  }
}

// The noisy and marked looks as the camera drew them pixel by pixel: the
// receiver scores what it renders against its own drawing of them, so the
// two hosts must keep drawing the same bits. Odd and tiny sizes included.
TEST(SyntheticLookTest, NoisyAndMarkedPicturesAreUnchanged) {
  struct Pin {
    int64_t n;
    int w, h;
    bool texture;
    int64_t mark;
    uint64_t hash;
  } pins[] = {{0, 640, 360, true, -1, 0x0ca8942da66729a5ull},     {141, 640, 360, true, 7, 0xbdabfbe518e0b981ull},
              {12345, 320, 180, true, 123456, 0x46d0559ce1ad0809ull}, {7, 352, 288, false, 99, 0xc81b43e668b914bbull},
              {3, 641, 361, true, 5, 0x650cb67f85f776b8ull},       {99, 1280, 720, true, -1, 0x3b89e28d658aaa8dull},
              {5, 17, 9, true, -1, 0x679465e7a81574deull},          {2, 80, 45, true, 1, 0xba73f47aff457803ull}};
  for (const Pin& p : pins) {
    SyntheticLook look;
    look.texture = p.texture;
    look.mark = p.mark;
    const Nv12Image a = MakeSyntheticFrame(p.n, p.w, p.h, look);
    EXPECT_EQ(p.hash, Fnv(a.uv, Fnv(a.y, 14695981039346656037ull))) << p.n << " " << p.w << "x" << p.h;
  }
}

TEST(SyntheticLookTest, NumberAndMarkReadAtEverySize) {
  struct Size {
    int w, h;
  } sizes[] = {{640, 360}, {320, 180}, {1280, 720}, {176, 144}, {80, 45}};
  SyntheticLook look;
  look.texture = true;
  for (const Size& s : sizes) {
    for (int64_t mark : {0ll, 22ll, 33ll, (1ll << 28) - 1}) {
      look.mark = mark;
      for (int64_t n : {0ll, 141ll, 99999999ll}) {
        const Nv12Image image = MakeSyntheticFrame(n, s.w, s.h, look);
        EXPECT_EQ(n, ReadFrameNumber(image.y.data(), s.w, s.w, s.h)) << s.w << "x" << s.h;
        EXPECT_EQ(mark, ReadMarkCode(image.y.data(), s.w, s.w, s.h)) << s.w << "x" << s.h;
      }
    }
  }
  // The noise is the frame's own: a receiver makes the same picture again,
  // and the next frame's differs.
  const Nv12Image a = MakeSyntheticFrame(5, 640, 360, look), b = MakeSyntheticFrame(5, 640, 360, look);
  const Nv12Image c = MakeSyntheticFrame(6, 640, 360, look);
  EXPECT_EQ(a.y, b.y);
  const Nv12Image bars6 = MakeSyntheticFrame(6, 640, 360);
  int changed = 0;
  for (size_t i = 0; i < c.y.size(); ++i) changed += c.y[i] != bars6.y[i];
  EXPECT_GT(changed, 640 * 360 / 3);
}

// The mark from the environment the host's camera is started with.
TEST(SyntheticLookTest, LookFromEnvironment) {
  struct Case {
    const char* texture;
    const char* mark;
    bool want_texture;
    int64_t want_mark;
  } cases[] = {{nullptr, nullptr, false, -1}, {"1", "22", true, 22},  {"0", "x", false, -1},
               {"yes", "-3", false, -1},      {"1", "268435456", true, -1}, {"", "268435455", false, 268435455}};
  for (const Case& c : cases) {
    if (c.texture) {
      setenv("KOLVANE_CAMERA_TEXTURE", c.texture, 1);
    } else {
      unsetenv("KOLVANE_CAMERA_TEXTURE");
    }
    if (c.mark) {
      setenv("KOLVANE_CAMERA_MARK", c.mark, 1);
    } else {
      unsetenv("KOLVANE_CAMERA_MARK");
    }
    const SyntheticLook look = SyntheticLookFromEnvironment();
    EXPECT_EQ(c.want_texture, look.texture) << (c.texture ? c.texture : "(unset)");
    EXPECT_EQ(c.want_mark, look.mark) << (c.mark ? c.mark : "(unset)");
  }
  unsetenv("KOLVANE_CAMERA_TEXTURE");
  unsetenv("KOLVANE_CAMERA_MARK");
}

// Through VP8 at 640x360 and 15 fps: left free (a 3000 kbit/s target) the
// noisy picture takes well over a capped call's 300 kbit/s, the plain one a
// small part of it; at 300 kbit/s both codes of the noisy picture still read.
TEST(SyntheticLookTest, NoiseCostsRateAndTheCodesSurviveACap) {
  constexpr int kW = 640, kH = 360, kFps = 15, kFrames = 45;
  SyntheticLook look;
  look.texture = true;
  look.mark = 22;
  auto rate = [&](const SyntheticLook& l, unsigned target, int* numbers, int* marks) {
    Vp8Loop codec(kW, kH, target, kFps);
    EXPECT_TRUE(codec.ok());
    std::vector<uint8_t> y;
    for (int i = 0; i < kFrames; ++i) {
      if (!codec.Run(MakeSyntheticFrame(1000 + i, kW, kH, l), i, &y)) continue;
      // The first second is the encoder's start; the codes are held after it.
      if (i < kFps) continue;
      *numbers += ReadFrameNumber(y.data(), kW, kW, kH) == 1000 + i;
      *marks += ReadMarkCode(y.data(), kW, kW, kH) == l.mark;
    }
    return codec.bytes() * 8.0 * kFps / kFrames / 1000;
  };
  int numbers = 0, marks = 0;
  const double plain = rate(SyntheticLook{}, 3000, &numbers, &marks);
  numbers = marks = 0;
  const double noisy = rate(look, 3000, &numbers, &marks);
  numbers = marks = 0;
  const double capped = rate(look, 300, &numbers, &marks);
  std::printf("VP8 free: plain %.0f kbit/s, noisy %.0f kbit/s; noisy at 300: %.0f kbit/s, %d/%d numbers and %d/%d "
              "marks read\n",
              plain, noisy, capped, numbers, kFrames - kFps, marks, kFrames - kFps);
  EXPECT_GT(noisy, 600);
  EXPECT_LT(plain, 300);
  EXPECT_LT(capped, 400);
  EXPECT_GE(numbers, (kFrames - kFps) * 9 / 10);
  EXPECT_GE(marks, (kFrames - kFps) * 9 / 10);
}

}  // namespace
}  // namespace platform
