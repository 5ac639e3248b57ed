/*
 * Checks the frame helpers against libyuv itself: seeded noise goes once through a helper and once
 * through a direct libyuv call, and the two results must agree byte for byte. MakeDestination
 * allocates a frame for the turned size, Rotate derives the turned reference from an unturned one,
 * and test::SamePixels compares visible samples only, so stride padding can differ. Other tests
 * pin the lookup tables, the size arithmetic and the error codes for refused input. The odd sizes
 * matter throughout, because chroma dimensions round up there.
 */
#include "common_video/video_frame_utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "libyuv.h"
#include "common_video/tests/test_frames.h"

namespace TavixRTC {
namespace {

struct Size {
  int w;
  int h;
};
// The sizes cover even, odd and minimal pictures. At 61x33 the chroma planes are 31x17, and at 1x1
// they are still 1x1, so code that rounds half sizes down fails here.
const Size kSizes[] = {{640, 480}, {61, 33}, {63, 63}, {1, 1}};

// The same length and seed give the same bytes, so a failing comparison can be repeated.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A destination for |w| x |h| before rotation.
void MakeDestination(I420VideoFrame* f, int w, int h, int rotation) {
  // A quarter turn exchanges the sides: 61x33 turned by 90 needs a 33x61 frame. The ASSERT below
  // leaves only this helper when it fails; the calling test goes on.
  if (rotation == 90 || rotation == 270) std::swap(w, h);
  const int half = (w + 1) / 2;
  ASSERT_EQ(0, f->CreateEmptyFrame(w, h, w, half, half));
}

// Turns an already converted frame in a second step, which gives the reference for ConvertToI420
// doing both in one call. The library takes the size before the turn, hence src.width() and
// src.height() with a destination whose sides may be exchanged.
void Rotate(const I420VideoFrame& src, int rotation, I420VideoFrame* dst) {
  MakeDestination(dst, src.width(), src.height(), rotation);
  ASSERT_EQ(0, libyuv::I420Rotate(src.buffer(kYPlane), src.stride(kYPlane), src.buffer(kUPlane),
                                  src.stride(kUPlane), src.buffer(kVPlane), src.stride(kVPlane),
                                  dst->buffer(kYPlane), dst->stride(kYPlane),
                                  dst->buffer(kUPlane), dst->stride(kUPlane),
                                  dst->buffer(kVPlane), dst->stride(kVPlane), src.width(),
                                  src.height(), static_cast<libyuv::RotationMode>(rotation)));
}

TEST(VideoFrameUtilsTest, TypeTables) {
  EXPECT_EQ(kUnknown, RawVideoTypeToCommonVideoVideoType(kVideoUnknown));
  EXPECT_EQ(kNV12, RawVideoTypeToCommonVideoVideoType(kVideoNV12));
  EXPECT_EQ(kBGRA, RawVideoTypeToCommonVideoVideoType(kVideoBGRA));
  EXPECT_EQ(static_cast<int>(libyuv::FOURCC_RGBA), ConvertVideoType(kRGBA));
  EXPECT_EQ(static_cast<int>(libyuv::FOURCC_24BG), ConvertVideoType(kRGB24));
  // A number that matches no case label must fall out of the switch and give -1.
  EXPECT_EQ(-1, ConvertVideoType(static_cast<VideoType>(17)));
  // Angles other than 90, 180 and 270 count as no rotation; 45 is not rounded to a neighbour.
  EXPECT_EQ(kRotateNone, ConvertRotationMode(45));
  EXPECT_EQ(kRotate270, ConvertRotationMode(270));
  // 3x3 is 9 luma bytes plus two chroma planes of 2x2, so 9 + 4 + 4 = 17.
  EXPECT_EQ(17, CalcBufferSize(kI420, 3, 3));
  EXPECT_EQ(-1, CalcBufferSize(kMJPG, 3, 3));
  // ABGR and RGBA have a fourcc but no entry in the size table, so a caller cannot size those
  // buffers through CalcBufferSize.
  EXPECT_EQ(-1, CalcBufferSize(kABGR, 3, 3));
  EXPECT_EQ(-1, CalcBufferSize(kRGBA, 3, 3));
  EXPECT_EQ(27, CalcBufferSize(kRGB24, 3, 3));
  EXPECT_EQ(36, CalcBufferSize(kARGB, 3, 3));
  EXPECT_EQ(18, CalcBufferSize(kYUY2, 3, 3));
  // Sizes beyond 32 bits are counted, not wrapped.
  EXPECT_EQ(int64_t{65535} * 65535 * 4, CalcBufferSize(kARGB, 65535, 65535));
  int sy = 0, suv = 0;
  // The chroma stride is aligned from the half width, here 31, and not taken as half of the luma
  // stride.
  Calc16ByteAlignedStride(61, &sy, &suv);
  EXPECT_EQ(64, sy);
  EXPECT_EQ(32, suv);
  EXPECT_EQ(48, AlignInt(33, 16));
}

// Each packed format against the pixel library's own routine, then turned.
TEST(VideoFrameUtilsTest, ConvertToI420MatchesBareLibrary) {
  for (const Size& s : kSizes) {
    const int w = s.w, h = s.h;
    // YUY2 stores two pixels in four bytes, so a 61 pixel row occupies 62 * 2 = 124 bytes.
    // CalcBufferSize counts w * h * 2, which is too little for odd widths, so the table below
    // computes this size itself.
    const int even_w = (w + 1) & ~1;
    const int half_w = (w + 1) / 2, half_h = (h + 1) / 2;
    struct Case {
      VideoType type;
      size_t size;
    };
    const Case cases[] = {{kNV12, static_cast<size_t>(CalcBufferSize(kNV12, w, h))},
                          {kYUY2, static_cast<size_t>(even_w * 2 * h)},
                          {kARGB, static_cast<size_t>(w * 4 * h)},
                          {kRGB24, static_cast<size_t>(w * 3 * h)},
                          {kI420, static_cast<size_t>(CalcBufferSize(kI420, w, h))}};
    for (const Case& c : cases) {
      // The seed mixes width and type, so the cases do not share one noise pattern.
      std::vector<uint8_t> src = Noise(c.size, w * 31 + c.type);
      // The reference is converted once without rotation and then reused for the four angles
      // below.
      I420VideoFrame ref;
      MakeDestination(&ref, w, h, 0);
      uint8_t* y = ref.buffer(kYPlane);
      uint8_t* u = ref.buffer(kUPlane);
      uint8_t* v = ref.buffer(kVPlane);
      const int sy = ref.stride(kYPlane), su = ref.stride(kUPlane), sv = ref.stride(kVPlane);
      switch (c.type) {
        case kNV12:
          // The interleaved chroma row holds half_w pairs, so its stride is 62 for a width of 61,
          // one more than the luma stride.
          libyuv::NV12ToI420(src.data(), w, src.data() + w * h, half_w * 2, y, sy, u, su, v, sv,
                             w, h);
          break;
        case kYUY2:
          libyuv::YUY2ToI420(src.data(), even_w * 2, y, sy, u, su, v, sv, w, h);
          break;
        case kARGB:
          libyuv::ARGBToI420(src.data(), w * 4, y, sy, u, su, v, sv, w, h);
          break;
        case kRGB24:
          libyuv::RGB24ToI420(src.data(), w * 3, y, sy, u, su, v, sv, w, h);
          break;
        // Only kI420 gets here. Its planes lie back to back: U starts at w * h and V follows after
        // half_w * half_h bytes.
        default:
          libyuv::I420Copy(src.data(), w, src.data() + w * h, half_w,
                           src.data() + w * h + half_w * half_h, half_w, y, sy, u, su, v, sv, w,
                           h);
      }
      for (int rotation : {0, 90, 180, 270}) {
        I420VideoFrame expected;
        if (rotation == 0)
          ASSERT_EQ(0, expected.CopyFrame(ref));
        else
          Rotate(ref, rotation, &expected);
        I420VideoFrame out;
        // ConvertToI420 learns the window size from the destination, so the frame must have its
        // turned size before the call. For 90 degrees it is 33x61, and the function exchanges the
        // sides back to 61x33.
        MakeDestination(&out, w, h, rotation);
        ASSERT_EQ(0, ConvertToI420(c.type, src.data(), 0, 0, w, h, c.size, rotation, &out));
        EXPECT_TRUE(test::SamePixels(expected, out))
            << w << "x" << h << " type " << c.type << " rotation " << rotation;
      }
    }
  }
}

// A crop window of a packed picture: the library reads from the offset.
TEST(VideoFrameUtilsTest, ConvertToI420CropsFromTheOffset) {
  const int w = 64, h = 48;
  std::vector<uint8_t> argb = Noise(w * h * 4, 12);
  I420VideoFrame out;
  // The 32x16 destination defines the size of the crop window; the call itself passes only the
  // corner (8, 4) and the full picture size.
  MakeDestination(&out, 32, 16, 0);
  ASSERT_EQ(0, ConvertToI420(kARGB, argb.data(), 8, 4, w, h, argb.size(), 0, &out));
  I420VideoFrame expected;
  MakeDestination(&expected, 32, 16, 0);
  // The reference starts at the window's first pixel: 4 rows of 256 bytes plus 8 pixels of 4 bytes
  // is offset 1056. The stride stays that of the full 64 pixel row.
  libyuv::ARGBToI420(argb.data() + 4 * w * 4 + 8 * 4, w * 4, expected.buffer(kYPlane),
                     expected.stride(kYPlane), expected.buffer(kUPlane), expected.stride(kUPlane),
                     expected.buffer(kVPlane), expected.stride(kVPlane), 32, 16);
  EXPECT_TRUE(test::SamePixels(expected, out));
  // Codes beyond the table convert nothing.
  EXPECT_EQ(-1, ConvertToI420(static_cast<VideoType>(20), argb.data(), 0, 0, w, h, argb.size(),
                              0, &out));
}

// The pixel library reads what the type and size imply, whatever length it is
// told: a short buffer or a window outside the picture is refused before it.
// Each buffer is a heap block of exactly its length, so an over-read shows
// under the address sanitizer.
TEST(VideoFrameUtilsTest, ConvertToI420RefusesBuffersShorterThanWhatIsRead) {
  struct Case {
    const char* name;
    VideoType type;
    int w, h;  // source size; the destination is the same
    int crop_x, crop_y;
    // Serves both as the allocated length and as the sample size passed in, so what the function
    // is told matches the real block.
    int64_t bytes;
    int expected;
  };
  // Refused and accepted lengths are paired around the exact limit. UYVY at 61x33 needs 62 * 2 *
  // 33 = 4092 bytes, so the 4026 bytes of w*h*2 fail. The crop rows have a full buffer, so they
  // can fail only on the window test: 1 + 16 exceeds a width of 16.
  const Case cases[] = {
      // Packed 4:2:2 rows hold whole pixel pairs: an odd width reads one more.
      {"UYVY 61x33 of w*h*2", kUYVY, 61, 33, 0, 0, 61 * 33 * 2, -1},
      {"UYVY 61x33 of even rows", kUYVY, 61, 33, 0, 0, 62 * 33 * 2, 0},
      {"YUY2 1x1 of 2 bytes", kYUY2, 1, 1, 0, 0, 2, -1},
      {"YUY2 1x1 of 4 bytes", kYUY2, 1, 1, 0, 0, 4, 0},
      {"YUY2 bottom-up 63x-5", kYUY2, 63, -5, 0, 0, 64 * 5 * 2, 0},
      {"ARGB one byte short", kARGB, 16, 8, 0, 0, 16 * 8 * 4 - 1, -1},
      {"I420 one byte short", kI420, 61, 33, 0, 0, CalcBufferSize(kI420, 61, 33) - 1, -1},
      {"NV12 exact", kNV12, 61, 33, 0, 0, CalcBufferSize(kNV12, 61, 33), 0},
      {"crop beyond the right edge", kARGB, 16, 8, 1, 0, 16 * 8 * 4, -1},
      {"crop below the last row", kARGB, 16, 8, 0, 1, 16 * 8 * 4, -1},
      {"negative crop", kARGB, 16, 8, -1, 0, 16 * 8 * 4, -1},
  };
  for (const Case& c : cases) {
    std::unique_ptr<uint8_t[]> src(new uint8_t[static_cast<size_t>(c.bytes)]);
    // The accepted cases really read the block, so it must hold defined bytes.
    std::memset(src.get(), 0x5a, static_cast<size_t>(c.bytes));
    I420VideoFrame out;
    // A negative source height means rows stored bottom-up; the destination still needs the
    // positive size.
    MakeDestination(&out, c.w, std::abs(c.h), 0);
    EXPECT_EQ(c.expected, ConvertToI420(c.type, src.get(), c.crop_x, c.crop_y, c.w, c.h,
                                        static_cast<size_t>(c.bytes), 0, &out))
        << c.name;
  }
}

TEST(VideoFrameUtilsTest, ConvertFromI420AndMirrorsMatchBareLibrary) {
  for (const Size& s : kSizes) {
    const int w = s.w, h = s.h;
    I420VideoFrame frame;
    test::MakeNoiseFrame(&frame, w, h, 5 + w);
    std::vector<uint8_t> argb(w * h * 4), expected(w * h * 4);
    // A destination stride of 0 selects tightly packed rows, which the reference call spells out
    // as w * 4.
    ASSERT_EQ(0, ConvertFromI420(frame, kARGB, 0, argb.data()));
    libyuv::I420ToARGB(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                       frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                       expected.data(), w * 4, w, h);
    EXPECT_EQ(expected, argb) << w << "x" << h;
    // YV12 is the same frame with the chroma planes exchanged.
    ASSERT_EQ(0, ConvertFromYV12(frame, kARGB, 0, argb.data()));
    // The V plane is passed where U is expected and the other way round, to mirror what
    // ConvertFromYV12 does.
    libyuv::I420ToARGB(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kVPlane),
                       frame.stride(kVPlane), frame.buffer(kUPlane), frame.stride(kUPlane),
                       expected.data(), w * 4, w, h);
    EXPECT_EQ(expected, argb);

    I420VideoFrame mirrored;
    // The mirror functions do not allocate, so the destination needs the source's size beforehand.
    // Different noise in it makes samples left unwritten show up as mismatches.
    test::MakeNoiseFrame(&mirrored, w, h, 9);
    ASSERT_EQ(0, MirrorI420LeftRight(&frame, &mirrored));
    // This overwrites the left-right result, so the loop below judges the up-down copy alone; the
    // left-right call is repeated before its own check.
    ASSERT_EQ(0, MirrorI420UpDown(&frame, &mirrored));
    // Up-down: row r is the source's row h - 1 - r, plane by plane.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        ASSERT_EQ(frame.buffer(kYPlane)[(h - 1 - r) * frame.stride(kYPlane) + c],
                  mirrored.buffer(kYPlane)[r * mirrored.stride(kYPlane) + c]);
    ASSERT_EQ(0, MirrorI420LeftRight(&frame, &mirrored));
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        ASSERT_EQ(frame.buffer(kYPlane)[r * frame.stride(kYPlane) + (w - 1 - c)],
                  mirrored.buffer(kYPlane)[r * mirrored.stride(kYPlane) + c]);
    // Chroma is mirrored within its rounded-up width, so at 61 pixels column 0 must come from
    // column 30. Only the first V row is compared.
    const int cw = (w + 1) / 2;
    for (int c = 0; c < cw; ++c)
      ASSERT_EQ(frame.buffer(kVPlane)[cw - 1 - c], mirrored.buffer(kVPlane)[c]);
    // One extra column is enough for both mirrors to refuse the pair.
    I420VideoFrame other;
    test::MakeNoiseFrame(&other, w + 1, h, 1);
    EXPECT_EQ(-1, MirrorI420LeftRight(&frame, &other));
    EXPECT_EQ(-1, MirrorI420UpDown(&frame, &other));
  }
}

TEST(VideoFrameUtilsTest, ScalerMatchesBareLibrary) {
  for (const Size& s : kSizes) {
    I420VideoFrame src;
    test::MakeNoiseFrame(&src, s.w, s.h, 11);
    for (ScaleMethod method : {kScalePoint, kScaleBilinear, kScaleBox}) {
      // Adding 1 keeps the target valid for the smallest source: 1x1 gives 2 / 3 + 1 = 1 by 0 + 1
      // = 1. For 640x480 the target is 427x241, so odd targets are covered too.
      const int dw = 2 * s.w / 3 + 1, dh = s.h / 2 + 1;
      Scaler scaler;
      I420VideoFrame dst;
      // The scaler is created inside the loop because this check needs one on which Set has not
      // yet succeeded.
      EXPECT_EQ(-2, scaler.Scale(src, &dst));
      ASSERT_EQ(0, scaler.Set(s.w, s.h, dw, dh, kI420, kI420, method));
      ASSERT_EQ(0, scaler.Scale(src, &dst));
      // Scale requests a stride equal to the width, so this shows that the created frame has its
      // stride rounded up.
      EXPECT_EQ(0, dst.stride(kYPlane) % 16);
      I420VideoFrame expected;
      MakeDestination(&expected, dw, dh, 0);
      libyuv::I420Scale(src.buffer(kYPlane), src.stride(kYPlane), src.buffer(kUPlane),
                        src.stride(kUPlane), src.buffer(kVPlane), src.stride(kVPlane), s.w, s.h,
                        expected.buffer(kYPlane), expected.stride(kYPlane),
                        expected.buffer(kUPlane), expected.stride(kUPlane),
                        expected.buffer(kVPlane), expected.stride(kVPlane), dw, dh,
                        static_cast<libyuv::FilterMode>(method));
      EXPECT_TRUE(test::SamePixels(expected, dst)) << s.w << "x" << s.h << " " << method;
    }
  }
}

TEST(VideoFrameUtilsTest, ScalerRefusesOtherSizesAndTypes) {
  Scaler scaler;
  // Matching types are not enough, since NV12 interleaves its chroma. The next line has two
  // supported types that differ, which is refused as well.
  EXPECT_EQ(-1, scaler.Set(64, 64, 32, 32, kNV12, kNV12, kScaleBox));
  EXPECT_EQ(-1, scaler.Set(64, 64, 32, 32, kI420, kYV12, kScaleBox));
  EXPECT_EQ(-1, scaler.Set(0, 64, 32, 32, kI420, kI420, kScaleBox));
  I420VideoFrame src, dst;
  test::MakeNoiseFrame(&src, 32, 32, 1);
  // The failed Set calls leave the scaler unconfigured, so a non-empty source gives -2 and not -1.
  EXPECT_EQ(-2, scaler.Scale(src, &dst));
  ASSERT_EQ(0, scaler.Set(64, 64, 32, 32, kYV12, kYV12, kScaleBox));
  // A source smaller than the configured one would be read past its rows.
  EXPECT_EQ(-1, scaler.Scale(src, &dst));
  I420VideoFrame empty;
  EXPECT_EQ(-1, scaler.Scale(empty, &dst));
}

TEST(VideoFrameUtilsTest, QualityMetricsMatchTheLibraryOnARgb565RoundTrip) {
  I420VideoFrame ref;
  test::MakeNoiseFrame(&ref, 640, 480, 21);
  // Identical pictures hit the cap of 48.
  EXPECT_EQ(48.0, I420PSNR(&ref, &ref));
  EXPECT_EQ(-1.0, I420PSNR(&ref, nullptr));
  std::vector<uint8_t> rgb(640 * 480 * 2);
  // RGB565 keeps 5 or 6 bits per channel, so the round trip loses detail and gives a finite score.
  ASSERT_EQ(0, ConvertFromI420(ref, kRGB565, 0, rgb.data()));
  I420VideoFrame back;
  MakeDestination(&back, 640, 480, 0);
  ASSERT_EQ(0, ConvertToI420(kRGB565, rgb.data(), 0, 0, 640, 480, rgb.size(), 0, &back));
  const double psnr = libyuv::I420Psnr(
      ref.buffer(kYPlane), ref.stride(kYPlane), ref.buffer(kUPlane), ref.stride(kUPlane),
      ref.buffer(kVPlane), ref.stride(kVPlane), back.buffer(kYPlane), back.stride(kYPlane),
      back.buffer(kUPlane), back.stride(kUPlane), back.buffer(kVPlane), back.stride(kVPlane), 640,
      480);
  const double ssim = libyuv::I420Ssim(
      ref.buffer(kYPlane), ref.stride(kYPlane), ref.buffer(kUPlane), ref.stride(kUPlane),
      ref.buffer(kVPlane), ref.stride(kVPlane), back.buffer(kYPlane), back.stride(kYPlane),
      back.buffer(kUPlane), back.stride(kUPlane), back.buffer(kVPlane), back.stride(kVPlane), 640,
      480);
  // Below the cap I420PSNR returns the library's value unchanged, which is what makes the exact
  // comparison of doubles on the next line valid.
  ASSERT_LT(psnr, 48.0);
  EXPECT_EQ(psnr, I420PSNR(&ref, &back));
  EXPECT_EQ(ssim, I420SSIM(&ref, &back));
  I420VideoFrame small;
  test::MakeNoiseFrame(&small, 320, 240, 1);
  EXPECT_EQ(-1.0, I420SSIM(&ref, &small));
}

TEST(VideoFrameUtilsTest, Nv12ToRgb565AndRgb24ToArgb) {
  const int w = 61, h = 33;
  std::vector<uint8_t> nv12 = Noise(CalcBufferSize(kNV12, w, h), 3);
  std::vector<uint8_t> out(w * h * 2), expected(w * h * 2);
  ASSERT_EQ(0, ConvertNV12ToRGB565(nv12.data(), out.data(), w, h));
  // Chroma starts after 61 * 33 = 2013 luma bytes, and its rows are 62 bytes long.
  libyuv::NV12ToRGB565(nv12.data(), w, nv12.data() + w * h, 2 * ((w + 1) / 2), expected.data(),
                       2 * w, w, h);
  EXPECT_EQ(expected, out);
  std::vector<uint8_t> rgb = Noise(w * h * 3, 4);
  std::vector<uint8_t> argb(w * h * 4), argb_expected(w * h * 4);
  // The final 0 asks for the default stride of four bytes per pixel, here 244.
  ASSERT_EQ(0, ConvertRGB24ToARGB(rgb.data(), argb.data(), w, h, 0));
  libyuv::RGB24ToARGB(rgb.data(), 3 * w, argb_expected.data(), 4 * w, w, h);
  EXPECT_EQ(argb_expected, argb);
}

TEST(VideoFrameUtilsTest, ExtractBufferDropsStridePadding) {
  I420VideoFrame frame;
  // The strides of 16 and 8 are far wider than the 3 and 2 visible samples. FillNoise fills the
  // padding too, so padding copied by mistake would shift the output.
  ASSERT_EQ(0, frame.CreateEmptyFrame(3, 3, 16, 8, 8));
  test::FillNoise(&frame, 8);
  std::vector<uint8_t> out(17);
  // 3x3 packs into 17 bytes, so a size of 16 is one short and must be refused.
  EXPECT_EQ(-1, ExtractBuffer(frame, 16, out.data()));
  ASSERT_EQ(17, ExtractBuffer(frame, out.size(), out.data()));
  // The packed planes start at 0, 9 and 13. In the frame a second row starts one stride later, so
  // the last V sample is at 8 + 1 = 9 there and at 13 + 3 = 16 in the output.
  EXPECT_EQ(frame.buffer(kYPlane)[16], out[3]);       // second luma row
  EXPECT_EQ(frame.buffer(kUPlane)[8], out[9 + 2]);    // second chroma row
  EXPECT_EQ(frame.buffer(kVPlane)[9], out[13 + 3]);   // last sample
  I420VideoFrame empty;
  EXPECT_EQ(-1, ExtractBuffer(empty, out.size(), out.data()));

  // On Linux writes to this device fail as if the disk were full. Where it cannot be opened, the
  // check is skipped.
  FILE* full = fopen("/dev/full", "wb");
  if (full != nullptr) {
    // Without buffering fwrite reports the failure at once. With a buffer the 17 bytes would be
    // accepted and the error would appear only at a later flush.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(-1, PrintI420VideoFrame(frame, full));
    fclose(full);
  }
  EXPECT_EQ(-1, PrintI420VideoFrame(frame, nullptr));
}

}  // namespace
}  // namespace TavixRTC
