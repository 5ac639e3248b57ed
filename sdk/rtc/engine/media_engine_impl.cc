/*
 * Keeps none of the pointers it is given: each registration goes straight to the media engine's
 * function, and that function's result reaches the caller unchanged.
 */
#include "sdk/rtc/engine/media_engine_impl.h"

#include "chat_engine/loader/media_engine_entries.h"

namespace tavix {
namespace media {

int MediaEngineImpl::registerAudioFrameObserver(IAudioFrameObserver* observer) {
  return rtc::RegisterAudioFrameObserver(observer);
}

int MediaEngineImpl::registerVideoFrameObserver(IVideoFrameObserver* observer) {
  return rtc::RegisterVideoFrameObserver(observer);
}

int MediaEngineImpl::registerVideoRenderFactory(IExternalVideoRenderFactory* factory) {
  return rtc::RegisterVideoRenderFactory(factory);
}

}  // namespace media
}  // namespace tavix
