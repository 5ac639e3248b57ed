// Integer rectangles, sizes and points of desktop pictures.
#pragma once

#include <cstdint>

namespace TavixRTC {

class DesktopVector {
 public:
  DesktopVector() = default;
  DesktopVector(int32_t x, int32_t y) : x_(x), y_(y) {}
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  bool is_zero() const { return x_ == 0 && y_ == 0; }
  bool equals(const DesktopVector& o) const { return x_ == o.x_ && y_ == o.y_; }
  void set(int32_t x, int32_t y) {
    x_ = x;
    y_ = y;
  }
  DesktopVector add(const DesktopVector& o) const { return DesktopVector(x_ + o.x_, y_ + o.y_); }
  DesktopVector subtract(const DesktopVector& o) const {
    return DesktopVector(x_ - o.x_, y_ - o.y_);
  }

 private:
  int32_t x_ = 0;
  int32_t y_ = 0;
};

class DesktopSize {
 public:
  DesktopSize() = default;
  DesktopSize(int32_t width, int32_t height) : width_(width), height_(height) {}
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool is_empty() const { return width_ <= 0 || height_ <= 0; }
  bool equals(const DesktopSize& o) const { return width_ == o.width_ && height_ == o.height_; }
  void set(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
  }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// Right and bottom are exclusive.
class DesktopRect {
 public:
  static DesktopRect MakeXYWH(int32_t x, int32_t y, int32_t width, int32_t height) {
    return DesktopRect(x, y, x + width, y + height);
  }
  static DesktopRect MakeLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return DesktopRect(left, top, right, bottom);
  }
  static DesktopRect MakeWH(int32_t width, int32_t height) {
    return DesktopRect(0, 0, width, height);
  }
  static DesktopRect MakeSize(const DesktopSize& size) {
    return DesktopRect(0, 0, size.width(), size.height());
  }
  static DesktopRect MakeOriginSize(const DesktopVector& origin, const DesktopSize& size) {
    return MakeXYWH(origin.x(), origin.y(), size.width(), size.height());
  }
  DesktopRect() = default;

  int32_t left() const { return left_; }
  int32_t top() const { return top_; }
  int32_t right() const { return right_; }
  int32_t bottom() const { return bottom_; }
  int32_t width() const { return right_ - left_; }
  int32_t height() const { return bottom_ - top_; }
  bool is_empty() const { return left_ >= right_ || top_ >= bottom_; }
  bool equals(const DesktopRect& o) const {
    return left_ == o.left_ && top_ == o.top_ && right_ == o.right_ && bottom_ == o.bottom_;
  }
  DesktopVector top_left() const { return DesktopVector(left_, top_); }
  DesktopSize size() const { return DesktopSize(width(), height()); }
  bool Contains(const DesktopVector& p) const {
    return p.x() >= left_ && p.x() < right_ && p.y() >= top_ && p.y() < bottom_;
  }
  // An empty intersection leaves (0, 0, 0, 0).
  void IntersectWith(const DesktopRect& r) {
    left_ = left_ > r.left_ ? left_ : r.left_;
    top_ = top_ > r.top_ ? top_ : r.top_;
    right_ = right_ < r.right_ ? right_ : r.right_;
    bottom_ = bottom_ < r.bottom_ ? bottom_ : r.bottom_;
    if (is_empty()) left_ = top_ = right_ = bottom_ = 0;
  }
  void Translate(int32_t dx, int32_t dy) {
    left_ += dx;
    right_ += dx;
    top_ += dy;
    bottom_ += dy;
  }
  void Translate(const DesktopVector& d) { Translate(d.x(), d.y()); }

 private:
  DesktopRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
      : left_(left), top_(top), right_(right), bottom_(bottom) {}
  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t right_ = 0;
  int32_t bottom_ = 0;
};

}  // namespace TavixRTC
