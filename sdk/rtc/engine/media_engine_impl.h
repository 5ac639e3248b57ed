// The media interface of queryInterface(4): registrations forwarded to the
// media engine's entry points. One per engine, owned by it.
#pragma once

#include "sdk/rtc/engine/api/rtc_engine.h"

namespace tavix {
namespace media {

class MediaEngineImpl : public IMediaEngine {
 public:
  MediaEngineImpl() = default;
  ~MediaEngineImpl() override = default;
  // The engine owns the object: nothing happens.
  void release() override {}
  int registerAudioFrameObserver(IAudioFrameObserver* observer) override;
  int registerVideoFrameObserver(IVideoFrameObserver* observer) override;
  int registerVideoRenderFactory(IExternalVideoRenderFactory* factory) override;
};

}  // namespace media
}  // namespace tavix
