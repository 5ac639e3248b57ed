/*
 * Stands in for the RTC engine: calls are logged as text and answered with scripted results, while
 * events are delivered from a thread of the engine's own. Most methods go through
 * FakeEngine::Call, which writes to the process-wide World and picks the result; tests read the
 * log and set results through the free functions. World has its own lock, separate from the lock_
 * that guards an engine's event queue. Events go from Fire through the queue to Run, which hands
 * them to the handler given to initialize, and Flush waits until they are done.
 */
#include "plugin/tests/fake_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fake {
namespace {

using tavix::rtc::kMaxDeviceIdLength;

// The buffer must hold kMaxDeviceIdLength bytes, as all of them are cleared. Copying at most one
// byte less leaves a terminating zero, so longer text is cut.
void CopyOut(char* out, const std::string& text) {
  std::memset(out, 0, kMaxDeviceIdLength);
  std::strncpy(out, text.c_str(), kMaxDeviceIdLength - 1);
}

// Writes the pointer as a decimal number so that it can be compared in the log: a null view gives
// "0", and 0x10 gives "16".
std::string Handle(void* view) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%ld", static_cast<long>(reinterpret_cast<intptr_t>(view)));
  return buffer;
}

// A snapshot of a device list: it owns a copy, so later changes to the World do not alter its
// count or entries. It must be created with new, because release deletes it.
template <typename Base>
class Collection : public Base {
 public:
  Collection(FakeEngine* engine, std::vector<Device> devices, std::string name)
      : engine_(engine), devices_(std::move(devices)), name_(std::move(name)) {}
  int getCount() override { return static_cast<int>(devices_.size()); }
  int getDevice(int index, char name[kMaxDeviceIdLength], char id[kMaxDeviceIdLength]) override {
    int result =
        engine_->Call(name_ + ".getDevice", name_ + ".getDevice(" + std::to_string(index) + ")");
    // A non-zero result from Call wins over the range check. With two devices and a started,
    // unscripted engine, index 1 gives 0 and index 2 gives -2 with the buffers untouched.
    if (result != 0 || index < 0 || index >= getCount()) return result != 0 ? result : -2;
    CopyOut(name, devices_[index].name);
    CopyOut(id, devices_[index].id);
    return 0;
  }
  int setDevice(const char* id) override {
    // The script key carries the collection's name but the log text does not: for "video" the key
    // is "video.setDevice" and the entry reads "setDevice(cam-2)".
    return engine_->Call(name_ + ".setDevice", std::string("setDevice(") + id + ")");
  }
  void release() override { delete this; }

 private:
  FakeEngine* engine_;
  std::vector<Device> devices_;
  std::string name_;
};

class AudioManager : public tavix::rtc::IAudioDeviceManager {
 public:
  explicit AudioManager(FakeEngine* engine) : engine_(engine) {}
  tavix::rtc::IAudioDeviceCollection* enumeratePlaybackDevices() override {
    // The result is ignored, so a scripted failure still yields a list. Call takes the World's
    // lock itself and that mutex is not recursive, so it has to return before the guard below is
    // made.
    engine_->Call("enumeratePlaybackDevices");
    std::lock_guard<std::mutex> guard(world().lock);
    return new Collection<tavix::rtc::IAudioDeviceCollection>(engine_, world().playback,
                                                              "playback");
  }
  tavix::rtc::IAudioDeviceCollection* enumerateRecordingDevices() override {
    engine_->Call("enumerateRecordingDevices");
    std::lock_guard<std::mutex> guard(world().lock);
    return new Collection<tavix::rtc::IAudioDeviceCollection>(engine_, world().recording,
                                                              "recording");
  }
  int setPlaybackDevice(const char* id) override {
    // Only logged: the World's current device stays as it was, so getPlaybackDevice does not
    // report the id set here. The other device and volume setters work the same way.
    return engine_->Call("setPlaybackDevice", std::string("setPlaybackDevice(") + id + ")");
  }
  int getPlaybackDevice(char id[kMaxDeviceIdLength]) override {
    int result = engine_->Call("getPlaybackDevice");
    std::lock_guard<std::mutex> guard(world().lock);
    // On failure the caller's buffer is left as it was.
    if (result == 0) CopyOut(id, world().current_playback);
    return result;
  }
  int setPlaybackDeviceVolume(int volume) override {
    return engine_->Call("setPlaybackDeviceVolume",
                         "setPlaybackDeviceVolume(" + std::to_string(volume) + ")");
  }
  int getPlaybackDeviceVolume(int* volume) override {
    int result = engine_->Call("getPlaybackDeviceVolume");
    std::lock_guard<std::mutex> guard(world().lock);
    if (result == 0) *volume = world().playback_volume;
    return result;
  }
  int setRecordingDevice(const char* id) override {
    return engine_->Call("setRecordingDevice", std::string("setRecordingDevice(") + id + ")");
  }
  int getRecordingDevice(char id[kMaxDeviceIdLength]) override {
    int result = engine_->Call("getRecordingDevice");
    std::lock_guard<std::mutex> guard(world().lock);
    if (result == 0) CopyOut(id, world().current_recording);
    return result;
  }
  int setRecordingDeviceVolume(int volume) override {
    return engine_->Call("setRecordingDeviceVolume",
                         "setRecordingDeviceVolume(" + std::to_string(volume) + ")");
  }
  int getRecordingDeviceVolume(int* volume) override {
    int result = engine_->Call("getRecordingDeviceVolume");
    std::lock_guard<std::mutex> guard(world().lock);
    if (result == 0) *volume = world().recording_volume;
    return result;
  }
  int startPlaybackDeviceTest(const char*) override {
    return engine_->Call("startPlaybackDeviceTest");
  }
  int stopPlaybackDeviceTest() override { return engine_->Call("stopPlaybackDeviceTest"); }
  int startRecordingDeviceTest(int) override { return engine_->Call("startRecordingDeviceTest"); }
  int stopRecordingDeviceTest() override { return engine_->Call("stopRecordingDeviceTest"); }
  void release() override { delete this; }

 private:
  FakeEngine* engine_;
};

class VideoManager : public tavix::rtc::IVideoDeviceManager {
 public:
  explicit VideoManager(FakeEngine* engine) : engine_(engine) {}
  tavix::rtc::IVideoDeviceCollection* enumerateVideoDevices() override {
    engine_->Call("enumerateVideoDevices");
    std::lock_guard<std::mutex> guard(world().lock);
    return new Collection<tavix::rtc::IVideoDeviceCollection>(engine_, world().video, "video");
  }
  int setDevice(const char* id) override {
    return engine_->Call("setDevice", std::string("setDevice(") + id + ")");
  }
  int getDevice(char id[kMaxDeviceIdLength]) override {
    int result = engine_->Call("getDevice");
    std::lock_guard<std::mutex> guard(world().lock);
    if (result == 0) CopyOut(id, world().current_video);
    return result;
  }
  int startDeviceTest(void*) override { return engine_->Call("startDeviceTest"); }
  int stopDeviceTest() override { return engine_->Call("stopDeviceTest"); }
  void release() override { delete this; }

 private:
  FakeEngine* engine_;
};

// Only setBool logs its arguments; the others log their bare name. The getters leave their output
// parameters unset even when the result is 0.
class Parameter : public tavix::rtc::IRtcEngineParameter {
 public:
  explicit Parameter(FakeEngine* engine) : engine_(engine) {}
  void release() override { delete this; }
  int setBool(const char* key, bool value) override {
    return engine_->Call("setBool",
                         std::string("setBool(") + key + "," + (value ? "true" : "false") + ")");
  }
  int setInt(const char*, int) override { return engine_->Call("setInt"); }
  int setUInt(const char*, unsigned int) override { return engine_->Call("setUInt"); }
  int setNumber(const char*, double) override { return engine_->Call("setNumber"); }
  int setString(const char*, const char*) override { return engine_->Call("setString"); }
  int setObject(const char*, const char*) override { return engine_->Call("setObject"); }
  int getBool(const char*, bool&) override { return engine_->Call("getBool"); }
  int getInt(const char*, int&) override { return engine_->Call("getInt"); }
  int getUInt(const char*, unsigned int&) override { return engine_->Call("getUInt"); }
  int getNumber(const char*, double&) override { return engine_->Call("getNumber"); }
  int getString(const char*, tavix::util::AutoPtr<tavix::util::IString>&) override {
    return engine_->Call("getString");
  }
  int getObject(const char*, tavix::util::AutoPtr<tavix::util::IString>&) override {
    return engine_->Call("getObject");
  }
  int getArray(const char*, tavix::util::AutoPtr<tavix::util::IString>&) override {
    return engine_->Call("getArray");
  }
  int setParameters(const char*) override { return engine_->Call("setParameters"); }
  int setProfile(const char*, bool) override { return engine_->Call("setProfile"); }
  int convertPath(const char*, tavix::util::AutoPtr<tavix::util::IString>&) override {
    return engine_->Call("convertPath");
  }

 private:
  // Private, so that code outside cannot delete the object directly and has to use release.
  ~Parameter() override = default;
  FakeEngine* engine_;
};

}  // namespace

class FakeEngine::Media : public tavix::media::IMediaEngine {
 public:
  explicit Media(FakeEngine* engine) : engine_(engine) {}
  ~Media() override = default;
  // Does nothing because the engine owns this object and deletes it in its destructor, unlike the
  // managers, which delete themselves.
  void release() override {}
  int registerAudioFrameObserver(tavix::media::IAudioFrameObserver*) override {
    return engine_->Call("registerAudioFrameObserver");
  }
  int registerVideoFrameObserver(tavix::media::IVideoFrameObserver*) override {
    return engine_->Call("registerVideoFrameObserver");
  }
  int registerVideoRenderFactory(tavix::media::IExternalVideoRenderFactory* factory) override {
    int result =
        engine_->Call("registerVideoRenderFactory",
                      factory ? "registerVideoRenderFactory" : "registerVideoRenderFactory(null)");
    // Process-wide, as in the media engine.
    if (result == 0) {
      std::lock_guard<std::mutex> guard(world().lock);
      world().render_factory = factory;
    }
    return result;
  }

 private:
  FakeEngine* engine_;
};

namespace {

// Leaves the engines list alone, since live engines add and remove themselves. It takes no lock:
// Reset holds it, and the first call from world() runs before anyone has the reference.
void Defaults(World& w) {
  w.calls.clear();
  w.results.clear();
  w.recording = {{"Built-in Microphone", "mic-1"}, {"USB Headset", "mic-2"}};
  w.playback = {{"Built-in Output", "spk-1"}, {"USB Headset", "spk-2"}};
  w.video = {{"FaceTime Camera", "cam-1"}, {"USB Camera", "cam-2"}};
  w.current_recording = "Built-in Microphone";
  w.current_playback = "spk-2";
  w.current_video = "cam-1";
  w.recording_volume = 128;
  w.playback_volume = 255;
  w.render_factory = nullptr;
}

}  // namespace

// The defaults are filled in once, on first use from whichever thread comes first. Callers take
// the lock in the returned object before they touch its fields.
World& world() {
  static World w;
  static std::once_flag defaults;
  std::call_once(defaults, [] { Defaults(w); });
  return w;
}

// Drops the log, the scripts and the factory, but running engines keep their handler and started
// state.
void Reset() {
  World& w = world();
  std::lock_guard<std::mutex> guard(w.lock);
  Defaults(w);
}

// Returns a copy, so the caller can walk it while engine calls go on adding entries.
std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> guard(world().lock);
  return world().calls;
}

void ClearCalls() {
  std::lock_guard<std::mutex> guard(world().lock);
  world().calls.clear();
}

// The key is the name given to Call, not the logged text, except where both are the same. The
// result holds for every later call until it is scripted again or Reset runs; ClearCalls does not
// remove it.
void Script(const std::string& call, int result) {
  std::lock_guard<std::mutex> guard(world().lock);
  world().results[call] = result;
}

tavix::media::IExternalVideoRenderFactory* RenderFactory() {
  std::lock_guard<std::mutex> guard(world().lock);
  return world().render_factory;
}

std::vector<FakeEngine*> Engines() {
  std::lock_guard<std::mutex> guard(world().lock);
  return world().engines;
}

FakeEngine::FakeEngine() : media_(new Media(this)) {
  {
    std::lock_guard<std::mutex> guard(world().lock);
    world().engines.push_back(this);
  }
  // Started last, when the members that Run uses have been built.
  thread_ = std::thread(&FakeEngine::Run, this);
}

// Must run on a thread other than the engine's own, because a thread cannot join itself. An event
// already being handled finishes before join returns.
FakeEngine::~FakeEngine() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  delete media_;
  // Taken only after the join: a handler that is still running may call the engine, and Call needs
  // this lock to finish.
  std::lock_guard<std::mutex> guard(world().lock);
  auto& engines = world().engines;
  engines.erase(std::remove(engines.begin(), engines.end(), this), engines.end());
}

void FakeEngine::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !events_.empty(); });
    // Stopping drops the events still queued, as the notification thread does.
    if (stop_) return;
    auto event = std::move(events_.front());
    events_.pop_front();
    // Marks the time when the queue may be empty but the event is still running. Without it Flush
    // could return after the pop and before the handler is done.
    busy_ = true;
    // The handler runs without the lock, so it can call Fire itself without a deadlock.
    lock.unlock();
    // Events that arrive before a successful initialize are taken off the queue and dropped.
    if (handler_ != nullptr) event(handler_);
    lock.lock();
    busy_ = false;
    // Flush waits on the same condition variable and has to look again once busy_ is false.
    wake_.notify_all();
  }
}

// Returns without waiting for the event to run; events are handled in the order they were queued.
void FakeEngine::Fire(std::function<void(tavix::rtc::IRtcEngineEventHandler*)> event) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(std::move(event));
  }
  // Run and Flush share wake_, so waking a single waiter could pick a Flush and leave Run asleep.
  wake_.notify_all();
}

// Also returns once the engine is stopping, even if events were dropped. Don't call it from within
// an event: busy_ is true there, so it would wait for itself.
void FakeEngine::Flush() {
  std::unique_lock<std::mutex> lock(lock_);
  wake_.wait(lock, [this] { return stop_ || (events_.empty() && !busy_); });
}

// Logs the text, or the name if the text is empty, then looks up the name. A scripted result
// applies even before initialize; otherwise joinChannel gives -7 on an engine not yet started and
// 0 afterwards.
int FakeEngine::Call(const std::string& name, const std::string& text) {
  std::lock_guard<std::mutex> guard(world().lock);
  world().calls.push_back(text.empty() ? name : text);
  auto it = world().results.find(name);
  if (it != world().results.end()) return it->second;
  return started_ ? 0 : -7;
}

void FakeEngine::release(bool sync) {
  // Logged before the delete, as the object is gone afterwards. The flag and any scripted result
  // change nothing else: the destructor waits for the thread in both cases.
  Call("release", sync ? "release(true)" : "release(false)");
  delete this;
}

int FakeEngine::initialize(const tavix::rtc::RtcEngineContext& context) {
  std::string app_id = context.appId ? context.appId : "(null)";
  int result;
  {
    std::lock_guard<std::mutex> guard(world().lock);
    // Does not use Call, which would answer -7 because started_ is still false. Here an unscripted
    // call succeeds.
    world().calls.push_back("initialize(" + app_id + ")");
    auto it = world().results.find("initialize");
    result = it != world().results.end() ? it->second : 0;
  }
  // A scripted failure leaves the engine unstarted, so later unscripted calls still give -7. The
  // World's lock has been released by now, so the two locks are not nested.
  if (result == 0) {
    std::lock_guard<std::mutex> guard(lock_);
    handler_ = context.eventHandler;
    started_ = true;
  }
  return result;
}

int FakeEngine::queryInterface(tavix::rtc::INTERFACE_ID_TYPE iid, void** inter) {
  // The number is part of the script key here, so a failure can be set for one interface without
  // affecting the others.
  int result = Call("queryInterface(" + std::to_string(iid) + ")");
  *inter = nullptr;
  if (result != 0) return result;
  // Each pointer is cast to its interface before it becomes void*, because the caller turns the
  // void* back into that interface type and the addresses must agree. The managers and the
  // parameter object are new on each query and belong to the caller until release.
  switch (iid) {
    case tavix::rtc::RTC_IID_AUDIO_DEVICE_MANAGER:
      *inter = static_cast<tavix::rtc::IAudioDeviceManager*>(new AudioManager(this));
      break;
    case tavix::rtc::RTC_IID_VIDEO_DEVICE_MANAGER:
      *inter = static_cast<tavix::rtc::IVideoDeviceManager*>(new VideoManager(this));
      break;
    case tavix::rtc::RTC_IID_RTC_ENGINE_PARAMETER:
      *inter = static_cast<tavix::rtc::IRtcEngineParameter*>(new Parameter(this));
      break;
    // Hands out the engine's single media object, which is valid only as long as the engine.
    case tavix::rtc::RTC_IID_MEDIA_ENGINE:
      *inter = static_cast<tavix::media::IMediaEngine*>(media_);
      break;
    default:
      return -2;
  }
  return 0;
}

// Neither logged nor scriptable, so it answers the same before initialize.
const char* FakeEngine::getVersion(int* build) {
  if (build) *build = 0;
  return "fake";
}

const char* FakeEngine::getErrorDescription(int code) {
  return getTavixRtcEngineErrorDescription(code);
}

// Null strings are replaced by "null", since adding a null pointer to a std::string is undefined.
// A join with only a channel and uid 0 logs "joinChannel(null,demo,null,0)".
int FakeEngine::joinChannel(const char* key, const char* channel, const char* info, uint32_t uid) {
  return Call("joinChannel", std::string("joinChannel(") + (key ? key : "null") + "," +
                                 (channel ? channel : "null") + "," + (info ? info : "null") + "," +
                                 std::to_string(uid) + ")");
}

int FakeEngine::leaveChannel() {
  return Call("leaveChannel");
}

int FakeEngine::setVideoProfile(int profile, bool swap) {
  return Call("setVideoProfile",
              "setVideoProfile(" + std::to_string(profile) + "," + (swap ? "true" : "false") + ")");
}

// The view is logged as a decimal handle, so a null view with mode 1 and uid 7 reads
// "setupRemoteVideo(0,1,7)".
int FakeEngine::setupRemoteVideo(const tavix::rtc::VideoCanvas& canvas) {
  return Call("setupRemoteVideo", "setupRemoteVideo(" + Handle(canvas.view) + "," +
                                      std::to_string(canvas.renderMode) + "," +
                                      std::to_string(canvas.uid) + ")");
}

int FakeEngine::setupLocalVideo(const tavix::rtc::VideoCanvas& canvas) {
  return Call("setupLocalVideo", "setupLocalVideo(" + Handle(canvas.view) + "," +
                                     std::to_string(canvas.renderMode) + "," +
                                     std::to_string(canvas.uid) + ")");
}

int FakeEngine::setEncryptionMode(const char* mode) {
  return Call("setEncryptionMode",
              std::string("setEncryptionMode(") + (mode ? mode : "null") + ")");
}

int FakeEngine::setEncryptionSecret(const char* secret) {
  return Call("setEncryptionSecret",
              std::string("setEncryptionSecret(") + (secret ? secret : "null") + ")");
}

}  // namespace fake

extern "C" {

// Each call makes a separate engine with its own thread, listed by Engines() until release deletes
// it.
tavix::rtc::IRtcEngine* createTavixRtcEngine() {
  return new fake::FakeEngine();
}

// Expects the positive code, whereas calls return it negated: 7 gives "ERR_NOT_INITIALIZED", but
// -7 falls to the empty string. The results are literals, so the caller must not free them.
const char* getTavixRtcEngineErrorDescription(int code) {
  switch (code) {
    case 2:
      return "ERR_INVALID_ARGUMENT";
    case 7:
      return "ERR_NOT_INITIALIZED";
    case 101:
      return "ERR_INVALID_APP_ID";
    default:
      return "";
  }
}
}
