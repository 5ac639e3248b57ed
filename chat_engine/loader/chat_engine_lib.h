// The engine core's table of the media engine's C entry points.
//
// The engine core never links against the media engine: on first use the
// table is filled by looking each entry point up by name in the running
// process (the program's exported symbols and every library loaded globally),
// then in the module that holds this table (the plug-in library, which a host
// may load with local symbol scope). An entry that is not found stays null,
// and every forwarding function then does what it does without a media
// engine: the log road drops its lines, registrations answer -7.
#pragma once

#include <atomic>
#include <mutex>

#include "chat_engine/trace_service.h"

namespace tavix {
namespace rtc {

class ChatEngineLib {
 public:
  using GetChatEngineVersionEx = const char* (*)(int* build);
  using GetChatEngineSourceVersion = const char* (*)();
  using CreateTraceService = media::ITraceService* (*)();
  using FindChatEngineProfile = const char* (*)(const char* model);
  // Entry points whose interfaces belong to the media engine layer; they are
  // cast to their own types by their users.
  using EntryPoint = void (*)();

  // Loads the table once; whether the chat engine can be created.
  bool initialize();
  // Starts the process's trace service; true at once when one runs.
  bool startTraceService(const char* file, int maxSize, unsigned int filter);
  bool startTraceService(media::ITraceCallback* callback, unsigned int filter);
  // Stops, releases and forgets the running service; nothing when none runs.
  void stopTraceService();
  media::ITraceService* traceService() const { return s_traceService.load(); }

  // Looks |name| up in the process, then in the module that holds this table.
  static void* lookUp(const char* name);

  bool needsLoading = true;
  GetChatEngineVersionEx getChatEngineVersionEx = nullptr;
  GetChatEngineSourceVersion getChatEngineSourceVersion = nullptr;
  EntryPoint createChatEngine = nullptr;
  EntryPoint createParameterCollection = nullptr;
  CreateTraceService createTraceService = nullptr;
  FindChatEngineProfile findChatEngineProfile = nullptr;
  EntryPoint userManagerPendingView = nullptr;
  EntryPoint userManagerClearUserViews = nullptr;
  EntryPoint userManagerBindUserView = nullptr;
  EntryPoint registerVideoRenderFactory = nullptr;
  EntryPoint registerAudioFrameObserver = nullptr;
  EntryPoint registerVideoFrameObserver = nullptr;
  EntryPoint validateVideoParameters = nullptr;
  // The call's media-engine bridge: MediaEngine* (*)(CallContext&).
  EntryPoint createMediaEngine = nullptr;

  // The one trace service of the process, null until started.
  static std::atomic<media::ITraceService*> s_traceService;

 private:
  // Creates the service under the table's lock; false without the entry point.
  bool createService();
  // Traces one information line when a service runs to take it.
  void note(const char* text);

  std::recursive_mutex mutex_;
};

extern ChatEngineLib chatEngineLib;

}  // namespace rtc
}  // namespace tavix
