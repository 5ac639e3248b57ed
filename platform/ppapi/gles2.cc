/*
 * Defines the module's gl* functions as calls through the host's GLES2 table, with the calling
 * thread's current context first. The table is shared by all threads but the context is not, so
 * each drawing thread must set its own.
 */
#include "platform/ppapi/gles2.h"

#include <atomic>

namespace {

std::atomic<const PPB_OpenGLES2*> g_gles2{nullptr};
thread_local PP_Resource g_current_context = 0;

}  // namespace

GLboolean glInitializePPAPI(PPB_GetInterface get_browser_interface) {
  auto gles2 =
      get_browser_interface == nullptr
          ? nullptr
          : static_cast<const PPB_OpenGLES2*>(get_browser_interface(PPB_OPENGLES2_INTERFACE));
  // Without the interface every call does nothing, also after an earlier host offered one.
  g_gles2 = gles2;
  return gles2 != nullptr ? GL_TRUE : GL_FALSE;
}

GLboolean glTerminatePPAPI() {
  g_gles2 = nullptr;
  return GL_TRUE;
}

void glSetCurrentContextPPAPI(PP_Resource context) {
  g_current_context = context;
}

PP_Resource glGetCurrentContextPPAPI() {
  return g_current_context;
}

// Without a table, ret() is void() for void functions and zero for the others, so glGetError then
// gives GL_NO_ERROR.
#define PPAPI_GLES2_DEFINE(ret, name, params, args) \
  ret gl##name params {                             \
    const PPB_OpenGLES2* gles2 = g_gles2;           \
    if (gles2 == nullptr) return ret();             \
    PP_Resource context = g_current_context;        \
    return gles2->name PPAPI_GLES2_ARGS args;       \
  }
PPAPI_GLES2_FUNCTIONS(PPAPI_GLES2_DEFINE)
#undef PPAPI_GLES2_DEFINE
