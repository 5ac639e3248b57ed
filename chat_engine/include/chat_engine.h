// The media engine's top object as the engine core's bridge sees it.
#pragma once

#include <cstddef>

#include "chat_engine/include/audio_engine.h"
#include "chat_engine/include/chat_engine_event_data.h"
#include "chat_engine/include/che_string.h"
#include "chat_engine/include/video_engine.h"

namespace tavix {
namespace media {

// Abstract face of the media engine: one object starts and stops calls, hands out the audio and
// video engines, and takes settings either as JSON text or as typed key and value pairs. It holds
// no state, so each operation's behaviour comes from the implementing class.
class IChatEngine {
 public:
  virtual void release() = 0;
  virtual int init(IChatEngineObserver* observer) = 0;
  virtual int initVideo() = 0;
  virtual int terminate() = 0;
  virtual int startCall() = 0;
  virtual int stopCall() = 0;
  virtual bool isCalling() = 0;
  virtual int setParameters(const char* json) = 0;
  virtual int getParameters(const char* keys, char* buffer, size_t* length) = 0;
  virtual IAudioEngine* getAudioEngine() = 0;
  virtual IVideoEngine* getVideoEngine() = 0;
  virtual int getEngineEvents(ChatEngineEventData& events) = 0;
  virtual int setBoolParameter(const char* key, bool value) = 0;
  virtual int setIntParameter(const char* key, int value) = 0;
  virtual int setNumberParameter(const char* key, double value) = 0;
  virtual int setStringParameter(const char* key, const char* value) = 0;
  virtual int setObjectParameter(const char* key, const char* json) = 0;
  // The answer arrives as an IString inside |result|, whose AutoPtr calls release() on it when it
  // is destroyed.
  virtual int getParameter(const char* key, const char* args,
                           util::AutoPtr<util::IString>& result) = 0;

 protected:
  // Protected, so a holder cannot delete the engine through this interface and has release()
  // instead.
  virtual ~IChatEngine() {}
};

}  // namespace media
}  // namespace tavix
