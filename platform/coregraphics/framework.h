// Opening system frameworks by path and finding their entry points, for code
// written against older systems that loaded them at run time. Two are known:
// ".../ApplicationServices.framework/ApplicationServices" (CGDisplayBaseAddress,
// CGDisplayBytesPerRow, CGDisplayBitsPerPixel over a shared-memory copy of the
// display, refreshed on every CGDisplayBaseAddress) and ".../OpenGL.framework/OpenGL"
// (CGLSetFullScreen, see cgl.h).
#pragma once

#include <cstddef>
#include <string>

#include "platform/coregraphics/coregraphics.h"

namespace platform {

// Null for an unknown path (or one a test made missing).
void* FrameworkOpen(const char* path);
void* FrameworkSymbol(void* handle, const char* name);
void FrameworkClose(void* handle);

// The entry points behind those names.
typedef void* (*CGDisplayBaseAddressFunc)(CGDirectDisplayID display);
typedef size_t (*CGDisplayBytesPerRowFunc)(CGDirectDisplayID display);
typedef size_t (*CGDisplayBitsPerPixelFunc)(CGDirectDisplayID display);
typedef int32_t (*CGLSetFullScreenFunc)(void* context);

// How many handles are open now.
int FrameworkOpenCountForTesting();
// Makes a path or an entry point unavailable; "" brings all back.
void SetFrameworkMissingForTesting(const std::string& path);
void SetFrameworkSymbolMissingForTesting(const std::string& name);

}  // namespace platform
