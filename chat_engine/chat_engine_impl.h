// The media engine's top object: it owns the audio engine, the video engine
// and the large-group streaming companion, made through the makers' table,
// and binds itself to the "che." collection for as long as it lives.
#pragma once

#include "chat_engine/include/chat_engine.h"
#include "chat_engine/include/media_engine_makers.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace tavix {
namespace media {

class CheParameterCollection;

// Binds the chat engine into the collection's back-pointer for its life.
class ChatEngineContext : public MediaEngineContext {
 public:
  ChatEngineContext(IChatEngine* chat, MediaEngineParameterCollection* collection);
  ~ChatEngineContext();
  ChatEngineContext(const ChatEngineContext&) = delete;
  ChatEngineContext& operator=(const ChatEngineContext&) = delete;
  // The collection as the store-backed one; null for a plain read face.
  CheParameterCollection* store_collection() const { return bound_; }

 private:
  CheParameterCollection* bound_;
};

class ChatEngine : public IChatEngine {
 public:
  explicit ChatEngine(MediaEngineParameterCollection* collection);

  void release() override;
  int init(IChatEngineObserver* observer) override;
  int initVideo() override;
  int terminate() override;
  int startCall() override;
  int stopCall() override;
  bool isCalling() override;
  int setParameters(const char* json) override;
  int getParameters(const char* keys, char* buffer, size_t* length) override;
  IAudioEngine* getAudioEngine() override { return audioEngine_; }
  IVideoEngine* getVideoEngine() override { return videoEngine_; }
  int getEngineEvents(ChatEngineEventData& events) override;
  int setBoolParameter(const char* key, bool value) override;
  int setIntParameter(const char* key, int value) override;
  int setNumberParameter(const char* key, double value) override;
  int setStringParameter(const char* key, const char* value) override;
  int setObjectParameter(const char* key, const char* json) override;
  int getParameter(const char* key, const char* args,
                   util::AutoPtr<util::IString>& result) override;

  void enableLargeGroupCallMode(bool on);
  MediaEngineContext& context() { return context_; }

 private:
  ~ChatEngine() override;
  IAudioEngine* makeAudioEngine();

  bool videoInitialised_ = false;
  IVideoEngine* videoEngine_ = nullptr;
  IAudioEngine* audioEngine_ = nullptr;
  IChatEngineObserver* observer_ = nullptr;
  IGroupConfStreaming* groupConf_ = nullptr;
  ChatEngineContext context_;
};

// The corrections of a video setting: the bits of what was changed.
int ValidateVideoParameters(int* width, int* height, int* frameRate, int* bitrate, bool flag);

}  // namespace media
}  // namespace tavix
