// Makers of the parts the chat engine owns but does not link: the audio
// engine, the video engine and the large-group streaming object. Their
// libraries fill the table from static registrars when they are linked in;
// an empty slot means the part is absent, and the chat engine reports it as
// a failed creation.
#pragma once

#include "chat_engine/include/chat_engine.h"

namespace tavix {
namespace media {

class MediaEngineContext;

// The chat engine's large-group streaming companion.
class IGroupConfStreaming {
 public:
  virtual void enableLargeGroupCall(bool on) = 0;
  virtual void willTerminate() = 0;
  virtual void videoEngineWillStart() = 0;
  virtual void engineStarted() = 0;
  virtual void release() = 0;

 protected:
  virtual ~IGroupConfStreaming() {}
};

struct MediaEngineMakers {
  IAudioEngine* (*createAudioEngine)(MediaEngineContext& context, IChatEngineObserver* observer) =
      nullptr;
  // The audio engine's synchronisation face for the video engine (opaque here).
  void* (*queryVideoSyncInterface)(IAudioEngine* audio) = nullptr;
  int (*setEnableVideoInAudio)(IAudioEngine* audio) = nullptr;
  IVideoEngine* (*createVideoEngine)(MediaEngineContext& context, IChatEngineObserver* observer,
                                     void* videoSync) = nullptr;
  IGroupConfStreaming* (*createGroupConfStreaming)(IChatEngine* chat) = nullptr;
};

// The process's table. Registrars run before main; readers run after it.
inline MediaEngineMakers& mediaEngineMakers() {
  static MediaEngineMakers makers;
  return makers;
}

}  // namespace media
}  // namespace tavix
