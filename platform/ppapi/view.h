// Geometry of an instance's area and the view resource the host hands over
// on every change.
#pragma once

#include "platform/ppapi/c/ppapi.h"

namespace pp {

class Size {
 public:
  Size() = default;
  Size(int32_t w, int32_t h) : width_(w), height_(h) {}
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
};

class Rect {
 public:
  Rect() = default;
  Rect(int32_t x, int32_t y, int32_t w, int32_t h) : x_(x), y_(y), size_(w, h) {}
  explicit Rect(const PP_Rect& r) : Rect(r.point.x, r.point.y, r.size.width, r.size.height) {}
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  int32_t width() const { return size_.width(); }
  int32_t height() const { return size_.height(); }
  const Size& size() const { return size_; }

 private:
  int32_t x_ = 0;
  int32_t y_ = 0;
  Size size_;
};

// A resource of the host, counted through the core interface.
class Resource {
 public:
  Resource() = default;
  // Adds a reference.
  explicit Resource(PP_Resource resource);
  struct PassRef {};
  Resource(PassRef, PP_Resource resource) : resource_(resource) {}
  Resource(const Resource& other);
  Resource& operator=(const Resource& other);
  virtual ~Resource();

  PP_Resource pp_resource() const { return resource_; }
  bool is_null() const { return resource_ == 0; }

 private:
  PP_Resource resource_ = 0;
};

class View : public Resource {
 public:
  View() = default;
  explicit View(PP_Resource view) : Resource(view) {}

  Rect GetRect() const;
  float GetDeviceScale() const;  // 1.0 without a view
};

}  // namespace pp
