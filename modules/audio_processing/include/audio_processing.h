// The audio processing module: cleans every captured 10 ms block before it is
// encoded and analyses every played one as the far end of the echo
// controllers. Components are reached through the getters; every operation
// returns 0 or one of the module's negative codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/audio_device/include/audio_device_defines.h"  // RoutingMode
#include "system_wrappers/interface/module.h"

// The echo canceller core, a C record.
struct AecCore;

struct EdCore;

namespace TavixRTC {

class AudioFrame;
class Config;


// How queued file audio enters the capture block.
enum FileMixMode { kFileReplace = 0, kFileMix = 1 };

// Where a signal measure is read: the captured input, the processed output
// (the level estimator), the far end.
enum LoudnessPosition { kNearendInput = 0, kNearendOutput = 1, kFarendInput = 2 };

class EchoCancellation {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int enable_drift_compensation(bool enable) = 0;
  virtual bool is_drift_compensation_enabled() const = 0;
  // The sound card's rate, 8000 to 96000; re-initialises the instances.
  virtual int set_device_sample_rate_hz(int rate) = 0;
  virtual int device_sample_rate_hz() const = 0;
  // Drift for the next captured block; needed before every block while
  // drift compensation is on.
  virtual void set_stream_drift_samples(int drift) = 0;
  virtual int stream_drift_samples() const = 0;
  virtual int enable_nlp(bool enable) = 0;
  virtual bool is_nlp_enabled() const = 0;
  enum SuppressionLevel { kLowSuppression = 0, kModerateSuppression = 1, kHighSuppression = 2 };
  virtual int set_suppression_level(SuppressionLevel level) = 0;
  virtual SuppressionLevel suppression_level() const = 0;
  // 1 when an instance reported echo, far-end activity or near-end activity
  // in the last captured block.
  virtual int16_t stream_has_echo() const = 0;
  virtual int16_t has_farend_signal() const = 0;
  virtual int16_t nearend_signal_on() const = 0;
  virtual int enable_metrics(bool enable) = 0;
  virtual bool are_metrics_enabled() const = 0;
  virtual int db_suppressed() const = 0;
  // Each in dB: instant, average, maximum, minimum.
  struct Statistic {
    int instant = 0;
    int average = 0;
    int maximum = 0;
    int minimum = 0;
  };
  struct Metrics {
    Statistic residual_echo_return_loss;
    Statistic echo_return_loss;
    Statistic echo_return_loss_enhancement;
    Statistic a_nlp;
  };
  virtual int GetMetrics(Metrics* metrics) = 0;
  virtual int enable_delay_logging(bool enable) = 0;
  virtual bool is_delay_logging_enabled() const = 0;
  // Automatic delay-offset correction; enabling also enables delay logging.
  virtual int enable_auto_delay(bool enable) = 0;
  virtual bool auto_delay_enabled() const = 0;
  // The first instance's automatic offset plus the module's delay offset, ms.
  virtual int aec_total_delay() const = 0;
  virtual int SetAECSpecialConfig(int mode, int value2, int value3) = 0;
  // Median and spread of the estimated delay in ms and the fraction of
  // estimates outside the filter; -1 each when none was logged.
  virtual int GetDelayMetrics(int* median, int* std, float* fraction_poor_delays) = 0;
  // Compact figures for call-quality reports.
  virtual int GetAECReportMetrics(int* erl, int* erle, int* fraction_poor_delays,
                                  int* delay_quality, int* suppression_a,
                                  int* suppression_b) = 0;
  virtual ::AecCore* aec_core() const = 0;

 protected:
  virtual ~EchoCancellation() {}
};

// Device identifier that selects device-specific tuning of the mobile echo
// controller; only its low 16 bits reach the controller.
typedef int DeviceIndex;

class EchoControlMobile {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // 0 to 4, handed to the controller as its echo mode; 0 also switches on
  // its echo presence detection.
  virtual int set_routing_mode(RoutingMode mode) = 0;
  virtual int enable_comfort_noise(bool enable) = 0;
  virtual bool is_comfort_noise_enabled() const = 0;
  virtual int set_magic_id(DeviceIndex id) = 0;
  // 0 to 3: the controller's echo status after the last capture block.
  virtual int echo_state() const = 0;
  virtual int db_suppressed() const = 0;
  // An echo path image of echo_path_size_bytes() bytes, loaded into every
  // instance now and at every later initialisation.
  virtual int SetEchoPath(const void* echo_path, size_t size_bytes) = 0;
  virtual int GetEchoPath(void* echo_path, size_t size_bytes) const = 0;
  static size_t echo_path_size_bytes();

 protected:
  virtual ~EchoControlMobile() {}
};

class GainControl {
 public:
  // 1 adapts the microphone level, 2 a virtual level inside the AGC, 3 only
  // the fixed compression gain.
  enum AgcModes { kAdaptiveAnalog = 1, kAdaptiveDigital = 2, kFixedDigital = 3 };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // The microphone level before each capture block (needed in mode 1).
  virtual int set_stream_analog_level(int level) = 0;
  // The level the AGC proposes after the block.
  virtual int stream_analog_level() = 0;
  virtual int set_mode(AgcModes mode) = 0;
  virtual AgcModes mode() const = 0;
  // 0-31 (-dBFS), clamped.
  virtual int set_target_level_dbfs(int level) = 0;
  virtual int target_level_dbfs() const = 0;
  // 0-90 dB.
  virtual int set_compression_gain_db(int gain) = 0;
  virtual int compression_gain_db() const = 0;
  virtual int enable_limiter(bool enable) = 0;
  virtual bool is_limiter_enabled() const = 0;
  // 0 <= minimum <= maximum <= 65535.
  virtual int set_analog_level_limits(int minimum, int maximum) = 0;
  virtual int analog_level_minimum() const = 0;
  virtual int analog_level_maximum() const = 0;
  virtual bool stream_is_saturated() const = 0;

 protected:
  virtual ~GainControl() {}
};

class HighPassFilter {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;

 protected:
  virtual ~HighPassFilter() {}
};

class LevelEstimator {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // 0 (silence) to 127 (full scale) over the voiced loud blocks since the
  // last read; -12 while disabled.
  virtual int RMS() = 0;
  virtual int SaturateCount() = 0;
  // 0-255 coarse energy of the last block.
  virtual int Energy() = 0;
  // Capture gain in percent, 0-400.
  virtual int SetRecordSignalMultiplier(int percent) = 0;
  virtual int GetRecordSignalMultiplier() = 0;

 protected:
  virtual ~LevelEstimator() {}
};

class NoiseSuppression {
 public:
  // Mildest to most aggressive, handed to the suppressors' policy.
  enum Level { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int set_level(Level level) = 0;
  virtual Level level() const = 0;
  // Not provided: always -4.
  virtual float speech_probability() const = 0;
  // The noise magnitude spectrum (noise_freq_num() bins) averaged over the
  // channels, in units of the unscaled transform of the windowed 16-bit frame.
  virtual std::vector<float> noise_estimate() = 0;
  virtual int noise_freq_num() const = 0;
  // 0-255 scores of the output signal-to-noise ratio and the background.
  virtual int signal2noise_ratio() = 0;
  virtual int background_noise() = 0;

 protected:
  virtual ~NoiseSuppression() {}
};

class VoiceDetection {
 public:
  enum Likelihood {
    kVeryLowLikelihood = 0,
    kLowLikelihood = 1,
    kModerateLikelihood = 2,
    kHighLikelihood = 3
  };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual bool stream_has_voice() const = 0;
  // An outside decision for the next block, which is then not analysed.
  virtual int set_stream_has_voice(bool has_voice) = 0;
  virtual int set_likelihood(Likelihood likelihood) = 0;
  virtual Likelihood likelihood() const = 0;
  // 10, 20 or 30.
  virtual int set_frame_size_ms(int size) = 0;
  virtual int frame_size_ms() const = 0;

 protected:
  virtual ~VoiceDetection() {}
};

class Bss {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // The look direction in degrees, the distance of the two microphones in
  // cm, and whether the direction of arrival is tracked.
  virtual int set_target_angle(float degrees) = 0;
  virtual int set_microphone_spacing(float cm) = 0;
  virtual int set_doa_tracking(bool enable) = 0;
  // Stored and returned; -1 is refused.
  virtual int set_level(int level) = 0;
  virtual int level() const = 0;
  // Whether the capture is mostly interference (the separated target keeps
  // under 30 % of its microphone's energy). False without a separator.
  virtual bool is_interference_signal() const = 0;

 protected:
  virtual ~Bss() {}
};

class MusicDetection {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // Probability (0-1) that the capture is music rather than speech, after
  // the last block analysed; 0 until the first. Lock-free.
  virtual float musicProbability() const = 0;

 protected:
  virtual ~MusicDetection() {}
};

class ExceptionDetection {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // The sound card's rate, 8000-96000 Hz; re-creates the detectors.
  virtual int set_device_sample_rate_hz(int rate) = 0;
  virtual int device_sample_rate_hz() const = 0;
  virtual int enable_delay_logging(bool enable) = 0;
  virtual bool is_delay_logging_enabled() const = 0;
  // Also turns delay logging on.
  virtual int enable_auto_delay(bool enable) = 0;
  virtual bool auto_delay_enabled() const = 0;
  // Tuning values handed to the detector as they are (a second value of 3
  // measures large echo).
  virtual int SetEDSpecialConfig(int value1, int value2) = 0;
  // Percentage of far-end-active blocks with an active near end.
  virtual int large_echo_probability() const = 0;
  virtual int GetDelayMetrics(int* median, int* std, int* quality) = 0;
  // Whether howling is analysed and, while held, turned down.
  virtual int set_howling_control(bool enable) = 0;
  // 1024 × the howling state + speech blocks damped since the last read.
  virtual int howling_state() = 0;
  // True once per new howling step, with the current peak frequency.
  virtual bool howling_frequency(float* hz) = 0;
  // The far end's instant decision from a received packet.
  virtual int set_farend_howling_state(bool howling) = 0;
  // The howling decision of the last analysed block (0 or 1).
  virtual int instant_howling_state() const = 0;
  // The first detector's core, or null.
  virtual struct EdCore* ed_core() const = 0;

 protected:
  virtual ~ExceptionDetection() {}
};

class AudioProcessing : public Module {
 public:
  enum Error {
    kNoError = 0,
    kUnspecifiedError = -1,
    kCreationFailedError = -2,
    kUnsupportedComponentError = -4,
    kNullPointerError = -5,
    kBadParameterError = -6,
    kBadSampleRateError = -7,
    kBadDataLengthError = -8,
    kBadNumberChannelsError = -9,
    kStreamParameterNotSetError = -11,
    kNotEnabledError = -12,
    kBadStreamParameterWarning = -13,
    kNoHandleError = -14
  };

  // An initialised module, or null when initialisation fails.
  static AudioProcessing* Create(const Config* config, int id);
  ~AudioProcessing() override {}

  virtual int Initialize() = 0;
  virtual void SetExtraOptions(const Config& config) = 0;
  virtual int set_sample_rate_hz(int rate) = 0;
  virtual int sample_rate_hz() const = 0;
  virtual int set_num_channels(int input_channels, int output_channels) = 0;
  virtual int num_input_channels() const = 0;
  virtual int num_output_channels() const = 0;
  virtual int set_num_reverse_channels(int channels) = 0;
  virtual int num_reverse_channels() const = 0;
  virtual void set_output_will_be_muted(bool muted) = 0;
  virtual void set_magicId_routing(int magic_id, RoutingMode routing) = 0;
  virtual int get_magicId() const = 0;
  virtual RoutingMode get_routing_mode() const = 0;
  virtual void enable_voice_activity_detection(bool enable) = 0;
  virtual int ProcessStream(AudioFrame* frame) = 0;
  virtual int ApplySignalFromFile(AudioFrame* frame) = 0;
  virtual int AnalyzeReverseStream(AudioFrame* frame) = 0;
  virtual int PerformFarendVolumeCalculation(AudioFrame* frame) = 0;
  virtual int ScaleReverseStream(AudioFrame* frame) = 0;
  virtual int get_apm_call_count() const = 0;
  virtual int set_apm_call_count(int count) = 0;
  virtual int PushAudioPacket(short* data, int samples_per_channel, int channels, int sample_rate,
                              FileMixMode mode) = 0;
  virtual int set_stream_delay_ms(int delay) = 0;
  virtual int stream_delay_ms() const = 0;
  virtual void set_delay_offset_ms(int offset) = 0;
  virtual int delay_offset_ms() const = 0;
  virtual int StartDebugRecording(const char* filename) = 0;
  virtual int StopDebugRecording() = 0;
  virtual int SetDownlinkCompressionStatus(bool on) = 0;
  virtual int SetTransientSuppressorStatus(bool on) = 0;
  virtual bool GetTransientSuppressorStatus() = 0;
  virtual int SetIntelligibilityStatus(bool on) = 0;
  virtual bool GetIntelligibilityStatus() = 0;
  virtual uint8_t GetIntelligibilityIntensity() = 0;
  virtual int LoudnessOfSignal(LoudnessPosition position) = 0;
  virtual bool SilenceOfSignal(LoudnessPosition position) = 0;
  virtual bool SmallLevelOfSignal(LoudnessPosition position) = 0;
  virtual void NotifyUsingStereoCodec(bool stereo) = 0;

  virtual EchoCancellation* echo_cancellation() const = 0;
  virtual EchoControlMobile* echo_control_mobile() const = 0;
  virtual GainControl* gain_control() const = 0;
  virtual HighPassFilter* high_pass_filter() const = 0;
  virtual LevelEstimator* level_estimator() const = 0;
  virtual NoiseSuppression* noise_suppression() const = 0;
  virtual NoiseSuppression* noise_suppression2() const = 0;
  virtual VoiceDetection* voice_detection() const = 0;
  virtual Bss* bss() const = 0;
  virtual MusicDetection* music_detection() const = 0;
  virtual ExceptionDetection* exception_detection() const = 0;

  virtual void ClearAudioPacketQueue() = 0;
  virtual int InitializeLocked() = 0;
};

}  // namespace TavixRTC
