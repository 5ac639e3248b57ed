/*
 * Provides CGL-style contexts on a surfaceless EGL display that is set up once and shared by the
 * process. A caller chooses a pixel format, creates a context from it and makes that current;
 * t_current records the choice per thread. KvCGLSetFullScreen then gives a full-screen context a
 * texture-backed framebuffer, which glReadBuffer fills with the display's picture when the front
 * buffer is asked for.
 */
#define GL_GLEXT_PROTOTYPES
#include "platform/coregraphics/cgl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glext.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

struct KvCGLPixelFormat {
  bool full_screen = false;
  // One bit per display; 0 means that no display was named, and CGLCreateContext then picks the
  // main one.
  uint32_t display_mask = 0;
};

struct KvCGLContext {
  EGLContext context = EGL_NO_CONTEXT;
  bool full_screen = false;
  CGDirectDisplayID display = kCGNullDirectDisplay;
  // Stays 0 until KvCGLSetFullScreen runs; a nonzero name is what tells glReadBuffer and
  // CGLDestroyContext that a front buffer exists.
  GLuint framebuffer = 0;
  GLuint texture = 0;
  int width = 0;
  int height = 0;
};

namespace {

EGLDisplay g_display = EGL_NO_DISPLAY;
EGLConfig g_config = nullptr;

// Tries the setup once per process and remembers the outcome, so a failure is not retried. Threads
// arriving during the first attempt wait in call_once.
bool InitEgl() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // An extension entry point, so it is looked up at run time and may be absent.
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) return;
    EGLDisplay display =
        get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major, minor;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) return;
    if (!eglBindAPI(EGL_OPENGL_API)) return;
    // The surface type is named because EGL otherwise asks for window support, which a surfaceless
    // display has no use for.
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    // EGL reports success even when no configuration matches, so the count needs its own test.
    if (!eglChooseConfig(display, attributes, &g_config, 1, &count) || count < 1) return;
    g_display = display;
    ok = true;
  });
  return ok;
}

// Changed only after eglMakeCurrent succeeds, so it matches what this code last made current on
// the thread.
thread_local CGLContextObj t_current = nullptr;

// Runs |f| with |context| current on this thread, then puts back what was.
template <typename F>
bool WithContext(CGLContextObj context, F f) {
  CGLContextObj previous = t_current;
  // On failure f has not run, and the previous context is still recorded as current.
  if (CGLSetCurrentContext(context) != kCGLNoError) return false;
  f();
  CGLSetCurrentContext(previous);
  return true;
}

}  // namespace

bool KvOpenGLAvailable() { return InitEgl(); }

// Ids beyond 32 have no bit and would overflow the shift. Id 1 gives 1, id 3 gives 4.
uint32_t CGDisplayIDToOpenGLDisplayMask(CGDirectDisplayID display) {
  return display == kCGNullDirectDisplay || display > 32 ? 0 : 1u << (display - 1);
}

CGLError CGLChoosePixelFormat(const CGLPixelFormatAttribute* attributes,
                              CGLPixelFormatObj* pixel_format, int32_t* count) {
  if (!attributes || !pixel_format || !count) return kCGLBadAttribute;
  *pixel_format = nullptr;
  *count = 0;
  if (!InitEgl()) return kCGLBadDisplay;
  // Kept as a local until the whole list has parsed, so the error returns below have nothing to
  // free and leave the outputs null and 0.
  KvCGLPixelFormat format;
  for (const CGLPixelFormatAttribute* a = attributes; *a != 0; ++a) {
    if (*a == kCGLPFAFullScreen) {
      format.full_screen = true;
    } else if (*a == kCGLPFADisplayMask) {
      // The mask is the element after its name, so the list {kCGLPFADisplayMask, 4, 0} selects
      // display 3. A mask of 0 cannot be told from the terminator and is refused.
      if (*++a == 0) return kCGLBadAttribute;
      format.display_mask = static_cast<uint32_t>(*a);
    } else {
      return kCGLBadAttribute;
    }
  }
  *pixel_format = new KvCGLPixelFormat(format);
  *count = 1;
  return kCGLNoError;
}

// Contexts copy what they need from the format, so it may be destroyed as soon as they are
// created. Null is accepted.
CGLError CGLDestroyPixelFormat(CGLPixelFormatObj pixel_format) {
  delete pixel_format;
  return kCGLNoError;
}

CGLError CGLCreateContext(CGLPixelFormatObj pixel_format, CGLContextObj share,
                          CGLContextObj* context) {
  if (!context) return kCGLBadContext;
  *context = nullptr;
  if (!pixel_format) return kCGLBadPixelFormat;
  if (!InitEgl()) return kCGLBadDisplay;
  EGLContext egl = eglCreateContext(g_display, g_config, share ? share->context : EGL_NO_CONTEXT,
                                    nullptr);
  if (egl == EGL_NO_CONTEXT) return kCGLBadAlloc;
  KvCGLContext* result = new KvCGLContext;
  result->context = egl;
  result->full_screen = pixel_format->full_screen;
  // The display of the mask's lowest bit, else the main one.
  for (CGDirectDisplayID id = 1; id <= 32; ++id) {
    if (pixel_format->display_mask & (1u << (id - 1))) {
      result->display = id;
      break;
    }
  }
  if (result->display == kCGNullDirectDisplay) result->display = CGMainDisplayID();
  *context = result;
  return kCGLNoError;
}

// The order matters: the GL names are deleted while the context can still be made current, then it
// is released from this thread, and only then destroyed and freed.
CGLError CGLDestroyContext(CGLContextObj context) {
  if (!context) return kCGLBadContext;
  if (context->framebuffer) {
    WithContext(context, [context] {
      ::glDeleteFramebuffers(1, &context->framebuffer);
      ::glDeleteTextures(1, &context->texture);
    });
  }
  // Without this, t_current would keep pointing at the deleted struct.
  if (t_current == context) CGLSetCurrentContext(nullptr);
  eglDestroyContext(g_display, context->context);
  delete context;
  return kCGLNoError;
}

CGLError CGLSetCurrentContext(CGLContextObj context) {
  // Releasing succeeds even without EGL, since no context can be current then.
  if (!InitEgl()) return context ? kCGLBadDisplay : kCGLNoError;
  // No surface is bound; drawing and reading go through framebuffer objects.
  if (!eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                      context ? context->context : EGL_NO_CONTEXT)) {
    return kCGLBadContext;
  }
  t_current = context;
  return kCGLNoError;
}

CGLContextObj CGLGetCurrentContext() { return t_current; }

CGLError KvCGLSetFullScreen(CGLContextObj context) {
  // Only contexts whose pixel format asked for full screen may have a front buffer.
  if (!context || !context->full_screen) return kCGLBadContext;
  const int width = static_cast<int>(CGDisplayPixelsWide(context->display));
  const int height = static_cast<int>(CGDisplayPixelsHigh(context->display));
  if (width <= 0 || height <= 0) return kCGLBadDisplay;
  // Starts at 0, which is not the complete status, so a lambda that never ran cannot pass the
  // check below.
  GLenum status = 0;
  const bool made = WithContext(context, [&] {
    ::glGenTextures(1, &context->texture);
    ::glBindTexture(GL_TEXTURE_2D, context->texture);
    ::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                   nullptr);
    ::glGenFramebuffers(1, &context->framebuffer);
    ::glBindFramebuffer(GL_FRAMEBUFFER, context->framebuffer);
    ::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                             context->texture, 0);
    status = ::glCheckFramebufferStatus(GL_FRAMEBUFFER);
  });
  // Names already generated stay in the context, where CGLDestroyContext finds and deletes them.
  if (!made || status != GL_FRAMEBUFFER_COMPLETE) return kCGLBadAlloc;
  context->width = width;
  context->height = height;
  return kCGLNoError;
}

// Stands in for the GL function of the same name; the :: prefix reaches the real one, and without
// it the call would recurse.
void glReadBuffer(GLenum mode) {
  CGLContextObj context = t_current;
  if (mode != GL_FRONT || !context || !context->framebuffer) {
    ::glReadBuffer(mode);
    return;
  }
  // The display's picture now, bottom row first, into the front buffer.
  CGImageRef image = CGDisplayCreateImage(context->display);
  // The picture must match the size fixed by KvCGLSetFullScreen and have four bytes per pixel.
  // Otherwise the upload is skipped and the texture keeps its earlier contents.
  if (image && CGImageGetWidth(image) == static_cast<size_t>(context->width) &&
      CGImageGetHeight(image) == static_cast<size_t>(context->height) &&
      CGImageGetBitsPerPixel(image) == 32) {
    CFDataRef data = CGDataProviderCopyData(CGImageGetDataProvider(image));
    // The source stride may include padding, so only row bytes are copied from each line while src
    // advances by the full stride.
    const size_t stride = CGImageGetBytesPerRow(image);
    const size_t row = static_cast<size_t>(context->width) * 4;
    if (data && static_cast<size_t>(CFDataGetLength(data)) >= stride * context->height) {
      std::vector<uint8_t> flipped(row * context->height);
      const uint8_t* src = CFDataGetBytePtr(data);
      for (int y = 0; y < context->height; ++y) {
        memcpy(flipped.data() + row * (context->height - 1 - y), src + stride * y, row);
      }
      ::glBindTexture(GL_TEXTURE_2D, context->texture);
      ::glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      ::glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, context->width, context->height, GL_BGRA,
                        GL_UNSIGNED_BYTE, flipped.data());
    }
    // The copy belongs to this function and is released even when it was too short to use.
    if (data) CFRelease(data);
  }
  // From here on the steps run whether or not a new picture was uploaded, so later reads still
  // come from the front buffer's framebuffer.
  if (image) CGImageRelease(image);
  ::glBindFramebuffer(GL_READ_FRAMEBUFFER, context->framebuffer);
  ::glReadBuffer(GL_COLOR_ATTACHMENT0);
}

}  // namespace platform
