#include <pixman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "video_engine/screen_capture/desktop_region.h"
#include "video_engine/screen_capture/screen_capturer_helper.h"

namespace {

using TavixRTC::DesktopRect;
using TavixRTC::DesktopRegion;
using TavixRTC::DesktopSize;
using TavixRTC::ScreenCapturerHelper;

std::vector<DesktopRect> Rects(const DesktopRegion& region) {
  std::vector<DesktopRect> out;
  for (DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) out.push_back(it.rect());
  return out;
}

void ExpectRects(const DesktopRegion& region, const std::vector<DesktopRect>& expected) {
  const std::vector<DesktopRect> got = Rects(region);
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].equals(expected[i]))
        << i << ": (" << got[i].left() << "," << got[i].top() << "," << got[i].right() << ","
        << got[i].bottom() << ")";
  }
}

// Every promise the band structure makes after a public operation.
::testing::AssertionResult InvariantsHold(const DesktopRegion& region) {
  const DesktopRegion::Row* previous = nullptr;
  for (const auto& entry : region.rows()) {
    const DesktopRegion::Row* row = entry.second;
    if (entry.first != row->bottom) return ::testing::AssertionFailure() << "key is not bottom";
    if (row->top >= row->bottom) return ::testing::AssertionFailure() << "empty band";
    if (row->spans.empty()) return ::testing::AssertionFailure() << "band without spans";
    for (size_t i = 0; i < row->spans.size(); ++i) {
      if (row->spans[i].left >= row->spans[i].right)
        return ::testing::AssertionFailure() << "empty span";
      if (i > 0 && row->spans[i - 1].right >= row->spans[i].left)
        return ::testing::AssertionFailure() << "spans touch or overlap at " << row->top;
    }
    if (previous) {
      if (previous->bottom > row->top) return ::testing::AssertionFailure() << "bands overlap";
      if (previous->bottom == row->top && previous->spans == row->spans)
        return ::testing::AssertionFailure() << "unmerged bands at " << row->top;
    }
    previous = row;
  }
  return ::testing::AssertionSuccess();
}

TEST(DesktopRegionTest, AddRectCasesGiveTheExpectedBandsAndRectangles) {
  struct Case {
    std::vector<DesktopRect> add;
    size_t bands;
    std::vector<DesktopRect> rects;
  };
  const Case cases[] = {
      {{DesktopRect::MakeLTRB(0, 0, 10, 10), DesktopRect::MakeLTRB(10, 0, 20, 10)},
       1,
       {DesktopRect::MakeLTRB(0, 0, 20, 10)}},
      {{DesktopRect::MakeLTRB(0, 0, 10, 10), DesktopRect::MakeLTRB(0, 10, 10, 20)},
       1,
       {DesktopRect::MakeLTRB(0, 0, 10, 20)}},
      {{DesktopRect::MakeLTRB(0, 0, 10, 10), DesktopRect::MakeLTRB(5, 5, 15, 15)},
       3,
       {DesktopRect::MakeLTRB(0, 0, 10, 5), DesktopRect::MakeLTRB(0, 5, 15, 10),
        DesktopRect::MakeLTRB(5, 10, 15, 15)}},
      // Empty rectangles are ignored.
      {{DesktopRect::MakeLTRB(5, 5, 5, 10), DesktopRect::MakeLTRB(3, 9, 8, 2)}, 0, {}},
      // A rectangle that swallows earlier ones.
      {{DesktopRect::MakeLTRB(2, 2, 4, 4), DesktopRect::MakeLTRB(6, 2, 8, 4),
        DesktopRect::MakeLTRB(0, 0, 10, 10)},
       1,
       {DesktopRect::MakeLTRB(0, 0, 10, 10)}},
  };
  for (const Case& c : cases) {
    DesktopRegion region(c.add.data(), static_cast<int>(c.add.size()));
    EXPECT_TRUE(InvariantsHold(region));
    EXPECT_EQ(c.bands, region.rows().size());
    ExpectRects(region, c.rects);
  }
  // The first case's single band holds the single span (0, 20).
  DesktopRegion joined;
  joined.AddRect(DesktopRect::MakeLTRB(0, 0, 10, 10));
  joined.AddRect(DesktopRect::MakeLTRB(10, 0, 20, 10));
  ASSERT_EQ(1u, joined.rows().begin()->second->spans.size());
  EXPECT_EQ(DesktopRegion::RowSpan(0, 20), joined.rows().begin()->second->spans[0]);
}

TEST(DesktopRegionTest, SubtractEdgeCases) {
  DesktopRegion region;
  region.AddRect(DesktopRect::MakeLTRB(0, 0, 10, 10));
  region.AddRect(DesktopRect::MakeLTRB(5, 5, 15, 15));
  const DesktopRegion original(region);

  DesktopRegion same(region);
  same.Subtract(same);
  EXPECT_TRUE(same.is_empty());
  DesktopRegion copy(region);
  copy.Subtract(original);
  EXPECT_TRUE(copy.is_empty());

  DesktopRegion empty;
  empty.Subtract(region);
  EXPECT_TRUE(empty.is_empty());
  copy = region;
  copy.Subtract(DesktopRegion());
  EXPECT_TRUE(copy.Equals(original));

  // A hole in the middle splits the band into three.
  DesktopRegion square(DesktopRect::MakeLTRB(0, 0, 30, 30));
  square.Subtract(DesktopRect::MakeLTRB(10, 10, 20, 20));
  EXPECT_TRUE(InvariantsHold(square));
  ExpectRects(square, {DesktopRect::MakeLTRB(0, 0, 30, 10), DesktopRect::MakeLTRB(0, 10, 10, 20),
                       DesktopRect::MakeLTRB(20, 10, 30, 20), DesktopRect::MakeLTRB(0, 20, 30, 30)});
}

TEST(DesktopRegionTest, IntersectEdgeCases) {
  DesktopRegion region(DesktopRect::MakeLTRB(0, 0, 10, 10));
  region.IntersectWith(DesktopRect::MakeLTRB(20, 20, 30, 30));
  EXPECT_TRUE(region.is_empty());

  DesktopRect rect = DesktopRect::MakeLTRB(0, 0, 10, 10);
  rect.IntersectWith(DesktopRect::MakeLTRB(20, 20, 30, 30));
  EXPECT_TRUE(rect.equals(DesktopRect::MakeLTRB(0, 0, 0, 0)));
  rect = DesktopRect::MakeLTRB(0, 0, 10, 10);
  rect.IntersectWith(DesktopRect::MakeLTRB(5, -5, 30, 7));
  EXPECT_TRUE(rect.equals(DesktopRect::MakeLTRB(5, 0, 10, 7)));

  // Either operand may be the region itself.
  DesktopRegion a(DesktopRect::MakeLTRB(0, 0, 10, 10));
  DesktopRegion b(DesktopRect::MakeLTRB(5, 5, 15, 15));
  a.Intersect(a, b);
  ExpectRects(a, {DesktopRect::MakeLTRB(5, 5, 10, 10)});
}

TEST(DesktopRegionTest, TranslateKeepsOrMovesBandKeys) {
  DesktopRegion region;
  region.AddRect(DesktopRect::MakeLTRB(0, 0, 10, 10));
  region.AddRect(DesktopRect::MakeLTRB(5, 5, 15, 15));
  std::vector<int32_t> keys;
  for (const auto& entry : region.rows()) keys.push_back(entry.first);

  DesktopRegion right(region);
  right.Translate(7, 0);
  std::vector<int32_t> right_keys;
  for (const auto& entry : right.rows()) right_keys.push_back(entry.first);
  EXPECT_EQ(keys, right_keys);
  ExpectRects(right, {DesktopRect::MakeLTRB(7, 0, 17, 5), DesktopRect::MakeLTRB(7, 5, 22, 10),
                      DesktopRect::MakeLTRB(12, 10, 22, 15)});

  DesktopRegion down(region);
  down.Translate(0, -20);
  EXPECT_TRUE(InvariantsHold(down));
  std::vector<int32_t> down_keys;
  for (const auto& entry : down.rows()) down_keys.push_back(entry.first);
  ASSERT_EQ(keys.size(), down_keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i] - 20, down_keys[i]);
  for (const auto& entry : down.rows()) EXPECT_EQ(entry.first, entry.second->bottom);
}

TEST(DesktopRegionTest, EqualsComparesBandsAndSpans) {
  DesktopRegion empty1, empty2;
  EXPECT_TRUE(empty1.Equals(empty2));
  DesktopRegion one(DesktopRect::MakeLTRB(0, 0, 4, 4));
  EXPECT_FALSE(one.Equals(empty1));
  EXPECT_FALSE(empty1.Equals(one));
  DesktopRegion two;
  two.AddRect(DesktopRect::MakeLTRB(0, 0, 4, 2));
  two.AddRect(DesktopRect::MakeLTRB(0, 2, 4, 4));
  EXPECT_TRUE(one.Equals(two));
  two.AddRect(DesktopRect::MakeLTRB(0, 4, 1, 5));
  EXPECT_FALSE(one.Equals(two));
}

TEST(ScreenCapturerHelperTest, ExpandToGridAndTakingTheRegion) {
  DesktopRegion in(DesktopRect::MakeLTRB(33, 1, 34, 2));
  DesktopRegion out;
  ScreenCapturerHelper::ExpandToGrid(in, 5, &out);
  ExpectRects(out, {DesktopRect::MakeLTRB(32, 0, 64, 32)});
  // Negative coordinates move towards minus infinity.
  ScreenCapturerHelper::ExpandToGrid(DesktopRegion(DesktopRect::MakeLTRB(-3, -33, -1, -32)), 4,
                                     &out);
  ExpectRects(out, {DesktopRect::MakeLTRB(-16, -48, 0, -32)});

  ScreenCapturerHelper helper;
  helper.InvalidateScreen(DesktopSize(50, 40));
  DesktopRegion taken(DesktopRect::MakeLTRB(100, 100, 101, 101));
  helper.TakeInvalidRegion(&taken);
  ExpectRects(taken, {DesktopRect::MakeLTRB(0, 0, 50, 40)});
  helper.TakeInvalidRegion(&taken);
  EXPECT_TRUE(taken.is_empty());

  // With a grid, the expanded region is clipped to the most recent size.
  helper.SetLogGridSize(5);
  helper.set_size_most_recent(DesktopSize(50, 40));
  helper.InvalidateRegion(DesktopRegion(DesktopRect::MakeLTRB(33, 1, 34, 2)));
  helper.TakeInvalidRegion(&taken);
  ExpectRects(taken, {DesktopRect::MakeLTRB(32, 0, 50, 32)});
  helper.InvalidateScreen(DesktopSize(5, 5));
  helper.ClearInvalidRegion();
  helper.TakeInvalidRegion(&taken);
  EXPECT_TRUE(taken.is_empty());
}

// --- Seeded comparison with pixman on a 64 x 64 grid ---

constexpr int kGrid = 64;

struct Pixmap {
  explicit Pixmap(pixman_region32_t* region) {
    int count = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(region, &count);
    for (int i = 0; i < count; ++i) Fill(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2);
  }
  explicit Pixmap(const DesktopRegion& region) {
    for (DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) {
      const DesktopRect& r = it.rect();
      Fill(r.left(), r.top(), r.right(), r.bottom());
    }
  }
  // Counts coverage so a pixel reported twice shows up as well. The grid is
  // larger than 64 x 64 because translation moves regions out of it.
  void Fill(int l, int t, int r, int b) {
    l = std::max(l, -2 * kGrid);
    t = std::max(t, -2 * kGrid);
    r = std::min(r, 3 * kGrid);
    b = std::min(b, 3 * kGrid);
    for (int y = t; y < b; ++y) {
      for (int x = l; x < r; ++x) ++cells[(y + 2 * kGrid) * 5 * kGrid + x + 2 * kGrid];
    }
  }
  std::vector<uint8_t> cells = std::vector<uint8_t>(25 * kGrid * kGrid);
};

class RandomRegions {
 public:
  explicit RandomRegions(uint32_t seed) : rng_(seed) {}
  DesktopRect Rect() {
    std::uniform_int_distribution<int> pos(0, kGrid - 1);
    int l = pos(rng_), t = pos(rng_);
    std::uniform_int_distribution<int> w(1, kGrid - l), h(1, kGrid - t);
    return DesktopRect::MakeXYWH(l, t, w(rng_), h(rng_));
  }
  int Operation() { return std::uniform_int_distribution<int>(0, 5)(rng_); }
  int Shift() { return std::uniform_int_distribution<int>(-8, 8)(rng_); }

 private:
  std::mt19937 rng_;
};

void AddToPixman(pixman_region32_t* region, const DesktopRect& r) {
  pixman_region32_union_rect(region, region, r.left(), r.top(), r.width(), r.height());
}

TEST(DesktopRegionTest, TenThousandSeededOperationsMatchPixman) {
  RandomRegions random(20140101);
  DesktopRegion ours;
  pixman_region32_t theirs;
  pixman_region32_init(&theirs);
  for (int step = 0; step < 10000; ++step) {
    if (step % 100 == 0) {
      // Start afresh now and then so the regions do not drift out of the grid.
      ours.Clear();
      pixman_region32_clear(&theirs);
    }
    const int op = random.Operation();
    if (op <= 1) {
      const DesktopRect r = random.Rect();
      ours.AddRect(r);
      AddToPixman(&theirs, r);
    } else if (op == 2 || op == 3) {
      // An operand region of one to four rectangles.
      DesktopRegion other;
      pixman_region32_t other_px;
      pixman_region32_init(&other_px);
      const int count = 1 + step % 4;
      for (int i = 0; i < count; ++i) {
        const DesktopRect r = random.Rect();
        other.AddRect(r);
        AddToPixman(&other_px, r);
      }
      if (op == 2) {
        ours.IntersectWith(other);
        pixman_region32_intersect(&theirs, &theirs, &other_px);
      } else {
        ours.Subtract(other);
        pixman_region32_subtract(&theirs, &theirs, &other_px);
      }
      pixman_region32_fini(&other_px);
    } else if (op == 4) {
      const DesktopRect r = random.Rect();
      ours.Subtract(r);
      pixman_region32_t rect_px;
      pixman_region32_init_rect(&rect_px, r.left(), r.top(), r.width(), r.height());
      pixman_region32_subtract(&theirs, &theirs, &rect_px);
      pixman_region32_fini(&rect_px);
    } else {
      const int dx = random.Shift(), dy = random.Shift();
      ours.Translate(dx, dy);
      pixman_region32_translate(&theirs, dx, dy);
    }
    ASSERT_TRUE(InvariantsHold(ours)) << "step " << step << " op " << op;
    const Pixmap mine(ours);
    ASSERT_TRUE(mine.cells == Pixmap(&theirs).cells) << "step " << step << " op " << op;
    // Iteration reports every pixel once.
    ASSERT_TRUE(std::all_of(mine.cells.begin(), mine.cells.end(), [](uint8_t c) { return c <= 1; }));
    // A copy rebuilt from the rectangles is the same region.
    DesktopRegion rebuilt;
    for (const DesktopRect& r : Rects(ours)) rebuilt.AddRect(r);
    ASSERT_TRUE(rebuilt.Equals(ours)) << "step " << step;
  }
  pixman_region32_fini(&theirs);
}

}  // namespace
