// The audio processing module: eleven components in a fixed order over two
// working buffers, band splitting, near-end and far-end level meters, file
// audio injection, raw debug dumps and the capture bypass of one engine mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/level.h"

namespace tavix {
namespace media {
class MediaEngineParameterCollection;
}  // namespace media
}  // namespace tavix

namespace TavixRTC {

// Only pointers and unique_ptr to these types appear below, so declaring the names is enough, and
// a file that includes this header does not have to compile the components.
class AudioBuffer;
class BssImpl;
class CriticalSectionWrapper;
class EchoCancellationImpl;
class EchoControlMobileImpl;
class ExceptionDetectionImpl;
class AgcManagerDirect;
class GainControlForExperimentalAgc;
class GainControlImpl;
class IntelligibilityEnhancer;
class HighPassFilterImpl;
class LevelEstimatorImpl;
class MusicDetectionImpl;
class NoiseSuppressionImpl;
class ProcessingComponent;
class PushResampler;
class SplittingFilter;
class ToneRemover;
class VoiceDetectionImpl;

// State is kept in two ways. The atomics can be loaded by a thread that does not hold crit_, as
// the inline getters do, while plain fields such as sample_rate_hz_ or file_mix_mode_ give no such
// guarantee, so a reader on another thread needs the lock. Components keep a const pointer to this
// object and reach the lock, the rates and the mode through the public accessors further down.
class AudioProcessingImpl : public AudioProcessing {
 public:
  AudioProcessingImpl(const Config* config, int id);
  // The body has to stay in the source file: several unique_ptr members point to types that are
  // only declared here, and deleting them needs the complete types. An inline or defaulted
  // destructor in this header would not compile for its includers.
  ~AudioProcessingImpl() override;

  // Module.
  int32_t ChangeUniqueId(const int32_t id) override;
  // This and Process() return a constant -1 and touch no state, so no audio work hangs on the
  // periodic module calls; frames come in through ProcessStream and its neighbours.
  int32_t TimeUntilNextProcess() override { return -1; }
  int32_t Process() override { return -1; }

  int Initialize() override;
  void SetExtraOptions(const Config& config) override;
  int set_sample_rate_hz(int rate) override;
  int sample_rate_hz() const override;
  int set_num_channels(int input_channels, int output_channels) override;
  int num_input_channels() const override;
  int num_output_channels() const override;
  int set_num_reverse_channels(int channels) override;
  int num_reverse_channels() const override;
  void set_output_will_be_muted(bool muted) override;
  void set_magicId_routing(int magic_id, RoutingMode routing) override;
  // A lock-free load, as is the routing mode below. The two are separate atomics, so a caller that
  // reads both can see one from before a set_magicId_routing call and the other from after it.
  int get_magicId() const override { return magic_id_.load(); }
  RoutingMode get_routing_mode() const override { return routing_mode_.load(); }
  // The switch lands in agc_analysis_, which starts out true, so the analysis counts as on until a
  // caller turns it off.
  void enable_voice_activity_detection(bool enable) override { agc_analysis_.store(enable); }
  int ProcessStream(AudioFrame* frame) override;
  int ApplySignalFromFile(AudioFrame* frame) override;
  int AnalyzeReverseStream(AudioFrame* frame) override;
  int PerformFarendVolumeCalculation(AudioFrame* frame) override;
  int ScaleReverseStream(AudioFrame* frame) override;
  int get_apm_call_count() const override { return call_balance_.load(); }
  int set_apm_call_count(int count) override;
  int PushAudioPacket(short* data, int samples_per_channel, int channels, int sample_rate,
                      FileMixMode mode) override;
  int set_stream_delay_ms(int delay) override;
  int stream_delay_ms() const override { return stream_delay_ms_.load(); }
  void set_delay_offset_ms(int offset) override;
  int delay_offset_ms() const override { return delay_offset_ms_.load(); }
  int StartDebugRecording(const char* filename) override;
  int StopDebugRecording() override;
  int SetDownlinkCompressionStatus(bool on) override;
  int SetTransientSuppressorStatus(bool on) override;
  bool GetTransientSuppressorStatus() override;
  int SetIntelligibilityStatus(bool on) override;
  bool GetIntelligibilityStatus() override;
  uint8_t GetIntelligibilityIntensity() override;
  int LoudnessOfSignal(LoudnessPosition position) override;
  bool SilenceOfSignal(LoudnessPosition position) override;
  bool SmallLevelOfSignal(LoudnessPosition position) override;
  void NotifyUsingStereoCodec(bool stereo) override { stereo_codec_.store(stereo); }

  EchoCancellation* echo_cancellation() const override;
  EchoControlMobile* echo_control_mobile() const override;
  GainControl* gain_control() const override;
  HighPassFilter* high_pass_filter() const override;
  LevelEstimator* level_estimator() const override;
  NoiseSuppression* noise_suppression() const override;
  NoiseSuppression* noise_suppression2() const override;
  VoiceDetection* voice_detection() const override;
  Bss* bss() const override;
  MusicDetection* music_detection() const override;
  ExceptionDetection* exception_detection() const override;

  void ClearAudioPacketQueue() override;
  int InitializeLocked() override;

  // For the components.
  CriticalSectionWrapper* crit() const { return crit_; }
  int split_sample_rate_hz() const;
  int media_engine_mode_group() const { return engine_mode_group(); }
  // Tells a delay of 0 that was set from one that was never set, since stream_delay_ms_ starts at
  // 0 and its value alone cannot show the difference.
  bool was_stream_delay_set() const { return was_stream_delay_set_.load(); }
  bool is_data_processed() const;
  bool analysis_needed(bool is_data_processed) const;
  bool synthesis_needed(bool is_data_processed) const;
  bool interleave_needed(bool is_data_processed) const;
  // The mode of the last pushed file packet; debug recording flag.
  FileMixMode file_mix_mode() const { return file_mix_mode_; }
  int debug_recording() const { return debug_recording_; }

 private:
  // One block of injected audio, which owns its samples. Both counts are 16 bits wide while
  // PushAudioPacket takes ints, so neither can hold more than 65535.
  struct AudioPacket {
    uint16_t samples_per_channel;
    uint16_t channels;
    int32_t sample_rate;
    std::unique_ptr<int16_t[]> samples;
  };

  tavix::media::MediaEngineParameterCollection* parameters() const;
  int audio_application_mode() const;
  int engine_mode_group() const;
  bool engine_mode2() const;
  bool bypass_requested() const;
  int ProcessStreamLocked(AudioFrame* frame);

  const Config* config_;
  int id_;
  int debug_recording_ = 0;
  // Starts at -1, outside the 0 to 1 range of a probability, so it cannot be mistaken for a real
  // result.
  float capture_voice_probability_ = -1.f;

  // These eleven pointers have no initialiser and no owning type: the constructor has to set each
  // of them, and destroying the members frees none of the components.
  EchoCancellationImpl* echo_cancellation_;
  EchoControlMobileImpl* echo_control_mobile_;
  GainControlImpl* gain_control_;
  HighPassFilterImpl* high_pass_filter_;
  LevelEstimatorImpl* level_estimator_;
  // Two instances of the same class, each with its own state; a setting made through
  // noise_suppression() does not reach the one behind noise_suppression2().
  NoiseSuppressionImpl* noise_suppression_;
  NoiseSuppressionImpl* noise_suppression2_;
  VoiceDetectionImpl* voice_detection_;
  BssImpl* bss_;
  MusicDetectionImpl* music_detection_;
  ExceptionDetectionImpl* exception_detection_;
  // Members are destroyed in reverse order of declaration, so this object outlives agc_manager_
  // below. Keep the order when moving either line.
  std::unique_ptr<GainControlForExperimentalAgc> gain_control_for_agc_;
  std::unique_ptr<AgcManagerDirect> agc_manager_;
  std::unique_ptr<Level> near_level_;
  std::unique_ptr<Level> far_level_;
  // Holds the components by base pointer so that they can be handled in one loop; the list does
  // not own them.
  std::list<ProcessingComponent*> component_list_;

  // Handed out by crit(), which is const, so a component that has only a const pointer to the
  // module can still lock it, as the setters of BssImpl do.
  CriticalSectionWrapper* crit_;
  std::unique_ptr<AudioBuffer> render_audio_;
  std::unique_ptr<AudioBuffer> capture_audio_;
  std::atomic<int> magic_id_{0};
  std::atomic<RoutingMode> routing_mode_{kEarpiece};
  std::atomic<bool> agc_analysis_{true};
  bool output_will_be_muted_ = false;
  // Unlike the flag above it has no default here, so it is indeterminate until the constructor
  // assigns it.
  bool intelligibility_permitted_;
  std::unique_ptr<ToneRemover> tone_remover_;
  // Made on the first switch-on where the engine's mode group allows it.
  std::unique_ptr<IntelligibilityEnhancer> intelligibility_;
  std::vector<float> intelligibility_band_;
  int downlink_compression_status_ = 0;
  // The defaults belong together: 16000 Hz over 10 ms gives the 160 that samples_per_channel_
  // starts with. Change one and the others have to follow.
  int sample_rate_hz_ = 16000;
  int split_sample_rate_hz_ = 16000;
  // Read without the lock by the playout-thread calls.
  std::atomic<int> samples_per_channel_{160};
  std::atomic<int> stream_delay_ms_{0};
  std::atomic<int> delay_offset_ms_{0};
  std::atomic<bool> was_stream_delay_set_{false};
  int num_reverse_channels_ = 1;
  int num_input_channels_ = 1;
  int num_output_channels_ = 1;
  // The queue owns its packets, so popping or clearing an entry frees its samples as well.
  std::deque<std::unique_ptr<AudioPacket>> file_packets_;
  bool file_injection_started_ = false;
  // What file_mix_mode() reports until the first packet has been pushed.
  FileMixMode file_mix_mode_ = kFileReplace;
  uint8_t file_prebuffer_count_ = 5;
  std::unique_ptr<int16_t[]> file_conversion_buffer_;
  std::unique_ptr<PushResampler> file_resampler_;
  std::atomic<bool> stereo_codec_{false};
  std::unique_ptr<SplittingFilter> capture_splitter_;
  std::unique_ptr<SplittingFilter> render_splitter_;
  int dumps_open_ = 0;
  std::atomic<int> call_balance_{0};
};

}  // namespace TavixRTC
