// The module's GLES2 calls: gl* functions that draw through the host's GLES2
// interface in the context made current with glSetCurrentContextPPAPI. They
// are C++ functions, so they never collide with a GL library's own symbols
// in the same process. Before glInitializePPAPI succeeds every call does
// nothing and returns 0.
#pragma once

#if defined(__gles2_gl2_h_) && GL_GLES_PROTOTYPES
#error "include platform/ppapi/gles2.h instead of <GLES2/gl2.h> in module code"
#endif
#define GL_GLES_PROTOTYPES 0
#include <GLES2/gl2.h>

#include "platform/ppapi/c/ppb_opengles2.h"

// False when the host offers no GLES2 interface.
GLboolean glInitializePPAPI(PPB_GetInterface get_browser_interface);
GLboolean glTerminatePPAPI();
// Per thread; 0 makes no context current.
void glSetCurrentContextPPAPI(PP_Resource context);
PP_Resource glGetCurrentContextPPAPI();

#define PPAPI_GLES2_DECLARE(ret, name, params, args) ret gl##name params;
PPAPI_GLES2_FUNCTIONS(PPAPI_GLES2_DECLARE)
#undef PPAPI_GLES2_DECLARE
