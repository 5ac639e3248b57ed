#include "sdk/rtc/engine/device_manager.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/avfoundation/audio_file.h"
#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/engine/api/rtc_engine_parameter.h"
#include "sdk/rtc/engine/rtc_engine_parameter_impl.h"

namespace tavix {
namespace rtc {

using commons::cjson::JsonWrapper;

void copyDeviceText(char* buffer, const std::string& text) {
  size_t n = text.size() < static_cast<size_t>(kMaxDeviceIdLength - 1) ? text.size() : kMaxDeviceIdLength - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

namespace {

// Takes the shared media engine's reference; the manager is ready on 0.
bool takeMediaEngine(IRtcEngine* engine, int& result) {
  result = -7;
  if (engine == nullptr) return false;
  AParameter parameter(engine);
  if (!parameter) return false;
  int value = 1;
  int r = parameter->getInt("rtc.addref_media_engine", value);
  if (r != 0) {
    result = r;
    return false;
  }
  result = value == 0 ? 0 : value;
  return value == 0;
}

void dropMediaEngine(IRtcEngine* engine) {
  AParameter parameter(engine);
  int value = 0;
  if (parameter) parameter->getInt("rtc.delref_media_engine", value);
}

int setString(IRtcEngine* engine, bool ready, const char* key, const char* value) {
  if (!ready || engine == nullptr) return -7;
  AParameter parameter(engine);
  if (!parameter) return -7;
  return parameter->setString(key, value);
}

int setInt(IRtcEngine* engine, bool ready, const char* key, int value) {
  if (!ready || engine == nullptr) return -7;
  AParameter parameter(engine);
  if (!parameter) return -7;
  return parameter->setInt(key, value);
}

int setBool(IRtcEngine* engine, bool ready, const char* key, bool value) {
  if (!ready || engine == nullptr) return -7;
  AParameter parameter(engine);
  if (!parameter) return -7;
  return parameter->setBool(key, value);
}

int getInt(IRtcEngine* engine, bool ready, const char* key, int* value) {
  if (value == nullptr) return -2;
  if (!ready || engine == nullptr) return -7;
  AParameter parameter(engine);
  if (!parameter) return -7;
  return parameter->getInt(key, *value);
}

// A non-empty answer is copied; an empty one leaves the buffer as it was.
int getText(IRtcEngine* engine, bool ready, const char* key, char* buffer) {
  if (buffer == nullptr) return -2;
  if (!ready || engine == nullptr) return -7;
  AParameter parameter(engine);
  if (!parameter) return -7;
  util::AutoPtr<util::IString> text;
  int r = parameter->getString(key, text);
  if (r == 0 && text && !text->empty()) copyDeviceText(buffer, std::string(text->c_str(), text->length()));
  return r;
}

int setParametersText(IRtcEngine* engine, bool ready, const char* parameters) {
  if (parameters == nullptr) return -2;
  if (!ready || engine == nullptr) return -7;
  AParameter parameter(engine);
  if (!parameter) return -7;
  return parameter->setParameters(parameters);
}

// The enumeration answer as a JSON array with at least one element; invalid
// otherwise.
JsonWrapper readList(IRtcEngine* engine, bool ready, const char* key) {
  if (!ready || engine == nullptr) return JsonWrapper();
  AParameter parameter(engine);
  if (!parameter) return JsonWrapper();
  util::AutoPtr<util::IString> text;
  if (parameter->getArray(key, text) != 0 || !text) return JsonWrapper();
  JsonWrapper list(text->c_str());
  if (!list.isValid() || !list.isArray() || list.getArraySize() <= 0) return JsonWrapper();
  return list;
}

// Element |i| of the answer: index i, name from element 2, id from element 1.
DeviceEntry entryOf(const JsonWrapper& list, int i) {
  DeviceEntry e;
  e.index = i;
  JsonWrapper element = list.getArray(i);
  if (element.isValid() && element.isArray()) {
    if (element.isString(2)) e.name = element.getStringValue(2, "");
    if (element.isString(1)) e.id = element.getStringValue(1, "");
  }
  return e;
}

int getName(IRtcEngine* engine, bool ready, const char* key, int index, char* name, char* id) {
  if (name == nullptr || id == nullptr) return -2;
  if (!ready || engine == nullptr) return -7;
  IRtcEngineEx* ex = nullptr;
  if (engine->queryInterface(RTC_IID_RTC_ENGINE, reinterpret_cast<void**>(&ex)) != 0 || ex == nullptr) return -7;
  RtcEngineParameterImpl parameter(*ex);
  char arguments[32];
  std::snprintf(arguments, sizeof(arguments), "[%d]", index);
  util::AutoPtr<util::IString> text;
  int r = parameter.getArray(key, arguments, text);
  if (r != 0) return r;
  JsonWrapper answer(text ? text->c_str() : "");
  if (!answer.isValid() || !answer.isArray()) return -2;
  if (!answer.isString(2) || !answer.isString(1)) return -1;
  copyDeviceText(name, answer.getStringValue(2, ""));
  copyDeviceText(id, answer.getStringValue(1, ""));
  return 0;
}

// The keys that choose a device, each with the key its devices are listed
// under.
struct DeviceChoiceKey {
  const char* setKey;
  const char* listKey;
};
const DeviceChoiceKey kDeviceChoiceKeys[] = {
    {"che.audio.set_playback_device", "che.audio.enum_playback"},
    {"che.audio.set_recording_device", "che.audio.enum_recording"},
    {"che.video.local.camera_id", "che.video.local.enum_camera"},
};

const char* listKeyOf(const char* setKey) {
  for (const DeviceChoiceKey& k : kDeviceChoiceKeys) {
    if (std::strcmp(k.setKey, setKey) == 0) return k.listKey;
  }
  return nullptr;
}

bool holds(const JsonWrapper& list, const char* id) {
  for (int i = 0; i < list.getArraySize(); ++i) {
    if (entryOf(list, i).id == id) return true;
  }
  return false;
}

// Chooses the device |id| under |setKey| when the media engine lists it:
// -2 for a null, empty, too long or unknown id (a list that cannot be read
// holds no device), which changes nothing.
int chooseDevice(IRtcEngine* engine, bool ready, const char* setKey, const char* id) {
  if (id == nullptr) return -2;
  if (!ready || engine == nullptr) return -7;
  if (*id == '\0' || std::strlen(id) >= static_cast<size_t>(kMaxDeviceIdLength)) return -2;
  JsonWrapper list = readList(engine, ready, listKeyOf(setKey));
  if (!list.isValid() || !holds(list, id)) return -2;
  return setString(engine, ready, setKey, id);
}

// The device volumes run from 0 to 255; another value changes nothing.
int setVolume(IRtcEngine* engine, bool ready, const char* key, int volume) {
  if (!ready || engine == nullptr) return -7;
  if (volume < kMinDeviceVolume || volume > kMaxDeviceVolume) return -2;
  return setInt(engine, ready, key, volume);
}

// The sound of a playback test must be a file that can be read, and read as
// sound by the readers the test plays it with: the media engine answers a
// file it cannot open only after the call has answered 0, and then says
// nothing. A file that is not a regular one (a pipe would hold the open) is
// refused before it is opened.
bool readableSound(const char* path) {
  struct stat st;
  if (path == nullptr || *path == '\0' || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(path, R_OK) != 0) {
    return false;
  }
  std::string error;
  return AVAudioFile::OpenForReading(path, AVAudioPCMFormatFloat32, false, &error) != nullptr;
}

// The media engine runs no device test during a call: it refuses one there
// with -1, but only once the queued write reaches it, after the call has
// answered. The call's id is set from the join to the leave, and its read
// comes after every write queued before it, so the refusal is given at once.
constexpr int kDeviceTestInCall = -1;

bool inCall(IRtcEngine* engine) {
  AParameter parameter(engine);
  if (!parameter) return false;
  util::AutoPtr<util::IString> id;
  return parameter->getString("rtc.call_id", id) == 0 && id && !id->empty();
}

// The id of |answer| in |list|: the media engine names the device it uses
// by its name until one is chosen ("default (...)", the list's first entry),
// and keeps a chosen id after that device went away (the engine then moved
// to the default device, the list's first entry). Empty when the list
// cannot be read.
std::string listedIdOf(const JsonWrapper& list, const std::string& answer) {
  if (!list.isValid()) return "";
  for (int i = 0; i < list.getArraySize(); ++i) {
    if (entryOf(list, i).id == answer) return answer;
  }
  for (int i = 0; i < list.getArraySize(); ++i) {
    DeviceEntry e = entryOf(list, i);
    if (e.name == answer && !e.id.empty()) return e.id;
  }
  return entryOf(list, 0).id;
}

// The audio device in use, as an id of its list; an empty answer leaves the
// buffer as it was.
int currentAudioDevice(IRtcEngine* engine, bool ready, bool playback, char* buffer) {
  if (buffer == nullptr) return -2;
  if (!ready || engine == nullptr) return -7;
  std::string answer;
  {
    AParameter parameter(engine);
    if (!parameter) return -7;
    util::AutoPtr<util::IString> text;
    const int r = parameter->getString(playback ? "che.audio.get_playback_device" : "che.audio.get_recording_device",
                                       text);
    if (r != 0) return r;
    if (!text || text->empty()) return 0;
    answer.assign(text->c_str(), text->length());
  }
  const std::string id =
      listedIdOf(readList(engine, ready, playback ? "che.audio.enum_playback" : "che.audio.enum_recording"), answer);
  copyDeviceText(buffer, id.empty() ? answer : id);
  return 0;
}

int copyEntry(const std::vector<DeviceEntry>& devices, int index, char* name, char* id) {
  if (index < 0 || index >= static_cast<int>(devices.size())) return -2;
  if (name == nullptr || id == nullptr) return -2;
  copyDeviceText(name, devices[index].name);
  copyDeviceText(id, devices[index].id);
  return 0;
}

}  // namespace

int checkDeviceChoice(IRtcEngine* engine, const char* key, const cJSON* value) {
  const char* listKey = key != nullptr ? listKeyOf(key) : nullptr;
  if (listKey == nullptr || engine == nullptr || !cJSON_IsString(value)) return 0;
  const char* id = value->valuestring;
  // The media engine takes these for the system's default device.
  if (*id == '\0' || std::strcmp(id, "-1") == 0 || std::strcmp(id, "-2") == 0) return 0;
  // A list that cannot be read here (a write from the engine's own thread)
  // leaves the id to the media engine.
  JsonWrapper list = readList(engine, true, listKey);
  if (!list.isValid()) return 0;
  return holds(list, id) ? 0 : -2;
}

int AudioDeviceCollection::getDevice(int index, char deviceName[kMaxDeviceIdLength],
                                     char deviceId[kMaxDeviceIdLength]) {
  return copyEntry(devices_, index, deviceName, deviceId);
}

int AudioDeviceCollection::setDevice(const char* deviceId) {
  if (manager_ == nullptr) return -7;
  return playback_ ? manager_->setPlaybackDevice(deviceId) : manager_->setRecordingDevice(deviceId);
}

int VideoDeviceCollection::getDevice(int index, char deviceName[kMaxDeviceIdLength],
                                     char deviceId[kMaxDeviceIdLength]) {
  return copyEntry(devices_, index, deviceName, deviceId);
}

int VideoDeviceCollection::setDevice(const char* deviceId) {
  if (manager_ == nullptr) return -7;
  return manager_->setDevice(deviceId);
}

AudioDeviceManager::AudioDeviceManager(IRtcEngine* engine, int& result) : engine_(engine) {
  ready_ = takeMediaEngine(engine, result);
}

AudioDeviceManager::~AudioDeviceManager() {
  if (ready_ && engine_ != nullptr) dropMediaEngine(engine_);
}

IAudioDeviceCollection* AudioDeviceManager::enumerate(bool playback) {
  JsonWrapper list = readList(engine_, ready_, playback ? "che.audio.enum_playback" : "che.audio.enum_recording");
  if (!list.isValid()) return nullptr;
  auto* collection = new AudioDeviceCollection(this, playback);
  for (int i = 0; i < list.getArraySize(); ++i) collection->devices().push_back(entryOf(list, i));
  return collection;
}

int AudioDeviceManager::setPlaybackDevice(const char* deviceId) {
  return chooseDevice(engine_, ready_, "che.audio.set_playback_device", deviceId);
}
int AudioDeviceManager::getPlaybackDevice(char deviceId[kMaxDeviceIdLength]) {
  return currentAudioDevice(engine_, ready_, true, deviceId);
}
int AudioDeviceManager::setPlaybackDeviceVolume(int volume) {
  return setVolume(engine_, ready_, "che.audio.output.volume", volume);
}
int AudioDeviceManager::getPlaybackDeviceVolume(int* volume) {
  return getInt(engine_, ready_, "che.audio.output.volume", volume);
}
int AudioDeviceManager::setRecordingDevice(const char* deviceId) {
  return chooseDevice(engine_, ready_, "che.audio.set_recording_device", deviceId);
}
int AudioDeviceManager::getRecordingDevice(char deviceId[kMaxDeviceIdLength]) {
  return currentAudioDevice(engine_, ready_, false, deviceId);
}
int AudioDeviceManager::setRecordingDeviceVolume(int volume) {
  return setVolume(engine_, ready_, "che.audio.input.volume", volume);
}
int AudioDeviceManager::getRecordingDeviceVolume(int* volume) {
  return getInt(engine_, ready_, "che.audio.input.volume", volume);
}
int AudioDeviceManager::startPlaybackDeviceTest(const char* testAudioFilePath) {
  if (testAudioFilePath == nullptr) return -2;
  if (!ready_ || engine_ == nullptr) return -7;
  if (!readableSound(testAudioFilePath)) return -2;
  if (inCall(engine_)) return kDeviceTestInCall;
  return setString(engine_, ready_, "che.audio.test.start_playback_device", testAudioFilePath);
}
int AudioDeviceManager::stopPlaybackDeviceTest() {
  return setBool(engine_, ready_, "che.audio.test.stop_playback_device", true);
}
int AudioDeviceManager::startRecordingDeviceTest(int indicationInterval) {
  // The media engine takes no negative interval.
  if (!ready_ || engine_ == nullptr) return -7;
  if (indicationInterval < 0) return -2;
  if (inCall(engine_)) return kDeviceTestInCall;
  return setInt(engine_, ready_, "che.audio.test.start_recording_device", indicationInterval);
}
int AudioDeviceManager::stopRecordingDeviceTest() {
  return setBool(engine_, ready_, "che.audio.test.stop_recording_device", true);
}
int AudioDeviceManager::setParameters(const char* parameters) {
  return setParametersText(engine_, ready_, parameters);
}
int AudioDeviceManager::doGetNumOfDevice(int& count, bool playback) {
  return getInt(engine_, ready_,
                playback ? "che.audio.get_playback_device_count" : "che.audio.get_recording_device_count", &count);
}
int AudioDeviceManager::doGetDeviceName(int index, char deviceName[kMaxDeviceIdLength],
                                        char deviceId[kMaxDeviceIdLength], bool playback) {
  return getName(engine_, ready_,
                 playback ? "che.audio.get_playback_device_name" : "che.audio.get_recording_device_name", index,
                 deviceName, deviceId);
}

VideoDeviceManager::VideoDeviceManager(IRtcEngine* engine, int& result) : engine_(engine) {
  ready_ = takeMediaEngine(engine, result);
}

VideoDeviceManager::~VideoDeviceManager() {
  if (ready_ && engine_ != nullptr) dropMediaEngine(engine_);
}

IVideoDeviceCollection* VideoDeviceManager::enumerateVideoDevices() {
  JsonWrapper list = readList(engine_, ready_, "che.video.local.enum_camera");
  if (!list.isValid()) return nullptr;
  auto* collection = new VideoDeviceCollection(this);
  for (int i = 0; i < list.getArraySize(); ++i) {
    DeviceEntry e = entryOf(list, i);
    // A camera without an id cannot be chosen: it is left out.
    if (!e.id.empty()) collection->devices().push_back(e);
  }
  return collection;
}

int VideoDeviceManager::setDevice(const char* deviceId) {
  return chooseDevice(engine_, ready_, "che.video.local.camera_id", deviceId);
}
int VideoDeviceManager::getDevice(char deviceId[kMaxDeviceIdLength]) {
  return getText(engine_, ready_, "che.video.local.get_camera_id", deviceId);
}
int VideoDeviceManager::startDeviceTest(void* view) {
  // The test shows the camera in the caller's view: without one there is
  // nothing to show it in.
  if (view == nullptr) return -2;
  if (!ready_ || engine_ == nullptr) return -7;
  engine_->enableVideo();
  VideoCanvas canvas;
  canvas.view = view;
  canvas.renderMode = 1;
  canvas.uid = 0;
  engine_->setupLocalVideo(canvas);
  return engine_->startPreview();
}
int VideoDeviceManager::stopDeviceTest() {
  if (!ready_ || engine_ == nullptr) return -7;
  return engine_->stopPreview();
}
int VideoDeviceManager::setParameters(const char* parameters) {
  return setParametersText(engine_, ready_, parameters);
}
int VideoDeviceManager::doGetNumOfDevice(int& count) {
  return getInt(engine_, ready_, "che.video.local.get_camera_count", &count);
}
int VideoDeviceManager::doGetDeviceName(int index, char deviceName[kMaxDeviceIdLength],
                                        char deviceId[kMaxDeviceIdLength]) {
  return getName(engine_, ready_, "che.video.local.get_camera_name", index, deviceName, deviceId);
}
int VideoDeviceManager::setDevice(int index) { return setInt(engine_, ready_, "che.video.local.camera_index", index); }
int VideoDeviceManager::getDevice(int*) { return -4; }

}  // namespace rtc
}  // namespace tavix
