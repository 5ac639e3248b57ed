#include "voice_engine/che_base_impl.h"

#include <cstring>
#include <string>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/engine_errors.h"
#include "voice_engine/processing_side.h"

namespace TavixRTC {

namespace {
std::unique_ptr<RecordingsFace> MakeRecordings(SharedData* shared) {
  if (shared->services().make_recordings == nullptr) return nullptr;
  return shared->services().make_recordings(shared->service_context());
}

EngineCallbacks CallbacksOf(ChEBaseImpl* engine) {
  EngineCallbacks callbacks;
  callbacks.audio = engine;
  callbacks.device_events = engine;
  callbacks.packets = engine;
  callbacks.vad = engine;
  return callbacks;
}
}  // namespace

ChEBaseImpl::ChEBaseImpl(const Config* config, AudioDeviceModule* device, Clock* clock)
    : SharedData(config, device),
      callback_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      send_path_(callback_lock_.get()),
      lifecycle_(this, callback_lock_.get(), &send_path_, CallbacksOf(this)),
      device_events_(this, callback_lock_.get(), &lifecycle_),
      settings_(this, callback_lock_.get(), &send_path_),
      recordings_(MakeRecordings(this)),
      capture_(this, &lifecycle_, &send_path_, &counters_, recordings_.get(), clock),
      playout_(this, &lifecycle_, &counters_, recordings_.get(), callback_lock_.get(), clock),
      receive_(this) {
  EngineSettings::Hooks hooks;
  hooks.capture_raw = [this] { return capture_.capture_raw_handler(); };
  hooks.codec_cleared = [this] { capture_.ResetSendTimestamp(); };
  hooks.volume_report_interval = [this](int interval) { capture_.SetVolumeReportInterval(interval); };
  hooks.mute_output = [this](bool mute) { playout_.SetMuteOutput(mute); };
  hooks.output_on_hold = [this](bool hold) { playout_.SetOutputOnHold(hold); };
  settings_.SetHooks(std::move(hooks));
}

// The device's threads call the paths until it is stopped: terminated before
// any member goes.
ChEBaseImpl::~ChEBaseImpl() { lifecycle_.Terminate(); }

int ChEBaseImpl::NotSupported(const char* name) {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "%s()", name);
  SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, name);
  return -1;
}

int ChEBaseImpl::RegisterAudioEngineObserver(AudioEngineObserver& observer) {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "RegisterAudioEngineObserver(observer=0x%p)",
             static_cast<void*>(&observer));
  return lifecycle_.RegisterAudioEngineObserver(observer);
}
int ChEBaseImpl::DeRegisterAudioEngineObserver() {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "DeRegisterAudioEngineObserver()");
  return lifecycle_.DeRegisterAudioEngineObserver();
}
int ChEBaseImpl::Init(bool) { return lifecycle_.Init(); }
int ChEBaseImpl::Terminate() { return lifecycle_.Terminate(); }
int ChEBaseImpl::StartReceive() { return lifecycle_.StartReceive(); }
int ChEBaseImpl::StopReceive() { return lifecycle_.StopReceive(); }
int ChEBaseImpl::StartPlayout() { return lifecycle_.StartPlayout(); }
int ChEBaseImpl::StopPlayout() { return lifecycle_.StopPlayout(); }
int ChEBaseImpl::StartSend() { return lifecycle_.StartSend(); }
int ChEBaseImpl::StopSend() { return lifecycle_.StopSend(); }
int ChEBaseImpl::QueryLoudspeakerStatus(int* route) { return settings_.QueryLoudspeakerStatus(route); }
int ChEBaseImpl::SetDualChannelProcessing(bool enabled) { return settings_.SetDualChannelProcessing(enabled); }

// The device test replaces the engine's audio callback at the device by the
// test engine of the service table; without one it is not supported.
int ChEBaseImpl::InitHWTest(bool playoutTest) {
  CriticalSectionScoped api(api_lock());
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "InitHWTest(playoutTest=%d)", playoutTest ? 1 : 0);
  if (!device_test_ && services().make_device_test != nullptr) device_test_ = services().make_device_test(service_context());
  if (!device_test_) return NotSupported("InitHWTest");
  AudioDeviceModule* adm = audio_device();
  if (adm->RegisterAudioCallback(device_test_->audio_transport()) != 0) {
    SetLastError(VE_ADM_ERROR, kTraceWarning, "ChEBaseImpl::InitTestADM() failed to register audio callback for the ADM");
  }
  if (adm->Init() != 0) {
    SetLastError(VE_ADM_ERROR, kTraceError, "ChEBaseImpl::InitTestADM() failed to initialize the ADM");
    return -1;
  }
  // Device trouble here does not stop the test; it is recorded untraced.
  bool available = false;
  if (playoutTest) {
    const std::string name = settings_.playout_device_name();
    if ((name.empty() ? adm->SetPlayoutDevice(static_cast<uint16_t>(0)) : adm->SetPlayoutDevice(name.c_str())) != 0) {
      SetLastError(VE_ADM_ERROR, kTraceInfo, "ChEBaseImpl::InitADM() failed to set the testing output device");
    }
    if (adm->SpeakerIsAvailable(&available) != 0) {
      SetLastError(VE_SPEAKER_ERROR, kTraceInfo,
                   "ChEBaseImpl::InitADM() failed to check speaker availability, trying to initialize speaker anyway");
    } else if (!available) {
      SetLastError(VE_SPEAKER_ERROR, kTraceInfo,
                   "ChEBaseImpl::InitADM() speaker not available, trying to initialize speaker anyway");
    }
    if (adm->InitSpeaker() != 0) {
      SetLastError(VE_SPEAKER_ERROR, kTraceInfo, "ChEBaseImpl::InitADM() failed to initialize the speaker");
    }
  } else {
    const std::string name = settings_.recording_device_name();
    if ((name.empty() ? adm->SetRecordingDevice(static_cast<uint16_t>(0)) : adm->SetRecordingDevice(name.c_str())) !=
        0) {
      SetLastError(VE_SOUNDCARD_WARNING, kTraceInfo, "ChEBaseImpl::InitADM() failed to set the testing input device");
    }
    if (adm->MicrophoneIsAvailable(&available) != 0) {
      SetLastError(VE_MIC_ERROR, kTraceInfo,
                   "ChEBaseImpl::InitADM() failed to check microphone availability, trying to initialize microphone "
                   "anyway");
    } else if (!available) {
      SetLastError(VE_MIC_ERROR, kTraceInfo,
                   "ChEBaseImpl::InitADM() microphone not available, trying to initialize microphone anyway");
    }
    if (adm->InitMicrophone() != 0) {
      SetLastError(VE_MIC_ERROR, kTraceInfo, "ChEBaseImpl::InitADM() failed to initialize the microphone");
    }
  }
  statistics().SetInitialized();
  return 0;
}

int ChEBaseImpl::TerminateTest() {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "TerminateTest()");
  lifecycle_.Terminate();
  return 0;
}

int ChEBaseImpl::StartTestSend(int reportIntervalMs) {
  CriticalSectionScoped api(api_lock());
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "StartTestSend");
  if (device_test_) device_test_->SetReportInterval(reportIntervalMs);
  AudioDeviceModule* adm = audio_device();
  if (!adm->Recording()) {
    if (adm->InitRecording() != 0) {
      Trace::Add(kTraceError, kTraceVoice, trace_id(), "StartSend() failed to initialize recording");
      return -1;
    }
    if (adm->StartRecording() != 0) {
      Trace::Add(kTraceError, kTraceVoice, trace_id(), "StartSend() failed to start recording");
      return -1;
    }
    if (device_test_) device_test_->SetLevelStatistics(lifecycle_.jitter_source());
  }
  return 0;
}

int ChEBaseImpl::StopTestSend() {
  CriticalSectionScoped api(api_lock());
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "StopTestSend");
  if (audio_device()->StopRecording() != 0) {
    SetLastError(VE_TEST_STOP_RECORDING_FAILED, kTraceError, "StopTestSend() failed to stop recording");
    return -1;
  }
  if (device_test_) device_test_->SetLevelStatistics(nullptr);
  return 0;
}

int ChEBaseImpl::StartTestPlayout(const char* file, int decodeRate) {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "StartTestPlayout(decodeRate=%d)", decodeRate);
  if (!device_test_) return -1;
  const int opened = decodeRate == -1 ? device_test_->OpenPlayoutFile(file)
                                      : device_test_->StartMeetingDecode(file, decodeRate);
  if (opened != 0) return opened;
  if (lifecycle_.playing()) return 0;
  AudioDeviceModule* adm = audio_device();
  if (!adm->Playing()) {
    if (adm->InitPlayout() != 0) {
      Trace::Add(kTraceError, kTraceVoice, trace_id(), "StartTestPlayout() failed to initialize playout");
      return -1;
    }
    if (adm->StartPlayout() != 0) {
      Trace::Add(kTraceError, kTraceVoice, trace_id(), "StartTestPlayout() failed to start playout");
      return -1;
    }
  }
  lifecycle_.set_playing(true);
  return 0;
}

int ChEBaseImpl::StopTestPlayout(bool decode) {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "StopTestPlayout(decode=%d)", decode ? 1 : 0);
  if (device_test_) {
    if (decode) {
      device_test_->StopMeetingDecode();
    } else {
      device_test_->ClosePlayoutFile();
    }
  }
  if (!lifecycle_.playing()) return 0;
  lifecycle_.set_playing(false);
  if (audio_device()->StopPlayout() != 0) {
    SetLastError(VE_TEST_STOP_PLAYOUT_FAILED, kTraceError, "StopPlayout() failed to stop playout");
    return -1;
  }
  return 0;
}

int ChEBaseImpl::GetVersion(char* version) {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "GetVersion(version=?)");
  return lifecycle_.GetVersion(version);
}
int ChEBaseImpl::LastError() {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "LastError()");
  return lifecycle_.LastError();
}

int ChEBaseImpl::SetOnHoldStatus(bool enable, OnHoldModes mode) { return settings_.SetOnHoldStatus(enable, mode); }
int ChEBaseImpl::GetOnHoldStatus(bool& enabled, OnHoldModes& mode) { return settings_.GetOnHoldStatus(enabled, mode); }
int ChEBaseImpl::StartRecapPlaying() { return settings_.StartRecapPlaying(); }
int ChEBaseImpl::StopRecapPlaying() { return settings_.StopRecapPlaying(); }
void ChEBaseImpl::ClearCodecInternalBuffer() { settings_.ClearCodecInternalBuffer(); }
int ChEBaseImpl::SetBweEnable(bool enable) { return settings_.SetBweEnable(enable); }
int ChEBaseImpl::SetRecapFunctionEnable(int enable) { return settings_.SetRecapFunctionEnable(enable); }
int ChEBaseImpl::SetVolumeReportEnable(int interval, int smooth) {
  return settings_.SetVolumeReportEnable(interval, smooth);
}

int ChEBaseImpl::StartFileAsInput(const char* file_name) {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "StartFileAsInput()");
  return capture_.StartFileAsInput(file_name);
}
int ChEBaseImpl::ReStartFileAsInput() {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "ReStartFileAsInput()");
  return capture_.ReStartFileAsInput();
}
int ChEBaseImpl::StartRecordIntro(const char* file, int sampleRate, int durationMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "StartRecordIntro(sampleRate=%d, durationMs=%d)", sampleRate,
             durationMs);
  return device_test_ ? device_test_->StartRecordIntro(file, sampleRate, durationMs) : -1;
}
int ChEBaseImpl::StopRecordIntro() {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "StopRecordIntro()");
  return device_test_ ? device_test_->StopRecordIntro() : -1;
}
FarendFileFace* ChEBaseImpl::FarendFile(const char* name) {
  FarendFileFace* file = output_mixer() != nullptr ? output_mixer()->farend_file() : nullptr;
  if (file == nullptr) NotSupported(name);
  return file;
}

EffectsFace* ChEBaseImpl::Effects(const char* name) {
  EffectsFace* effects = output_mixer() != nullptr ? output_mixer()->effects() : nullptr;
  if (effects == nullptr) NotSupported(name);
  return effects;
}

void ChEBaseImpl::ReportFileError() {
  CriticalSectionScoped cs(callback_lock_.get());
  if (AudioEngineObserver* o = lifecycle_.observer()) o->OnError(701);
}

int ChEBaseImpl::StartRenderFarendAudioFile(const char* path, int cycles, bool to_far_end, bool replace) {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "StartRenderFarendAudioFile(cycles=%d, to_far_end=%d, replace=%d)",
             cycles, to_far_end ? 1 : 0, replace ? 1 : 0);
  FarendFileFace* file = FarendFile("StartRenderFarendAudioFile");
  if (file == nullptr) return -1;
  const int r = file->Start(path, cycles, to_far_end, replace);
  if (r < 0) {
    Trace::Add(kTraceError, kTraceVoice, trace_id(),
               "StartRenderFarendAudioFile() failed to start the message mixing, err = %d", r);
    ReportFileError();
  }
  return r;
}

#define KOLVANE_FARFILE_CALL(name, call)            \
  FarendFileFace* file = FarendFile(name);          \
  return file == nullptr ? -1 : static_cast<int>(file->call)

int ChEBaseImpl::StopRenderFarendAudioFile() { KOLVANE_FARFILE_CALL("StopRenderFarendAudioFile", Stop()); }
int ChEBaseImpl::PauseRenderFarendAudioFile(bool pause) {
  KOLVANE_FARFILE_CALL("PauseRenderFarendAudioFile", Pause(pause));
}
int ChEBaseImpl::SetRenderFarendAudioFileMode(bool replace) {
  KOLVANE_FARFILE_CALL("SetRenderFarendAudioFileMode", SetMode(replace));
}
int ChEBaseImpl::SetRenderFarendAudioFileVolume(int percent) {
  KOLVANE_FARFILE_CALL("SetRenderFarendAudioFileVolume", SetVolume(percent));
}
int ChEBaseImpl::GetRenderFarendAudioFileVolume() { KOLVANE_FARFILE_CALL("GetRenderFarendAudioFileVolume", GetVolume()); }
int ChEBaseImpl::GetRenderFarendAudioFileLengthMs() {
  KOLVANE_FARFILE_CALL("GetRenderFarendAudioFileLengthMs", LengthMs());
}
int ChEBaseImpl::GetRenderFarendAudioFilePlayedMs() {
  KOLVANE_FARFILE_CALL("GetRenderFarendAudioFilePlayedMs", PlayedMs());
}
int ChEBaseImpl::StoreFarendAudioFileState() { KOLVANE_FARFILE_CALL("StoreFarendAudioFileState", StoreState()); }
int ChEBaseImpl::RestoreFarendAudioFileState() { KOLVANE_FARFILE_CALL("RestoreFarendAudioFileState", RestoreState()); }
int ChEBaseImpl::SetAudioFilePositionMillisecond(int ms) {
  KOLVANE_FARFILE_CALL("SetAudioFilePositionMillisecond", SetPositionMs(ms));
}
int ChEBaseImpl::GetAudioFilePositionMillisecond() {
  KOLVANE_FARFILE_CALL("GetAudioFilePositionMillisecond", GetPositionMs());
}
#undef KOLVANE_FARFILE_CALL

int ChEBaseImpl::PlayEffect(unsigned int sound_id, const char* path, bool loop, float pitch, float pan, float gain) {
  EffectsFace* effects = Effects("PlayEffect");
  if (effects == nullptr) return -1;
  const int r = effects->Play(sound_id, path, loop, pitch, pan, gain);
  if (r < 0) {
    SetLastError(VE_VOLUME_REPORT_OR_EFFECT_FAILED, kTraceError, "PlayEffect() failed to start the effect mixing");
    ReportFileError();
  }
  return r;
}

int ChEBaseImpl::PreloadEffect(unsigned int sound_id, const char* path) {
  EffectsFace* effects = Effects("PreloadEffect");
  if (effects == nullptr) return -1;
  const int r = effects->Preload(sound_id, path);
  if (r < 0) {
    SetLastError(VE_VOLUME_REPORT_OR_EFFECT_FAILED, kTraceError, "PlayEffect() failed to preload the effect file");
    ReportFileError();
  }
  return r;
}

#define KOLVANE_EFFECTS_CALL(name, call)  \
  EffectsFace* effects = Effects(name);   \
  return effects == nullptr ? -1 : effects->call

int ChEBaseImpl::StopEffect(unsigned int sound_id) { KOLVANE_EFFECTS_CALL("StopEffect", Stop(sound_id)); }
int ChEBaseImpl::StopAllEffects() { KOLVANE_EFFECTS_CALL("StopAllEffects", StopAll()); }
int ChEBaseImpl::UnloadEffect(unsigned int sound_id) { KOLVANE_EFFECTS_CALL("UnloadEffect", Unload(sound_id)); }
int ChEBaseImpl::PauseEffect(unsigned int sound_id) { KOLVANE_EFFECTS_CALL("PauseEffect", Pause(sound_id)); }
int ChEBaseImpl::PauseAllEffects() { KOLVANE_EFFECTS_CALL("PauseAllEffects", PauseAll()); }
int ChEBaseImpl::ResumeEffect(unsigned int sound_id) { KOLVANE_EFFECTS_CALL("ResumeEffect", Resume(sound_id)); }
int ChEBaseImpl::ResumeAllEffects() { KOLVANE_EFFECTS_CALL("ResumeAllEffects", ResumeAll()); }
double ChEBaseImpl::GetEffectsVolume() { KOLVANE_EFFECTS_CALL("GetEffectsVolume", GetVolume()); }
int ChEBaseImpl::SetEffectsVolume(double volume) { KOLVANE_EFFECTS_CALL("SetEffectsVolume", SetVolume(volume)); }
int ChEBaseImpl::PlaceSoundPosition(unsigned int uid, float x, float y, float z) {
  KOLVANE_EFFECTS_CALL("PlaceSoundPosition", PlaceSoundPosition(uid, x, y, z));
}
int ChEBaseImpl::EnableBinauralMixing(bool enable) {
  KOLVANE_EFFECTS_CALL("EnableBinauralMixing", EnableBinauralMixing(enable));
}
#undef KOLVANE_EFFECTS_CALL

// A start is 0 whenever a name is given, also when the file cannot be
// opened; a stop is always 0.
int ChEBaseImpl::Recording(const char* name, const char* file, int (RecordingsFace::*start)(const char*)) {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "%s()", name);
  if (!recordings_) return NotSupported(name);
  if (file == nullptr) return -1;
  ((*recordings_).*start)(file);
  return 0;
}
int ChEBaseImpl::StopRecording(const char* name, int (RecordingsFace::*stop)()) {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "%s()", name);
  if (!recordings_) return NotSupported(name);
  ((*recordings_).*stop)();
  return 0;
}
int ChEBaseImpl::StartCallRecording(const char* fileName) {
  return Recording("StartCallRecording", fileName, &RecordingsFace::StartCallRecording);
}
int ChEBaseImpl::StopCallRecording() { return StopRecording("StopCallRecording", &RecordingsFace::StopCallRecording); }
int ChEBaseImpl::StartNearEndRecording(const char* fileName) {
  return Recording("StartNearEndRecording", fileName, &RecordingsFace::StartNearEndRecording);
}
int ChEBaseImpl::StopNearEndRecording() {
  return StopRecording("StopNearEndRecording", &RecordingsFace::StopNearEndRecording);
}
int ChEBaseImpl::StartFarEndRecording(const char* fileName) {
  return Recording("StartFarEndRecording", fileName, &RecordingsFace::StartFarEndRecording);
}
int ChEBaseImpl::StopFarEndRecording() {
  return StopRecording("StopFarEndRecording", &RecordingsFace::StopFarEndRecording);
}
// Web addresses are not played, so there is no rate to find.
int ChEBaseImpl::QueryUrlFileSampleRate(const char*, int&) { return 0; }
int ChEBaseImpl::setMuteStatus(bool muted) {
  Trace::Add(kTraceApiCall, kTraceVoice, trace_id(), "setMuteStatus(muted=%d)", muted ? 1 : 0);
  return capture_.setMuteStatus(muted);
}
int ChEBaseImpl::GetPlayoutTimestampNir(unsigned int uid, unsigned int* timestamp) {
  return receive_.GetPlayoutTimestampNir(uid, timestamp);
}

int ChEBaseImpl::SetPlayoutSignalMultiplier(int multiplier) {
  return settings_.SetPlayoutSignalMultiplier(multiplier);
}
int ChEBaseImpl::SetCaptureRawDataFormat(int rate, int channels, int mode) {
  return settings_.SetCaptureRawDataFormat(rate, channels, mode);
}
int ChEBaseImpl::SetCaptureRawDataInterval(int interval) { return settings_.SetCaptureRawDataInterval(interval); }
int ChEBaseImpl::SetRenderRawDataFormat(int rate, int channels, int mode) {
  return settings_.SetRenderRawDataFormat(rate, channels, mode);
}
int ChEBaseImpl::SetRenderRawDataInterval(int interval) { return settings_.SetRenderRawDataInterval(interval); }
int ChEBaseImpl::SetMixedRawDataFormat(int rate, int interval) { return settings_.SetMixedRawDataFormat(rate, interval); }
int ChEBaseImpl::SetMultiFrameInterleave(int frames, int interleave) {
  return settings_.SetMultiFrameInterleave(frames, interleave);
}
int ChEBaseImpl::SetNetJitterPlayoutMode(NetJitterModes mode) { return settings_.SetNetJitterPlayoutMode(mode); }
int ChEBaseImpl::GetNetJitterPlayoutMode(NetJitterModes& mode) { return settings_.GetNetJitterPlayoutMode(mode); }
int ChEBaseImpl::SetNetJitterMaximumPlayoutDelay(unsigned int uid, int delay_ms) {
  return settings_.SetNetJitterMaximumPlayoutDelay(uid, delay_ms);
}
int ChEBaseImpl::SetNetJitterMinimumPlayoutDelay(unsigned int uid, int delay_ms) {
  return settings_.SetNetJitterMinimumPlayoutDelay(uid, delay_ms);
}
int ChEBaseImpl::SetAudioRouting(int routing) { return settings_.SetAudioRouting(routing); }
int ChEBaseImpl::SetExternalJitterInfo(unsigned int uid, int delay_ms, bool flag) {
  return settings_.SetExternalJitterInfo(uid, delay_ms, flag);
}
int ChEBaseImpl::SetDtxMode(int mode) { return settings_.SetDtxMode(mode); }
int ChEBaseImpl::SetMuteOutput(bool mute) { return settings_.SetMuteOutput(mute); }
int ChEBaseImpl::NotifyPlayoutDevice(const char* name) { return settings_.NotifyPlayoutDevice(name); }
int ChEBaseImpl::NotifyRecordingDevice(const char* name) { return settings_.NotifyRecordingDevice(name); }

int ChEBaseImpl::registerJitterStatisticsCallBack(ChENetJitter& source) {
  return lifecycle_.registerJitterStatisticsCallBack(source);
}
int ChEBaseImpl::deRegisterJitterStatisticsCallBack() { return lifecycle_.deRegisterJitterStatisticsCallBack(); }

int ChEBaseImpl::RegisterVadObserver(ChEFarendVadCallback& observer) {
  CriticalSectionScoped cs(callback_lock_.get());
  if (vad_observer_ != nullptr) {
    SetLastError(VE_CALLBACK_STATE, kTraceError, "RegisterVadObserver() observer already enabled");
    return -1;
  }
  vad_observer_ = &observer;
  vad_observer_enabled_ = true;
  // The playout path calls it under the callback lock whenever the far-end
  // voice activity turns.
  playout_.SetFarendVadSink([&observer](int vad) { observer.OnFarendVadChanged(vad); });
  return 0;
}

int ChEBaseImpl::DeRegisterVadObserver() {
  CriticalSectionScoped cs(callback_lock_.get());
  if (vad_observer_ == nullptr) {
    SetLastError(VE_CALLBACK_STATE, kTraceWarning, "DeRegisterVadObserver() observer already disabled");
    return 0;
  }
  vad_observer_ = nullptr;
  vad_observer_enabled_ = false;
  playout_.SetFarendVadSink(nullptr);
  return 0;
}

ChEFarendVadCallback* ChEBaseImpl::vad_observer() const {
  CriticalSectionScoped cs(callback_lock_.get());
  return vad_observer_enabled_ ? vad_observer_ : nullptr;
}

int32_t ChEBaseImpl::RecordedDataIsAvailable(const void* audioSamples, const uint32_t nSamples,
                                             const uint8_t nBytesPerSample, const uint8_t nChannels,
                                             const uint32_t samplesPerSec, const uint32_t totalDelayMS,
                                             const int32_t clockDrift, const uint32_t currentMicLevel,
                                             const bool keyPressed, uint32_t& newMicLevel) {
  return capture_.RecordedDataIsAvailable(audioSamples, nSamples, nBytesPerSample, nChannels, samplesPerSec,
                                          totalDelayMS, clockDrift, currentMicLevel, keyPressed, newMicLevel);
}

int32_t ChEBaseImpl::NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample, const uint8_t nChannels,
                                      const uint32_t samplesPerSec, void* audioSamples, uint32_t& nSamplesOut) {
  return playout_.NeedMorePlayData(nSamples, nBytesPerSample, nChannels, samplesPerSec, audioSamples, nSamplesOut);
}

int32_t ChEBaseImpl::LoopbackDataIsAvailable(const void* audioSamples, const uint32_t nSamples,
                                             const uint8_t nBytesPerSample, const uint8_t nChannels,
                                             const uint32_t samplesPerSec) {
  return playout_.LoopbackDataIsAvailable(audioSamples, nSamples, nBytesPerSample, nChannels, samplesPerSec);
}

int32_t ChEBaseImpl::SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload,
                              uint16_t payload_size, const RTPFragmentationHeader* fragmentation) {
  return send_path_.SendData(frame_type, payload_type, timestamp, payload, payload_size, fragmentation,
                             ReadPacketLevels(audio_processing()));
}

}  // namespace TavixRTC
