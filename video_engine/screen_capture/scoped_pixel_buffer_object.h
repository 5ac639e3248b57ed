// An OpenGL pixel-pack buffer of a given size, made in and freed in one
// context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/coregraphics/cgl.h"

namespace TavixRTC {

class ScopedPixelBufferObject {
 public:
  ScopedPixelBufferObject() = default;
  ~ScopedPixelBufferObject() { Release(); }
  ScopedPixelBufferObject(const ScopedPixelBufferObject&) = delete;
  ScopedPixelBufferObject& operator=(const ScopedPixelBufferObject&) = delete;

  // With |context| current: false (nothing held) when OpenGL reported an error.
  bool Init(platform::CGLContextObj context, int size_in_bytes);
  // Deletes the buffer in its context, which must be current.
  void Release();
  uint32_t get() const { return pixel_buffer_object_; }

 private:
  platform::CGLContextObj cgl_context_ = nullptr;
  uint32_t pixel_buffer_object_ = 0;
};

}  // namespace TavixRTC
