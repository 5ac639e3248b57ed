// OpenGL contexts in the shape of the CGL calls, on Mesa's EGL without a
// window system (surfaceless; llvmpipe when there is no GPU). A full-screen
// context has a framebuffer object of its display's size as its front
// buffer: reading GL_FRONT through glReadBuffer below first puts the
// display's picture there, bottom row first as OpenGL stores pictures.
// Contexts are current on one thread at a time.
#pragma once

#include <GL/gl.h>

#include <cstdint>

#include "platform/coregraphics/coregraphics.h"

namespace platform {

struct KvCGLContext;
struct KvCGLPixelFormat;
typedef KvCGLContext* CGLContextObj;
typedef KvCGLPixelFormat* CGLPixelFormatObj;

typedef int32_t CGLError;
enum : CGLError {
  kCGLNoError = 0,
  kCGLBadAttribute = 10000,
  kCGLBadPixelFormat = 10002,
  kCGLBadContext = 10004,
  kCGLBadDisplay = 10005,
  kCGLBadAlloc = 10006,
};

typedef int32_t CGLPixelFormatAttribute;
enum : CGLPixelFormatAttribute {
  kCGLPFAFullScreen = 54,
  kCGLPFADisplayMask = 84,
};

// Whether contexts can be made at all (Mesa's EGL answers).
bool KvOpenGLAvailable();
// Each display's bit: 1 << (id - 1).
uint32_t CGDisplayIDToOpenGLDisplayMask(CGDirectDisplayID display);

// |attributes| ends with 0; kCGLPFADisplayMask takes the next value.
CGLError CGLChoosePixelFormat(const CGLPixelFormatAttribute* attributes,
                              CGLPixelFormatObj* pixel_format, int32_t* count);
CGLError CGLDestroyPixelFormat(CGLPixelFormatObj pixel_format);
CGLError CGLCreateContext(CGLPixelFormatObj pixel_format, CGLContextObj share,
                          CGLContextObj* context);
CGLError CGLDestroyContext(CGLContextObj context);
// Null releases this thread's current context.
CGLError CGLSetCurrentContext(CGLContextObj context);
CGLContextObj CGLGetCurrentContext();
// The entry point behind FrameworkSymbol("CGLSetFullScreen"): gives the
// context its display-sized front buffer.
CGLError KvCGLSetFullScreen(CGLContextObj context);

// glReadBuffer of the current context; GL_FRONT of a full-screen context
// reads its display as it is now.
void glReadBuffer(GLenum mode);

}  // namespace platform
