#include "voice_engine/che_audio_processing_impl.h"

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/engine_errors.h"

namespace TavixRTC {

namespace {
const char* const kNearAgcConfigMessages[3] = {
    "SetAgcConfig() failed to set target peak |level| (or envelope) of the Agc",
    "SetAgcConfig() failed to set the range in |gain| the digital compression stage may apply",
    "SetAgcConfig() failed to set hard limiter to the signal"};
const char* const kFarAgcConfigMessages[3] = {
    "SetRxAgcConfig() failed to set target peak |level|(or envelope) of the Agc",
    "SetRxAgcConfig() failed to set the range in |gain| the digital compression stage may apply",
    "SetRxAgcConfig() failed to set hard limiter to the signal"};

NoiseSuppression::Level AsLevel(int level) { return static_cast<NoiseSuppression::Level>(level); }

// The gain control takes modes 1 to 3. Any other value is refused here: cast
// to the component's mode type it would not be a value of that type at all.
int SetAgcMode(GainControl* agc, AgcModes mode) {
  if (mode < GainControl::kAdaptiveAnalog || mode > GainControl::kFixedDigital) {
    return AudioProcessing::kBadParameterError;
  }
  return agc->set_mode(static_cast<GainControl::AgcModes>(mode));
}
}  // namespace

ChEAudioProcessingImpl::ChEAudioProcessingImpl(SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "ChEAudioProcessingImpl::ChEAudioProcessingImpl() - ctor");
}

ChEAudioProcessingImpl::~ChEAudioProcessingImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(),
             "ChEAudioProcessingImpl::~ChEAudioProcessingImpl() - dtor");
}

int ChEAudioProcessingImpl::NsLevelOf(NsModes mode) {
  switch (mode) {
    case 0:
      return -1;
    case 2:
    case 5:
      return NoiseSuppression::kHigh;
    case 3:
      return NoiseSuppression::kLow;
    case 6:
      return NoiseSuppression::kVeryHigh;
    default:  // 1, 4 and any other value
      return NoiseSuppression::kModerate;
  }
}

int ChEAudioProcessingImpl::NsModeOf(int level) { return level >= 0 && level <= 3 ? level + 3 : -1; }

bool ChEAudioProcessingImpl::CheckInitialized(const char* name) {
  if (shared_->statistics().Initialized()) return true;
  shared_->SetLastError(VE_NOT_INITED, kTraceError, name);
  return false;
}

int ChEAudioProcessingImpl::Refused(int result, const char* message, TraceLevel level) {
  if (result == 0) return 0;
  shared_->SetLastError(VE_APM_SETTING_FAILED, level, message);
  return -1;
}

int ChEAudioProcessingImpl::NotSupported(const char* name) {
  LOG(LS_ERROR) << name << ": " << "not supported";
  shared_->SetLastError(VE_FUNC_NOT_SUPPORTED);
  return -1;
}

int ChEAudioProcessingImpl::SetNearendNsStatus(bool enable, NsModes mode, int) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetNsStatus(enable=%d, mode=%d)", enable ? 1 : 0,
             mode);
  if (!CheckInitialized("SetNearendNsStatus")) return -1;
  AudioProcessing* apm = shared_->audio_processing();
  int level = NsLevelOf(mode);
  if (level < 0) level = apm->noise_suppression2()->level();
  const int first = apm->noise_suppression()->set_level(NoiseSuppression::kHigh);
  const Config* config = shared_->config();
  const tavix::media::MediaEngineParameterCollection* collection =
      config != nullptr && config->Context() != nullptr ? config->Context()->parameter_collection() : nullptr;
  if (first == 0 && collection != nullptr && collection->engine_mode() == 1 && collection->engine_mode2()) {
    if (Refused(apm->noise_suppression()->Enable(enable), "SetNsStatus() failed to set Ns state") != 0) return -1;
  }
  const int second = apm->noise_suppression2()->set_level(AsLevel(level));
  if (Refused(apm->noise_suppression2()->Enable(enable), "SetNsStatus() failed to set Ns state") != 0) return -1;
  if (first != 0 || second != 0) return Refused(-1, "SetNsStatus() failed to set Ns mode");
  return 0;
}

int ChEAudioProcessingImpl::GetNearendNsStatus(bool& enabled, NsModes& mode) {
  if (!CheckInitialized("GetNearendNsStatus")) return -1;
  NoiseSuppression* ns = shared_->audio_processing()->noise_suppression2();
  enabled = ns->is_enabled();
  const int read = NsModeOf(ns->level());
  if (read >= 0) mode = read;
  Trace::Add(kTraceInfo, kTraceVoice, shared_->trace_id(), "GetNsStatus() => enabled=% d, mode=%d", enabled ? 1 : 0,
             mode);
  return 0;
}

int ChEAudioProcessingImpl::SetBssTargetAngle(float degrees) {
  if (!CheckInitialized("SetBssTargetAngle")) return -1;
  return Refused(shared_->audio_processing()->bss()->set_target_angle(degrees),
                 "SetBssTargetAngle() failed to set target angle");
}

int ChEAudioProcessingImpl::SetBssMicrophoneSpacing(float cm) {
  if (!CheckInitialized("SetBssMicrophoneSpacing")) return -1;
  return Refused(shared_->audio_processing()->bss()->set_microphone_spacing(cm),
                 "SetBssMicrophoneSpacing() failed to set mic spacing");
}

int ChEAudioProcessingImpl::SetBssDoaTrackingStatus(bool enable) {
  if (!CheckInitialized("SetBssDoaTrackingStatus")) return -1;
  return Refused(shared_->audio_processing()->bss()->set_doa_tracking(enable),
                 "SetBssDoaTrackingStatus() failed to switch DOA tracking");
}

int ChEAudioProcessingImpl::SetNearendBssStatus(bool enable) {
  if (!CheckInitialized("SetNearendBssStatus")) return -1;
  return Refused(shared_->audio_processing()->bss()->Enable(enable), "SetBssStatus() failed to set BSS state");
}

int ChEAudioProcessingImpl::GetNearendBssStatus(bool& enabled) {
  if (!CheckInitialized("GetNearendBssStatus")) return -1;
  enabled = shared_->audio_processing()->bss()->is_enabled();
  return 0;
}

int ChEAudioProcessingImpl::SetDownlinkCompressionStatus(bool enable) {
  if (!CheckInitialized("SetDownlinkCompressionStatus")) return -1;
  return shared_->audio_processing()->SetDownlinkCompressionStatus(enable);
}

int ChEAudioProcessingImpl::SetNearendTransSuppStatus(bool enable) {
  if (!CheckInitialized("SetNearendTransSuppStatus")) return -1;
  return shared_->audio_processing()->SetTransientSuppressorStatus(enable);
}

int ChEAudioProcessingImpl::GetNearendTransSuppStatus(bool& enabled) {
  if (!CheckInitialized("GetNearendTransSuppStatus")) return -1;
  enabled = shared_->audio_processing()->GetTransientSuppressorStatus();
  return 0;
}

int ChEAudioProcessingImpl::SetNearendIntelligibilityStatus(bool enable) {
  if (!CheckInitialized("SetNearendIntelligibilityStatus")) return -1;
  return shared_->audio_processing()->SetIntelligibilityStatus(enable);
}

int ChEAudioProcessingImpl::SetNearendAgcStatus(bool enable, AgcModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetAgcStatus(enable=%d, mode=%d)", enable ? 1 : 0,
             mode);
  if (!CheckInitialized("SetNearendAgcStatus")) return -1;
  GainControl* agc = shared_->audio_processing()->gain_control();
  if (Refused(agc->set_compression_gain_db(6), "SetAgcStatus() failed to set Agc CompressionGaindB") != 0 ||
      Refused(SetAgcMode(agc, mode), "SetAgcStatus() failed to set Agc mode") != 0 ||
      Refused(agc->Enable(enable), "SetAgcStatus() failed to set Agc state") != 0) {
    return -1;
  }
  // In the fixed digital mode the device's own gain control is left alone.
  if (mode != GainControl::kFixedDigital && shared_->audio_device() != nullptr &&
      shared_->audio_device()->SetAGC(enable) != 0) {
    shared_->SetLastError(VE_ADM_ERROR, kTraceWarning, "SetAgcStatus() failed to set Agc mode");
  }
  return 0;
}

int ChEAudioProcessingImpl::GetNearendAgcStatus(bool& enabled, AgcModes& mode) {
  if (!CheckInitialized("GetNearendAgcStatus")) return -1;
  GainControl* agc = shared_->audio_processing()->gain_control();
  enabled = agc->is_enabled();
  mode = agc->mode();
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetAgcStatus() => enabled=%d, mode=%d",
             enabled ? 1 : 0, mode);
  return 0;
}

int ChEAudioProcessingImpl::SetAgcConfig(AudioProcessing* apm, const AgcConfig& config,
                                         const char* const messages[3]) {
  GainControl* agc = apm->gain_control();
  if (Refused(agc->set_target_level_dbfs(config.targetLeveldBOv), messages[0]) != 0 ||
      Refused(agc->set_compression_gain_db(config.digitalCompressionGaindB), messages[1]) != 0 ||
      Refused(agc->enable_limiter(config.limiterEnable), messages[2]) != 0) {
    return -1;
  }
  return 0;
}

int ChEAudioProcessingImpl::GetAgcConfig(AudioProcessing* apm, AgcConfig& config) {
  GainControl* agc = apm->gain_control();
  config.targetLeveldBOv = static_cast<uint16_t>(agc->target_level_dbfs());
  config.digitalCompressionGaindB = static_cast<uint16_t>(agc->compression_gain_db());
  config.limiterEnable = agc->is_limiter_enabled();
  return 0;
}

int ChEAudioProcessingImpl::SetNearendAgcConfig(AgcConfig config) {
  if (!CheckInitialized("SetNearendAgcConfig")) return -1;
  return SetAgcConfig(shared_->audio_processing(), config, kNearAgcConfigMessages);
}

int ChEAudioProcessingImpl::GetNearendAgcConfig(AgcConfig& config) {
  if (!CheckInitialized("GetNearendAgcConfig")) return -1;
  return GetAgcConfig(shared_->audio_processing(), config);
}

int ChEAudioProcessingImpl::SetRecordSignalMultiplier(int multiplier) {
  if (!CheckInitialized("SetRecordSignalMultiplier")) return -1;
  return shared_->audio_processing()->level_estimator()->SetRecordSignalMultiplier(multiplier);
}

int ChEAudioProcessingImpl::GetRecordSignalMultiplier() {
  if (!CheckInitialized("GetRecordSignalMultiplier")) return -1;
  return shared_->audio_processing()->level_estimator()->GetRecordSignalMultiplier();
}

int ChEAudioProcessingImpl::SetAPMMagicIDRouting(int magicId, RoutingMode routing) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetAPMMagicIDRouting(magic_id = %d, routing = %d)",
             magicId, static_cast<int>(routing));
  shared_->audio_processing()->set_magicId_routing(magicId, routing);
  return 0;
}

int ChEAudioProcessingImpl::SetEcStatus(bool enable, EcModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetEcStatus(enable=%d, mode=%d)", enable ? 1 : 0,
             mode);
  if (!CheckInitialized("SetEcStatus")) return -1;
  bool full;
  if (mode >= 1 && mode <= 3) {
    full = true;
  } else if (mode == 4) {
    full = false;
  } else if (mode == 0) {
    full = isAecMode_;
  } else {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetEcStatus() invalid EC mode");
    return -1;
  }
  AudioProcessing* apm = shared_->audio_processing();
  EchoCancellation* aec = apm->echo_cancellation();
  EchoControlMobile* aecm = apm->echo_control_mobile();
  if (full) {
    if (enable) {
      if (Refused(aecm->Enable(false), "SetEcStatus() failed to disable AECM") != 0) return -1;
      if (aecm->is_enabled()) {
        Refused(-1, "SetEcStatus() disable AECM before enabling AEC", kTraceWarning);
      }
    }
    if (Refused(aec->Enable(enable), "SetEcStatus() failed to set AEC state") != 0) return -1;
    if (mode == 2) {
      if (Refused(aec->set_suppression_level(EchoCancellation::kHighSuppression),
                  "SetEcStatus() failed to set aggressiveness to high") != 0) {
        return -1;
      }
    } else if (Refused(aec->set_suppression_level(EchoCancellation::kModerateSuppression),
                       "SetEcStatus() failed to set aggressiveness to moderate") != 0) {
      return -1;
    }
    isAecMode_ = true;
    return 0;
  }
  if (enable) {
    if (Refused(aec->Enable(false), "SetEcStatus() failed to disable AEC") != 0) return -1;
    if (aec->is_enabled()) {
      Refused(-1, "SetEcStatus() disable AEC before enabling AECM", kTraceWarning);
    }
  }
  if (Refused(aecm->Enable(enable), "SetEcStatus() failed to set AECM state") != 0) return -1;
  isAecMode_ = false;
  return 0;
}

int ChEAudioProcessingImpl::GetEcStatus(bool& enabled, EcModes& mode) {
  if (!CheckInitialized("GetEcStatus")) return -1;
  AudioProcessing* apm = shared_->audio_processing();
  if (isAecMode_) {
    mode = 3;
    enabled = apm->echo_cancellation()->is_enabled();
  } else {
    mode = 4;
    enabled = apm->echo_control_mobile()->is_enabled();
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetEcStatus() => enabled=%i, mode=%i",
             enabled ? 1 : 0, mode);
  return 0;
}

int ChEAudioProcessingImpl::EnableDriftCompensation(bool) {
  if (!CheckInitialized("EnableDriftCompensation")) return -1;
  shared_->SetLastError(VE_APM_SETTING_FAILED, kTraceWarning, "Drift compensation is not supported on this platform.");
  return -1;
}

bool ChEAudioProcessingImpl::DriftCompensationEnabled() {
  if (!CheckInitialized("DriftCompensationEnabled")) return false;
  return shared_->audio_processing()->echo_cancellation()->is_drift_compensation_enabled();
}

void ChEAudioProcessingImpl::SetDelayOffsetMs(int offset) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetDelayOffsetMs(offset = %d)", offset);
  shared_->audio_processing()->set_delay_offset_ms(offset);
}

int ChEAudioProcessingImpl::DelayOffsetMs() { return shared_->audio_processing()->delay_offset_ms(); }

int ChEAudioProcessingImpl::SetAECSpecialConfig(int mode, int value2, int value3) {
  return shared_->audio_processing()->echo_cancellation()->SetAECSpecialConfig(mode, value2, value3);
}

int ChEAudioProcessingImpl::SetEDSpecialConfig(int value1, int value2) {
  return shared_->audio_processing()->exception_detection()->SetEDSpecialConfig(value1, value2);
}

int ChEAudioProcessingImpl::EnableAECNLP(bool enable) {
  return shared_->audio_processing()->echo_cancellation()->enable_nlp(enable);
}

int ChEAudioProcessingImpl::EnableAutoDelayOffset(bool enable) {
  return shared_->audio_processing()->echo_cancellation()->enable_auto_delay(enable);
}

bool ChEAudioProcessingImpl::AutoDelayOffsetEnabled() {
  return shared_->audio_processing()->echo_cancellation()->auto_delay_enabled();
}

int ChEAudioProcessingImpl::SetAecmMode(RoutingMode mode, bool comfortNoise, int magicId) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "SetAECMMode(mode = %d)", static_cast<int>(mode));
  if (!CheckInitialized("SetAecmMode")) return -1;
  EchoControlMobile* aecm = shared_->audio_processing()->echo_control_mobile();
  if (Refused(aecm->set_routing_mode(mode), "SetAECMMode() failed to set AECM routing mode") != 0 ||
      Refused(aecm->enable_comfort_noise(comfortNoise), "SetAECMMode() failed to set comfort noise state for AECM") !=
          0 ||
      Refused(aecm->set_magic_id(magicId), "SetAECMMode() failed to set magic ID for near-end AECM") != 0) {
    return -1;
  }
  return 0;
}

int ChEAudioProcessingImpl::EnableHighPassFilter(bool enable) {
  return Refused(shared_->audio_processing()->high_pass_filter()->Enable(enable), "HighPassFilter::Enable() failed.");
}

bool ChEAudioProcessingImpl::IsHighPassFilterEnabled() {
  return shared_->audio_processing()->high_pass_filter()->is_enabled();
}

int ChEAudioProcessingImpl::SetFarendNsStatus(bool enable, NsModes mode) {
  if (!CheckInitialized("SetFarendNsStatus")) return -1;
  NoiseSuppression* ns = shared_->farend_audio_processing()->noise_suppression();
  int level = NsLevelOf(mode);
  if (level < 0) level = ns->level();
  if (Refused(ns->set_level(AsLevel(level)), "SetRxNsStatus() failed to set Ns mode") != 0 ||
      Refused(ns->Enable(enable), "SetRxNsStatus() failed to set Ns state") != 0) {
    return -1;
  }
  return 0;
}

int ChEAudioProcessingImpl::GetFarendNsStatus(bool& enabled, NsModes& mode) {
  if (!CheckInitialized("GetFarendNsStatus")) return -1;
  NoiseSuppression* ns = shared_->farend_audio_processing()->noise_suppression();
  enabled = ns->is_enabled();
  const int read = NsModeOf(ns->level());
  if (read >= 0) mode = read;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetRxNsStatus() => enabled=%d, mode=%d",
             enabled ? 1 : 0, mode);
  return 0;
}

int ChEAudioProcessingImpl::SetFarendAgcStatus(bool enable, AgcModes mode) {
  if (!CheckInitialized("SetFarendAgcStatus")) return -1;
  GainControl* agc = shared_->farend_audio_processing()->gain_control();
  if (Refused(SetAgcMode(agc, mode), "SetRxAgcStatus() failed to set Agc mode") !=
          0 ||
      Refused(agc->Enable(enable), "SetRxAgcStatus() failed to set Agc state") != 0) {
    return -1;
  }
  return 0;
}

int ChEAudioProcessingImpl::GetFarendAgcStatus(bool& enabled, AgcModes& mode) {
  if (!CheckInitialized("GetFarendAgcStatus")) return -1;
  GainControl* agc = shared_->farend_audio_processing()->gain_control();
  enabled = agc->is_enabled();
  mode = agc->mode();
  return 0;
}

int ChEAudioProcessingImpl::SetFarendAgcConfig(AgcConfig config) {
  if (!CheckInitialized("SetFarendAgcConfig")) return -1;
  return SetAgcConfig(shared_->farend_audio_processing(), config, kFarAgcConfigMessages);
}

int ChEAudioProcessingImpl::GetFarendAgcConfig(AgcConfig& config) {
  if (!CheckInitialized("GetFarendAgcConfig")) return -1;
  GetAgcConfig(shared_->farend_audio_processing(), config);
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(),
             "GetRxAgcConfig() => targetLeveldBOv=%u, digitalCompressionGaindB=%u, limiterEnable=%d",
             config.targetLeveldBOv, config.digitalCompressionGaindB, config.limiterEnable ? 1 : 0);
  return 0;
}

// The far-end VAD observer is registered through the base view; this view
// never took it.
int ChEAudioProcessingImpl::RegisterFarendVadObserver(ChEFarendVadCallback&) { return -1; }

int ChEAudioProcessingImpl::DeRegisterFarendVadObserver() {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "DeRegisterFarendVadObserver()");
  return -1;
}

int ChEAudioProcessingImpl::EnableVoiceDetection(bool enable) {
  if (!CheckInitialized("EnableVoiceDetection")) return -1;
  shared_->audio_processing()->enable_voice_activity_detection(enable);
  return 0;
}

int ChEAudioProcessingImpl::SetEcMetricsStatus(bool enable) {
  if (!CheckInitialized("SetEcMetricsStatus")) return -1;
  EchoCancellation* aec = shared_->audio_processing()->echo_cancellation();
  if (aec->enable_metrics(enable) != 0 || aec->enable_delay_logging(enable) != 0) {
    return Refused(-1, "SetEcMetricsStatus() unable to set EC metrics mode");
  }
  return 0;
}

int ChEAudioProcessingImpl::GetEcMetricsStatus(bool& enabled) {
  if (!CheckInitialized("GetEcMetricsStatus")) return -1;
  EchoCancellation* aec = shared_->audio_processing()->echo_cancellation();
  const bool metrics = aec->are_metrics_enabled();
  if (metrics != aec->is_delay_logging_enabled()) {
    return Refused(-1, "GetEcMetricsStatus() delay logging and echo mode are not the same");
  }
  enabled = metrics;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetEcMetricsStatus() => enabled=%d",
             enabled ? 1 : 0);
  return 0;
}

int ChEAudioProcessingImpl::GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetEchoMetrics(ERL=?, ERLE=?, RERL=?, A_NLP=?)");
  if (!CheckInitialized("GetEchoMetrics")) return -1;
  EchoCancellation* aec = shared_->audio_processing()->echo_cancellation();
  if (!aec->is_enabled()) {
    return Refused(-1, "GetEchoMetrics() AudioProcessingModule AEC is not enabled", kTraceWarning);
  }
  EchoCancellation::Metrics metrics;
  if (aec->GetMetrics(&metrics) != 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "GetEchoMetrics(), AudioProcessingModule metrics error");
    return -1;
  }
  ERL = metrics.echo_return_loss.instant;
  ERLE = metrics.echo_return_loss_enhancement.instant;
  RERL = metrics.residual_echo_return_loss.instant;
  A_NLP = metrics.a_nlp.instant;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetEchoMetrics() => ERL=%d, ERLE=%d, RERL=%d, A_NLP=%d",
             ERL, ERLE, RERL, A_NLP);
  return 0;
}

int ChEAudioProcessingImpl::GetEcDelayMetrics(int& median, int& std) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "GetEcDelayMetrics(median=?, std=?)");
  if (!CheckInitialized("GetEcDelayMetrics")) return -1;
  AudioProcessing* apm = shared_->audio_processing();
  EchoCancellation* aec = apm->echo_cancellation();
  if (!aec->is_enabled()) {
    return Refused(-1, "GetEcDelayMetrics() AudioProcessingModule AEC is not enabled", kTraceWarning);
  }
  int delay_median = 0, delay_std = 0;
  float fraction = 0;
  if (aec->GetDelayMetrics(&delay_median, &delay_std, &fraction) != 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(),
               "GetEcDelayMetrics(), AudioProcessingModule delay-logging error");
    return -1;
  }
  median = delay_median;
  std = delay_std;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(),
             "GetEcDelayMetrics() => delay_median=%d, delay_std=%d, delay_frac = %f, delay_offset=%d", median, std,
             static_cast<double>(fraction), apm->delay_offset_ms());
  return 0;
}

int ChEAudioProcessingImpl::StartDebugRecording(const char* fileNameUTF8) {
  if (!CheckInitialized("StartDebugRecording")) return -1;
  return shared_->audio_processing()->StartDebugRecording(fileNameUTF8);
}

int ChEAudioProcessingImpl::StopDebugRecording() {
  if (!CheckInitialized("StopDebugRecording")) return -1;
  return shared_->audio_processing()->StopDebugRecording();
}

void ChEAudioProcessingImpl::ClearAudioPacketQueue() { shared_->audio_processing()->ClearAudioPacketQueue(); }

int ChEAudioProcessingImpl::EnableNearEndMusicDetection(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "EnableNearEndMusicDetection enable = %d",
             enable ? 1 : 0);
  return Refused(shared_->audio_processing()->music_detection()->Enable(enable), "MusicDetection::Enable() failed.");
}

bool ChEAudioProcessingImpl::IsNearEndMusicDetectionEnabled() {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "IsNearEndMusicDetection");
  return shared_->audio_processing()->music_detection()->is_enabled();
}

int ChEAudioProcessingImpl::EnableNearEndExceptionDetection(bool enable) {
  return Refused(shared_->audio_processing()->exception_detection()->Enable(enable),
                 "ExceptionDetection::Enable() failed.");
}

bool ChEAudioProcessingImpl::IsNearEndExceptionDetectionEnabled() {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->trace_id(), "IsNearEndExceptionDetection");
  return shared_->audio_processing()->exception_detection()->is_enabled();
}

int ChEAudioProcessingImpl::SetNearEndExceptionDetectionHowlingControl(bool enable) {
  Trace::Add(kTraceInfo, kTraceVoice, shared_->trace_id(), "SetHowlingControl enable = %d", enable ? 1 : 0);
  return shared_->audio_processing()->exception_detection()->set_howling_control(enable);
}

int ChEAudioProcessingImpl::SetTypingDetectionStatus(bool) { return NotSupported("SetTypingDetectionStatus"); }

int ChEAudioProcessingImpl::GetTypingDetectionStatus(bool& enabled) {
  if (!CheckInitialized("GetTypingDetectionStatus")) return -1;
  enabled = shared_->audio_processing()->voice_detection()->is_enabled();
  return 0;
}

int ChEAudioProcessingImpl::TimeSinceLastTyping(int&) { return NotSupported("TimeSinceLastTyping"); }

int ChEAudioProcessingImpl::SetTypingDetectionParameters(int, int, int, int, int) {
  return NotSupported("SetTypingDetectionParameters");
}

void ChEAudioProcessingImpl::EnableStereoChannelSwapping(bool enable) {
  LOG(LS_VERBOSE) << "EnableStereoChannelSwapping(" << enable << ")";
}

bool ChEAudioProcessingImpl::IsStereoChannelSwappingEnabled() { return false; }

}  // namespace TavixRTC
