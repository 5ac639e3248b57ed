// The wrapper's devices, route, volumes, recordings, files, effects and raw
// audio: mostly one voice engine call each; device choice by identifier, the
// route change and the per-device tables carry the decisions.
#include <algorithm>
#include <cstring>

#include "chat_engine/audio/audio_engine_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/include/engine_event_data.h"

namespace tavix {
namespace media {

using TavixRTC::Trace;

namespace {

// Device names and identifiers travel in buffers of this size.
constexpr int kIdSize = 128;

const char* AecTypeName(int type) {
  static const char* const kNames[] = {"Unchanged", "Default", "Conference", "C", "S", "N"};
  return type >= 0 && type <= 5 ? kNames[type] : "Unknown";
}

struct DelayRow {
  int device, opensl, other;
};
// AEC delay offsets (ms) by device profile; devices not listed get 0.
constexpr DelayRow kDelayRows[] = {
    {1, 124, 80},    {2, 128, 188},   {4, 192, 192},   {8, 342, 272},   {11, 400, 260},
    {22, 180, 180},  {30, 64, 64},    {31, 180, 180},  {127, 180, 180}, {131, 120, 228},
    {990, 182, 182}, {3001, 140, 140}, {3002, 84, 84}, {3003, 48, 48},
};

bool NeedsGameSound(int d) {
  static const int kDevices[] = {1,   9,   11,  13,  14,  20,  21,  23,  46,  47,  48,  49,  51,
                                 57,  60,  61,  62,  63,  64,  65,  69,  70,  71,  72,  75,  92,
                                 93,  94,  98,  131, 134, 135, 136, 139, 151, 152, 170, 179, 180,
                                 201, 202, 203, 300, 308};
  return std::find(std::begin(kDevices), std::end(kDevices), d) != std::end(kDevices);
}

}  // namespace

int AudioEngineWrapper::ProfiledAecDelayOffset(int device, bool useOpensl) {
  for (const DelayRow& r : kDelayRows) {
    if (r.device == device) return useOpensl ? r.opensl : r.other;
  }
  return 0;
}

void AudioEngineWrapper::applyProfiledDelayOffset(int device) {
  aecDelayOffset_ = ProfiledAecDelayOffset(device, readBool("che.audio.useOpensl", false));
}

int AudioEngineWrapper::setAudioDeviceLayer(AUDIO_LAYERS layer) {
  return hardware_ ? hardware_->SetAudioDeviceLayer(static_cast<TavixRTC::AudioLayers>(layer)) : -1;
}
int AudioEngineWrapper::getNumOfRecordingDevices(int& count) {
  return hardware_ ? hardware_->GetNumOfRecordingDevices(count) : -1;
}
int AudioEngineWrapper::getNumOfPlayoutDevices(int& count) {
  return hardware_ ? hardware_->GetNumOfPlayoutDevices(count) : -1;
}
int AudioEngineWrapper::getRecordingDeviceName(int index, char* name, char* id) {
  return hardware_ ? hardware_->GetRecordingDeviceName(index, name, id) : -1;
}
int AudioEngineWrapper::getPlayoutDeviceName(int index, char* name, char* id) {
  return hardware_ ? hardware_->GetPlayoutDeviceName(index, name, id) : -1;
}
int AudioEngineWrapper::getRecordingDeviceStatus(bool& ok) {
  return hardware_ ? hardware_->GetRecordingDeviceStatus(ok) : -1;
}
int AudioEngineWrapper::getPlayoutDeviceStatus(bool& ok) {
  return hardware_ ? hardware_->GetPlayoutDeviceStatus(ok) : -1;
}
int AudioEngineWrapper::getCurrentRecordingDevice(char* id) {
  return hardware_ && id ? hardware_->GetCurrentRecordingDevice(id) : -1;
}
int AudioEngineWrapper::getCurrentPlayoutDevice(char* id) {
  return hardware_ && id ? hardware_->GetCurrentPlayoutDevice(id) : -1;
}
int AudioEngineWrapper::setPlayoutDevice(int index, bool flag) {
  return hardware_ ? hardware_->SetPlayoutDevice(index, flag) : -1;
}

int AudioEngineWrapper::setRecordingDevice(int index, bool flag) {
  if (hardware_ == nullptr) return -1;
  write("che.audio.recordingDevice", index);
  return hardware_->SetRecordingDevice(index, TavixRTC::kStereoBoth,
                                       readBool("che.audio.use.dualmic", false), flag);
}

int AudioEngineWrapper::setRecordingDevice(const char* id, bool flag) {
  return selectDeviceById(true, id, flag);
}
int AudioEngineWrapper::setPlayoutDevice(const char* id, bool flag) {
  return selectDeviceById(false, id, flag);
}

int AudioEngineWrapper::selectDeviceById(bool recording, const char* id, bool flag) {
  if (hardware_ == nullptr) return -1;
  const char* what = recording ? "setRecordingDevice" : "setPlayoutDevice";
  char chosen[kIdSize] = {0};
  int result;
  if (id == nullptr || *id == '\0' || strcmp(id, "-2") == 0 || strcmp(id, "-1") == 0) {
    const int index = id != nullptr && strcmp(id, "-1") == 0 ? -1 : -2;
    result = recording ? setRecordingDevice(index, flag) : setPlayoutDevice(index, flag);
    if (recording) {
      hardware_->GetCurrentRecordingDevice(chosen);
    } else {
      hardware_->GetCurrentPlayoutDevice(chosen);
    }
    chosen[kIdSize - 1] = '\0';
  } else {
    int count = 0;
    if (recording) {
      hardware_->GetNumOfRecordingDevices(count);
    } else {
      hardware_->GetNumOfPlayoutDevices(count);
    }
    char name[kIdSize] = {0};
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i) {
      char devName[kIdSize] = {0}, devId[kIdSize] = {0};
      const int r = recording ? hardware_->GetRecordingDeviceName(i, devName, devId)
                              : hardware_->GetPlayoutDeviceName(i, devName, devId);
      devName[kIdSize - 1] = devId[kIdSize - 1] = '\0';
      if (r == 0 && strcmp(devId, id) == 0) {
        found = i;
        memcpy(name, devName, kIdSize);
      }
    }
    if (found < 0) {
      Trace::Add(TavixRTC::kTraceWarning, TavixRTC::kTraceVoice, -1,
                 "%s : trying to set an invalid device ID = %s", what, id);
      return -1;
    }
    if (recording) {
      const bool dual = readBool("che.audio.use.dualmic", false) && readBool("che.audio.bssOn", false);
      result = hardware_->SetRecordingDevice(id, TavixRTC::kStereoBoth, dual, flag);
    } else {
      result = hardware_->SetPlayoutDevice(id, flag);
    }
    Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
               "%s : trying to set device ID = %s, name = %s", what, id, name);
    strncpy(chosen, id, kIdSize - 1);
  }
  // The key's observer is this selection: storing the value it already
  // holds would select again without end.
  const char* key = recording ? "che.audio.set_recording_device" : "che.audio.set_playback_device";
  if (readString(key) != chosen) connector_->write(key, config::AnyValue(static_cast<const char*>(chosen)));
  if (base_ != nullptr) {
    if (recording) {
      base_->NotifyRecordingDevice(chosen);
    } else {
      base_->NotifyPlayoutDevice(chosen);
    }
  }
  return result;
}

int AudioEngineWrapper::presetDevices(bool flag) {
  const int recording = readInt("che.audio.recordingDevice", 0);
  const std::string recordingId = readString("che.audio.set_recording_device");
  const std::string playoutId = readString("che.audio.set_playback_device");
  // The collection keeps no playback index key: unset.
  const int playoutIndex = readInt("che.audio.playbackDevice", -10);
  if (flag) {
    if (recording != -2) setRecordingDevice(recording, true);
    if (!recordingId.empty()) setRecordingDevice(recordingId.c_str(), true);
    if (playoutIndex != -10) setPlayoutDevice(playoutIndex, true);
    if (!playoutId.empty()) setPlayoutDevice(playoutId.c_str(), true);
    return 0;
  }
  if (playoutIndex < -9) {
    setPlayoutDevice(playoutId.c_str(), false);
  } else {
    setPlayoutDevice(playoutIndex, false);
  }
  if (recording >= -9) {
    setRecordingDevice(recording, false);
  } else {
    setRecordingDevice(recordingId.c_str(), false);
  }
  return 0;
}

int AudioEngineWrapper::preselectAudioDevices() { return presetDevices(false); }

int AudioEngineWrapper::setMicrophoneDeviceVolume(int volume) {
  if (volume < 0 || hardware_ == nullptr) return -1;
  return hardware_->SetMicrophoneVolume(static_cast<unsigned>(volume));
}
int AudioEngineWrapper::setSpeakerDeviceVolume(int volume) {
  if (volume < 0 || hardware_ == nullptr) return -1;
  return hardware_->SetSpeakerVolume(static_cast<unsigned>(volume));
}
int AudioEngineWrapper::getMicrophoneDeviceVolume(int& volume) {
  if (hardware_ == nullptr) return -1;
  unsigned v = 0;
  const int r = hardware_->GetMicrophoneVolume(&v);
  volume = static_cast<int>(v);
  return r;
}
int AudioEngineWrapper::getSpeakerDeviceVolume(int& volume) {
  if (hardware_ == nullptr) return -1;
  unsigned v = 0;
  const int r = hardware_->GetSpeakerVolume(&v);
  volume = static_cast<int>(v);
  return r;
}
int AudioEngineWrapper::setRecordSignalMultiplier(int multiplier) {
  if (multiplier < 0 || apm_ == nullptr) return -1;
  return apm_->SetRecordSignalMultiplier(multiplier);
}
int AudioEngineWrapper::getRecordSignalMultiplier() {
  return apm_ ? apm_->GetRecordSignalMultiplier() : -1;
}
int AudioEngineWrapper::setPlayoutSignalMultiplier(int multiplier) {
  if (multiplier < 0 || base_ == nullptr) return -1;
  return base_->SetPlayoutSignalMultiplier(multiplier);
}
int AudioEngineWrapper::notifyAudioOutputRouting(int routing) {
  return hardware_ ? hardware_->NotifyLoudspeakerStatus(routing == 3 || routing == 4) : -1;
}
int AudioEngineWrapper::setSpeakerStatus(bool on) {
  if (hardware_ == nullptr || !calling_) return -1;
  speakerphone_ = on;
  return hardware_->SetLoudspeakerStatus(on);
}

int AudioEngineWrapper::startDebugRecording(const char* file) {
  if (apm_) apm_->StartDebugRecording(file);
  return 0;
}
int AudioEngineWrapper::stopDebugRecording() {
  if (apm_) apm_->StopDebugRecording();
  return 0;
}
int AudioEngineWrapper::startCallRecording(const char* file) {
  return base_ ? base_->StartCallRecording(file) : -1;
}
int AudioEngineWrapper::stopCallRecording() { return base_ ? base_->StopCallRecording() : -1; }
int AudioEngineWrapper::startNearEndRecording(const char* file) {
  return base_ ? base_->StartNearEndRecording(file) : -1;
}
int AudioEngineWrapper::stopNearEndRecording() { return base_ ? base_->StopNearEndRecording() : -1; }
int AudioEngineWrapper::startFarEndRecording(const char* file) {
  return base_ ? base_->StartFarEndRecording(file) : -1;
}
int AudioEngineWrapper::stopFarEndRecording() { return base_ ? base_->StopFarEndRecording() : -1; }

int AudioEngineWrapper::startPlayoutFarendAudioFile(const char* path, int cycle, bool toFarEndOnly,
                                                    bool replace) {
  if (path == nullptr || *path == '\0') return -22;
  if (base_ == nullptr) return -1;
  if (cycle == 0) return 0;
  return base_->StartRenderFarendAudioFile(path, cycle, toFarEndOnly, replace);
}
int AudioEngineWrapper::startPlayoutNearendAudioFile(const char* path, int loop) {
  if (path == nullptr || *path == '\0') return -22;
  if (base_ == nullptr) return -1;
  if (loop == 0) return 0;
  return base_->StartFileAsInput(path);
}
int AudioEngineWrapper::stopRenderFarendAudioFile() {
  return base_ ? base_->StopRenderFarendAudioFile() : -1;
}
int AudioEngineWrapper::pauseRenderFarendAudioFile(bool pause) {
  return base_ ? base_->PauseRenderFarendAudioFile(pause) : -1;
}
int AudioEngineWrapper::setRenderFarendAudioFileMode(bool replace) {
  return base_ ? base_->SetRenderFarendAudioFileMode(replace) : -1;
}
int AudioEngineWrapper::setRenderFarendAudioFileVolume(int volume) {
  return base_ ? base_->SetRenderFarendAudioFileVolume(volume) : -1;
}
int AudioEngineWrapper::getRenderFarendAudioFileVolume() {
  return base_ ? base_->GetRenderFarendAudioFileVolume() : -1;
}
int AudioEngineWrapper::getRenderFarendAudioFileLengthMs() {
  return base_ ? base_->GetRenderFarendAudioFileLengthMs() : -1;
}
int AudioEngineWrapper::getRenderFarendAudioFilePlayedMs() {
  return base_ ? base_->GetRenderFarendAudioFilePlayedMs() : -1;
}
int AudioEngineWrapper::setAudioFilePositionMillisecond(int ms) {
  return base_ ? base_->SetAudioFilePositionMillisecond(ms) : -1;
}
int AudioEngineWrapper::getAudioFilePositionMillisecond() {
  return base_ ? base_->GetAudioFilePositionMillisecond() : -1;
}

int AudioEngineWrapper::playEffect(unsigned id, const char* path, bool loop, double pitch,
                                   double pan, double gain) {
  return base_ ? base_->PlayEffect(id, path, loop, static_cast<float>(pitch),
                                   static_cast<float>(pan), static_cast<float>(gain))
               : -1;
}
int AudioEngineWrapper::preloadEffect(unsigned id, const char* path) {
  return base_ ? base_->PreloadEffect(id, path) : -1;
}
int AudioEngineWrapper::stopEffect(unsigned id) {
  if (base_ == nullptr) return -1;
  base_->StopEffect(id);
  return 0;
}
int AudioEngineWrapper::unloadEffect(unsigned id) {
  if (base_ == nullptr) return -1;
  base_->UnloadEffect(id);
  return 0;
}
int AudioEngineWrapper::pauseEffect(unsigned id) {
  if (base_ == nullptr) return -1;
  base_->PauseEffect(id);
  return 0;
}
int AudioEngineWrapper::resumeEffect(unsigned id) {
  if (base_ == nullptr) return -1;
  base_->ResumeEffect(id);
  return 0;
}
int AudioEngineWrapper::stopAllEffects(bool) {
  if (base_ == nullptr) return -1;
  base_->StopAllEffects();
  return 0;
}
int AudioEngineWrapper::pauseAllEffects(bool) {
  if (base_ == nullptr) return -1;
  base_->PauseAllEffects();
  return 0;
}
int AudioEngineWrapper::resumeAllEffects(bool) {
  if (base_ == nullptr) return -1;
  base_->ResumeAllEffects();
  return 0;
}
double AudioEngineWrapper::getEffectsVolume() { return base_ ? base_->GetEffectsVolume() : -1.0; }
int AudioEngineWrapper::setEffectsVolume(double volume) {
  if (base_ == nullptr) return -1;
  const double v = std::clamp(volume, 0.0, 100.0);
  base_->SetEffectsVolume(v / 100.0);
  return 0;
}
int AudioEngineWrapper::placeSoundPosition(unsigned uid, double x, double y, double z) {
  if (base_ == nullptr) return -1;
  base_->PlaceSoundPosition(uid, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
  return 0;
}

int AudioEngineWrapper::setCaptureRawDataFormat(int rate, int channels, int mode) {
  return base_ ? base_->SetCaptureRawDataFormat(rate, channels, mode) : -1;
}
int AudioEngineWrapper::setCaptureRawDataInterval(int samples) {
  return base_ ? base_->SetCaptureRawDataInterval(samples) : -1;
}
int AudioEngineWrapper::setRenderRawDataFormat(int rate, int channels, int mode) {
  return base_ ? base_->SetRenderRawDataFormat(rate, channels, mode) : -1;
}
int AudioEngineWrapper::setRenderRawDataInterval(int samples) {
  return base_ ? base_->SetRenderRawDataInterval(samples) : -1;
}
int AudioEngineWrapper::setMixedRawDataFormat(int rate, int samples) {
  return base_ ? base_->SetMixedRawDataFormat(rate, samples) : -1;
}

int AudioEngineWrapper::setAudioEarsBack(bool on) {
  earsBack_ = on;
  return -1;
}

int AudioEngineWrapper::setMicSensitivity(int level) {
  // In 64 bits: the level comes from outside and may be any int.
  Trace::Add(TavixRTC::kTraceApiCall, TavixRTC::kTraceVoice, -1, "setMicSensitivity, Gain = %lld dB",
             2 * static_cast<long long>(level));
  if (level < 0 || level > 10) {
    Trace::Add(TavixRTC::kTraceWarning, TavixRTC::kTraceVoice, -1,
               "setMicSensitivity failed, legal values are between [0, 10]");
    return -1;
  }
  if (apm_ == nullptr) return -1;
  TavixRTC::AgcConfig config;
  apm_->GetNearendAgcConfig(config);
  config.digitalCompressionGaindB = static_cast<uint16_t>(2 * level);
  apm_->SetNearendAgcConfig(config);
  return 0;
}

int AudioEngineWrapper::queryGameSoundStatus(bool& needed) {
  if (engine_ == nullptr || engineMode() != 2) return -1;
  const int device = readInt("che.audio.magicId", 0);
  if (NeedsGameSound(device)) {
    needed = true;
    if (device == 92 || device == 93 || device == 94 || device == 98) {
      write("che.audio.recordingDevice", 1);
    }
    const bool voiceMode = device == 9 || device == 11 || device == 13 || device == 14 ||
                           device == 20 || device == 21 || device == 23;
    write("che.audio.audioMode", voiceMode ? 3 : 0);
    write("che.audio.stream_music", !voiceMode);
    Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
               "device %d require game sound suppression via audio engine", device);
  } else {
    needed = false;
    write("che.audio.audioMode", 3);
    write("che.audio.stream_music", false);
    Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
               "device %d does not require game sound suppression via audio engine", device);
  }
  return 0;
}

int AudioEngineWrapper::setSpeakersReportStatus(int interval, int smooth) {
  if (smooth > 10 || interval < 0 || smooth < 0) return 0;
  return base_ ? base_->SetVolumeReportEnable(interval, smooth) : -1;
}

int AudioEngineWrapper::setAudioOutputRouting(AUDIO_OUTPUT_ROUTING value) {
  const int routing = static_cast<int>(value);
  loudspeakerStatus_ = routing;
  const int device = readInt("che.audio.magicId", 0);
  const bool hw = readBool("che.audio.hwAPM", false);
  aecOn_ = readBool("che.audio.enable.aec", true);
  agcOn_ = readBool("che.audio.agcOn", true);
  nsOn_ = readBool("che.audio.enable.ns", true);
  bssOn_ = readBool("che.audio.bssOn", false) && videoEnabled_ && routing > 2;
  TavixRTC::EngineEvents().Set(24, routing);
  TavixRTC::EngineEvents().Set(25, device);
  if (base_ == nullptr || apm_ == nullptr) return -1;
  if (engineMode() == 2) base_->EnableBinauralMixing(routing == 0 || routing == 2);
  base_->SetAudioRouting(routing);
  const int route = device == 990 ? 1 : routing;
  apm_->SetAPMMagicIDRouting(device, static_cast<TavixRTC::RoutingMode>(route));
  applyProfiledDelayOffset(device);
  aecType_ = 3;
  agcOn_ = true;
  nsOn_ = true;
  exceptionDetection_ = false;
  if (readBool("che.audio.override_apm", false)) {
    aecOn_ = readBool("che.audio.enable.aec", true);
    agcOn_ = readBool("che.audio.agcOn", true);
    nsOn_ = readBool("che.audio.enable.ns", true);
  }
  setAecType(AEC_TYPE_3);
  apm_->SetEcMetricsStatus(true);
  apm_->SetDelayOffsetMs(aecDelayOffset_);
  apm_->EnableAutoDelayOffset(true);
  apm_->SetAECSpecialConfig(device, hw ? 1 : 0, aecDelayOffset_);
  apm_->SetNearendNsStatus(nsOn_, 5, device);
  apm_->SetNearendAgcStatus(agcOn_, 1);
  TavixRTC::AgcConfig config;
  config.targetLeveldBOv = 3;
  config.digitalCompressionGaindB = 3;
  config.limiterEnable = true;
  apm_->SetNearendAgcConfig(config);
  base_->SetDualChannelProcessing(bssOn_);
  apm_->SetNearendBssStatus(bssOn_);
  if (bssOn_) {
    apm_->SetBssTargetAngle(static_cast<float>(readNumber("che.audio.targetAngle", 0)));
    apm_->SetBssMicrophoneSpacing(static_cast<float>(readNumber("che.audio.micSpacing", 0)));
    apm_->SetBssDoaTrackingStatus(false);
  }
  const int app = appMode();
  if (readInt("che.audio.cpuPower", 0) != 0 || app == 1 || app == 4 || app == 6) {
    apm_->EnableVoiceDetection(false);
  }
  apm_->EnableNearEndExceptionDetection(false);
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
             "Application Config module:  Route %d, NS %s, AEC %s, AGC %s, BSS %s", route,
             nsOn_ ? "on" : "off", AecTypeName(aecType_), agcOn_ ? "on" : "off", bssOn_ ? "on" : "off");
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1, "MID = %d, Routing = %d", device,
             routing);
  setAudioEarsBack(earsBack_);
  return 0;
}

int AudioEngineWrapper::setProfiledAgcConfig(int device, int routing, TavixRTC::AgcConfig& config) {
  if (!agcOn_ || apm_ == nullptr) return -1;
  apm_->GetNearendAgcConfig(config);
  if (routing >= 4 && device != 990) {
    config.targetLeveldBOv = 3;
    config.digitalCompressionGaindB = 9;
  } else if ((routing == 0 || routing == 2) && device >= 2 && device <= 4) {
    config.targetLeveldBOv = 2;
    config.digitalCompressionGaindB = 4;
  } else if (routing == 3 && device == 2) {
    config.targetLeveldBOv = 2;
    config.digitalCompressionGaindB = 10;
  }
  return 0;
}

int AudioEngineWrapper::startMicrophoneTest(int interval) {
  if (base_ == nullptr || calling_ || interval < 0) return -1;
  base_->InitHWTest(false);
  return base_->StartTestSend(interval);
}
int AudioEngineWrapper::stopMicrophoneTest() {
  if (base_ == nullptr || calling_) return -1;
  base_->StopTestSend();
  return base_->TerminateTest();
}
int AudioEngineWrapper::startSpeakerTest(const char* path) {
  if (base_ == nullptr || calling_) return -1;
  base_->InitHWTest(true);
  return base_->StartTestPlayout(path, -1);
}
int AudioEngineWrapper::stopSpeakerTest() {
  if (base_ == nullptr || calling_) return -1;
  base_->StopTestPlayout(false);
  return base_->TerminateTest();
}
int AudioEngineWrapper::startDecodeRecording(const char* path, int rate) {
  if (base_ == nullptr || calling_) return -1;
  base_->InitHWTest(true);
  return base_->StartTestPlayout(path, rate);
}
int AudioEngineWrapper::stopDecodeRecording() {
  if (base_ == nullptr || calling_) return -1;
  base_->StopTestPlayout(true);
  return base_->TerminateTest();
}
int AudioEngineWrapper::startRecordIntro(const char* path, int a, int b) {
  if (base_ == nullptr) return -1;
  const int r = base_->InitHWTest(false);
  if (r != 0) {
    Trace::Add(TavixRTC::kTraceError, TavixRTC::kTraceVoice, -1,
               "AudioEngine startRecordIntro  failed, ret = %d", r);
    return r;
  }
  base_->StartRecordIntro(path, a, b);
  base_->StartTestSend(2147483647);
  return 0;
}
int AudioEngineWrapper::stopRecordIntro() {
  if (base_ == nullptr) return -1;
  base_->StopRecordIntro();
  base_->StopTestSend();
  base_->TerminateTest();
  return 0;
}

int AudioEngineWrapper::queryUrlFileSampleRate(const char* url) {
  if (base_ == nullptr) return -1;
  int rate = 0;
  if (base_->QueryUrlFileSampleRate(url, rate) == 1) {
    write("che.audio.set_preferred_audio_device_frequency", rate);
    Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
               "AudioEngine queryUrlFileSampleRate restart with new fs = %d", rate);
    restart();
  }
  OnEvent(11, 0);
  return 0;
}

int AudioEngineWrapper::getAudioValue(AudioQuery query, int& value) {
  switch (query) {
    case kSpeakerVolume:
      return getSpeakerDeviceVolume(value);
    case kMicrophoneVolume:
      return getMicrophoneDeviceVolume(value);
    case kMixingFileLengthMs:
      value = getRenderFarendAudioFileLengthMs();
      return base_ ? 0 : -1;
    case kMixingFilePlayedMs:
      value = getRenderFarendAudioFilePlayedMs();
      return base_ ? 0 : -1;
    case kMixingFilePositionMs:
      value = getAudioFilePositionMillisecond();
      return base_ ? 0 : -1;
    case kFileAsPlayoutVolume:
      value = getRenderFarendAudioFileVolume();
      return base_ ? 0 : -1;
    case kEffectsVolumePercent:
      value = static_cast<int>(getEffectsVolume() * 100.0 + 0.5);
      return base_ ? 0 : -1;
    case kRecordSignalMultiplier:
      value = getRecordSignalMultiplier();
      return apm_ ? 0 : -1;
    case kAgcStatus:
      value = agcOn_ ? 1 : 0;
      return 0;
    case kNsStatus:
      value = nsOn_ ? 1 : 0;
      return 0;
    case kAecStatus:
      value = aecOn_ ? 1 : 0;
      return 0;
  }
  return -1;
}

}  // namespace media
}  // namespace tavix
