/*
 * Runs the life of the audio and video engines and forwards calls and parameters to them. The
 * constructor makes the group companion, init() the audio engine and initVideo() the video engine,
 * which may first replace the audio engine. terminate() takes the engines down again, and
 * release() ends the object itself. Parameter calls go through a short-lived helper over the bound
 * collection. Functions in the makers' table may be null, so each is checked before use.
 */
#include "chat_engine/chat_engine_impl.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "chat_engine/parameter_helper.h"
#include "chat_engine/parameters/parameter_collection.h"

namespace tavix {
namespace media {

// The cast gives null for another kind of collection; nothing is bound then and store_collection()
// returns null. The engine passed in is still being constructed, but context_ is its last member,
// so its pointers are already set to null.
ChatEngineContext::ChatEngineContext(IChatEngine* chat, MediaEngineParameterCollection* collection)
    : MediaEngineContext(collection), bound_(dynamic_cast<CheParameterCollection*>(collection)) {
  if (bound_ != nullptr) bound_->bindChatEngine(chat);
}

// The collection must outlive the engine, because it is called here to clear its back-pointer.
ChatEngineContext::~ChatEngineContext() {
  if (bound_ != nullptr) bound_->bindChatEngine(nullptr);
}

ChatEngine::ChatEngine(MediaEngineParameterCollection* collection) : context_(this, collection) {
  if (MediaEngineMakers& makers = mediaEngineMakers(); makers.createGroupConfStreaming != nullptr) {
    groupConf_ = makers.createGroupConfStreaming(this);
    CheParameterCollection* c = context_.store_collection();
    // The companion starts with the collection's flag, or with false when there is no store-backed
    // collection.
    if (groupConf_ != nullptr) groupConf_->enableLargeGroupCall(c != nullptr && c->largeGroupFlag());
  }
}

ChatEngine::~ChatEngine() = default;

// terminate() comes first because it still notifies the companion. The object is gone on return,
// so the caller must drop its pointer.
void ChatEngine::release() {
  terminate();
  if (groupConf_ != nullptr) {
    groupConf_->release();
    groupConf_ = nullptr;
  }
  delete this;
}

IAudioEngine* ChatEngine::makeAudioEngine() {
  MediaEngineMakers& makers = mediaEngineMakers();
  // A test program may lend an audio engine in place of the linked one: only
  // when it asks for it, so that no process picks it up by chance.
  const char* lend = std::getenv("KOLVANE_TEST_AUDIO_ENGINE");
  if (lend == nullptr || std::strcmp(lend, "1") != 0) {
    return makers.createAudioEngine != nullptr ? makers.createAudioEngine(context_, observer_) : nullptr;
  }
  // If the symbol is not found the result is null and init() returns -1; there is no fall back to
  // the linked engine. A lent engine is owned like a made one, so terminate() deletes it.
  auto make = reinterpret_cast<IAudioEngine* (*)()>(dlsym(RTLD_DEFAULT, "kolvaneTestAudioEngine"));
  IAudioEngine* lent = make != nullptr ? make() : nullptr;
  // It reports to the chat engine's observer as a made one does.
  if (lent != nullptr && observer_ != nullptr) lent->registerChatEngineObserver(observer_);
  return lent;
}

int ChatEngine::init(IChatEngineObserver* observer) {
  // Stored before the engine is made, because makeAudioEngine() passes it on.
  observer_ = observer;
  if (audioEngine_ == nullptr) audioEngine_ = makeAudioEngine();
  if (audioEngine_ == nullptr) return -1;
  return audioEngine_->init();
}

int ChatEngine::initVideo() {
  if (videoInitialised_) return -1;
  // Set before the work and not cleared by a failure or by terminate(), so each object gets one
  // attempt and later calls return -1.
  videoInitialised_ = true;
  bool bss = false;
  if (context_.parameter_collection() != nullptr &&
      context_.parameter_collection()->GetBool("che.audio.bssOn", &bss) && bss) {
    // Dual-microphone capture needs an audio engine built for it.
    if (audioEngine_ != nullptr) {
      // A pointer taken earlier from getAudioEngine() is invalid after this and must be fetched
      // again.
      audioEngine_->terminate();
      delete audioEngine_;
      audioEngine_ = nullptr;
    }
    audioEngine_ = makeAudioEngine();
    if (audioEngine_ == nullptr) return -1;
    audioEngine_->init();
  }
  MediaEngineMakers& makers = mediaEngineMakers();
  if (videoEngine_ == nullptr) {
    // Asked for only after the possible replacement above, so that it belongs to the audio engine
    // now in use. It is null without one.
    void* sync = makers.queryVideoSyncInterface != nullptr && audioEngine_ != nullptr
                     ? makers.queryVideoSyncInterface(audioEngine_)
                     : nullptr;
    if (makers.createVideoEngine != nullptr)
      videoEngine_ = makers.createVideoEngine(context_, observer_, sync);
    if (videoEngine_ == nullptr) return -2;
  }
  if (makers.setEnableVideoInAudio != nullptr && audioEngine_ != nullptr)
    makers.setEnableVideoInAudio(audioEngine_);
  if (groupConf_ != nullptr) groupConf_->videoEngineWillStart();
  const int result = videoEngine_->init();
  // The companion is told even when init() fails; the caller learns of that from the result.
  if (groupConf_ != nullptr) groupConf_->engineStarted();
  return result;
}

int ChatEngine::terminate() {
  if (groupConf_ != nullptr) groupConf_->willTerminate();
  // Video goes before audio because it was made with the sync interface taken from the audio
  // engine. Cleared pointers let a second call skip both engines, though the companion is notified
  // again.
  if (videoEngine_ != nullptr) {
    videoEngine_->terminate();
    delete videoEngine_;
    videoEngine_ = nullptr;
  }
  if (audioEngine_ != nullptr) {
    audioEngine_->terminate();
    delete audioEngine_;
    audioEngine_ = nullptr;
  }
  return 0;
}

int ChatEngine::startCall() {
  if (audioEngine_ == nullptr) return -1;
  audioEngine_->prepareCall();
  return audioEngine_->startCall();
}

int ChatEngine::stopCall() {
  if (audioEngine_ == nullptr) return -1;
  const int result = audioEngine_->stopCall();
  // The profile is restored after the stop, mirroring prepareCall() before the start, and the
  // result returned is that of the stop.
  audioEngine_->restoreProfile();
  return result;
}

bool ChatEngine::isCalling() { return audioEngine_ != nullptr && audioEngine_->isCalling(); }

int ChatEngine::setParameters(const char*) { return -1; }

int ChatEngine::getParameters(const char* keys, char* buffer, size_t* length) {
  ChatEngineParameterHelper helper(this, context_.store_collection());
  return helper.getParameters(keys, buffer, length);
}

int ChatEngine::getEngineEvents(ChatEngineEventData& events) {
  events = GetEngineEventData();
  return 0;
}

// This setter and those below build a new helper for each call, so no helper state carries over.
// The collection handed to it may be null.
int ChatEngine::setBoolParameter(const char* key, bool value) {
  return ChatEngineParameterHelper(this, context_.store_collection()).setBoolParameter(key, value);
}
int ChatEngine::setIntParameter(const char* key, int value) {
  return ChatEngineParameterHelper(this, context_.store_collection()).setIntParameter(key, value);
}
int ChatEngine::setNumberParameter(const char* key, double value) {
  return ChatEngineParameterHelper(this, context_.store_collection()).setNumberParameter(key, value);
}
int ChatEngine::setStringParameter(const char* key, const char* value) {
  return ChatEngineParameterHelper(this, context_.store_collection()).setStringParameter(key, value);
}
int ChatEngine::setObjectParameter(const char* key, const char* json) {
  return ChatEngineParameterHelper(this, context_.store_collection()).setObjectParameter(key, json);
}

int ChatEngine::getParameter(const char* key, const char* args,
                             util::AutoPtr<util::IString>& result) {
  std::string text;
  const int r = ChatEngineParameterHelper(this, context_.store_collection()).getParameter(key, args, text);
  // On failure |result| is left as the caller passed it.
  if (r == 0) result.reset(new util::CheString(text));
  return r;
}

void ChatEngine::enableLargeGroupCallMode(bool on) {
  // Without a companion this does nothing, and the collection's own flag is not changed here.
  if (groupConf_ != nullptr) groupConf_->enableLargeGroupCall(on);
}

}  // namespace media
}  // namespace tavix
