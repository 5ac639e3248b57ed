// The media engine's "che." parameter collection on the engine core's
// parameter store. It registers the 160 keys at creation, keeps a copy of
// every value the store holds for the media threads' typed reads (the store
// itself is used on the engine thread only), connects its own observers and
// gives the audio and video engines their keys' objects to connect to.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "chat_engine/include/chat_engine.h"
#include "chat_engine/parameters/config_templates.h"
#include "chat_engine/parameters/parameter_keys.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace tavix {
namespace media {

class CheParameterCollection : public MediaEngineParameterCollection,
                               public config::ExternalParameterHasSlots,
                               private config::IStoredValueSink {
 public:
  // Registers every key on |store| (which must outlive the collection).
  explicit CheParameterCollection(config::IConfigEngine* store);
  ~CheParameterCollection() override;

  void release() { delete this; }

  // The chat engine that owns the audio and video engines; bound and
  // cleared by the chat engine's context.
  void bindChatEngine(IChatEngine* chat) { chat_ = chat; }
  IChatEngine* chatEngine() const { return chat_; }
  IAudioEngine* getAudioEngine() const { return chat_ ? chat_->getAudioEngine() : nullptr; }
  IVideoEngine* getVideoEngine() const { return chat_ ? chat_->getVideoEngine() : nullptr; }

  // The key's object, null for a key not in the table; valid() is false
  // when the store refused the key.
  config::ExternalParameterBase* find(const std::string& key) const;
  template <typename H>
  H* helper(const std::string& key) const {
    return dynamic_cast<H*>(find(key));
  }
  // Writes of the media engine (engine thread); false for an unknown key, a
  // refused key or a refused value.
  bool write(const std::string& key, const config::AnyValue& value, bool silent);

  // Typed reads answer the copy: only what the store holds, from any thread.
  bool GetValue(const std::string& key, Value* value) const override;
  // The JSON object of a key as compact text; false when it has none.
  bool GetJsonText(const std::string& key, std::string* text) const { return GetString(key, text); }

  // The observer of "che.engine_mode" (a JSON node).
  int setupMediaEngineMode(const void* json);
  bool canUseHardwareEncoder() const;
  bool canUseHardwareDecoder() const;

  // The video group's large-group flag, read by the chat engine at creation.
  bool largeGroupFlag() const { return largeGroup_; }
  void setLargeGroupFlag(bool on) { largeGroup_ = on; }

  // State kept for the audio and video engines beside the keys.
  struct AudioState {
    int values[4] = {0, -10, -1, 1};
    bool flags1[2] = {false, false};
    int value2 = 0;
    bool flags2[2] = {false, false};
  };
  AudioState& audioState() { return audioState_; }
  struct VideoState {
    bool first = true;
    int values[2] = {0, 4};
  };
  VideoState& videoState() { return videoState_; }

 private:
  void onStoredValue(const char* key, const config::AnyValue& value, bool counted) override;
  int onApmSwitch(int module, bool on);
  int onHighQualityCodec(const void* json);

  config::IConfigEngine* store_;
  IChatEngine* chat_ = nullptr;
  // In creation order; destroyed in reverse.
  std::vector<std::unique_ptr<config::ExternalParameterBase>> keys_;
  std::map<std::string, config::ExternalParameterBase*> byKey_;
  AudioState audioState_;
  VideoState videoState_;
  bool largeGroup_ = false;
};

}  // namespace media
}  // namespace tavix
