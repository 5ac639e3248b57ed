// A GLES2 context of an instance's area, and the instance-side listener of
// its loss.
#pragma once

#include "platform/ppapi/core.h"
#include "platform/ppapi/view.h"

namespace pp {

class Instance;

class Graphics3D : public Resource {
 public:
  Graphics3D() = default;
  // Main thread. Null when the host cannot make the context.
  Graphics3D(const Instance* instance, const int32_t attrib_list[]);

  int32_t ResizeBuffers(int32_t width, int32_t height);
  // The callback always runs once on the main loop, with an error when the
  // swap could not be made.
  int32_t SwapBuffers(const CompletionCallback& callback);
};

// Told when the host loses the instance's 3D context; the drawing must make a
// new one.
class Graphics3DClient {
 public:
  explicit Graphics3DClient(Instance* instance);
  virtual ~Graphics3DClient();
  Graphics3DClient(const Graphics3DClient&) = delete;
  Graphics3DClient& operator=(const Graphics3DClient&) = delete;

  virtual void Graphics3DContextLost() = 0;

 private:
  PP_Instance instance_;
};

}  // namespace pp
