// A set of pixels kept as horizontal bands of spans. Bands never overlap, are
// keyed by their bottom and never empty; spans of a band are sorted and do
// not touch; touching bands with identical spans are merged.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "video_engine/screen_capture/desktop_geometry.h"

namespace TavixRTC {

class DesktopRegion {
 public:
  struct RowSpan {
    RowSpan(int32_t l, int32_t r) : left(l), right(r) {}
    bool operator==(const RowSpan& o) const { return left == o.left && right == o.right; }
    int32_t left;
    int32_t right;
  };
  typedef std::vector<RowSpan> RowSpanSet;

  struct Row {
    Row(int32_t t, int32_t b) : top(t), bottom(b) {}
    int32_t top;
    int32_t bottom;
    RowSpanSet spans;
  };
  typedef std::map<int32_t, Row*> Rows;

  class Iterator {
   public:
    explicit Iterator(const DesktopRegion& target);
    bool IsAtEnd() const;
    void Advance();
    const DesktopRect& rect() const { return rect_; }

   private:
    void UpdateCurrentRect();
    const DesktopRegion& region_;
    Rows::const_iterator row_;
    Rows::const_iterator previous_row_;
    RowSpanSet::const_iterator row_span_;
    DesktopRect rect_;
  };

  DesktopRegion();
  explicit DesktopRegion(const DesktopRect& rect);
  DesktopRegion(const DesktopRect* rects, int count);
  DesktopRegion(const DesktopRegion& other);
  ~DesktopRegion();
  DesktopRegion& operator=(const DesktopRegion& other);

  bool is_empty() const { return rows_.empty(); }
  bool Equals(const DesktopRegion& region) const;
  void Clear();
  void SetRect(const DesktopRect& rect);
  void AddRect(const DesktopRect& rect);
  void AddRects(const DesktopRect* rects, int count);
  void AddRegion(const DesktopRegion& region);
  // This region becomes region1 ∩ region2 (either may be this region).
  void Intersect(const DesktopRegion& region1, const DesktopRegion& region2);
  void IntersectWith(const DesktopRegion& region);
  void IntersectWith(const DesktopRect& rect);
  void Subtract(const DesktopRegion& region);
  void Subtract(const DesktopRect& rect);
  void Translate(int32_t dx, int32_t dy);
  void Swap(DesktopRegion* region);

  // The bands, for checks of the invariants.
  const Rows& rows() const { return rows_; }

 private:
  // Bands come from and go back to a per-thread store of spare ones.
  static Row* NewRow(int32_t top, int32_t bottom);
  static void DeleteRow(Row* row);
  static void AddSpanToRow(Row* row, int32_t left, int32_t right);
  static void IntersectRows(const RowSpanSet& set1, const RowSpanSet& set2, RowSpanSet* output);
  // |output| gets set_a - set_b; false (|output| then unfinished) when
  // nothing of set_a lies under set_b.
  static bool SubtractRows(const RowSpanSet& set_a, const RowSpanSet& set_b, RowSpanSet* output);
  static bool IsSpanInRow(const Row& row, const RowSpan& span);
  void MergeWithPrecedingRow(Rows::iterator row);

  Rows rows_;
};

}  // namespace TavixRTC
