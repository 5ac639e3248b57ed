/*
 * Fills the table of entry points by name at run time and runs the process's single trace service
 * on top of it. initialize() does the lookups once; both startTraceService() overloads go through
 * createService(), which calls initialize() first, so logging can start before anything else has
 * touched the table. The service pointer is a static atomic, so note() and traceService() read it
 * without taking the mutex themselves.
 */
#include "chat_engine/loader/chat_engine_lib.h"

#include <dlfcn.h>

#include <cstdio>

namespace tavix {
namespace rtc {

ChatEngineLib chatEngineLib;
std::atomic<media::ITraceService*> ChatEngineLib::s_traceService{nullptr};

namespace {

// The information level of the trace.
constexpr int kInfoLevel = 1;
// The trace's module number of engine-core lines.
constexpr int kEngineCoreModule = 256;

template <typename T>
void load(T& entry, const char* name) {
  entry = reinterpret_cast<T>(ChatEngineLib::lookUp(name));
}

}  // namespace

void* ChatEngineLib::lookUp(const char* name) {
  if (void* symbol = dlsym(RTLD_DEFAULT, name)) return symbol;
  // A library loaded with local scope is not searched through RTLD_DEFAULT:
  // look in the module that holds this table.
  Dl_info info;
  // The function's own address identifies the module that contains this table.
  if (dladdr(reinterpret_cast<void*>(&ChatEngineLib::lookUp), &info) == 0 ||
      info.dli_fname == nullptr) {
    return nullptr;
  }
  // RTLD_NOLOAD gives a handle only to a module already in memory, so no second copy is loaded.
  // The handle adds a reference, which dlclose() below drops again; the symbol stays valid because
  // this very code keeps running from that module.
  void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (self == nullptr) return nullptr;
  void* symbol = dlsym(self, name);
  dlclose(self);
  return symbol;
}

void ChatEngineLib::note(const char* text) {
  if (media::ITraceService* service = s_traceService.load()) {
    service->addTrace(kInfoLevel, kEngineCoreModule, -1, text);
  }
}

bool ChatEngineLib::initialize() {
  // The mutex has to be recursive: startTraceService() already holds it when createService() calls
  // in here.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (needsLoading) {
    // Cleared before the lookups, so there is one attempt per table: a name not found now stays
    // null, and later calls only report the result.
    needsLoading = false;
    note("[che] Loading chat engine");
    load(getChatEngineVersionEx, "getChatEngineVersionEx");
    load(getChatEngineSourceVersion, "getChatEngineSourceVersion");
    load(createChatEngine, "createChatEngine");
    load(createParameterCollection, "createParameterCollection");
    load(createTraceService, "createTraceService");
    load(findChatEngineProfile, "findChatEngineProfile");
    load(userManagerPendingView, "userManagerPendingView");
    load(userManagerClearUserViews, "userManagerClearUserViews");
    load(userManagerBindUserView, "userManagerBindUserView");
    load(registerVideoRenderFactory, "registerVideoRenderFactory");
    load(registerAudioFrameObserver, "registerAudioFrameObserver");
    load(registerVideoFrameObserver, "registerVideoFrameObserver");
    load(validateVideoParameters, "validateVideoParameters");
    load(createMediaEngine, "createMediaEngine");
    if (getChatEngineVersionEx != nullptr) {
      int build = 0;
      const char* version = getChatEngineVersionEx(&build);
      char line[256];
      snprintf(line, sizeof(line), "[che] Chat engine ver %s build %d loaded",
               version ? version : "", build);
      note(line);
    }
  }
  return createChatEngine != nullptr;
}

bool ChatEngineLib::createService() {
  // The log road needs only the trace service's own entry point, so that the
  // engine core's log works whether or not the chat engine can be created.
  initialize();
  if (createTraceService == nullptr) return false;
  media::ITraceService* service = createTraceService();
  if (service == nullptr) return false;
  s_traceService.store(service);
  return true;
}

bool ChatEngineLib::startTraceService(const char* file, int maxSize, unsigned int filter) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A running service wins, and the file, size and filter of this call are then ignored.
  if (s_traceService.load() != nullptr) return true;
  if (!createService()) return false;
  return s_traceService.load()->startTrace(file, maxSize, filter);
}

bool ChatEngineLib::startTraceService(media::ITraceCallback* callback, unsigned int filter) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (s_traceService.load() != nullptr) return true;
  if (!createService()) return false;
  return s_traceService.load()->startTrace(callback, filter);
}

void ChatEngineLib::stopTraceService() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Swapped out before it is stopped, so later readers of the pointer already find null.
  media::ITraceService* service = s_traceService.exchange(nullptr);
  if (service == nullptr) return;
  service->stopTrace();
  service->release();
}

}  // namespace rtc
}  // namespace tavix
