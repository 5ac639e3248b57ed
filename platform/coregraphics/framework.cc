/*
 * Stands in for run-time loading of two system frameworks: a handle records which path was opened,
 * and a symbol lookup compares names and returns the address of a function in this layer. Open
 * handles and the two test switches share one mutex-guarded state, and a lookup needs a handle
 * that is still open.
 */
#include "platform/coregraphics/framework.h"

#include "platform/coregraphics/cgl.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace platform {

// Entry points of coregraphics.cc behind the framework names.
void* KvCGDisplayBaseAddress(CGDirectDisplayID display);
size_t KvCGDisplayBytesPerRow(CGDirectDisplayID display);
size_t KvCGDisplayBitsPerPixel(CGDirectDisplayID display);

namespace {

constexpr const char kApplicationServices[] =
    "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";
constexpr const char kOpenGL[] = "/System/Library/Frameworks/OpenGL.framework/OpenGL";

// Takes void* so that its signature matches CGLSetFullScreenFunc, the type declared for this entry
// point.
int32_t SetFullScreen(void* context) {
  return KvCGLSetFullScreen(static_cast<CGLContextObj>(context));
}

struct Handle {
  std::string path;
};

struct State {
  std::mutex mutex;
  // Owns the handles: FrameworkOpen adds each one and FrameworkClose deletes it.
  std::set<Handle*> open;
  std::string missing_path;
  std::string missing_symbol;
};
State& state() {
  static State* s = new State;
  return *s;
}

}  // namespace

void* FrameworkOpen(const char* path) {
  if (path == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(state().mutex);
  if (state().missing_path == path) return nullptr;
  if (strcmp(path, kApplicationServices) != 0 && strcmp(path, kOpenGL) != 0) return nullptr;
  // Every successful call makes its own handle, even for a path already open, so two opens need
  // two closes.
  Handle* handle = new Handle{path};
  state().open.insert(handle);
  return handle;
}

void* FrameworkSymbol(void* handle, const char* name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(state().mutex);
  Handle* h = static_cast<Handle*>(handle);
  // The set is searched by address before h->path is read, so a closed handle yields null without
  // being dereferenced.
  if (state().open.count(h) == 0 || state().missing_symbol == name) return nullptr;
  if (h->path == kApplicationServices) {
    if (strcmp(name, "CGDisplayBaseAddress") == 0)
      return reinterpret_cast<void*>(&KvCGDisplayBaseAddress);
    if (strcmp(name, "CGDisplayBytesPerRow") == 0)
      return reinterpret_cast<void*>(&KvCGDisplayBytesPerRow);
    if (strcmp(name, "CGDisplayBitsPerPixel") == 0)
      return reinterpret_cast<void*>(&KvCGDisplayBitsPerPixel);
  } else if (strcmp(name, "CGLSetFullScreen") == 0) {
    // FrameworkOpen admits two paths, so a handle that is not ApplicationServices is OpenGL.
    return reinterpret_cast<void*>(&SetFullScreen);
  }
  return nullptr;
}

void FrameworkClose(void* handle) {
  std::lock_guard<std::mutex> lock(state().mutex);
  Handle* h = static_cast<Handle*>(handle);
  // Null or an already closed handle erases nothing, so nothing is deleted.
  if (state().open.erase(h) == 1) delete h;
}

int FrameworkOpenCountForTesting() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return static_cast<int>(state().open.size());
}

void SetFrameworkMissingForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().missing_path = path;
}

void SetFrameworkSymbolMissingForTesting(const std::string& name) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().missing_symbol = name;
}

}  // namespace platform
