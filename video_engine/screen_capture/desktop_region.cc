#include "video_engine/screen_capture/desktop_region.h"

#include <algorithm>

namespace TavixRTC {

DesktopRegion::DesktopRegion() = default;

DesktopRegion::DesktopRegion(const DesktopRect& rect) { AddRect(rect); }

DesktopRegion::DesktopRegion(const DesktopRegion& other) { *this = other; }

DesktopRegion::~DesktopRegion() { Clear(); }

DesktopRegion& DesktopRegion::operator=(const DesktopRegion& other) {
  if (&other == this) return *this;
  Clear();
  for (const auto& entry : other.rows_) rows_.emplace(entry.first, new Row(*entry.second));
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
  for (auto& entry : rows_) delete entry.second;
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
      row = rows_.emplace_hint(row, bottom, new Row(top, bottom));
    } else if (top > row->second->top) {
      // Split off the part above |top|.
      Row* upper = new Row(row->second->top, top);
      upper->spans = row->second->spans;
      rows_.emplace_hint(row, top, upper);
      row->second->top = top;
    }
    if (rect.bottom() < row->second->bottom) {
      // Split off the part below the rectangle.
      Row* upper = new Row(row->second->top, rect.bottom());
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

void DesktopRegion::AddRegion(const DesktopRegion& region) {
  for (Iterator it(region); !it.IsAtEnd(); it.Advance()) AddRect(it.rect());
}

void DesktopRegion::Swap(DesktopRegion* region) { rows_.swap(region->rows_); }

void DesktopRegion::MergeWithPrecedingRow(Rows::iterator row) {
  if (row == rows_.begin()) return;
  Rows::iterator previous = row;
  --previous;
  if (previous->second->bottom == row->second->top &&
      previous->second->spans == row->second->spans) {
    row->second->top = previous->second->top;
    delete previous->second;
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
