#include "voice_engine/engine_lifecycle.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/processing_side.h"
#include "voice_engine/engine_errors.h"

namespace TavixRTC {

namespace {
constexpr char kVersionText[] =
    "AudioEngine 4.1.0\n"
    "Build: svn:1.0 Jun 26 2017 17:24:49 r\n"
    "External recording and playout build\n";
static_assert(sizeof(kVersionText) <= EngineLifecycle::kMinVersionBuffer, "version text outgrew its buffer");

}  // namespace

EngineLifecycle::EngineLifecycle(SharedData* shared, CriticalSectionWrapper* callback_lock,
                                 AudioSendPath* send_path, const EngineCallbacks& callbacks)
    : shared_(shared), callback_lock_(callback_lock), send_path_(send_path), callbacks_(callbacks) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "ChEBaseImpl() - ctor");
}

EngineLifecycle::~EngineLifecycle() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "~ChEBaseImpl() - dtor");
  CriticalSectionScoped api(shared_->api_lock());
  TerminateInternal();
}

ChENetJitter* EngineLifecycle::jitter_source() const {
  CriticalSectionScoped cs(callback_lock_);
  return jitter_source_;
}

AudioEngineObserver* EngineLifecycle::observer() const {
  CriticalSectionScoped cs(callback_lock_);
  return observer_;
}

void EngineLifecycle::ReportDeviceError(int32_t result) {
  CriticalSectionScoped cs(callback_lock_);
  if (observer_ != nullptr) observer_->OnError(result);
}

bool EngineLifecycle::CheckInitialized(const char* name) {
  if (shared_->statistics().Initialized()) return true;
  shared_->SetLastError(VE_NOT_INITED, kTraceError, name);
  return false;
}

int EngineLifecycle::Init() {
  CriticalSectionScoped api(shared_->api_lock());
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "Init()");
  TavixRtcSpl_Init();
  if (shared_->statistics().Initialized()) return 0;

  if (InitADM() != 0) {
    shared_->SetLastError(VE_ADM_INIT_FAILED, kTraceError, "Init() failed to initialize Audio Device Module");
    return -1;
  }
  // From here a failure gives back what InitADM registered, so that the next
  // Init registers once and no device thread calls an engine that is not
  // initialised.
  if (InitAPM() != 0) {
    UndoADMRegistrations();
    shared_->SetLastError(VE_APM_INIT_FAILED, kTraceError, "Init() failed to initialize Audio Processing Module");
    return -1;
  }
  if (InitACM() != 0) {
    UndoADMRegistrations();
    shared_->SetLastError(VE_ACM_INIT_FAILED, kTraceError, "Init() failed to initialize Audio Coding Module");
    return -1;
  }
  if (shared_->process_thread()->Start() != 0) {
    shared_->coding_module()->RegisterTransportCallback(nullptr);
    shared_->coding_module()->RegisterVADCallback(nullptr);
    UndoADMRegistrations();
    shared_->SetLastError(VE_PROCESS_THREAD_ERROR, kTraceError, "Init() failed to start module process thread");
    return -1;
  }
  {
    CriticalSectionScoped cs(callback_lock_);
    SetMixerJitterSource(shared_->output_mixer(), jitter_source_);
  }
  shared_->statistics().SetInitialized();
  return 0;
}

void EngineLifecycle::UndoADMRegistrations() {
  AudioDeviceModule* adm = shared_->audio_device();
  if (adm == nullptr) return;
  shared_->process_thread()->DeRegisterModule(adm);
  adm->StopPlayout();
  adm->StopRecording();
  adm->RegisterEventObserver(nullptr);
  adm->RegisterAudioCallback(nullptr);
  adm->Terminate();
}

int EngineLifecycle::InitADM() {
  AudioDeviceModule* adm = shared_->audio_device();
  if (adm == nullptr) return -1;
  if (adm->RegisterEventObserver(callbacks_.device_events) != 0) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceWarning, "InitADM() failed to register event observer for the ADM");
  }
  if (adm->RegisterAudioCallback(callbacks_.audio) != 0) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceWarning, "InitADM() failed to register audio callback for the ADM");
  }
  adm->SetExternalDevice(shared_->BoolParameter("che.audio.external_device"));
  const int32_t init = adm->Init();
  if (init != 0) {
    ReportDeviceError(init);
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(),
               "InitADM() failed to initialize the ADM with error code : %d", init);
    adm->RegisterEventObserver(nullptr);
    adm->RegisterAudioCallback(nullptr);
    return -1;
  }
  if (shared_->process_thread()->RegisterModule(adm) != 0) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceError, "InitADM() failed to register the ADM");
    adm->RegisterEventObserver(nullptr);
    adm->RegisterAudioCallback(nullptr);
    adm->Terminate();
    return -1;
  }
  if (adm->SetPlayoutDevice(static_cast<uint16_t>(0)) != 0) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceInfo, "InitADM() failed to set the default output device");
  }
  bool available = false;
  if (adm->SpeakerIsAvailable(&available) != 0) {
    shared_->SetLastError(VE_SPEAKER_ERROR, kTraceInfo,
                          "InitADM() failed to check speaker availability, trying to initialize speaker anyway");
  } else if (!available) {
    shared_->SetLastError(VE_SPEAKER_ERROR, kTraceError,
                          "InitADM() speaker not available, trying to initialize speaker anyway");
  }
  if (adm->InitSpeaker() != 0) {
    shared_->SetLastError(VE_SPEAKER_ERROR, kTraceError, "InitADM() failed to initialize the speaker");
  }
  if (adm->SetRecordingDevice(static_cast<uint16_t>(0)) != 0) {
    shared_->SetLastError(VE_SOUNDCARD_WARNING, kTraceInfo, "InitADM() failed to set the default input device");
  }
  available = false;
  if (adm->MicrophoneIsAvailable(&available) != 0) {
    shared_->SetLastError(VE_MIC_ERROR, kTraceInfo,
                          "InitADM() failed to check microphone availability, trying to initialize microphone anyway");
  } else if (!available) {
    shared_->SetLastError(VE_MIC_ERROR, kTraceError,
                          "InitADM() microphone not available, trying to initialize microphone anyway");
  }
  if (adm->InitMicrophone() != 0) {
    shared_->SetLastError(VE_MIC_ERROR, kTraceError, "InitADM() failed to initialize the microphone");
  }
  available = false;
  if (adm->StereoPlayoutIsAvailable(&available) != 0) {
    shared_->SetLastError(VE_SOUNDCARD_WARNING, kTraceWarning, "InitADM() failed to query stereo playout mode");
  }
  if (adm->SetStereoPlayout(available) != 0) {
    shared_->SetLastError(VE_SOUNDCARD_WARNING, kTraceWarning, "InitADM() failed to set mono/stereo playout mode");
  }
  available = false;
  adm->StereoRecordingIsAvailable(&available);
  if (adm->SetStereoRecording(available) != 0) {
    shared_->SetLastError(VE_SOUNDCARD_WARNING, kTraceWarning, "InitADM() failed to set mono/stereo recording mode");
  }
  return 0;
}

int EngineLifecycle::InitAPM() {
  bool agc_on = false;
  if (ConfigureNearEndProcessing(shared_->audio_processing(), shared_->statistics(), shared_->trace_id(), &agc_on) !=
      0) {
    return -1;
  }
  if (shared_->audio_device() != nullptr && shared_->audio_device()->SetAGC(agc_on) != 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "audio_device()->SetAGC failed: agc_enabled=%d",
               agc_on ? 1 : 0);
    shared_->SetLastError(VE_ADM_ERROR, kTraceWarning, "InitAPM");
  }
  ConfigureFarEndProcessing(shared_->farend_audio_processing(), shared_->statistics());
  return 0;
}

int EngineLifecycle::InitACM() {
  AudioCodingModule* acm = shared_->coding_module();
  if (acm == nullptr) return -1;
  const int id = shared_->trace_id();
  if (acm->InitializeReceiver() == -1 || acm->InitializeSender() == -1) {
    shared_->SetLastError(VE_ACM_ERROR, kTraceError, "Init() unable to initialize the ACM - 1");
    return -1;
  }
  if (acm->RegisterTransportCallback(callbacks_.packets) == -1 || acm->RegisterVADCallback(callbacks_.vad) == -1) {
    acm->RegisterTransportCallback(nullptr);
    acm->RegisterVADCallback(nullptr);
    shared_->SetLastError(VE_ACM_CALLBACK_REGISTRATION_FAILED, kTraceError, "Init() ACM callbacks not registered");
    return -1;
  }
  for (int i = 0; i < AudioCodingModule::NumberOfCodecs(); ++i) {
    CodecInst codec{};
    if (AudioCodingModule::Codec(i, &codec) != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, id,
                 "InitACMAndRtpRtcp() unable to register %s (%d/%d/%d/%d) to RTP/RTCP receiver", codec.plname,
                 codec.pltype, codec.plfreq, codec.channels, codec.rate);
      continue;
    }
    if (strcasecmp(codec.plname, "PCMU") == 0 && codec.channels == 1) {
      if (acm->RegisterSendCodec(codec) != 0) {
        Trace::Add(kTraceError, kTraceVoice, id, "InitACMAndRtpRtcp() failed to register codec to ACM");
        acm->RegisterTransportCallback(nullptr);
        acm->RegisterVADCallback(nullptr);
        return -1;
      }
    } else if (strcasecmp(codec.plname, "CN") == 0) {
      const bool send_ok = acm->RegisterSendCodec(codec) == 0;
      const bool receive_ok = acm->RegisterReceiveCodec(codec) == 0;
      if (!send_ok || !receive_ok) {
        Trace::Add(kTraceWarning, kTraceVoice, id, "InitACMAndRtpRtcp() failed to register CN (%d/%d) correctly - 1",
                   codec.pltype, codec.plfreq);
      }
    } else if (strcasecmp(codec.plname, "RED") == 0) {
      if (acm->RegisterReceiveCodec(codec) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, id, "InitACMAndRtpRtcp() failed to register RED (%d/%d) correctly",
                   codec.pltype, codec.plfreq);
      }
    }
  }
  if (send_path_ != nullptr) send_path_->SetMultiFrameInterleave(send_path_->frames_per_packet(), send_path_->interleave());
  return 0;
}

int EngineLifecycle::Terminate() {
  CriticalSectionScoped api(shared_->api_lock());
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "Terminate()");
  return TerminateInternal();
}

int EngineLifecycle::TerminateInternal() {
  if (!shared_->statistics().Initialized()) return 0;
  AudioDeviceModule* adm = shared_->audio_device();
  if (shared_->process_thread()->DeRegisterModule(adm) != 0) {
    shared_->SetLastError(VE_PROCESS_THREAD_ERROR, kTraceError, "TerminateInternal() failed to deregister ADM");
  }
  if (shared_->process_thread()->Stop() != 0) {
    shared_->SetLastError(VE_PROCESS_THREAD_ERROR, kTraceError,
                          "TerminateInternal() failed to stop module process thread");
  }
  {
    CriticalSectionScoped cs(callback_lock_);
    sending_ = false;
  }
  playing_ = false;
  // The device's threads are stopped (and joined) before any callback they
  // use goes away: a block in flight would otherwise reach a removed sink.
  if (adm->StopPlayout() != 0) {
    shared_->SetLastError(VE_SOUNDCARD_WARNING, kTraceWarning, "TerminateInternal() failed to stop playout");
  }
  if (adm->StopRecording() != 0) {
    shared_->SetLastError(VE_SOUNDCARD_WARNING, kTraceWarning, "TerminateInternal() failed to stop recording");
  }
  AudioCodingModule* acm = shared_->coding_module();
  if (acm->RegisterTransportCallback(nullptr) == -1) {
    Trace::Add(kTraceWarning, kTraceVoice, shared_->trace_id(),
               "TerminateInternal() failed to de-register transport callback (Audio coding module)");
  }
  if (acm->RegisterVADCallback(nullptr) == -1) {
    Trace::Add(kTraceWarning, kTraceVoice, shared_->trace_id(),
               "TerminateInternal() failed to de-register VAD callback (Audio coding module)");
  }
  if (adm->RegisterEventObserver(nullptr) != 0) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceWarning,
                          "TerminateInternal() failed to de-register event observer for the ADM");
  }
  if (adm->RegisterAudioCallback(nullptr) != 0) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceWarning,
                          "TerminateInternal() failed to de-register audio callback for the ADM");
  }
  if (adm->Terminate() != 0) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceError, "TerminateInternal() failed to terminate the ADM");
  }
  shared_->statistics().SetUnInitialized();
  return 0;
}

int EngineLifecycle::StartReceive() {
  CriticalSectionScoped api(shared_->api_lock());
  if (!CheckInitialized("StartReceive()")) return -1;
  receiving_ = true;
  return 0;
}

int EngineLifecycle::StopReceive() {
  CriticalSectionScoped api(shared_->api_lock());
  if (!CheckInitialized("StopReceive()")) return -1;
  receiving_ = false;
  return 0;
}

int EngineLifecycle::StartPlayout() {
  CriticalSectionScoped api(shared_->api_lock());
  if (!CheckInitialized("StartPlayout()")) return -1;
  if (playing_) return 0;
  AudioDeviceModule* adm = shared_->audio_device();
  if (!adm->Playing()) {
    const int32_t init = adm->InitPlayout();
    if (init != 0) {
      ReportDeviceError(init);
      Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(),
                 "StartPlayout() failed to initialize playout with error code : %d", init);
      return -1;
    }
    const int32_t start = adm->StartPlayout();
    if (start != 0) {
      ReportDeviceError(start);
      Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(),
                 "StartPlayout() failed to start playout with error code : %d", start);
      return -1;
    }
  }
  playing_ = true;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "StartPlayout complete");
  return 0;
}

int EngineLifecycle::StopPlayout() {
  CriticalSectionScoped api(shared_->api_lock());
  if (!CheckInitialized("StopPlayout()")) return -1;
  if (!playing_) return 0;
  playing_ = false;
  const int32_t stop = shared_->audio_device()->StopPlayout();
  if (stop != 0) {
    ReportDeviceError(stop);
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(),
               "StopPlayout() failed to stop playout with error code : %d", stop);
    return -1;
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "StopPlayout complete");
  return 0;
}

int EngineLifecycle::StartSend() {
  CriticalSectionScoped api(shared_->api_lock());
  if (!CheckInitialized("StartSend()")) return -1;
  AudioDeviceModule* adm = shared_->audio_device();
  if (adm->Recording()) return 0;
  struct Stage {
    int32_t (AudioDeviceModule::*call)();
    const char* message;
  };
  const Stage stages[] = {
      {&AudioDeviceModule::InitRecording, "StartSend() failed to initialize recording with error code : %d"},
      {&AudioDeviceModule::StartRecording, "StartSend() failed to start recording with error code : %d"},
      {&AudioDeviceModule::InitLoopbackRecording,
       "StartSend() failed to initialize loopback recording with error code : %d"},
      {&AudioDeviceModule::StartLoopbackRecording,
       "StartSend() failed to start loopback recording with error code : %d"},
  };
  for (size_t i = 0; i < sizeof(stages) / sizeof(stages[0]); ++i) {
    if (i >= 2 && !loopback_capture_) break;
    const int32_t result = (adm->*stages[i].call)();
    if (result != 0) {
      ReportDeviceError(result);
      Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), stages[i].message, result);
      return -1;
    }
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "StartRecording complete");
  CriticalSectionScoped cs(callback_lock_);
  sending_ = true;
  return 0;
}

int EngineLifecycle::StopSend() {
  CriticalSectionScoped api(shared_->api_lock());
  if (!CheckInitialized("StopSend")) return -1;
  {
    CriticalSectionScoped cs(callback_lock_);
    if (!sending_) return 0;
    sending_ = false;
  }
  AudioDeviceModule* adm = shared_->audio_device();
  const int32_t stop = adm->StopRecording();
  if (stop != 0) {
    ReportDeviceError(stop);
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(),
               "StopSend() failed to stop recording with error code : %d", stop);
    return -1;
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "StopRecording complete");
  if (loopback_capture_) {
    const int32_t loop = adm->StopLoopbackRecording();
    if (loop != 0) {
      ReportDeviceError(loop);
      Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(),
                 "StopSend() failed to stop loopback recording with error code : %d", loop);
      return -1;
    }
  }
  return 0;
}

int EngineLifecycle::GetVersion(char* version) {
  if (version == nullptr) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "GetVersion");
    return -1;
  }
  std::memcpy(version, kVersionText, sizeof(kVersionText));
  // Traced line by line, each piece at most 180 characters.
  const char* at = version;
  while (*at != '\0') {
    size_t n = 0;
    while (at[n] != '\0' && at[n] != '\n' && n < 180) ++n;
    Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetVersion() => %.*s", static_cast<int>(n), at);
    at += n;
    if (*at == '\n') ++at;
  }
  return 0;
}

namespace {
template <typename T>
int Register(T*& slot, T& value, CriticalSectionWrapper* lock, SharedData* shared, const char* message) {
  CriticalSectionScoped cs(lock);
  if (slot != nullptr) {
    shared->SetLastError(VE_CALLBACK_STATE, kTraceError, message);
    return -1;
  }
  slot = &value;
  return 0;
}

template <typename T>
int DeRegister(T*& slot, CriticalSectionWrapper* lock, SharedData* shared, TraceLevel level, const char* message) {
  CriticalSectionScoped cs(lock);
  if (slot == nullptr) {
    shared->SetLastError(VE_CALLBACK_STATE, level, message);
    return 0;
  }
  slot = nullptr;
  return 0;
}
}  // namespace

int EngineLifecycle::RegisterAudioEngineObserver(AudioEngineObserver& observer) {
  CriticalSectionScoped cs(callback_lock_);
  const int r =
      Register(observer_, observer, callback_lock_, shared_, "RegisterAudioEngineObserver() observer already enabled");
  shared_->set_observer(observer_);
  return r;
}

int EngineLifecycle::DeRegisterAudioEngineObserver() {
  CriticalSectionScoped cs(callback_lock_);
  const int r = DeRegister(observer_, callback_lock_, shared_, kTraceError,
                           "DeRegisterAudioEngineObserver() observer already disabled");
  shared_->set_observer(observer_);
  return r;
}

void EngineLifecycle::NotifyWarning(int warning) {
  CriticalSectionScoped cs(callback_lock_);
  if (observer_ != nullptr) observer_->OnWarning(warning);
}

void EngineLifecycle::NotifyEvent(int event, int value) {
  CriticalSectionScoped cs(callback_lock_);
  if (observer_ != nullptr) observer_->OnEvent(event, value);
}

bool EngineLifecycle::ReportLocalSpeaker(int level) {
  CriticalSectionScoped cs(callback_lock_);
  if (jitter_source_ == nullptr) return false;
  int report[2] = {0, level};
  jitter_source_->GetSpeakersReport(report, 1, level);
  return true;
}

int EngineLifecycle::RegisterChETransport(ChETransport& transport) {
  CriticalSectionScoped cs(callback_lock_);
  if (send_path_->transport() != nullptr) {
    shared_->SetLastError(VE_CALLBACK_STATE, kTraceError, "RegisterChETransport() external transport already enabled");
    return -1;
  }
  send_path_->SetTransport(&transport);
  return 0;
}

int EngineLifecycle::DeRegisterChETransport() {
  CriticalSectionScoped cs(callback_lock_);
  if (send_path_->transport() == nullptr) {
    shared_->SetLastError(VE_CALLBACK_STATE, kTraceWarning,
                          "DeRegisterChETransport() external transport already disabled");
    return 0;
  }
  send_path_->SetTransport(nullptr);
  return 0;
}

int EngineLifecycle::RegisterExternalTransport(Transport& transport) {
  return Register(external_transport_, transport, callback_lock_, shared_,
                  "RegisterExternalTransport() external transport already enabled");
}

int EngineLifecycle::DeRegisterExternalTransport() {
  return DeRegister(external_transport_, callback_lock_, shared_, kTraceWarning,
                    "DeRegisterExternalTransport() external transport already disabled");
}

int EngineLifecycle::registerJitterStatisticsCallBack(ChENetJitter& source) {
  const int r = Register(jitter_source_, source, callback_lock_, shared_,
                         "registerJitterStatisticsCallBack() external transport already enabled");
  // A source registered after Init reaches the mixer too.
  if (r == 0 && shared_->statistics().Initialized() && shared_->output_mixer() != nullptr) {
    CriticalSectionScoped cs(callback_lock_);
    SetMixerJitterSource(shared_->output_mixer(), jitter_source_);
  }
  return r;
}

int EngineLifecycle::deRegisterJitterStatisticsCallBack() {
  const int r = DeRegister(jitter_source_, callback_lock_, shared_, kTraceWarning,
                           "deRegisterJitterStatisticsCallBack() external transport already disabled");
  if (shared_->output_mixer() != nullptr) {
    CriticalSectionScoped cs(callback_lock_);
    SetMixerJitterSource(shared_->output_mixer(), jitter_source_);
  }
  return r;
}

int EngineLifecycle::SendPacket(int channel, const void* data, int length) {
  CriticalSectionScoped cs(callback_lock_);
  if (external_transport_ == nullptr) {
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(),
               "SendPacket() failed to send RTP packet due to invalid transport object");
    return -1;
  }
  const int r = external_transport_->SendPacket(channel, data, length, 3, static_cast<uint32_t>(-1), 0, 0, 0);
  return r < -1 ? -1 : r;
}

int EngineLifecycle::SendRTCPPacket(int channel, const void* data, int length) {
  CriticalSectionScoped cs(callback_lock_);
  if (external_transport_ == nullptr) return -1;
  const int r = external_transport_->SendRTCPPacket(channel, data, length);
  return r < -1 ? -1 : r;
}

}  // namespace TavixRTC
