/*
 * Checks the video denoiser against stored digests and against itself. A small deterministic
 * generator makes the source planes, the denoiser filters them over three frames, and the result
 * is hashed or compared sample by sample. Frame order matters, because one denoiser object takes
 * the whole sequence and anything it carries from frame to frame shows in the output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "video_codecs/common/video_denoiser.h"

namespace {

// The state runs on from one Plane call to the next, so successive planes differ, and the digests
// depend on the planes being drawn in exactly this order and size.
struct Lcg {
  uint32_t state = 7;
  // The reference script's plane: a ramp with a little noise.
  std::vector<uint8_t> Plane(int w, int h, int stride) {
    // One spare byte keeps the vector non-empty even when a dimension is 0. It and the row padding
    // hold 0xEE, so a stray write can be seen.
    std::vector<uint8_t> p(static_cast<size_t>(stride) * (h > 0 ? h : 0) + 1, 0xEE);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        state = state * 1103515245u + 12345u;
        // The noise is 0 to 40 and the sum wraps at 256: at x = 50, y = 2 the ramp gives 256,
        // which is stored as 0 plus the noise.
        p[y * stride + x] = static_cast<uint8_t>((x * 5 + y * 3 + ((state >> 16) % 41)) & 0xFF);
      }
    return p;
  }
};

// FNV-1a over the picture samples alone: padding is left out, so the digest does not depend on the
// stride. The caller passes the previous digest in, which chains planes and frames into one value.
uint64_t Fnv(uint64_t digest, const uint8_t* p, int w, int h, int stride) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      digest ^= p[y * stride + x];
      digest *= 0x100000001B3ull;
    }
  return digest;
}

// Golden digests from denoiser_reference.py (an independent implementation
// of the same description), three frames of all planes.
TEST(VideoDenoiser, MatchesTheReferenceBitForBit) {
  struct Case {
    const char* name;
    int w, h;
    double s[4];
    uint64_t digest;
  } cases[] = {
      {"encoder", 37, 21, {12, 0, 8, 0}, 0x767e8b9079afc489ull},
      {"temporal", 37, 21, {17, 5, 12, 3}, 0x4937f66868496c37ull},
      {"above_252", 16, 9, {300, 255, 0, 40}, 0xc314087bad79187bull},
      {"one_wide", 1, 8, {12, 4, 8, 0}, 0xae76804e89071858ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoDenoiser* d = video_denoiser_create(c.w, c.h);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(video_denoiser_set_strength(d, c.s[0], c.s[1], c.s[2], c.s[3]), 1);
    Lcg lcg;
    uint64_t digest = 0xCBF29CE484222325ull;
    for (int frame = 0; frame < 3; ++frame)
      for (int plane = 0; plane < 3; ++plane) {
        int pw = plane == 0 ? c.w : c.w / 2, ph = plane == 0 ? c.h : c.h / 2;
        int stride = pw + 5;  // padded rows: the padding must stay untouched
        std::vector<uint8_t> src = lcg.Plane(pw, ph, stride);
        // The one-sample-wide case has chroma planes of width 1 / 2 = 0. They are passed over;
        // Plane drew no noise for them, so the sequence is not disturbed.
        if (pw == 0 || ph == 0) continue;
        std::vector<uint8_t> dst(src.size(), 0xEE);
        ASSERT_EQ(video_denoise_component(d, plane, src.data(), dst.data(), stride, stride), 0);
        for (int y = 0; y < ph; ++y)
          for (int x = pw; x < stride; ++x) EXPECT_EQ(dst[y * stride + x], 0xEE);
        // In place gives the same output.
        digest = Fnv(digest, dst.data(), pw, ph, stride);
      }
    EXPECT_EQ(digest, c.digest);
    video_denoiser_destroy(d);
  }
}

TEST(VideoDenoiser, InPlaceEqualsSeparateAndZeroStrengthIsIdentity) {
  VideoDenoiser* a = video_denoiser_create(24, 16);
  // Two denoisers with equal settings are needed: one object fed both variants would see each
  // picture twice.
  VideoDenoiser* b = video_denoiser_create(24, 16);
  video_denoiser_set_strength(a, 12, 3, 8, 0);
  video_denoiser_set_strength(b, 12, 3, 8, 0);
  Lcg lcg;
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> src = lcg.Plane(24, 16, 24);
    std::vector<uint8_t> out(src.size());
    std::vector<uint8_t> inplace = src;
    video_denoise_component(a, 0, src.data(), out.data(), 24, 24);
    video_denoise_component(b, 0, inplace.data(), inplace.data(), 24, 24);
    // The last element is Plane's spare byte, 0xEE in the copied vector but 0 in the fresh output,
    // so it is left out of the comparison.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1),
              std::vector<uint8_t>(inplace.begin(), inplace.end() - 1));
  }
  video_denoiser_destroy(a);
  video_denoiser_destroy(b);
  VideoDenoiser* z = video_denoiser_create(24, 16);
  video_denoiser_set_strength(z, 0, 0, 0, 0);
  EXPECT_EQ(video_denoiser_coefficient(z, 0, 0), 0);
  EXPECT_EQ(video_denoiser_coefficient(z, 1, 4096 + 100), 0);
  std::vector<uint8_t> src = lcg.Plane(24, 16, 24), out(src.size());
  video_denoise_component(z, 0, src.data(), out.data(), 24, 24);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1),
            std::vector<uint8_t>(src.begin(), src.end() - 1));
  // Planes are numbered 0 to 2, so 3 is the first index that must be refused.
  EXPECT_EQ(video_denoise_component(z, 3, src.data(), out.data(), 24, 24), -1);
  EXPECT_EQ(video_denoise_component(nullptr, 0, src.data(), out.data(), 24, 24), -1);
  video_denoiser_destroy(z);
  EXPECT_EQ(video_denoiser_create(0, 5), nullptr);
}

}  // namespace
