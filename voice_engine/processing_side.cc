#include "voice_engine/processing_side.h"

#include "modules/audio_processing/include/audio_processing.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/engine_errors.h"
#include "voice_engine/audio_send_path.h"
#include "voice_engine/include/voice_engine_services.h"
#include "voice_engine/statistics.h"

namespace TavixRTC {

AudioProcessing* CreateEngineAudioProcessing(const Config* config, int id) {
  return AudioProcessing::Create(config, id);
}

void DeleteEngineAudioProcessing(AudioProcessing* apm) { delete apm; }

int ConfigureNearEndProcessing(AudioProcessing* apm, Statistics& stats, int trace_id, bool* agc_drives_device) {
  if (apm == nullptr) return -1;
  auto step = [&](int result, const char* call, const char* args) {
    if (result == 0) return true;
    if (result == AudioProcessing::kUnsupportedComponentError) {
      Trace::Add(kTraceWarning, kTraceVoice, trace_id, "%s failed: %s", call, args);
      stats.SetLastError(VE_APM_SETTING_FAILED, kTraceWarning, "InitAPM");
      return true;
    }
    Trace::Add(kTraceError, kTraceVoice, trace_id, "%s failed: %s", call, args);
    return false;
  };
  if (!step(apm->echo_cancellation()->set_device_sample_rate_hz(48000), "set_device_sample_rate_hz",
            "48000=48000") ||
      !step(apm->set_sample_rate_hz(16000), "set_sample_rate_hz", "16000=16000") ||
      !step(apm->set_num_channels(1, 1), "set_num_channels", "1=1, 1=1") ||
      !step(apm->set_num_reverse_channels(1), "set_num_reverse_channels", "1=1") ||
      !step(apm->high_pass_filter()->Enable(true), "high_pass_filter()->Enable", "kDefaultHpState=1") ||
      !step(apm->echo_cancellation()->enable_drift_compensation(false), "enable_drift_compensation",
            "false=0") ||
      !step(apm->noise_suppression()->set_level(NoiseSuppression::kModerate), "noise_suppression()->set_level",
            "kDefaultNsMode=1") ||
      !step(apm->noise_suppression2()->set_level(NoiseSuppression::kModerate), "noise_suppression()->set_level",
            "kDefaultNsMode=1") ||
      !step(apm->gain_control()->set_analog_level_limits(0, 255), "agc->set_analog_level_limits",
            "kMinVolumeLevel=0, kMaxVolumeLevel=255") ||
      !step(apm->gain_control()->set_mode(GainControl::kAdaptiveAnalog), "agc->set_mode", "kDefaultAgcMode=1") ||
      !step(apm->gain_control()->Enable(true), "agc->Enable", "kDefaultAgcState=1") ||
      !step(apm->level_estimator()->Enable(true), "level_estimator->Enable", "kDefaultLeState=1") ||
      !step(apm->exception_detection()->Enable(true), "exception_detection->Enable", "kDefaultEdState=1")) {
    return -1;
  }
  stats.SetLastError(0);
  if (agc_drives_device != nullptr) {
    *agc_drives_device =
        apm->gain_control()->mode() == GainControl::kAdaptiveAnalog && apm->gain_control()->is_enabled();
  }
  return 0;
}

void ConfigureFarEndProcessing(AudioProcessing* apm, Statistics& stats) {
  if (apm == nullptr) return;
  if (apm->set_num_channels(1, 1) != 0) {
    stats.SetLastError(VE_SOUNDCARD_WARNING, kTraceWarning,
                       "InitAPM()  failed to set channels for the primary audio stream");
  }
  struct Step {
    int result;
    const char* message;
  };
  const Step steps[] = {
      {apm->high_pass_filter()->Enable(false), "InitAPM() failed to set the high-pass filter for far-end AP module"},
      {apm->noise_suppression()->set_level(NoiseSuppression::kModerate),
       "InitAPM()  failed to set noise reduction level for far-end AP module"},
      {apm->noise_suppression()->Enable(false), "InitAPM()  failed to set noise reduction state for far-end AP module"},
      {apm->gain_control()->set_mode(GainControl::kAdaptiveDigital),
       "InitAPM()  failed to set AGC mode for far-end AP module"},
      {apm->gain_control()->Enable(false), "InitAPM()  failed to set AGC state for far-end AP module"},
      {apm->level_estimator()->Enable(true), "InitAPM()  failed to set LE state for far-end AP module"},
  };
  for (const Step& s : steps) {
    if (s.result != 0) stats.SetLastError(VE_APM_SETTING_FAILED, kTraceWarning, s.message);
  }
}

void SetMixerJitterSource(PlayoutMixerFace* mixer, ChENetJitter* source) {
  if (mixer != nullptr) mixer->SetNetJitterStatistics(source);
}

AudioPacketLevels ReadPacketLevels(AudioProcessing* near_end) {
  AudioPacketLevels levels;
  if (near_end == nullptr) return levels;
  levels.energy = static_cast<uint8_t>(near_end->level_estimator()->Energy());
  levels.howling_state = near_end->exception_detection()->instant_howling_state();
  const int noise = near_end->noise_suppression2()->background_noise();
  levels.background_noise = static_cast<uint8_t>(noise < 0 ? 0 : (noise > 255 ? 255 : noise));
  return levels;
}

int ReadHowlingState(AudioProcessing* near_end) {
  return near_end != nullptr ? near_end->exception_detection()->howling_state() : 0;
}

void PassFarendHowling(AudioProcessing* near_end, bool howling) {
  if (near_end != nullptr) near_end->exception_detection()->set_farend_howling_state(howling);
}

}  // namespace TavixRTC
