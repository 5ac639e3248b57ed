/*
 * Answers device lists, current devices and volumes by holding an engine manager for one call, and
 * turns a failure into an empty list, an empty string, false or -1. GetAllDevices alone stores the
 * lists in the object. Reading a current audio device looks the engine's answer up in those stored
 * lists, so a device that appeared later is not matched until GetAllDevices runs again.
 */
#include "plugin/device_manager.h"

namespace quenlow {
namespace {

using tavix::rtc::IAudioDeviceManager;
using tavix::rtc::IRtcEngine;
using tavix::rtc::IVideoDeviceManager;
using tavix::rtc::kMaxDeviceIdLength;

// Holds one device manager of the engine for the length of an operation.
template <typename Manager, tavix::rtc::INTERFACE_ID_TYPE kId>
class Held {
 public:
  // A refused query leaves the pointer null, so test the object before using the arrow.
  explicit Held(IRtcEngine& engine) {
    void* p = nullptr;
    if (engine.queryInterface(kId, &p) == 0) manager_ = static_cast<Manager*>(p);
  }
  ~Held() {
    if (manager_ != nullptr) manager_->release();
  }
  // A copy would release the same manager a second time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Manager* operator->() const { return manager_; }
  explicit operator bool() const { return manager_ != nullptr; }

 private:
  Manager* manager_ = nullptr;
};

using AudioManager = Held<IAudioDeviceManager, tavix::rtc::RTC_IID_AUDIO_DEVICE_MANAGER>;
using VideoManager = Held<IVideoDeviceManager, tavix::rtc::RTC_IID_VIDEO_DEVICE_MANAGER>;

// A text of at most 511 bytes from a zeroed buffer of 512, also when the
// engine wrote no terminating zero.
std::string FromBuffer(const char* buffer) {
  // The buffer must hold kMaxDeviceIdLength bytes unless a zero comes earlier, as nothing else
  // stops the scan.
  size_t n = 0;
  while (n < kMaxDeviceIdLength - 1 && buffer[n] != '\0') ++n;
  return std::string(buffer, n);
}

// Takes over the collection and releases it. The callers' manager is a local, so it outlives the
// collection.
template <typename Collection>
pp::VarArray ListDevices(Collection* collection) {
  pp::VarArray list;
  if (collection == nullptr) return list;
  int count = collection->getCount();
  // Counts stored entries apart from i, so a device that cannot be read leaves no gap: of three
  // devices with the second failing, the others land at 0 and 1.
  uint32_t next = 0;
  for (int i = 0; i < count; ++i) {
    char name[kMaxDeviceIdLength] = {};
    char id[kMaxDeviceIdLength] = {};
    if (collection->getDevice(i, name, id) != 0) continue;
    pp::VarDictionary entry;
    entry.Set(pp::Var("label"), pp::Var(FromBuffer(name)));
    entry.Set(pp::Var("deviceId"), pp::Var(FromBuffer(id)));
    list.Set(next++, entry);
  }
  collection->release();
  return list;
}

}  // namespace

// The engine is kept by reference and must outlive this object.
DeviceManager::DeviceManager(IRtcEngine& engine) : engine_(engine) {
  GetAllDevices();
}

DeviceManager::~DeviceManager() = default;

pp::VarDictionary DeviceManager::GetAllDevices() {
  recording_devices_ = GetRecordingDevices();
  playback_devices_ = GetPlaybackDevices();
  video_devices_ = GetVideoDevices();
  pp::VarDictionary devices;
  devices.Set(pp::Var("audioinput"), recording_devices_);
  devices.Set(pp::Var("audiooutput"), playback_devices_);
  devices.Set(pp::Var("videoinput"), video_devices_);
  return devices;
}

// A missing manager and a null collection both give an empty list, the same answer as having no
// devices. The cache stays as it was.
pp::VarArray DeviceManager::GetRecordingDevices() {
  AudioManager manager(engine_);
  return ListDevices(manager ? manager->enumerateRecordingDevices() : nullptr);
}

pp::VarArray DeviceManager::GetPlaybackDevices() {
  AudioManager manager(engine_);
  return ListDevices(manager ? manager->enumeratePlaybackDevices() : nullptr);
}

pp::VarArray DeviceManager::GetVideoDevices() {
  VideoManager manager(engine_);
  return ListDevices(manager ? manager->enumerateVideoDevices() : nullptr);
}

// Despite being a read, this can switch the engine's device. If the engine answers "Desk Mic" and
// the cache holds that label with id "mic-2", then "mic-2" is selected and returned.
std::string DeviceManager::CurrentAudioDevice(bool recording) {
  std::string current;
  {
    // The inner scope releases this manager before a setter below takes its own.
    AudioManager manager(engine_);
    if (!manager) return std::string();
    char buffer[kMaxDeviceIdLength] = {};
    int result =
        recording ? manager->getRecordingDevice(buffer) : manager->getPlaybackDevice(buffer);
    if (result != 0) return std::string();
    current = FromBuffer(buffer);
  }
  const pp::VarArray& cached = recording ? recording_devices_ : playback_devices_;
  const uint32_t count = cached.GetLength();
  // An engine that answers with the id: it is already the current device.
  for (uint32_t i = 0; i < count; ++i) {
    pp::VarDictionary entry(cached.Get(i));
    // Every id is compared before any label, so a text that is one entry's id and another's label
    // counts as the id.
    if (entry.Get(pp::Var("deviceId")).AsString() == current) return current;
  }
  for (uint32_t i = 0; i < count; ++i) {
    pp::VarDictionary entry(cached.Get(i));
    // With equal labels the first cached entry wins.
    if (entry.Get(pp::Var("label")).AsString() != current) continue;
    std::string id = entry.Get(pp::Var("deviceId")).AsString();
    if (recording)
      SetCurrentRecordingDevice(id);
    else
      SetCurrentPlaybackDevice(id);
    return id;
  }
  return current;
}

std::string DeviceManager::GetCurrentRecordingDevice() {
  return CurrentAudioDevice(true);
}

std::string DeviceManager::GetCurrentPlaybackDevice() {
  return CurrentAudioDevice(false);
}

// Unlike the audio reads, this neither consults the cache nor selects anything.
std::string DeviceManager::GetCurrentVideoDevice() {
  VideoManager manager(engine_);
  if (!manager) return std::string();
  char buffer[kMaxDeviceIdLength] = {};
  if (manager->getDevice(buffer) != 0) return std::string();
  return FromBuffer(buffer);
}

bool DeviceManager::SetCurrentRecordingDevice(const std::string& id) {
  // An empty id, which the current device reads give on failure, never reaches the engine.
  if (id.empty()) return false;
  AudioManager manager(engine_);
  return manager && manager->setRecordingDevice(id.c_str()) == 0;
}

bool DeviceManager::SetCurrentPlaybackDevice(const std::string& id) {
  if (id.empty()) return false;
  AudioManager manager(engine_);
  return manager && manager->setPlaybackDevice(id.c_str()) == 0;
}

bool DeviceManager::SetCurrentVideoDevice(const std::string& id) {
  if (id.empty()) return false;
  VideoManager manager(engine_);
  return manager && manager->setDevice(id.c_str()) == 0;
}

int DeviceManager::GetRecordingDeviceVolume() {
  AudioManager manager(engine_);
  // Failure is -1 because 0 is a valid volume.
  int volume = 0;
  if (!manager || manager->getRecordingDeviceVolume(&volume) != 0) return -1;
  return volume;
}

int DeviceManager::GetPlaybackDeviceVolume() {
  AudioManager manager(engine_);
  int volume = 0;
  if (!manager || manager->getPlaybackDeviceVolume(&volume) != 0) return -1;
  return volume;
}

// The volume goes to the engine unchanged, and its refusal comes back as false.
bool DeviceManager::SetRecordingDeviceVolume(int volume) {
  AudioManager manager(engine_);
  return manager && manager->setRecordingDeviceVolume(volume) == 0;
}

bool DeviceManager::SetPlaybackDeviceVolume(int volume) {
  AudioManager manager(engine_);
  return manager && manager->setPlaybackDeviceVolume(volume) == 0;
}

}  // namespace quenlow
