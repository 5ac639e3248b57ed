/*
 * Stands in for the media engine in tests by writing each operation it receives into a list of
 * text lines that a test reads back through calls(). Operations answer -7 and leave no line until
 * initialize or initializeEx has succeeded; release ends the notification thread and deletes the
 * object. The mutex guards the list because several threads may record at once. The latest engine,
 * the release counts and the switches for refusing, platform devices and held answers are
 * process-wide, so they carry over from one engine to the next.
 */
#include "sdk/objc/tests/recording_engine.h"

#include <atomic>
#include <condition_variable>
#include <string>
#include <vector>

#include "platform/avfoundation/capture.h"
#include "platform/coreaudio/audio_hardware.h"
#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/engine/rtc_engine_parameter_impl.h"

namespace objc_api {
namespace testing {
namespace {
std::atomic<RecordingEngine*> last_engine{nullptr};
// Neither count is ever set back, so a test compares values taken before and after its own steps.
std::atomic<int> released_count{0};
std::atomic<int> released_sync_count{0};
std::atomic<bool> refusing{false};
std::atomic<bool> platform_devices{false};
std::mutex device_gate_lock;
std::condition_variable device_gate;
bool device_answers_held = false;

// The virtual audio devices with streams in |scope|, in the platform's order,
// as the media engine lists them: [index, id, name].
cJSON* AudioDeviceList(UInt32 scope) {
  const AudioObjectPropertyAddress devices = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                              kAudioObjectPropertyElementMaster};
  UInt32 size = 0;
  std::vector<AudioDeviceID> ids;
  if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &devices, 0, nullptr, &size) == 0 && size > 0) {
    ids.resize(size / sizeof(AudioDeviceID));
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &devices, 0, nullptr, &size, ids.data()) != 0) {
      ids.clear();
    }
    // The second call sets size to the bytes actually written, which can be fewer than announced
    // if a device went away in between: 12 announced and 8 written leaves 2 ids of 4 bytes, not 3.
    ids.resize(size / sizeof(AudioDeviceID));
  }
  cJSON* list = cJSON_CreateArray();
  int index = 0;
  for (AudioDeviceID id : ids) {
    const AudioObjectPropertyAddress streams = {kAudioDevicePropertyStreams, scope, kAudioObjectPropertyElementMaster};
    UInt32 streamSize = 0;
    // A device without streams in this scope is passed over before index moves on, so positions
    // stay contiguous: of devices 40, 41 and 42, with 41 input-only, the output list numbers 40 as
    // 0 and 42 as 1.
    if (AudioObjectGetPropertyDataSize(id, &streams, 0, nullptr, &streamSize) != 0 || streamSize == 0) continue;
    cJSON* entry = cJSON_CreateArray();
    cJSON_AddItemToArray(entry, cJSON_CreateNumber(index++));
    cJSON_AddItemToArray(entry, cJSON_CreateString(std::to_string(id).c_str()));
    cJSON_AddItemToArray(entry, cJSON_CreateString(("Virtual " + std::to_string(id)).c_str()));
    cJSON_AddItemToArray(list, entry);
  }
  return list;
}

cJSON* CameraList() {
  cJSON* list = cJSON_CreateArray();
  int index = 0;
  for (const auto& camera : platform::AVCaptureDevice::devicesWithMediaType(platform::AVMediaTypeVideo)) {
    cJSON* entry = cJSON_CreateArray();
    cJSON_AddItemToArray(entry, cJSON_CreateNumber(index++));
    cJSON_AddItemToArray(entry, cJSON_CreateString(camera->uniqueID().c_str()));
    cJSON_AddItemToArray(entry, cJSON_CreateString(camera->localizedName().c_str()));
    cJSON_AddItemToArray(list, entry);
  }
  return list;
}

// Gives a new cJSON value that the caller must own, or null for a key it doesn't know. The number
// 0 is still a non-null item, so the reference keys do appear in the answer.
cJSON* DeviceAnswer(const std::string& key) {
  if (key == "rtc.addref_media_engine" || key == "rtc.delref_media_engine") return cJSON_CreateNumber(0);
  if (key == "che.audio.enum_playback") return AudioDeviceList(kAudioDevicePropertyScopeOutput);
  if (key == "che.audio.enum_recording") return AudioDeviceList(kAudioDevicePropertyScopeInput);
  if (key == "che.video.local.enum_camera") return CameraList();
  return nullptr;
}
}  // namespace

void RecordingEngine::setPlatformDevices(bool on) { platform_devices = on; }

void RecordingEngine::holdDeviceAnswers(bool hold) {
  {
    // The flag changes under the lock so that a waiter can't test it, miss the change and then
    // sleep through the notification.
    std::lock_guard<std::mutex> lock(device_gate_lock);
    device_answers_held = hold;
  }
  device_gate.notify_all();
}

int RecordingEngine::getParameters(const char* request, tavix::commons::cjson::JsonWrapper& result) {
  if (!started_) return -7;
  // Recorded before the wait below, so a test can see in calls() that a query has arrived while
  // its answer is still held.
  record(std::string("getParameters ") + (request != nullptr ? request : "(null)"));
  // With platform devices off, or for a request that is not a JSON array, the call succeeds and
  // leaves result untouched.
  if (!platform_devices || request == nullptr) return 0;
  tavix::commons::cjson::JsonWrapper keys(request);
  if (!keys.isValid() || !keys.isArray()) return 0;
  {
    // The lists are built after this wait, so they show the devices as they are on letting go.
    // mutex_ is not held here, so other threads can go on recording.
    std::unique_lock<std::mutex> lock(device_gate_lock);
    device_gate.wait(lock, [] { return !device_answers_held; });
  }
  cJSON* answer = cJSON_CreateObject();
  for (int i = 0; i < keys.getArraySize(); ++i) {
    if (!keys.isString(i)) continue;
    const std::string key = keys.getStringValue(i, "");
    // Unknown keys are left out of the answer rather than given a null value.
    if (cJSON* value = DeviceAnswer(key)) cJSON_AddItemToObject(answer, key.c_str(), value);
  }
  result.assign(answer);
  return 0;
}

RecordingEngine* RecordingEngine::last() { return last_engine.load(); }
int RecordingEngine::released() { return released_count.load(); }
int RecordingEngine::releasedSync() { return released_sync_count.load(); }
void RecordingEngine::setRefusing(bool value) { refusing = value; }

tavix::rtc::IRtcEngine* RecordingEngine::Make() {
  auto* engine = new RecordingEngine;
  last_engine = engine;
  return engine;
}

RecordingEngine::~RecordingEngine() {
  // The exchange needs a variable it may overwrite. It clears last_engine only if that still
  // points here, so destroying an older engine doesn't hide a newer one.
  RecordingEngine* self = this;
  last_engine.compare_exchange_strong(self, nullptr);
}

std::vector<std::string> RecordingEngine::calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

void RecordingEngine::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.clear();
}

void RecordingEngine::record(const std::string& call) {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.push_back(call);
}

// Call at most once per engine: only release joins the thread, and assigning over a joinable
// std::thread terminates the program. The step gets null if the stored handler is null or not of
// the extended type.
void RecordingEngine::runNotifications(
    std::function<bool(tavix::rtc::IRtcEngineEventHandlerEx*)> step) {
  auto* handler = dynamic_cast<tavix::rtc::IRtcEngineEventHandlerEx*>(handler_);
  notifications_ = std::thread([this, handler, step = std::move(step)] {
    while (!stopNotifications_ && step(handler)) {
    }
  });
}

void RecordingEngine::release(bool sync) {
  // The flag must be set before the join, or a step that keeps returning true would never let it
  // finish. The join must precede the delete because the thread reads this object. It follows that
  // a step must not call release itself.
  stopNotifications_ = true;
  if (notifications_.joinable()) notifications_.join();
  ++released_count;
  if (sync) ++released_sync_count;
  delete this;
}

int RecordingEngine::initialize(const tavix::rtc::RtcEngineContext& context) {
  record("initialize");
  if (refusing || context.eventHandler == nullptr) return -7;
  handler_ = context.eventHandler;
  appId_ = context.appId != nullptr ? context.appId : "";
  started_ = true;
  return 0;
}

int RecordingEngine::initializeEx(const tavix::rtc::RtcEngineContextEx& context) {
  // The attempt is recorded even when refused, and the context and appId_ are kept in that case
  // too; handler_ and started_ change only on success.
  record("initializeEx");
  context_ = context;
  appId_ = context.appId != nullptr ? context.appId : "";
  context_.appId = nullptr;  // the kit's text lives only for the call
  if (refusing || context.eventHandler == nullptr) return -7;
  handler_ = context.eventHandler;
  started_ = true;
  return 0;
}

// The output is nulled before the other checks, so a failed query never leaves an old pointer
// behind. Each success creates a new parameter object bound to this engine.
int RecordingEngine::queryInterface(tavix::rtc::INTERFACE_ID_TYPE iid, void** inter) {
  if (inter == nullptr) return -2;
  *inter = nullptr;
  if (!started_) return -7;
  if (iid != tavix::rtc::RTC_IID_RTC_ENGINE_PARAMETER) return -4;
  *inter = static_cast<tavix::rtc::IRtcEngineParameter*>(new tavix::rtc::RtcEngineParameterImpl(*this));
  return 0;
}

int RecordingEngine::setParameters(const char* parameters) {
  if (!started_) return -7;
  record(std::string("setParameters ") + (parameters != nullptr ? parameters : "(null)"));
  return 0;
}

int RecordingEngine::setVideoCanvas(const tavix::rtc::VideoCanvas& canvas) {
  if (!started_) return -7;
  record("setVideoCanvas view=" + std::string(canvas.view != nullptr ? "set" : "null") +
         " mode=" + std::to_string(canvas.renderMode) + " uid=" + std::to_string(canvas.uid));
  return 0;
}

int RecordingEngine::joinChannel(const char* key, const char* name, const char* info, uint32_t uid) {
  if (!started_) return -7;
  // Null is spelled out because a std::string can't be built from it, and so that it reads
  // differently from an empty text.
  auto text = [](const char* t) { return std::string(t != nullptr ? t : "(null)"); };
  record("joinChannel " + text(key) + " " + text(name) + " " + text(info) + " " + std::to_string(uid));
  return 0;
}

int RecordingEngine::createDataStream(int* streamId, bool reliable, bool ordered) {
  if (!started_) return -7;
  // Reliable but unordered gives "createDataStream 10". The stream id handed back is the same on
  // every call.
  record(std::string("createDataStream ") + (reliable ? "1" : "0") + (ordered ? "1" : "0"));
  *streamId = 3;
  return 0;
}

int RecordingEngine::setVideoCompositingLayout(const tavix::rtc::VideoCompositingLayout& layout) {
  if (!started_) return -7;
  // A 640x360 canvas, colour "#000000", no app data and one region with uid 5, zOrder 1 and
  // renderMode 2 gives "setVideoCompositingLayout 640x360 #000000 0 [5 1 2]". Region positions and
  // sizes are not recorded.
  std::string line = "setVideoCompositingLayout " + std::to_string(layout.canvasWidth) + "x" +
                     std::to_string(layout.canvasHeight) + " " +
                     (layout.backgroundColor != nullptr ? layout.backgroundColor : "(null)") + " " +
                     std::to_string(layout.appDataLength);
  for (int i = 0; i < layout.regionCount; ++i) {
    const auto& r = layout.regions[i];
    line += " [" + std::to_string(r.uid) + " " + std::to_string(r.zOrder) + " " + std::to_string(r.renderMode) + "]";
  }
  record(line);
  return 0;
}

int RecordingEngine::leaveChannel() {
  if (!started_) return -7;
  record("leaveChannel");
  return 0;
}

}  // namespace testing
}  // namespace objc_api
