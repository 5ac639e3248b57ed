#include "modules/audio_device/audio_device_impl.h"

#include <cstring>

#include "modules/audio_device/dummy/audio_device_dummy.h"
#include "modules/audio_device/dummy/audio_device_external.h"
#include "modules/audio_device/mac/audio_device_utility_mac.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

constexpr int32_t kProcessIntervalMs = 1000;
// A warning reaches the observer at most once in this many milliseconds.
constexpr uint32_t kWarningGateMs = 5001;
constexpr int32_t kPlatformMac = 4;

std::atomic<AudioDeviceModuleImpl::PlatformDeviceFactory> g_platformFactory{nullptr};

// The created object: the module with an atomic reference count. The last
// Release stops both directions and terminates the device before deleting:
// a device still running would have its threads work on freed memory.
class RefCountedAudioDeviceModule : public AudioDeviceModuleImpl {
 public:
  using AudioDeviceModuleImpl::AudioDeviceModuleImpl;
  int32_t AddRef() override { return ++count_; }
  int32_t Release() override {
    int32_t count = --count_;
    if (count == 0) {
      StopAndTerminate();
      delete this;
    }
    return count;
  }

 private:
  std::atomic<int32_t> count_{0};
};

}  // namespace

#define CHECK_INITIALIZED() \
  if (!initialized_) return -1
#define CHECK_INITIALIZED_BOOL() \
  if (!initialized_) return false
#define CHECK_INITIALIZED_ZERO() \
  if (!initialized_) return 0
#define CHECK_DEVICE() \
  if (ptrAudioDevice_ == nullptr) return -1
#define INFO(...) Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, __VA_ARGS__)
#define ERROR_TRACE(...) Trace::Add(kTraceError, kTraceAudioDevice, id_, __VA_ARGS__)

AudioDeviceModule* CreateAudioDeviceModule(const Config& config, int32_t id,
                                           AudioDeviceModule::AudioLayer audioLayer) {
  return AudioDeviceModuleImpl::Create(config, id, audioLayer);
}

void AudioDeviceModuleImpl::SetPlatformDeviceFactoryForTesting(PlatformDeviceFactory factory) {
  g_platformFactory = factory;
}

AudioDeviceModule* AudioDeviceModuleImpl::Create(const Config& config, int32_t id,
                                                 AudioLayer audioLayer) {
  AudioDeviceModuleImpl* module = new RefCountedAudioDeviceModule(config, id, audioLayer);
  if (module->CreatePlatformSpecificObjects() == -1) {
    delete module;
    return nullptr;
  }
  return module;
}

AudioDeviceModuleImpl::AudioDeviceModuleImpl(const Config& config, int32_t id,
                                             AudioLayer audioLayer)
    : config_(config),
      critSectEventCb_(*CriticalSectionWrapper::CreateCriticalSection()),
      critSectAudioCb_(*CriticalSectionWrapper::CreateCriticalSection()),
      ptrCbAudioDeviceObserver_(nullptr),
      ptrAudioDeviceUtility_(nullptr),
      ptrPlatformAudioDevice_(nullptr),
      ptrExternalAudioDevice_(nullptr),
      externalDevice_(false),
      id_(id),
      platformAudioLayer_(audioLayer),
      lastProcessTime_(AudioDeviceUtility::GetTimeInMS()),
      platformType_(0),
      initialized_(false),
      lastError_(kAdmErrNone) {
  lastPlayoutWarningTime_ = lastProcessTime_ - 5000;
  lastRecordingWarningTime_ = lastProcessTime_ - 5000;
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", "AudioDeviceModuleImpl");
}

int32_t AudioDeviceModuleImpl::CreatePlatformSpecificObjects() {
  platformType_ = kPlatformMac;
  switch (platformAudioLayer_) {
    case kPlatformDefaultAudio:
      INFO("output: kPlatformDefaultAudio");
      break;
    case kWindowsWaveAudio:
      INFO("output: kWindowsWaveAudio");
      break;
    case kWindowsCoreAudio:
      INFO("output: kWindowsCoreAudio");
      break;
    case kLinuxAlsaAudio:
      INFO("output: kLinuxAlsaAudio");
      break;
    case kDummyAudio:
      INFO("output: kDummyAudio");
      break;
    default:
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "output: INVALID");
      break;
  }
  AudioDeviceGeneric* device = nullptr;
  AudioDeviceUtility* utility = nullptr;
  if (platformAudioLayer_ == kPlatformDefaultAudio) {
    PlatformDeviceFactory factory = g_platformFactory;
    device = factory != nullptr ? factory(id_) : CreatePlatformAudioDevice(id_);
    if (device != nullptr) utility = new AudioDeviceUtilityMac(id_);
  } else if (platformAudioLayer_ == kDummyAudio) {
    device = new AudioDeviceDummy(id_);
    utility = new AudioDeviceUtilityDummy(id_);
  }
  if (device == nullptr) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_,
               "unable to create the platform specific audio device implementation");
    return -1;
  }
  ptrPlatformAudioDevice_ = device;
  ptrAudioDeviceUtility_ = utility;
  ptrExternalAudioDevice_ = new AudioDeviceExternal(&config_, id_);
  ptrExternalAudioDevice_->AttachAudioBuffer(&audioDeviceBuffer_);
  ptrAudioDevice_ = ptrPlatformAudioDevice_;
  audioDeviceBuffer_.SetId(static_cast<uint32_t>(id_));
  ptrAudioDevice_->AttachAudioBuffer(&audioDeviceBuffer_);
  return 0;
}

AudioDeviceModuleImpl::~AudioDeviceModuleImpl() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", "~AudioDeviceModuleImpl");
  delete ptrPlatformAudioDevice_;
  delete ptrExternalAudioDevice_;
  ptrAudioDevice_ = nullptr;
  delete ptrAudioDeviceUtility_;
  delete &critSectEventCb_;
  delete &critSectAudioCb_;
}

void AudioDeviceModuleImpl::StopBothDirections() {
  if (ptrAudioDevice_ == nullptr) return;
  if (ptrAudioDevice_->Playing() || ptrAudioDevice_->PlayoutIsInitialized()) {
    ptrAudioDevice_->StopPlayout();
  }
  if (ptrAudioDevice_->Recording() || ptrAudioDevice_->RecordingIsInitialized()) {
    ptrAudioDevice_->StopRecording();
  }
}

void AudioDeviceModuleImpl::StopAndTerminate() {
  StopBothDirections();
  Terminate();
}

int32_t AudioDeviceModuleImpl::ChangeUniqueId(const int32_t id) {
  id_ = id;
  return 0;
}

int32_t AudioDeviceModuleImpl::TimeUntilNextProcess() {
  uint32_t now = AudioDeviceUtility::GetTimeInMS();
  return kProcessIntervalMs - static_cast<int32_t>(now - lastProcessTime_);
}

int32_t AudioDeviceModuleImpl::Process() {
  lastProcessTime_ = AudioDeviceUtility::GetTimeInMS();
  AudioDeviceGeneric* device = ptrAudioDevice_;
  if (device == nullptr) return 0;
  if (device->PlayoutWarning()) {
    CriticalSectionScoped lock(&critSectEventCb_);
    if (ptrCbAudioDeviceObserver_ != nullptr) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "=> OnWarningIsReported(kPlayoutWarning)");
      uint32_t now = AudioDeviceUtility::GetTimeInMS();
      if (now - lastPlayoutWarningTime_ >= kWarningGateMs) {
        ptrCbAudioDeviceObserver_->OnWarningIsReported(AudioDeviceObserver::kPlayoutWarning);
        lastPlayoutWarningTime_ = now;
      }
    }
    device->ClearPlayoutWarning();
  }
  if (device->PlayoutError()) {
    CriticalSectionScoped lock(&critSectEventCb_);
    if (ptrCbAudioDeviceObserver_ != nullptr) {
      ERROR_TRACE("=> OnErrorIsReported(kPlayoutError)");
      ptrCbAudioDeviceObserver_->OnErrorIsReported(AudioDeviceObserver::kPlayoutError);
    }
    device->ClearPlayoutError();
  }
  if (device->RecordingWarning()) {
    CriticalSectionScoped lock(&critSectEventCb_);
    if (ptrCbAudioDeviceObserver_ != nullptr) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
                 "=> OnWarningIsReported(kRecordingWarning)");
      uint32_t now = AudioDeviceUtility::GetTimeInMS();
      if (now - lastRecordingWarningTime_ >= kWarningGateMs) {
        ptrCbAudioDeviceObserver_->OnWarningIsReported(AudioDeviceObserver::kRecordingWarning);
        lastRecordingWarningTime_ = now;
      }
    }
    device->ClearRecordingWarning();
  }
  if (device->RecordingError()) {
    CriticalSectionScoped lock(&critSectEventCb_);
    if (ptrCbAudioDeviceObserver_ != nullptr) {
      ERROR_TRACE("=> OnErrorIsReported(kRecordingError)");
      ptrCbAudioDeviceObserver_->OnErrorIsReported(AudioDeviceObserver::kRecordingError);
    }
    device->ClearRecordingError();
  }
  // The device in use of a direction went away: the engine moves it to the
  // default device (reading the change records) and tells the application.
  bool devicesChanged = false;
  if (device->WindowsDeviceChange(devicesChanged) == 0 && devicesChanged) {
    device->ClearWindowsDeviceChange();
    CriticalSectionScoped lock(&critSectEventCb_);
    INFO("=> OnWindowsDeviceChange()");
    if (ptrCbAudioDeviceObserver_ != nullptr) ptrCbAudioDeviceObserver_->OnWindowsDeviceChange();
  }
  RoutingMode mode = kRoutingOther;
  if (device->MacDataSourceChange(mode)) {
    CriticalSectionScoped lock(&critSectEventCb_);
    INFO("=> OnMacDataSourceChange()");
    if (ptrCbAudioDeviceObserver_ != nullptr) {
      ptrCbAudioDeviceObserver_->OnMacDataSourceChange(mode);
    }
  }
  return 0;
}

int32_t AudioDeviceModuleImpl::ActiveAudioLayer(AudioLayer* audioLayer) const {
  AudioLayer activeAudio;
  if (ptrAudioDevice_ == nullptr || ptrAudioDevice_->ActiveAudioLayer(activeAudio) == -1) {
    return -1;
  }
  *audioLayer = activeAudio;
  switch (*audioLayer) {
    case kWindowsCoreAudio:
      INFO("output: kWindowsCoreAudio");
      break;
    case kWindowsWaveAudio:
      INFO("output: kWindowsWaveAudio");
      break;
    case kLinuxAlsaAudio:
      INFO("output: kLinuxAlsaAudio");
      break;
    default:
      INFO("output: NOT_SUPPORTED");
      break;
  }
  return 0;
}

int32_t AudioDeviceModuleImpl::SetExternalDevice(bool enable) {
  if (externalDevice_ == enable) return 0;
  const bool wasInitialized = initialized_;
  // A running device refuses to terminate and would keep its threads going
  // while the other device is current: both directions stop first, and the
  // caller starts them again on the new device.
  if (ptrAudioDevice_ != nullptr && (ptrAudioDevice_->Playing() || ptrAudioDevice_->Recording())) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "SetExternalDevice(%d): stopping playout and recording before the switch",
               enable ? 1 : 0);
  }
  StopBothDirections();
  Terminate();
  externalDevice_ = enable;
  ptrAudioDevice_ = enable ? static_cast<AudioDeviceGeneric*>(ptrExternalAudioDevice_)
                           : ptrPlatformAudioDevice_;
  if (wasInitialized) return Init();
  return 0;
}

AudioDeviceModule::ErrorCode AudioDeviceModuleImpl::LastError() const { return lastError_; }

int32_t AudioDeviceModuleImpl::RegisterEventObserver(AudioDeviceObserver* eventCallback) {
  CriticalSectionScoped lock(&critSectEventCb_);
  ptrCbAudioDeviceObserver_ = eventCallback;
  audioDeviceBuffer_.RegisterAudioDeviceObserver(eventCallback);
  return 0;
}

int32_t AudioDeviceModuleImpl::RegisterAudioCallback(AudioTransport* audioCallback) {
  CriticalSectionScoped lock(&critSectAudioCb_);
  audioDeviceBuffer_.RegisterAudioCallback(audioCallback);
  return 0;
}

int32_t AudioDeviceModuleImpl::Init() {
  if (initialized_) return 0;
  if (ptrAudioDeviceUtility_ == nullptr || ptrAudioDevice_ == nullptr) return kAdmInitFailed;
  ptrAudioDeviceUtility_->Init();
  int32_t result = ptrAudioDevice_->Init();
  if (result == -1) return kAdmInitFailed;
  if (result != 0) return result;
  initialized_ = true;
  return 0;
}

int32_t AudioDeviceModuleImpl::Terminate() {
  if (!initialized_) return 0;
  int32_t result = ptrAudioDevice_->Terminate();
  if (result < 0) return result;
  initialized_ = false;
  return 0;
}

bool AudioDeviceModuleImpl::Initialized() const {
  const bool initialized = initialized_;
  INFO("output: %d", initialized ? 1 : 0);
  return initialized;
}

int16_t AudioDeviceModuleImpl::PlayoutDevices() {
  CHECK_DEVICE();
  return ptrAudioDevice_->PlayoutDevices();
}

int16_t AudioDeviceModuleImpl::RecordingDevices() {
  CHECK_DEVICE();
  return ptrAudioDevice_->RecordingDevices();
}

int32_t AudioDeviceModuleImpl::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                 char guid[kAdmMaxGuidSize]) {
  if (name == nullptr) {
    lastError_ = kAdmErrArgument;
    return -1;
  }
  CHECK_DEVICE();
  return ptrAudioDevice_->PlayoutDeviceName(index, name, guid) == -1 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::RecordingDeviceName(uint16_t index,
                                                   char name[kAdmMaxDeviceNameSize],
                                                   char guid[kAdmMaxGuidSize]) {
  if (name == nullptr) {
    lastError_ = kAdmErrArgument;
    return -1;
  }
  CHECK_DEVICE();
  return ptrAudioDevice_->RecordingDeviceName(index, name, guid) == -1 ? -1 : 0;
}

#define FORWARD_BUFFER(Name)                          \
  int32_t AudioDeviceModuleImpl::Name(char* buffer) { \
    if (buffer == nullptr) {                          \
      lastError_ = kAdmErrArgument;                   \
      return -1;                                      \
    }                                                 \
    CHECK_DEVICE();                                   \
    return ptrAudioDevice_->Name(buffer);             \
  }
FORWARD_BUFFER(CurrentPlayoutDevice)
FORWARD_BUFFER(CurrentRecordingDevice)
FORWARD_BUFFER(CurrentPlayoutDeviceName)
FORWARD_BUFFER(CurrentRecordingDeviceName)
FORWARD_BUFFER(CurrentPlayoutDeviceType)
FORWARD_BUFFER(CurrentRecordingDeviceType)
#undef FORWARD_BUFFER

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(uint16_t index) {
  CHECK_DEVICE();
  return ptrAudioDevice_->SetPlayoutDevice(index);
}
int32_t AudioDeviceModuleImpl::SetPlayoutDevice(WindowsDeviceType device) {
  CHECK_DEVICE();
  return ptrAudioDevice_->SetPlayoutDevice(device);
}
int32_t AudioDeviceModuleImpl::SetPlayoutDevice(const char* deviceId) {
  CHECK_DEVICE();
  return ptrAudioDevice_->SetPlayoutDevice(deviceId);
}
int32_t AudioDeviceModuleImpl::SetRecordingDevice(uint16_t index) {
  CHECK_DEVICE();
  return ptrAudioDevice_->SetRecordingDevice(index);
}
int32_t AudioDeviceModuleImpl::SetRecordingDevice(WindowsDeviceType device) {
  CHECK_DEVICE();
  return ptrAudioDevice_->SetRecordingDevice(device);
}
int32_t AudioDeviceModuleImpl::SetRecordingDevice(const char* deviceId) {
  CHECK_DEVICE();
  return ptrAudioDevice_->SetRecordingDevice(deviceId);
}

// Availability queries: the answer starts false and is copied only when the
// device did not fail.
#define FORWARD_AVAILABLE(Name, Qualifier)                             \
  int32_t AudioDeviceModuleImpl::Name(bool* available) Qualifier {     \
    CHECK_INITIALIZED();                                               \
    bool isAvailable = false;                                          \
    if (ptrAudioDevice_->Name(isAvailable) == -1) return -1;           \
    *available = isAvailable;                                          \
    INFO(#Name "(), output: available=%d", isAvailable ? 1 : 0);       \
    return 0;                                                          \
  }
FORWARD_AVAILABLE(PlayoutIsAvailable, )
FORWARD_AVAILABLE(RecordingIsAvailable, )
FORWARD_AVAILABLE(SpeakerVolumeIsAvailable, )
FORWARD_AVAILABLE(MicrophoneVolumeIsAvailable, )
FORWARD_AVAILABLE(SpeakerMuteIsAvailable, )
FORWARD_AVAILABLE(MicrophoneMuteIsAvailable, )
FORWARD_AVAILABLE(MicrophoneBoostIsAvailable, )
FORWARD_AVAILABLE(StereoPlayoutIsAvailable, const)
FORWARD_AVAILABLE(StereoRecordingIsAvailable, const)
#undef FORWARD_AVAILABLE

int32_t AudioDeviceModuleImpl::SpeakerIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool isAvailable = false;
  if (ptrAudioDevice_->SpeakerIsAvailable(isAvailable) == -1) return -1;
  *available = isAvailable;
  if (!isAvailable) ERROR_TRACE("SpeakerIsAvailable() output: available=%d", 0);
  return 0;
}

int32_t AudioDeviceModuleImpl::MicrophoneIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool isAvailable = false;
  if (ptrAudioDevice_->MicrophoneIsAvailable(isAvailable) == -1) return -1;
  *available = isAvailable;
  if (!isAvailable) ERROR_TRACE("MicrophoneIsAvailable(), output: available=%d", 0);
  return 0;
}

int32_t AudioDeviceModuleImpl::Mapped(int32_t (AudioDeviceGeneric::*op)(), int32_t code,
                                      int32_t uninitialized) {
  if (!initialized_) return uninitialized;
  int32_t result = (ptrAudioDevice_->*op)();
  return result == -1 ? code : result;
}

int32_t AudioDeviceModuleImpl::InitPlayout() {
  if (!initialized_) return -1;
  audioDeviceBuffer_.InitPlayout();
  return Mapped(&AudioDeviceGeneric::InitPlayout, kAdmInitPlayoutFailed);
}
int32_t AudioDeviceModuleImpl::InitRecording() {
  if (!initialized_) return -1;
  audioDeviceBuffer_.InitRecording();
  return Mapped(&AudioDeviceGeneric::InitRecording, kAdmInitRecordingFailed);
}
int32_t AudioDeviceModuleImpl::StartPlayout() {
  return Mapped(&AudioDeviceGeneric::StartPlayout, kAdmStartPlayoutFailed);
}
int32_t AudioDeviceModuleImpl::StopPlayout() {
  return Mapped(&AudioDeviceGeneric::StopPlayout, kAdmStopPlayoutFailed);
}
int32_t AudioDeviceModuleImpl::StartRecording() {
  return Mapped(&AudioDeviceGeneric::StartRecording, kAdmStartRecordingFailed);
}
int32_t AudioDeviceModuleImpl::StopRecording() {
  return Mapped(&AudioDeviceGeneric::StopRecording, kAdmStopRecordingFailed);
}
int32_t AudioDeviceModuleImpl::InitLoopbackRecording() {
  return Mapped(&AudioDeviceGeneric::InitLoopbackRecording, kAdmInitLoopbackFailed, 0);
}
int32_t AudioDeviceModuleImpl::StartLoopbackRecording() {
  return Mapped(&AudioDeviceGeneric::StartLoopbackRecording, kAdmStartLoopbackFailed);
}
int32_t AudioDeviceModuleImpl::StopLoopbackRecording() {
  return Mapped(&AudioDeviceGeneric::StopLoopbackRecording, kAdmStopLoopbackFailed);
}

bool AudioDeviceModuleImpl::PlayoutIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->PlayoutIsInitialized();
}
bool AudioDeviceModuleImpl::RecordingIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->RecordingIsInitialized();
}
bool AudioDeviceModuleImpl::Playing() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->Playing();
}
bool AudioDeviceModuleImpl::Recording() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->Recording();
}
bool AudioDeviceModuleImpl::AGC() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->AGC();
}
bool AudioDeviceModuleImpl::BuiltInAECIsAvailable() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->BuiltInAECIsAvailable();
}
bool AudioDeviceModuleImpl::BuiltInAECIsEnabled() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->BuiltInAECIsEnabled();
}
bool AudioDeviceModuleImpl::SpeakerIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  bool isInitialized = ptrAudioDevice_->SpeakerIsInitialized();
  INFO("output: %d", isInitialized ? 1 : 0);
  return isInitialized;
}
bool AudioDeviceModuleImpl::MicrophoneIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  bool isInitialized = ptrAudioDevice_->MicrophoneIsInitialized();
  INFO("output: %d", isInitialized ? 1 : 0);
  return isInitialized;
}

int32_t AudioDeviceModuleImpl::SetAudioDeviceVPIOState(bool enable) {
  CHECK_INITIALIZED_ZERO();
  return ptrAudioDevice_->SetAudioDeviceVPIOState(enable);
}
int32_t AudioDeviceModuleImpl::SetAudioEarsBack(bool enable) {
  CHECK_INITIALIZED_ZERO();
  return ptrAudioDevice_->SetAudioEarsBack(enable);
}
int32_t AudioDeviceModuleImpl::SwitchRecordingMicSource() {
  CHECK_INITIALIZED_ZERO();
  return ptrAudioDevice_->SwitchRecordingMicSource();
}
void AudioDeviceModuleImpl::EnableLoopbackRecording(bool enable) {
  if (ptrAudioDevice_ != nullptr) ptrAudioDevice_->EnableLoopbackRecording(enable);
}

int32_t AudioDeviceModuleImpl::InitSpeaker() {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->InitSpeaker();
}
int32_t AudioDeviceModuleImpl::InitMicrophone() {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->InitMicrophone();
}
int32_t AudioDeviceModuleImpl::SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetWaveOutVolume(volumeLeft, volumeRight);
}
int32_t AudioDeviceModuleImpl::SetSpeakerMute(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetSpeakerMute(enable);
}
int32_t AudioDeviceModuleImpl::SetMicrophoneMute(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetMicrophoneMute(enable);
}
int32_t AudioDeviceModuleImpl::SetMicrophoneBoost(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetMicrophoneBoost(enable);
}
int32_t AudioDeviceModuleImpl::SetAGC(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetAGC(enable);
}
int32_t AudioDeviceModuleImpl::QueryLoudspeakerStatus(int* status) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->QueryLoudspeakerStatus(status);
}
int32_t AudioDeviceModuleImpl::SoundDeviceControl(unsigned int par1, void* par2,
                                                  unsigned int par3, void* par4,
                                                  unsigned int* par5) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SoundDeviceControl(par1, par2, par3, par4, par5);
}
int32_t AudioDeviceModuleImpl::EnableBuiltInAEC(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->EnableBuiltInAEC(enable);
}
int32_t AudioDeviceModuleImpl::GetWindowsDeviceErrorCode() {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->GetWindowsDeviceErrorCode();
}

int32_t AudioDeviceModuleImpl::WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const {
  CHECK_INITIALIZED();
  uint16_t left = 0, right = 0;
  if (ptrAudioDevice_->WaveOutVolume(left, right) == -1) return -1;
  *volumeLeft = left;
  *volumeRight = right;
  INFO("outputs: volumeLeft=%u, volumeRight=%u", left, right);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetSpeakerVolume(uint32_t volume) {
  CHECK_DEVICE();
  return ptrAudioDevice_->SetSpeakerVolume(volume);
}
int32_t AudioDeviceModuleImpl::SetMicrophoneVolume(uint32_t volume) {
  CHECK_DEVICE();
  return ptrAudioDevice_->SetMicrophoneVolume(volume);
}

int32_t AudioDeviceModuleImpl::SpeakerVolume(uint32_t* volume) const {
  CHECK_DEVICE();
  uint32_t level = 0;
  if (ptrAudioDevice_->SpeakerVolume(level) == -1) return -1;
  *volume = level;
  INFO("output: volume=%u", level);
  return 0;
}
int32_t AudioDeviceModuleImpl::MicrophoneVolume(uint32_t* volume) const {
  CHECK_DEVICE();
  uint32_t level = 0;
  if (ptrAudioDevice_->MicrophoneVolume(level) == -1) return -1;
  *volume = level;
  return 0;
}

// Initialized queries of one value: copied only when the device did not fail,
// with an optional information line of the answer.
#define FORWARD_VALUE(Name, Type, ...)                     \
  int32_t AudioDeviceModuleImpl::Name(Type* out) const {   \
    CHECK_INITIALIZED();                                   \
    Type value = 0;                                        \
    if (ptrAudioDevice_->Name(value) == -1) return -1;     \
    *out = value;                                          \
    __VA_ARGS__;                                           \
    return 0;                                              \
  }
FORWARD_VALUE(MaxSpeakerVolume, uint32_t, (void)0)
FORWARD_VALUE(MaxMicrophoneVolume, uint32_t, (void)0)
FORWARD_VALUE(MinSpeakerVolume, uint32_t, INFO("output: minVolume=%u", value))
FORWARD_VALUE(MinMicrophoneVolume, uint32_t, INFO("output: minVolume=%u", value))
FORWARD_VALUE(MicrophoneVolumeStepSize, uint16_t, INFO("output: stepSize=%u", value))
#undef FORWARD_VALUE

int32_t AudioDeviceModuleImpl::SpeakerVolumeStepSize(uint16_t* stepSize) const {
  CHECK_INITIALIZED();
  uint16_t delta = 0;
  if (ptrAudioDevice_->SpeakerVolumeStepSize(delta) == -1) {
    ERROR_TRACE("failed to retrieve the speaker-volume step size");
    return -1;
  }
  *stepSize = delta;
  INFO("output: stepSize=%u", delta);
  return 0;
}

#define FORWARD_ENABLED(Name)                                  \
  int32_t AudioDeviceModuleImpl::Name(bool* enabled) const {   \
    CHECK_INITIALIZED();                                       \
    bool on = false;                                           \
    if (ptrAudioDevice_->Name(on) == -1) return -1;            \
    *enabled = on;                                             \
    INFO("output: enabled=%u", on ? 1u : 0u);                  \
    return 0;                                                  \
  }
FORWARD_ENABLED(SpeakerMute)
FORWARD_ENABLED(MicrophoneMute)
FORWARD_ENABLED(MicrophoneBoost)
FORWARD_ENABLED(StereoPlayout)
FORWARD_ENABLED(StereoRecording)
#undef FORWARD_ENABLED

int32_t AudioDeviceModuleImpl::SetStereoPlayout(bool enable) {
  CHECK_INITIALIZED();
  if (ptrAudioDevice_->PlayoutIsInitialized()) {
    ERROR_TRACE("unable to set stereo mode while playing side is initialized");
    return -1;
  }
  int32_t result = ptrAudioDevice_->SetStereoPlayout(enable);
  if (result == -2) {
    INFO("stereo playout not supported on this platform");
    return 0;
  }
  if (result == -1) {
    ERROR_TRACE("failed to enable stereo playout");
    return -1;
  }
  audioDeviceBuffer_.SetPlayoutChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetStereoRecording(bool enable) {
  CHECK_INITIALIZED();
  if (ptrAudioDevice_->RecordingIsInitialized()) {
    ERROR_TRACE("recording in stereo is not supported");
    return -1;
  }
  int32_t result = ptrAudioDevice_->SetStereoRecording(enable);
  if (result == -2) {
    INFO("stereo recording not supported on this platform");
    return 0;
  }
  if (result == -1) {
    ERROR_TRACE("failed to enable stereo recording");
    return -1;
  }
  audioDeviceBuffer_.SetRecordingChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetRecordingChannel(const ChannelType channel) {
  CHECK_INITIALIZED();
  bool stereo = false;
  if (ptrAudioDevice_->StereoRecording(stereo) == -1) {
    ERROR_TRACE("recording in stereo is not supported");
    return -1;
  }
  return audioDeviceBuffer_.SetRecordingChannel(channel);
}

int32_t AudioDeviceModuleImpl::RecordingChannel(ChannelType* channel) const {
  CHECK_INITIALIZED();
  ChannelType chType;
  if (audioDeviceBuffer_.RecordingChannel(chType) == -1) return -1;
  *channel = chType;
  return 0;
}

int32_t AudioDeviceModuleImpl::SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) {
  CHECK_INITIALIZED();
  if (ptrAudioDevice_->PlayoutIsInitialized()) {
    ERROR_TRACE("unable to modify the playout buffer while playing side is initialized");
    return -1;
  }
  if (type == kFixedBufferSize && (sizeMS < 10 || sizeMS > 250)) {
    ERROR_TRACE("size parameter is out of range");
    return -1;
  }
  int32_t result = ptrAudioDevice_->SetPlayoutBuffer(type, sizeMS);
  if (result == -1) {
    ERROR_TRACE("failed to set the playout buffer (error: %d)", static_cast<int>(LastError()));
    return -1;
  }
  return result;
}

int32_t AudioDeviceModuleImpl::PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const {
  CHECK_INITIALIZED();
  BufferType bufType = kFixedBufferSize;
  uint16_t size = 0;
  if (ptrAudioDevice_->PlayoutBuffer(bufType, size) == -1) {
    ERROR_TRACE("failed to retrieve the buffer type and size");
    return -1;
  }
  *type = bufType;
  *sizeMS = size;
  INFO("output: type=%u, sizeMS=%u", static_cast<unsigned>(bufType), size);
  return 0;
}

int32_t AudioDeviceModuleImpl::PlayoutDelay(uint16_t* delayMS) const {
  CHECK_INITIALIZED();
  uint16_t delay = 0;
  if (ptrAudioDevice_->PlayoutDelay(delay) == -1) {
    ERROR_TRACE("failed to retrieve the playout delay");
    return -1;
  }
  *delayMS = delay;
  return 0;
}

int32_t AudioDeviceModuleImpl::RecordingDelay(uint16_t* delayMS) const {
  CHECK_INITIALIZED();
  uint16_t delay = 0;
  if (ptrAudioDevice_->RecordingDelay(delay) == -1) {
    ERROR_TRACE("failed to retrieve the recording delay");
    return -1;
  }
  *delayMS = delay;
  return 0;
}

int32_t AudioDeviceModuleImpl::CPULoad(uint16_t* load) const {
  CHECK_INITIALIZED();
  uint16_t cpuLoad = 0;
  if (ptrAudioDevice_->CPULoad(cpuLoad) == -1) {
    ERROR_TRACE("failed to retrieve the CPU load");
    return -1;
  }
  *load = cpuLoad;
  INFO("output: load=%u", cpuLoad);
  return 0;
}

int32_t AudioDeviceModuleImpl::GetPlayoutAudioParameters(AudioParameters* params) const {
  CHECK_DEVICE();
  return ptrAudioDevice_->GetPlayoutAudioParameters(params);
}
int32_t AudioDeviceModuleImpl::GetRecordAudioParameters(AudioParameters* params) const {
  CHECK_DEVICE();
  return ptrAudioDevice_->GetRecordAudioParameters(params);
}

int32_t AudioDeviceModuleImpl::StartRawOutputFileRecording(
    const char pcmFileNameUTF8[kAdmMaxFileNameSize]) {
  CHECK_INITIALIZED();
  if (pcmFileNameUTF8 == nullptr) return -1;
  return audioDeviceBuffer_.StartOutputFileRecording(pcmFileNameUTF8);
}
int32_t AudioDeviceModuleImpl::StopRawOutputFileRecording() {
  CHECK_INITIALIZED();
  return audioDeviceBuffer_.StopOutputFileRecording();
}
int32_t AudioDeviceModuleImpl::StartRawInputFileRecording(
    const char pcmFileNameUTF8[kAdmMaxFileNameSize]) {
  CHECK_INITIALIZED();
  if (pcmFileNameUTF8 == nullptr) return -1;
  return audioDeviceBuffer_.StartInputFileRecording(pcmFileNameUTF8);
}
int32_t AudioDeviceModuleImpl::StopRawInputFileRecording() {
  CHECK_INITIALIZED();
  return audioDeviceBuffer_.StopInputFileRecording();
}

int32_t AudioDeviceModuleImpl::SetRecordingSampleRate(const uint32_t samplesPerSec) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetRecordingSampleRate(samplesPerSec) != 0 ? -1 : 0;
}
int32_t AudioDeviceModuleImpl::SetPlayoutSampleRate(const uint32_t samplesPerSec) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetPlayoutSampleRate(samplesPerSec) != 0 ? -1 : 0;
}
int32_t AudioDeviceModuleImpl::NotifyLoudspeakerStatus(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->NotifyLoudspeakerStatus(enable) != 0 ? -1 : 0;
}
int32_t AudioDeviceModuleImpl::SetLoudspeakerStatus(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetLoudspeakerStatus(enable) != 0 ? -1 : 0;
}
int32_t AudioDeviceModuleImpl::GetLoudspeakerStatus(bool* enabled) const {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->GetLoudspeakerStatus(*enabled) != 0 ? -1 : 0;
}
int32_t AudioDeviceModuleImpl::ResetAudioDevice() {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->ResetAudioDevice() == -1 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::RecordingSampleRate(uint32_t* samplesPerSec) const {
  CHECK_INITIALIZED();
  int32_t sampleRate = audioDeviceBuffer_.RecordingSampleRate();
  if (sampleRate == -1) {
    ERROR_TRACE("failed to retrieve the sample rate");
    return -1;
  }
  *samplesPerSec = static_cast<uint32_t>(sampleRate);
  INFO("output: samplesPerSec=%u", *samplesPerSec);
  return 0;
}
int32_t AudioDeviceModuleImpl::PlayoutSampleRate(uint32_t* samplesPerSec) const {
  CHECK_INITIALIZED();
  int32_t sampleRate = audioDeviceBuffer_.PlayoutSampleRate();
  if (sampleRate == -1) {
    ERROR_TRACE("failed to retrieve the sample rate");
    return -1;
  }
  *samplesPerSec = static_cast<uint32_t>(sampleRate);
  INFO("output: samplesPerSec=%u", *samplesPerSec);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetAudioMode(int mode) {
  CHECK_INITIALIZED_ZERO();
  return ptrAudioDevice_->SetAudioMode(mode);
}
int AudioDeviceModuleImpl::GetAudioMode() const {
  CHECK_INITIALIZED_ZERO();
  return ptrAudioDevice_->GetAudioMode();
}

uint32_t AudioDeviceModuleImpl::GetRecordCount() const { return audioDeviceBuffer_.GetRecordCount(); }
uint32_t AudioDeviceModuleImpl::GetPlayoutCount() const {
  return audioDeviceBuffer_.GetPlayoutCount();
}

}  // namespace TavixRTC
