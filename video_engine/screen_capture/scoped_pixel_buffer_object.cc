#define GL_GLEXT_PROTOTYPES
#include "video_engine/screen_capture/scoped_pixel_buffer_object.h"

#include <GL/glext.h>

namespace TavixRTC {

bool ScopedPixelBufferObject::Init(platform::CGLContextObj context, int size_in_bytes) {
  cgl_context_ = context;
  GLuint name = 0;
  glGenBuffers(1, &name);
  pixel_buffer_object_ = name;
  if (glGetError() == GL_NO_ERROR && pixel_buffer_object_ != 0) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pixel_buffer_object_);
    glBufferData(GL_PIXEL_PACK_BUFFER, size_in_bytes, nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR) Release();
  } else {
    cgl_context_ = nullptr;
    pixel_buffer_object_ = 0;
  }
  return pixel_buffer_object_ != 0;
}

void ScopedPixelBufferObject::Release() {
  if (pixel_buffer_object_ != 0) {
    GLuint name = pixel_buffer_object_;
    glDeleteBuffers(1, &name);
  }
  cgl_context_ = nullptr;
  pixel_buffer_object_ = 0;
}

}  // namespace TavixRTC
