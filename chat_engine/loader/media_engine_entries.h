// The engine core's forwarders to the media engine's entry points for device
// profiles, renderers, frame observers and views, and the media-engine
// context. Each forwarder loads the entry-point table on first use; a missing
// entry point gives -7 (null for the profile).
#pragma once

#include <cstdint>

namespace tavix {
namespace media {
class IExternalVideoRenderFactory;
class IAudioFrameObserver;
class IVideoFrameObserver;
}  // namespace media

namespace rtc {

// The C shapes of the entry points, as the media engine exports them.
namespace entry {
using RegisterObject = int (*)(void* object);
using PendingView = int (*)(void* priv, void* view, unsigned int uid);
using BindUserView = int (*)(unsigned int uid, void* view, int renderMode, void* priv);
}  // namespace entry

// The built-in media-engine profile (JSON text) of a device, or null.
const char* FindChatEngineProfile(const char* deviceId);
int RegisterVideoRenderFactory(media::IExternalVideoRenderFactory* factory);
int RegisterAudioFrameObserver(media::IAudioFrameObserver* observer);
int RegisterVideoFrameObserver(media::IVideoFrameObserver* observer);
// Hands the view of |uid| to the media engine's user manager ahead of the bind.
int pendingUserView(void* priv, void* view, uint32_t uid);
int bindUserView(uint32_t uid, void* view, int renderMode, void* priv);

// The media engine's shared state as the engine context holds it. The lock
// lives in the media engine, which takes it itself: here both operations
// answer -4 (not supported).
class IMediaEngineContext {
 public:
  virtual ~IMediaEngineContext() {}
  virtual int lock() = 0;
  virtual int unlock() = 0;
  // A new context, owned by the caller (freed with its virtual destructor).
  static IMediaEngineContext* create();
};

}  // namespace rtc
}  // namespace tavix
