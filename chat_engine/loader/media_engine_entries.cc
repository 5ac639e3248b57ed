/*
 * Forwards engine-core calls to media-engine entry points held in chatEngineLib. The registration
 * and view forwarders name their slot by a member pointer; entryOf() makes sure the table is
 * filled, casts the slot to its real signature, and the forwarder calls it or answers for a null
 * slot.
 */
#include "chat_engine/loader/media_engine_entries.h"

#include "chat_engine/loader/chat_engine_lib.h"

namespace tavix {
namespace rtc {

namespace {

template <typename T>
T entryOf(ChatEngineLib::EntryPoint ChatEngineLib::*member) {
  // Has to come before the slot is read: until the table is loaded the slot is null, and an
  // existing entry point would look absent.
  chatEngineLib.initialize();
  return reinterpret_cast<T>(chatEngineLib.*member);
}

// The object travels as void*, so the compiler cannot check that it fits the slot; each caller
// must pair the two correctly.
int registerObject(ChatEngineLib::EntryPoint ChatEngineLib::*member, void* object) {
  auto fn = entryOf<entry::RegisterObject>(member);
  return fn != nullptr ? fn(object) : -7;
}

class MediaEngineContext : public IMediaEngineContext {
 public:
  int lock() override { return -4; }
  int unlock() override { return -4; }
};

}  // namespace

const char* FindChatEngineProfile(const char* deviceId) {
  chatEngineLib.initialize();
  // This slot is declared with its full type in the table, so it needs no cast through entryOf().
  if (chatEngineLib.findChatEngineProfile == nullptr) return nullptr;
  return chatEngineLib.findChatEngineProfile(deviceId);
}

int RegisterVideoRenderFactory(media::IExternalVideoRenderFactory* factory) {
  return registerObject(&ChatEngineLib::registerVideoRenderFactory, factory);
}

int RegisterAudioFrameObserver(media::IAudioFrameObserver* observer) {
  return registerObject(&ChatEngineLib::registerAudioFrameObserver, observer);
}

int RegisterVideoFrameObserver(media::IVideoFrameObserver* observer) {
  return registerObject(&ChatEngineLib::registerVideoFrameObserver, observer);
}

int pendingUserView(void* priv, void* view, uint32_t uid) {
  auto fn = entryOf<entry::PendingView>(&ChatEngineLib::userManagerPendingView);
  return fn != nullptr ? fn(priv, view, uid) : -7;
}

int bindUserView(uint32_t uid, void* view, int renderMode, void* priv) {
  auto fn = entryOf<entry::BindUserView>(&ChatEngineLib::userManagerBindUserView);
  return fn != nullptr ? fn(uid, view, renderMode, priv) : -7;
}

IMediaEngineContext* IMediaEngineContext::create() { return new MediaEngineContext(); }

}  // namespace rtc
}  // namespace tavix
