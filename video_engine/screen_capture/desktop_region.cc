#include "video_engine/screen_capture/desktop_region.h"

#include <algorithm>

namespace TavixRTC {

namespace {

// Bands given up by one region operation are taken again by the next: screen
// capture builds, cuts and drops regions of much the same shape on every
// frame, and a band taken again keeps the room of its span list, so steady
// work allocates almost nothing. Each thread keeps its own, up to a bound.
constexpr size_t kKeptRows = 1024;

struct RowCache {
  std::vector<DesktopRegion::Row*> rows;
  ~RowCache();
};

// Trivially destroyed, so still readable while the thread's other objects are
// destroyed: a region destroyed after the cache frees its bands directly.
thread_local bool row_cache_gone = false;
thread_local RowCache row_cache;

RowCache::~RowCache() {
  row_cache_gone = true;
  for (DesktopRegion::Row* row : rows) delete row;
  rows.clear();
}

}  // namespace

DesktopRegion::Row* DesktopRegion::NewRow(int32_t top, int32_t bottom) {
  if (row_cache_gone || row_cache.rows.empty()) return new Row(top, bottom);
  Row* row = row_cache.rows.back();
  row_cache.rows.pop_back();
  row->top = top;
  row->bottom = bottom;
  row->spans.clear();
  return row;
}

void DesktopRegion::DeleteRow(Row* row) {
  if (row_cache_gone || row_cache.rows.size() >= kKeptRows) {
    delete row;
    return;
  }
  row_cache.rows.push_back(row);
}

DesktopRegion::DesktopRegion() = default;

DesktopRegion::DesktopRegion(const DesktopRect& rect) { AddRect(rect); }

DesktopRegion::DesktopRegion(const DesktopRect* rects, int count) { AddRects(rects, count); }

DesktopRegion::DesktopRegion(const DesktopRegion& other) { *this = other; }

DesktopRegion::~DesktopRegion() { Clear(); }

DesktopRegion& DesktopRegion::operator=(const DesktopRegion& other) {
  if (&other == this) return *this;
  Clear();
  for (const auto& entry : other.rows_) {
    Row* row = NewRow(entry.second->top, entry.second->bottom);
    row->spans = entry.second->spans;
    rows_.emplace_hint(rows_.end(), entry.first, row);
  }
  return *this;
}

bool DesktopRegion::Equals(const DesktopRegion& region) const {
  auto it1 = rows_.begin();
  auto it2 = region.rows_.begin();
  while (it1 != rows_.end()) {
    if (it2 == region.rows_.end() || it1->first != it2->first ||
        it1->second->top != it2->second->top || it1->second->bottom != it2->second->bottom ||
        it1->second->spans != it2->second->spans)
      return false;
    ++it1;
    ++it2;
  }
  return it2 == region.rows_.end();
}

void DesktopRegion::Clear() {
  for (auto& entry : rows_) DeleteRow(entry.second);
  rows_.clear();
}

void DesktopRegion::SetRect(const DesktopRect& rect) {
  Clear();
  AddRect(rect);
}

void DesktopRegion::AddRect(const DesktopRect& rect) {
  if (rect.is_empty()) return;
  int32_t top = rect.top();
  // The band that holds |top|, or the first one below it.
  Rows::iterator row = rows_.upper_bound(top);
  while (top < rect.bottom()) {
    if (row == rows_.end() || top < row->second->top) {
      int32_t bottom = rect.bottom();
      if (row != rows_.end() && row->second->top < bottom) bottom = row->second->top;
      row = rows_.emplace_hint(row, bottom, NewRow(top, bottom));
    } else if (top > row->second->top) {
      // Split off the part above |top|.
      Row* upper = NewRow(row->second->top, top);
      upper->spans = row->second->spans;
      rows_.emplace_hint(row, top, upper);
      row->second->top = top;
    }
    if (rect.bottom() < row->second->bottom) {
      // Split off the part below the rectangle.
      Row* upper = NewRow(row->second->top, rect.bottom());
      upper->spans = row->second->spans;
      row->second->top = rect.bottom();
      row = rows_.emplace_hint(row, rect.bottom(), upper);
    }
    AddSpanToRow(row->second, rect.left(), rect.right());
    top = row->second->bottom;
    MergeWithPrecedingRow(row);
    ++row;
  }
  if (row != rows_.end()) MergeWithPrecedingRow(row);
}

void DesktopRegion::AddRects(const DesktopRect* rects, int count) {
  for (int i = 0; i < count; ++i) AddRect(rects[i]);
}

void DesktopRegion::AddRegion(const DesktopRegion& region) {
  if (&region == this) return;
  for (Iterator it(region); !it.IsAtEnd(); it.Advance()) AddRect(it.rect());
}

void DesktopRegion::Intersect(const DesktopRegion& region1, const DesktopRegion& region2) {
  if (&region1 == this || &region2 == this) {
    // The bands are rebuilt from scratch, so the inputs must not be this region.
    DesktopRegion copy1(region1);
    DesktopRegion copy2(region2);
    Intersect(copy1, copy2);
    return;
  }
  Clear();
  Rows::const_iterator it1 = region1.rows_.begin();
  Rows::const_iterator it2 = region2.rows_.begin();
  while (it1 != region1.rows_.end() && it2 != region2.rows_.end()) {
    const Row* first = it1->second;
    const Row* second = it2->second;
    const bool first_is_1 = first->top <= second->top;
    if (!first_is_1) std::swap(first, second);
    if (first->bottom <= second->top) {
      if (first_is_1) {
        ++it1;
      } else {
        ++it2;
      }
      continue;
    }
    const int32_t top = second->top;
    const int32_t bottom = std::min(first->bottom, second->bottom);
    Row* row = NewRow(top, bottom);
    IntersectRows(it1->second->spans, it2->second->spans, &row->spans);
    if (row->spans.empty()) {
      DeleteRow(row);
    } else {
      MergeWithPrecedingRow(rows_.emplace_hint(rows_.end(), bottom, row));
    }
    if (it1->second->bottom == bottom) ++it1;
    if (it2->second->bottom == bottom) ++it2;
  }
}

void DesktopRegion::IntersectRows(const RowSpanSet& set1, const RowSpanSet& set2,
                                  RowSpanSet* output) {
  auto it1 = set1.begin();
  auto it2 = set2.begin();
  while (it1 != set1.end() && it2 != set2.end()) {
    // The first span is the one further left; the second list's when equal.
    const bool first_is_1 = it1->left < it2->left;
    const RowSpan& first = first_is_1 ? *it1 : *it2;
    const RowSpan& other = first_is_1 ? *it2 : *it1;
    if (first.right > other.left) {
      const int32_t right = std::min(first.right, other.right);
      output->emplace_back(other.left, right);
      if (it1->right == right) ++it1;
      if (it2->right == right) ++it2;
    } else if (first_is_1) {
      ++it1;
    } else {
      ++it2;
    }
  }
}

void DesktopRegion::IntersectWith(const DesktopRegion& region) { Intersect(*this, region); }

void DesktopRegion::IntersectWith(const DesktopRect& rect) {
  DesktopRegion region(rect);
  Intersect(*this, region);
}

void DesktopRegion::Subtract(const DesktopRegion& region) {
  if (is_empty() || region.is_empty()) return;
  if (&region == this) {
    Clear();
    return;
  }
  Rows::const_iterator row_b = region.rows_.begin();
  // The first band of this region that reaches below the other's first top.
  Rows::iterator row_a = rows_.upper_bound(row_b->second->top);
  // One scratch list for every band: swapped in and out, it is allocated once.
  RowSpanSet difference;
  while (row_a != rows_.end() && row_b != region.rows_.end()) {
    Row* a = row_a->second;
    const Row* b = row_b->second;
    if (b->bottom <= a->top) {
      ++row_b;
      continue;
    }
    if (a->bottom <= b->top) {
      // Untouched by the other region; it may still match a band above that changed.
      MergeWithPrecedingRow(row_a);
      ++row_a;
      continue;
    }
    difference.clear();
    if (!SubtractRows(a->spans, b->spans, &difference)) {
      // Nothing of this band lies under the other one: no need to cut it.
      if (a->bottom <= b->bottom) {
        MergeWithPrecedingRow(row_a);
        ++row_a;
      } else {
        ++row_b;
      }
      continue;
    }
    // Cut the band where the other one begins and ends. The spans move to
    // the piece that keeps them instead of being copied where possible: the
    // piece inside the other band gets the difference anyway.
    const bool split_top = a->top < b->top;
    const bool split_bottom = a->bottom > b->bottom;
    if (split_top) {
      Row* upper = NewRow(a->top, b->top);
      if (split_bottom) {
        upper->spans = a->spans;
      } else {
        upper->spans.swap(a->spans);
      }
      a->top = b->top;
      MergeWithPrecedingRow(rows_.emplace_hint(row_a, b->top, upper));
    }
    if (split_bottom) {
      // The rest below the other band is handled on a later turn.
      Row* middle = NewRow(a->top, b->bottom);
      a->top = b->bottom;
      row_a = rows_.emplace_hint(row_a, b->bottom, middle);
      a = middle;
    }
    if (difference.empty()) {
      DeleteRow(a);
      row_a = rows_.erase(row_a);
    } else {
      // Copied rather than swapped, so the scratch list keeps its capacity.
      a->spans.assign(difference.begin(), difference.end());
      MergeWithPrecedingRow(row_a);
      ++row_a;
    }
  }
  if (row_a != rows_.end()) MergeWithPrecedingRow(row_a);
}

void DesktopRegion::Subtract(const DesktopRect& rect) {
  DesktopRegion region(rect);
  Subtract(region);
}

bool DesktopRegion::SubtractRows(const RowSpanSet& set_a, const RowSpanSet& set_b,
                                 RowSpanSet* output) {
  // Lists that lie side by side take nothing from each other.
  if (set_a.empty() || set_b.empty() || set_a.back().right <= set_b.front().left ||
      set_b.back().right <= set_a.front().left) {
    return false;
  }
  // Ends kept in locals: the compiler cannot tell that writing to |output|
  // leaves the two inputs alone, and would read their ends again every step.
  bool changed = false;
  const RowSpan* b = set_b.data();
  const RowSpan* const b_end = b + set_b.size();
  for (const RowSpan& span : set_a) {
    // Spans of b that end before this one begins are of no further use.
    while (b != b_end && b->right <= span.left) ++b;
    if (b == b_end || span.right <= b->left) {
      output->push_back(span);
      continue;
    }
    changed = true;
    int32_t pos = span.left;
    const int32_t right = span.right;
    for (const RowSpan* it = b; it != b_end && it->left < right; ++it) {
      if (it->left > pos) output->emplace_back(pos, it->left);
      if (it->right > pos) pos = it->right;
      if (pos >= right) break;
    }
    if (pos < right) output->emplace_back(pos, right);
  }
  return changed;
}

void DesktopRegion::Translate(int32_t dx, int32_t dy) {
  Rows moved;
  for (auto& entry : rows_) {
    Row* row = entry.second;
    row->top += dy;
    row->bottom += dy;
    if (dx != 0) {
      for (RowSpan& span : row->spans) {
        span.left += dx;
        span.right += dx;
      }
    }
    if (dy != 0) moved.emplace_hint(moved.end(), row->bottom, row);
  }
  if (dy != 0) rows_.swap(moved);
}

void DesktopRegion::Swap(DesktopRegion* region) { rows_.swap(region->rows_); }

void DesktopRegion::MergeWithPrecedingRow(Rows::iterator row) {
  if (row == rows_.begin()) return;
  Rows::iterator previous = row;
  --previous;
  if (previous->second->bottom == row->second->top &&
      previous->second->spans == row->second->spans) {
    row->second->top = previous->second->top;
    DeleteRow(previous->second);
    rows_.erase(previous);
  }
}

void DesktopRegion::AddSpanToRow(Row* row, int32_t left, int32_t right) {
  RowSpanSet& spans = row->spans;
  if (spans.empty() || spans.back().right < left) {
    spans.emplace_back(left, right);
    return;
  }
  // First span whose right is not below |left|, first whose left is above |right|.
  auto start = std::lower_bound(spans.begin(), spans.end(), left,
                                [](const RowSpan& s, int32_t v) { return s.right < v; });
  auto end = std::upper_bound(spans.begin(), spans.end(), right,
                              [](int32_t v, const RowSpan& s) { return v < s.left; });
  if (start == end) {
    spans.insert(start, RowSpan(left, right));
    return;
  }
  --end;
  const int32_t new_left = std::min(left, start->left);
  const int32_t new_right = std::max(right, end->right);
  *start = RowSpan(new_left, new_right);
  spans.erase(start + 1, end + 1);
}

bool DesktopRegion::IsSpanInRow(const Row& row, const RowSpan& span) {
  auto it = std::lower_bound(row.spans.begin(), row.spans.end(), span.left,
                             [](const RowSpan& s, int32_t v) { return s.left < v; });
  return it != row.spans.end() && *it == span;
}

DesktopRegion::Iterator::Iterator(const DesktopRegion& region)
    : region_(region), row_(region.rows_.begin()), previous_row_(region.rows_.end()) {
  if (!IsAtEnd()) {
    row_span_ = row_->second->spans.begin();
    UpdateCurrentRect();
  }
}

bool DesktopRegion::Iterator::IsAtEnd() const { return row_ == region_.rows_.end(); }

void DesktopRegion::Iterator::Advance() {
  while (true) {
    ++row_span_;
    if (row_span_ == row_->second->spans.end()) {
      previous_row_ = row_;
      ++row_;
      if (row_ == region_.rows_.end()) return;
      row_span_ = row_->second->spans.begin();
    }
    // Skip a span already covered by a rectangle that reached into this band.
    if (previous_row_ == region_.rows_.end() ||
        previous_row_->second->bottom != row_->second->top ||
        !IsSpanInRow(*previous_row_->second, *row_span_))
      break;
  }
  UpdateCurrentRect();
}

void DesktopRegion::Iterator::UpdateCurrentRect() {
  int32_t bottom;
  Rows::const_iterator bottom_row = row_;
  Rows::const_iterator previous;
  do {
    bottom = bottom_row->second->bottom;
    previous = bottom_row;
    ++bottom_row;
  } while (bottom_row != region_.rows_.end() && previous->second->bottom == bottom_row->second->top &&
           IsSpanInRow(*bottom_row->second, *row_span_));
  rect_ = DesktopRect::MakeLTRB(row_span_->left, row_->second->top, row_span_->right, bottom);
}

}  // namespace TavixRTC
