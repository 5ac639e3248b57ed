#include "video_engine/screen_capture/differ.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "common_video/print_string.h"
#include "video_engine/screen_capture/differ_block.h"

namespace TavixRTC {
namespace {

std::vector<DesktopRect> Rects(const DesktopRegion& region) {
  std::vector<DesktopRect> out;
  for (DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) out.push_back(it.rect());
  return out;
}

void ExpectRects(const DesktopRegion& region, std::vector<DesktopRect> expected) {
  std::vector<DesktopRect> got = Rects(region);
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(expected[i].equals(got[i]))
        << i << ": " << got[i].left() << "," << got[i].top() << "," << got[i].right() << ","
        << got[i].bottom();
}

class DifferTest : public ::testing::Test {
 protected:
  void Init(int w, int h) {
    width_ = w;
    height_ = h;
    prev_.assign(w * h * 4, 0);
    curr_ = prev_;
    differ_.reset(new Differ(w, h, 4, w * 4));
  }
  void Touch(int x, int y) { curr_[(y * width_ + x) * 4 + 1] ^= 0x5A; }
  DesktopRegion Diff() {
    DesktopRegion region;
    region.AddRect(DesktopRect::MakeXYWH(0, 0, 1, 1));  // cleared first
    differ_->CalcDirtyRegion(prev_.data(), curr_.data(), &region);
    return region;
  }
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> prev_, curr_;
  std::unique_ptr<Differ> differ_;
};

TEST_F(DifferTest, IdenticalPicturesGiveNothing) {
  Init(100, 70);
  EXPECT_TRUE(Diff().is_empty());
}

TEST_F(DifferTest, OnePixelGivesItsBlockCutAtTheEdge) {
  Init(100, 70);
  Touch(99, 69);
  ExpectRects(Diff(), {DesktopRect::MakeLTRB(96, 64, 100, 70)});
  Init(100, 70);
  Touch(40, 10);
  ExpectRects(Diff(), {DesktopRect::MakeXYWH(32, 0, 32, 32)});
}

TEST_F(DifferTest, EverythingChangedAt33x33) {
  Init(33, 33);
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 33; ++x) Touch(x, y);
  ExpectRects(Diff(), {DesktopRect::MakeXYWH(0, 0, 33, 33)});
}

TEST_F(DifferTest, MergesRunsThenDownwards) {
  Init(128, 96);
  Touch(5, 5);
  Touch(40, 5);
  Touch(5, 40);
  ExpectRects(Diff(), {DesktopRect::MakeXYWH(0, 0, 64, 32), DesktopRect::MakeXYWH(0, 32, 32, 32)});
  // A full-width 2 x 2 square becomes one rectangle.
  Touch(40, 40);
  ExpectRects(Diff(), {DesktopRect::MakeXYWH(0, 0, 64, 64)});
}

TEST_F(DifferTest, SmallPicturesUsePartialComparisons) {
  Init(20, 10);
  EXPECT_TRUE(Diff().is_empty());
  Touch(19, 9);
  ExpectRects(Diff(), {DesktopRect::MakeXYWH(0, 0, 20, 10)});
}

TEST(BlockDifferenceTest, Sse2AgreesWithC) {
  std::mt19937 rng(5);
  const int stride = 32 * 4 * 2;
  std::vector<uint8_t> a(stride * 32), b;
  for (int trial = 0; trial < 500; ++trial) {
    for (uint8_t& v : a) v = static_cast<uint8_t>(rng());
    b = a;
    if (trial % 2 == 0) b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    const int c = BlockDifference_C(a.data(), b.data(), stride);
    EXPECT_EQ(c, BlockDifference_SSE2_W32(a.data(), b.data(), stride));
    EXPECT_EQ(c, BlockDifference(a.data(), b.data(), stride));
    // The narrow variant looks at the left 16 pixels only.
    bool left_differs = false;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x)
        if (a[y * stride + x] != b[y * stride + x]) left_differs = true;
    EXPECT_EQ(left_differs ? 1 : 0, BlockDifference_SSE2_W16(a.data(), b.data(), stride));
  }
  // A difference of 255 in every byte saturates rather than wrapping to 0.
  std::vector<uint8_t> zeros(stride * 32, 0), ones(stride * 32, 255);
  EXPECT_EQ(1, BlockDifference_SSE2_W32(zeros.data(), ones.data(), stride));
}

TEST(DesktopRegionTest, AddRectKeepsBandsMergedAndIteratesRectangles) {
  DesktopRegion region;
  region.AddRect(DesktopRect::MakeXYWH(0, 0, 10, 10));
  region.AddRect(DesktopRect::MakeXYWH(0, 10, 10, 10));  // touching, same span: one band
  ExpectRects(region, {DesktopRect::MakeLTRB(0, 0, 10, 20)});
  region.AddRect(DesktopRect::MakeXYWH(5, 5, 10, 10));
  ExpectRects(region, {DesktopRect::MakeLTRB(0, 0, 10, 5), DesktopRect::MakeLTRB(0, 5, 15, 15),
                       DesktopRect::MakeLTRB(0, 15, 10, 20)});
  region.AddRect(DesktopRect::MakeXYWH(20, 0, 5, 20));
  region.AddRect(DesktopRect::MakeXYWH(15, 0, 5, 20));  // touches: spans merge
  region.AddRect(DesktopRect::MakeXYWH(10, 0, 5, 20));
  region.AddRect(DesktopRect::MakeXYWH(0, 0, 0, 5));    // empty: ignored
  ExpectRects(region, {DesktopRect::MakeLTRB(0, 0, 25, 20)});

  DesktopRegion same(DesktopRect::MakeLTRB(0, 0, 25, 20));
  EXPECT_TRUE(region.Equals(same));
  DesktopRegion other(DesktopRect::MakeLTRB(0, 0, 25, 21));
  EXPECT_FALSE(region.Equals(other));
  EXPECT_FALSE(region.Equals(DesktopRegion()));
  EXPECT_TRUE(DesktopRegion().Equals(DesktopRegion()));
  DesktopRegion copy = region;
  EXPECT_TRUE(copy.Equals(region));
  region.Clear();
  EXPECT_TRUE(region.is_empty());
  EXPECT_FALSE(copy.is_empty());
}

TEST(DesktopRegionTest, StackedRectanglesOfOneColumnIterateAsOne) {
  DesktopRegion region;
  region.AddRect(DesktopRect::MakeLTRB(0, 0, 10, 10));
  region.AddRect(DesktopRect::MakeLTRB(20, 5, 30, 15));
  region.AddRect(DesktopRect::MakeLTRB(0, 10, 10, 20));
  ExpectRects(region, {DesktopRect::MakeLTRB(0, 0, 10, 20), DesktopRect::MakeLTRB(20, 5, 30, 15)});
}

// Seeded: the region covers exactly the union of the rectangles added.
TEST(DesktopRegionTest, RandomUnionsCoverTheRightPixels) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 200; ++trial) {
    bool grid[40][40] = {};
    DesktopRegion region;
    for (int i = 0; i < 6; ++i) {
      const int l = rng() % 40, t = rng() % 40;
      const int r = l + rng() % (41 - l), b = t + rng() % (41 - t);
      region.AddRect(DesktopRect::MakeLTRB(l, t, r, b));
      for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x) grid[y][x] = true;
    }
    bool seen[40][40] = {};
    for (const DesktopRect& rect : Rects(region)) {
      ASSERT_FALSE(rect.is_empty());
      for (int y = rect.top(); y < rect.bottom(); ++y)
        for (int x = rect.left(); x < rect.right(); ++x) {
          ASSERT_FALSE(seen[y][x]) << "overlap";
          seen[y][x] = true;
        }
    }
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(grid[y][x], seen[y][x]) << trial;
  }
}

TEST(PrintStringTest, LettersAndEdges) {
  const int w = 40, h = 20;
  std::vector<uint8_t> plane(w * h, 200);
  PrintStringOnY(plane.data(), w, h, 2, 3, "%s", "ab");
  std::vector<uint8_t> upper(w * h, 200);
  PrintStringOnY(upper.data(), w, h, 2, 3, "AB");
  EXPECT_EQ(upper, plane);
  bool ink_a = false, ink_b = false;
  for (int y = 3; y < 15; ++y) {
    for (int x = 2; x < 10; ++x) ink_a |= plane[y * w + x] == 0;
    for (int x = 12; x < 20; ++x) ink_b |= plane[y * w + x] == 0;
  }
  EXPECT_TRUE(ink_a);
  EXPECT_TRUE(ink_b);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = y >= 3 && y < 15 && x >= 2 && x < 20;
      if (!inside) {
        ASSERT_EQ(200, plane[y * w + x]);
      }
    }
  // A glyph crossing the right or bottom edge is left out whole.
  std::vector<uint8_t> clipped(w * h, 200);
  PrintStringOnY(clipped.data(), w, h, 30, 0, "AB");  // B would span 40..47
  for (int y = 0; y < h; ++y)
    for (int x = 38; x < w; ++x) ASSERT_EQ(200, clipped[y * w + x]);
  std::vector<uint8_t> low(w * h, 200);
  PrintStringOnY(low.data(), w, h, 0, 9, "A");
  EXPECT_EQ(std::vector<uint8_t>(w * h, 200), low);
  PrintStringOnY(low.data(), w, h, 0, 0, "%s", "");
  PrintStringOnY(low.data(), w, h, 0, 0, " ~");
  EXPECT_EQ(std::vector<uint8_t>(w * h, 200), low);
}

}  // namespace
}  // namespace TavixRTC
