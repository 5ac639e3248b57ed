/*
 * Runs a chain of audio components over 10 ms blocks of microphone and far-end sound.
 * ProcessStream takes the capture block, splits it into bands at 32 and 48 kHz, passes it through
 * the components in a fixed order, and merges and writes it back; AnalyzeReverseStream feeds the
 * far-end block to the components that need it. Create builds and initialises the module, and a
 * change of rate or channel count initialises it again. Both streams share the component states
 * under crit_, which nested calls take again, so it must be re-entrant. Queued file audio can be
 * put into a frame separately.
 */
#include "modules/audio_processing/audio_processing_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/include/audio_util.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "common_audio/resampler/include/simple_resampler.h"
#include "modules/audio_processing/agc/agc_manager_direct.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/echo_cancellation_impl.h"
#include "modules/audio_processing/echo_control_mobile_impl.h"
#include "modules/audio_processing/gain_control_for_experimental_agc.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/high_pass_filter_impl.h"
#include "modules/audio_processing/level_estimator_impl.h"
#include "modules/audio_processing/noise_suppression_impl.h"
#include "modules/audio_processing/splitting_filter.h"
#include "modules/audio_processing/bss_impl.h"
#include "modules/audio_processing/exception_detection_impl.h"
#include "modules/audio_processing/intelligibility/intelligibility_enhancer.h"
#include "modules/audio_processing/music_detection/music_detection_impl.h"
#include "modules/audio_processing/stand_in_components.h"
#include "modules/audio_processing/tone_remover.h"
#include "modules/audio_processing/voice_detection_impl.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace {

// Audio application mode whose blocks the call balance leaves out.
const int kApplicationModeUncounted = 6;
// Upper limit of the stored delay; set_stream_delay_ms clamps to 0-500.
const int kMaxStreamDelayMs = 500;
// One converted block of file audio holds at most this many samples.
const int kFileBlockSamples = 960;
// The gain manager raises a lower volume to this at start-up.
const int kAgcStartupMinLevel = 240;

// The three raw dumps are one set per process: at most one module records
// into them at a time, and writes are serialised with starting and stopping.
struct DebugDumps {
  // Where both are held, crit_ is taken first and this lock second. Keep that order, or two
  // threads could block each other.
  std::mutex lock;
  // Null while nobody records. It is only compared with a module's address, never followed.
  const AudioProcessingImpl* owner = nullptr;
  FILE* far_in = nullptr;
  FILE* near_in = nullptr;
  FILE* near_out = nullptr;
};

// Allocated once and never deleted, so a thread still writing while the process exits does not
// meet a destroyed mutex.
DebugDumps& Dumps() {
  static DebugDumps* dumps = new DebugDumps();
  return *dumps;
}

// The caller holds d.lock. Null entries are skipped, so this also cleans up a set of which only
// some files opened.
void CloseDumpsLocked(DebugDumps& d) {
  for (FILE** f : {&d.far_in, &d.near_in, &d.near_out}) {
    if (*f != nullptr) std::fclose(*f);
    *f = nullptr;
  }
  d.owner = nullptr;
}

// The member pointer picks the file. The owner is tested under the lock, so a module that is not
// recording writes nothing and a file cannot be closed in the middle of a write.
void WriteDump(const AudioProcessingImpl* self, FILE* DebugDumps::*which, const int16_t* data,
               size_t samples) {
  DebugDumps& d = Dumps();
  std::lock_guard<std::mutex> lock(d.lock);
  if (d.owner != self || d.*which == nullptr || data == nullptr) return;
  std::fwrite(data, sizeof(int16_t), samples, d.*which);
}

// Restores the module rate of a 48 kHz block on every way out of the
// capture call, errors included.
class RateRestorer {
 public:
  RateRestorer(int* rate, bool active) : rate_(rate), active_(active) {}
  // Also runs after a successful block, where the rate is already 48000 again and the write
  // changes nothing.
  ~RateRestorer() {
    if (active_) *rate_ = 48000;
  }

 private:
  int* rate_;
  bool active_;
};

}  // namespace

// The caller owns the returned module. If a component fails to initialise, the module is deleted
// and null is returned.
AudioProcessing* AudioProcessing::Create(const Config* config, int id) {
  AudioProcessingImpl* apm = new AudioProcessingImpl(config, id);
  if (apm->Initialize() != kNoError) {
    delete apm;
    return nullptr;
  }
  return apm;
}

AudioProcessingImpl::AudioProcessingImpl(const Config* config, int id)
    : config_(config), id_(id), crit_(CriticalSectionWrapper::CreateCriticalSection()) {
  echo_cancellation_ = new EchoCancellationImpl(this);
  echo_control_mobile_ = new EchoControlMobileImpl(this);
  gain_control_ = new GainControlImpl(this);
  high_pass_filter_ = new HighPassFilterImpl(this);
  level_estimator_ = new LevelEstimatorImpl(this);
  noise_suppression_ = new NoiseSuppressionImpl(this, NoiseSuppressionImpl::kUpperBand);
  noise_suppression2_ = new NoiseSuppressionImpl(this);
  voice_detection_ = new VoiceDetectionImpl(this);
  bss_ = new BssImpl(this);
  music_detection_ = new MusicDetectionImpl(this);
  exception_detection_ = new ExceptionDetectionImpl(this);
  // The list owns the components: it sets the order of initialisation and destruction, and a
  // component left out of it would be neither initialised nor deleted.
  component_list_ = {echo_cancellation_,  echo_control_mobile_, gain_control_,
                     high_pass_filter_,   level_estimator_,     noise_suppression_,
                     noise_suppression2_, voice_detection_,     bss_,
                     music_detection_,    exception_detection_};
  gain_control_for_agc_.reset(new GainControlForExperimentalAgc(gain_control_));
  near_level_.reset(new Level());
  far_level_.reset(new Level());
  // Decided once, here; a later change of engine mode does not alter it. AnalyzeReverseStream
  // checks the current mode again for each block.
  intelligibility_permitted_ = engine_mode_group() == 0;
}

AudioProcessingImpl::~AudioProcessingImpl() {
  // Gives up ownership of the process-wide dumps; otherwise they would stay claimed by a dead
  // module and no other could start recording.
  StopDebugRecording();
  {
    CriticalSectionScoped lock(crit_);
    // The gain manager was built with pointers to the gain control and its wrapper, so it goes
    // before both.
    agc_manager_.reset();
    gain_control_for_agc_.reset();
    while (!component_list_.empty()) {
      ProcessingComponent* component = component_list_.front();
      component->Destroy();
      delete component;
      component_list_.pop_front();
    }
    render_audio_.reset();
    capture_audio_.reset();
  }
  // The scoped lock above has ended by now; deleting crit_ inside that block would have it
  // released after its deletion.
  delete crit_;
  crit_ = nullptr;
}

// Null without a config or a context. The readers below then fall back to mode 0 or false.
tavix::media::MediaEngineParameterCollection* AudioProcessingImpl::parameters() const {
  if (config_ == nullptr || config_->Context() == nullptr) return nullptr;
  return config_->Context()->parameter_collection();
}

int AudioProcessingImpl::audio_application_mode() const {
  const auto* p = parameters();
  return p ? p->audio_application_mode() : 0;
}

int AudioProcessingImpl::engine_mode_group() const {
  const auto* p = parameters();
  return p ? p->engine_mode() : 0;
}

bool AudioProcessingImpl::engine_mode2() const {
  const auto* p = parameters();
  return p ? p->engine_mode2() : false;
}

// True only if the parameter can be read and its value is true.
bool AudioProcessingImpl::bypass_requested() const {
  const auto* p = parameters();
  bool bypass = false;
  return p != nullptr && p->GetBool("che.audio.bypass.apm", &bypass) && bypass;
}

int32_t AudioProcessingImpl::ChangeUniqueId(const int32_t id) {
  CriticalSectionScoped lock(crit_);
  id_ = id;
  return kNoError;
}

int AudioProcessingImpl::Initialize() {
  CriticalSectionScoped lock(crit_);
  return InitializeLocked();
}

// The caller holds crit_. Both audio buffers are replaced, so pointers to the old ones and their
// filter history are gone. The first component that fails ends the run, and the steps after the
// loop are not reached.
int AudioProcessingImpl::InitializeLocked() {
  render_audio_.reset(new AudioBuffer(num_reverse_channels_, samples_per_channel_));
  capture_audio_.reset(new AudioBuffer(num_input_channels_, samples_per_channel_));
  was_stream_delay_set_.store(false);
  for (ProcessingComponent* component : component_list_) {
    const int err = component->Initialize();
    if (err != kNoError) return err;
  }
  // The loudness-based gain manager is made once and initialised once; the
  // dormant enhancers are not part of the module yet; the tone remover is
  // replaced on every initialisation.
  if (!agc_manager_) {
    agc_manager_.reset(new AgcManagerDirect(gain_control_, gain_control_for_agc_.get(),
                                            kAgcStartupMinLevel));
  }
  agc_manager_->Initialize();
  // A mute request made before the manager existed was only stored, so it is handed over here.
  agc_manager_->SetCaptureMuted(output_will_be_muted_);
  tone_remover_.reset(ToneRemover::Make(this));
  return kNoError;
}

void AudioProcessingImpl::SetExtraOptions(const Config& config) {
  CriticalSectionScoped lock(crit_);
  for (ProcessingComponent* component : component_list_) component->SetExtraOptions(config);
}

int AudioProcessingImpl::set_sample_rate_hz(int rate) {
  CriticalSectionScoped lock(crit_);
  // Setting the current rate again returns early, which spares the components a reset.
  if (rate == sample_rate_hz_) return kNoError;
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return kBadParameterError;
  sample_rate_hz_ = rate;
  // Samples in 10 ms: 32000 gives 320 and 48000 gives 480. Both have a split rate of 16000, while
  // 8000 and 16000 keep their own.
  samples_per_channel_ = rate / 100;
  split_sample_rate_hz_ = (rate == 32000 || rate == 48000) ? 16000 : rate;
  return InitializeLocked();
}

int AudioProcessingImpl::sample_rate_hz() const {
  // During a 48 kHz capture block the field holds 32000 for a while. The lock keeps other threads
  // from reading that; a component asking from within the capture call does get 32000.
  CriticalSectionScoped lock(crit_);
  return sample_rate_hz_;
}

int AudioProcessingImpl::split_sample_rate_hz() const {
  return split_sample_rate_hz_;
}

int AudioProcessingImpl::set_num_channels(int input_channels, int output_channels) {
  CriticalSectionScoped lock(crit_);
  if (input_channels == num_input_channels_ && output_channels == num_output_channels_)
    return kNoError;
  // Channels can be mixed down but not up: 2 in and 1 out is accepted, 1 in and 2 out is refused.
  if (output_channels > input_channels) return kBadParameterError;
  if (input_channels < 1 || input_channels > 2 || output_channels < 1 || output_channels > 2)
    return kBadParameterError;
  num_input_channels_ = input_channels;
  num_output_channels_ = output_channels;
  return InitializeLocked();
}

int AudioProcessingImpl::num_input_channels() const {
  return num_input_channels_;
}

int AudioProcessingImpl::num_output_channels() const {
  return num_output_channels_;
}

// AnalyzeReverseStream calls this with crit_ already held. A new count rebuilds the capture buffer
// and initialises the components again as well, not just the render side.
int AudioProcessingImpl::set_num_reverse_channels(int channels) {
  CriticalSectionScoped lock(crit_);
  if (channels == num_reverse_channels_) return kNoError;
  if (channels < 1 || channels > 2) return kBadParameterError;
  num_reverse_channels_ = channels;
  return InitializeLocked();
}

int AudioProcessingImpl::num_reverse_channels() const {
  return num_reverse_channels_;
}

void AudioProcessingImpl::set_output_will_be_muted(bool muted) {
  CriticalSectionScoped lock(crit_);
  output_will_be_muted_ = muted;
  if (agc_manager_) agc_manager_->SetCaptureMuted(muted);
}

void AudioProcessingImpl::set_magicId_routing(int magic_id, RoutingMode routing) {
  // Two separate atomic stores without crit_, so a block running meanwhile may see the new id with
  // the old routing.
  magic_id_.store(magic_id);
  routing_mode_.store(routing);
}

// Tells whether an enabled component may change the samples. This decides whether bands are split
// and merged at 32 kHz and whether samples are written back to the frame.
bool AudioProcessingImpl::is_data_processed() const {
  int enabled_count = 0;
  // The music detector only reads the block, and counts for nothing here.
  for (ProcessingComponent* component : component_list_)
    if (component->is_component_enabled() && component != music_detection_) ++enabled_count;
  if (enabled_count == 0) return false;
  const bool le = level_estimator_->is_component_enabled();
  const bool vd = voice_detection_->is_component_enabled();
  // The level estimator and the voice detector only read the block.
  if (enabled_count == 1) return !(le || vd);
  // Level estimator plus voice detector gives false; level estimator plus high-pass filter gives
  // true. With three or more enabled, at least one is not a pure reader.
  if (enabled_count == 2) return !(le && vd);
  return true;
}

// The voice detector alone also needs the low band, so it asks for the split though it changes
// nothing; synthesis_needed therefore leaves it out. Blocks at 48 kHz take a separate path.
bool AudioProcessingImpl::analysis_needed(bool is_data_processed) const {
  return (is_data_processed || voice_detection_->is_component_enabled()) &&
         sample_rate_hz_ == 32000;
}

bool AudioProcessingImpl::synthesis_needed(bool is_data_processed) const {
  return is_data_processed && sample_rate_hz_ == 32000;
}

// A mixed-down block must be written even if no component is on, since the frame still holds the
// stereo samples.
bool AudioProcessingImpl::interleave_needed(bool is_data_processed) const {
  return is_data_processed || num_output_channels_ != num_input_channels_;
}

int AudioProcessingImpl::ProcessStream(AudioFrame* frame) {
  CriticalSectionScoped lock(crit_);
  if (frame == nullptr) return kNullPointerError;
  if (frame->sample_rate_hz_ != sample_rate_hz_) return kBadSampleRateError;
  if (frame->num_channels_ != num_input_channels_) return kBadNumberChannelsError;
  if (frame->length_per_channel_ != samples_per_channel_) return kBadDataLengthError;

  // Capture blocks count down and far-end blocks count up, so the balance stays near its start
  // value while both streams run evenly. It is counted before the bypass, so a bypassed block
  // counts too.
  if (audio_application_mode() != kApplicationModeUncounted) call_balance_.fetch_sub(1);
  if (engine_mode_group() == 1 && engine_mode2() && bypass_requested()) return kNoError;
  return ProcessStreamLocked(frame);
}

// The caller holds crit_ and has checked the format. The order of the steps matters, as later
// components work on what earlier ones left. After an error return a mono frame may already hold
// changed samples, because the buffer works in it.
int AudioProcessingImpl::ProcessStreamLocked(AudioFrame* frame) {
  AudioBuffer* ca = capture_audio_.get();
  if (!ca->DeinterleaveFrom(frame)) return kBadNumberChannelsError;
  if (num_output_channels_ < num_input_channels_) {
    ca->Mix(num_output_channels_);
    // The frame gets its new channel count here, matching the mono samples that InterleaveTo
    // writes at the end.
    frame->num_channels_ = num_output_channels_;
  }

  WriteDump(this, &DebugDumps::near_in, ca->data(0), samples_per_channel_);
  // The gain manager's clipping check sees the block before any processing;
  // without its analysis every block counts as voiced. Channel 0 only: the
  // buffer keeps each channel in its own slot.
  const bool agc_analysis = agc_analysis_.load() && agc_manager_ != nullptr;
  if (agc_analysis) agc_manager_->AnalyzePreProcess(ca->data(0), 1, samples_per_channel_);
  const float voice_probability = agc_analysis ? agc_manager_->voice_probability() : -1.f;
  // A probability of 0.05 counts as unvoiced and 0.2 as voiced. Without analysis the probability
  // is -1, which is why voice is set to true separately instead of being compared.
  const bool voice = agc_analysis ? voice_probability > 0.1f : true;
  near_level_->Process(ca->data(0), samples_per_channel_, voice);
  // The music detector hears the capture as it came, at the full rate.
  int music_err = music_detection_->ProcessAudio(ca);
  if (music_err != kNoError) return music_err;

  // Taken once, so that the split and the merge of this block rest on the same answer.
  const bool processed = is_data_processed();
  const bool full_band_48k = frame->sample_rate_hz_ == 48000;
  // Declared before the rate is lowered and alive until the function returns, so it covers every
  // error return below.
  RateRestorer restore(&sample_rate_hz_, full_band_48k);
  if (analysis_needed(processed)) {
    // Counts output channels because any mixing has already been done; channel 1 is stale after a
    // mix.
    for (int ch = 0; ch < num_output_channels_; ++ch) {
      SplittingFilter::SplittingFilterAnalysis(
          ca->data(ch), ca->low_pass_split_data(ch), ca->high_pass_split_data(ch),
          ca->analysis_filter_state1(ch), ca->analysis_filter_state2(ch));
    }
  } else if (full_band_48k) {
    // Made at the first 48 kHz block and kept, so that its state carries on from block to block.
    // Unlike at 32 kHz, the split is done whether or not a component is enabled.
    if (!capture_splitter_) capture_splitter_.reset(new SplittingFilter(frame->num_channels_));
    capture_splitter_->SplitIntoFrequencyBands(ca);
  }
  // The components see a split super-wideband block.
  if (full_band_48k) sample_rate_hz_ = 32000;

  int err = high_pass_filter_->ProcessCaptureAudio(ca);
  if (err != kNoError) return err;
  // Gain control gets two turns: it analyses the block here, before echo and noise are treated,
  // and applies its gain near the end of the chain.
  err = gain_control_->AnalyzeCaptureAudio(ca, debug_recording_);
  if (err != kNoError) return err;
  if (analysis_needed(processed) || full_band_48k) {
    // This instance was built for the upper band, so it runs only when the block has been split.
    err = noise_suppression_->ProcessHBCaptureAudio(ca, debug_recording_);
    if (err != kNoError) return err;
  }
  const bool mode2 = engine_mode2();
  // Engine mode 2 leaves out both echo components, the bss stage and the exception detector.
  // Filtering, noise suppression and gain control still run.
  if (!mode2) {
    capture_voice_probability_ = voice_probability;
    err = echo_cancellation_->ProcessCaptureAudio(ca, debug_recording_, capture_voice_probability_);
    if (err != kNoError) return err;
  }
  if (echo_control_mobile_->is_component_enabled() && noise_suppression2_->is_component_enabled()) {
    // Keeps the low band as it is before the mobile echo control changes it. Copied any later, the
    // reference would already hold the processed signal.
    ca->CopyLowPassToReference();
  }
  if (!mode2) {
    err = echo_control_mobile_->ProcessCaptureAudio(ca, debug_recording_);
    if (err != kNoError) return err;
    err = bss_->ProcessCaptureAudio(ca);
    if (err != kNoError) return err;
  }
  int level_flag = 1;
  // Modes 1, 4 and 5 pass 0 to the noise suppressor; other modes pass 1, including mode 0, which
  // also stands for absent parameters.
  switch (audio_application_mode()) {
    case 1:
    case 4:
    case 5:
      level_flag = 0;
      break;
    default:
      level_flag = 1;
  }
  // Runs before the steps that read its noise estimate, so they work with the one from this block.
  err = noise_suppression2_->ProcessCaptureAudio(ca, debug_recording_, level_flag);
  if (err != kNoError) return err;
  if (intelligibility_ && noise_suppression2_->is_component_enabled())
    intelligibility_->SetCaptureNoiseEstimate(noise_suppression2_->noise_estimate());
  if (tone_remover_ && noise_suppression2_->is_component_enabled()) {
    // The remover first reads the noise estimate and then treats the block, in that order.
    tone_remover_->AnalyzeCaptureAudio(noise_suppression2_->noise_estimate());
    tone_remover_->ProcessCaptureAudio(ca);
  }
  err = voice_detection_->ProcessCaptureAudio(ca, debug_recording_);
  if (err != kNoError) return err;
  if (agc_analysis) {
    // The manager hears the low band after echo and noise treatment, ahead of the gain control's
    // own pass. The rate follows from the block: 160 samples give 16000 and 80 give 8000.
    agc_manager_->Process(ca->low_pass_split_data(0),
                          static_cast<size_t>(ca->samples_per_split_channel()),
                          ca->samples_per_split_channel() * 100, routing_mode_.load());
  }
  err = gain_control_->ProcessCaptureAudio(ca, debug_recording_);
  if (err != kNoError) return err;
  if (!mode2) {
    // Without analysis the detector is given 0, not the -1 that stands for an unknown probability
    // elsewhere in this function.
    err = exception_detection_->ProcessCaptureAudio(ca, debug_recording_,
                                                    agc_analysis ? voice_probability : 0.f);
    if (err != kNoError) return err;
  }

  // Must come before synthesis_needed: with the rate still at 32000, that test would send a 48 kHz
  // block through the two-band merge.
  if (full_band_48k) sample_rate_hz_ = 48000;
  if (synthesis_needed(processed)) {
    for (int ch = 0; ch < num_output_channels_; ++ch) {
      SplittingFilter::SplittingFilterSynthesis(
          ca->low_pass_split_data(ch), ca->high_pass_split_data(ch), ca->data(ch),
          ca->synthesis_filter_state1(ch), ca->synthesis_filter_state2(ch));
    }
  } else if (full_band_48k && capture_splitter_) {
    // The gain control's limiter holds the low band only; with it on, the
    // merged block is held below full scale too.
    capture_splitter_->MergeFrequencyBands(
        ca, gain_control_->is_component_enabled() && gain_control_->is_limiter_enabled());
  }

  // Placed after the merge, so the level is that of the finished output, with the voice decision
  // taken from the untreated input.
  err = level_estimator_->ProcessStream(ca, voice);
  if (err != kNoError) return err;
  WriteDump(this, &DebugDumps::near_out, ca->data(0), samples_per_channel_);
  ca->InterleaveTo(frame, interleave_needed(processed));
  // A delay report covers one block. An early error return leaves the flag as it was.
  was_stream_delay_set_.store(false);
  return kNoError;
}

// Uses up at most one packet a call. Injection waits until file_prebuffer_count_ packets are
// queued, then goes on until the queue is empty and has to fill up again: with a count of 3,
// frames pass unchanged until the third packet is in.
int AudioProcessingImpl::ApplySignalFromFile(AudioFrame* frame) {
  CriticalSectionScoped lock(crit_);
  if (frame == nullptr) return kNullPointerError;
  const size_t queued = file_packets_.size();
  if (!file_injection_started_) {
    if (queued < file_prebuffer_count_) return kNoError;
    file_injection_started_ = true;
  }
  if (queued == 0) {
    file_injection_started_ = false;
    return kNoError;
  }
  AudioPacket* packet = file_packets_.front().get();
  // A mono frame is widened only if the stereo codec is in use and the packet itself is stereo.
  const bool to_stereo = stereo_codec_.load() && packet->channels == 2 && frame->num_channels_ == 1;
  const int out_channels = to_stereo ? 2 : frame->num_channels_;
  // A frame larger than one converted block, or one the resampler could
  // fill past that block, is left as it is.
  const int64_t frame_samples = static_cast<int64_t>(frame->length_per_channel_) * out_channels;
  const int64_t resampled = static_cast<int64_t>(frame->sample_rate_hz_ / 100) * out_channels;
  // A 48 kHz stereo frame of 480 samples a channel gives 960 and just fits. A frame refused here
  // leaves its packet at the front of the queue for a later call.
  if (out_channels < 1 || frame->length_per_channel_ < 0 || frame_samples > kFileBlockSamples ||
      resampled > kFileBlockSamples) {
    return kNoError;
  }

  if (!file_conversion_buffer_) {
    // The resampler may write a whole frame's capacity.
    file_conversion_buffer_.reset(new int16_t[AudioFrame::kMaxFrameSamples]());
    // Kept between calls, so consecutive packets pass through the same resampler object.
    file_resampler_.reset(new PushResampler());
  }
  if (to_stereo) {
    // Goes backwards because the widening is done in place. Going forwards, sample 0 would be
    // written to positions 0 and 1 and destroy sample 1 before it was read.
    for (int i = frame->length_per_channel_ - 1; i >= 0; --i) {
      frame->samples_[2 * i] = frame->samples_[i];
      frame->samples_[2 * i + 1] = frame->samples_[i];
    }
    frame->num_channels_ = 2;
  }
  const int result = Simple_Resampler::ProcessResample(
      packet->samples.get(), packet->samples_per_channel, static_cast<int8_t>(packet->channels),
      packet->sample_rate, file_conversion_buffer_.get(), frame->length_per_channel_,
      static_cast<int8_t>(frame->num_channels_), frame->sample_rate_hz_, *file_resampler_);
  // If resampling gives nothing the frame keeps its own sound, but the packet is dropped all the
  // same, so a bad packet cannot hold up the queue.
  if (result > 0) {
    const size_t n = static_cast<size_t>(frame->num_channels_) * frame->length_per_channel_;
    if (file_mix_mode_ == kFileReplace) {
      std::memcpy(frame->samples_, file_conversion_buffer_.get(), n * sizeof(int16_t));
    } else if (file_mix_mode_ == kFileMix) {
      SaturateAddS16(frame->samples_, file_conversion_buffer_.get(), n);
    }
  }
  file_packets_.pop_front();
  return kNoError;
}

int AudioProcessingImpl::AnalyzeReverseStream(AudioFrame* frame) {
  CriticalSectionScoped lock(crit_);
  if (frame == nullptr) return kNullPointerError;
  // Checked as the capture path checks, before anything is touched.
  if (frame->sample_rate_hz_ != sample_rate_hz_) return kBadSampleRateError;
  if (frame->num_channels_ != 1 && frame->num_channels_ != 2) return kBadNumberChannelsError;
  if (frame->length_per_channel_ != samples_per_channel_) return kBadDataLengthError;

  if (audio_application_mode() != kApplicationModeUncounted) call_balance_.fetch_add(1);
  // Has to come before render_audio_ is read: a changed channel count replaces that buffer, and a
  // pointer fetched earlier would dangle.
  set_num_reverse_channels(frame->num_channels_);
  AudioBuffer* ra = render_audio_.get();
  if (!ra->DeinterleaveFrom(frame)) return kBadNumberChannelsError;

  if (sample_rate_hz_ == 48000) {
    if (!render_splitter_) render_splitter_.reset(new SplittingFilter(frame->num_channels_));
    render_splitter_->SplitIntoFrequencyBands(ra);
  } else if (sample_rate_hz_ == 32000) {
    for (int ch = 0; ch < num_reverse_channels_; ++ch) {
      SplittingFilter::SplittingFilterAnalysis(
          ra->data(ch), ra->low_pass_split_data(ch), ra->high_pass_split_data(ch),
          ra->analysis_filter_state1(ch), ra->analysis_filter_state2(ch));
    }
  }
  // The enhancer is made for a 16 kHz band, which is the whole block at 16 kHz and the lower half
  // at 32 kHz. It also depends on noise_suppression2_, whose estimate reaches it from the capture
  // path.
  const bool enhancing = intelligibility_ && intelligibility_->enabled() &&
                         noise_suppression2_->is_component_enabled() &&
                         (sample_rate_hz_ == 16000 || sample_rate_hz_ == 32000) &&
                         engine_mode_group() == 0;
  if (enhancing) {
    // The enhancer analyses the lower band of channel 0 and compresses what
    // is played; only a mono frame, which the buffer works in, hears it.
    const int n = ra->samples_per_split_channel();
    // A member, so the memory is reused from block to block; n is 160 at both rates allowed here,
    // giving a rate of 16000.
    intelligibility_band_.resize(static_cast<size_t>(n));
    int16_t* low = ra->low_pass_split_data(0);
    for (int i = 0; i < n; ++i) intelligibility_band_[i] = low[i];
    float* band[] = {intelligibility_band_.data()};
    intelligibility_->ProcessRenderAudio(band, n * 100, static_cast<size_t>(num_reverse_channels_));
    for (int i = 0; i < n; ++i) {
      const float v = std::round(intelligibility_band_[i]);
      // Clamped before the cast, as converting a float outside the 16-bit range is undefined:
      // 32767.6 rounds to 32768 and is held to 32767.
      low[i] = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, v)));
    }
    // At 16 kHz the low band is the block itself, so there is nothing to merge.
    if (sample_rate_hz_ == 32000) {
      for (int ch = 0; ch < num_reverse_channels_; ++ch) {
        SplittingFilter::SplittingFilterSynthesis(
            ra->low_pass_split_data(ch), ra->high_pass_split_data(ch), ra->data(ch),
            ra->synthesis_filter_state1(ch), ra->synthesis_filter_state2(ch));
      }
    }
    // Channel 0's data holds that channel alone: it is compressed as mono.
    intelligibility_->CompressRenderAudio(ra->data(0), ra->samples_per_channel(), 1);
  } else if (downlink_compression_status_ != 0) {
    // Reached only if the enhancer did not run, so a block is never compressed by both.
    const int err = gain_control_->ProcessCompressAudio(ra);
    if (err != kNoError) return err;
  }
  // The echo components come after the enhancer or compressor, so they get the block as those left
  // it, not as it arrived.
  int err = echo_cancellation_->ProcessRenderAudio(ra);
  if (err != kNoError) return err;
  err = echo_control_mobile_->ProcessRenderAudio(ra, debug_recording_);
  if (err != kNoError) return err;
  err = gain_control_->ProcessRenderAudio(ra);
  if (err != kNoError) return err;
  return exception_detection_->ProcessRenderAudio(ra);
}

int AudioProcessingImpl::PerformFarendVolumeCalculation(AudioFrame* frame) {
  if (frame == nullptr) return kNullPointerError;
  // Takes the module's block length, not the frame's, and caps it at the frame's capacity. Runs
  // without crit_, and every block counts as voiced.
  const int n =
      std::min(samples_per_channel_.load(), static_cast<int>(AudioFrame::kMaxFrameSamples));
  far_level_->Process(frame->samples_, n, true);
  return kNoError;
}

int AudioProcessingImpl::ScaleReverseStream(AudioFrame* frame) {
  if (frame == nullptr) return kNullPointerError;
  const int64_t n = static_cast<int64_t>(samples_per_channel_) * frame->num_channels_;
  // The far-end dump is written before the gain control scales the frame. A sample count that does
  // not fit skips the dump but not the scaling.
  if (n > 0 && n <= AudioFrame::kMaxFrameSamples)
    WriteDump(this, &DebugDumps::far_in, frame->samples_, static_cast<size_t>(n));
  return gain_control_->ProcessRenderFrame(frame);
}

int AudioProcessingImpl::set_apm_call_count(int count) {
  call_balance_.store(count);
  return kNoError;
}

// Copies the samples, so the caller keeps its buffer and may reuse it at once.
int AudioProcessingImpl::PushAudioPacket(short* data, int samples_per_channel, int channels,
                                         int sample_rate, FileMixMode mode) {
  CriticalSectionScoped lock(crit_);
  // The packet keeps both counts in 16 bits.
  if (data == nullptr || samples_per_channel <= 0 || channels <= 0 ||
      samples_per_channel > 0xFFFF || channels > 0xFFFF) {
    return kBadParameterError;
  }
  // One mode serves the whole queue: the latest push also decides how packets already waiting are
  // applied.
  file_mix_mode_ = mode;
  std::unique_ptr<AudioPacket> packet(new AudioPacket());
  packet->samples_per_channel = static_cast<uint16_t>(samples_per_channel);
  packet->channels = static_cast<uint16_t>(channels);
  packet->sample_rate = sample_rate;
  const size_t n = static_cast<size_t>(samples_per_channel) * channels;
  packet->samples.reset(new int16_t[n]);
  std::memcpy(packet->samples.get(), data, n * sizeof(int16_t));
  file_packets_.push_back(std::move(packet));
  return kNoError;
}

void AudioProcessingImpl::ClearAudioPacketQueue() {
  CriticalSectionScoped lock(crit_);
  // The started flag is left alone; ApplySignalFromFile clears it when it finds the queue empty.
  file_packets_.clear();
}

// The clamped value is stored even when a warning is returned: a delay of 480 with an offset of 50
// wants 530, stores 500 and warns. The sum is taken in 64 bits so that extreme arguments cannot
// overflow.
int AudioProcessingImpl::set_stream_delay_ms(int delay) {
  was_stream_delay_set_.store(true);
  const int64_t wanted = static_cast<int64_t>(delay) + delay_offset_ms_.load();
  const int64_t clamped = std::min<int64_t>(std::max<int64_t>(wanted, 0), kMaxStreamDelayMs);
  stream_delay_ms_.store(static_cast<int>(clamped));
  return clamped != wanted ? kBadStreamParameterWarning : kNoError;
}

void AudioProcessingImpl::set_delay_offset_ms(int offset) {
  CriticalSectionScoped lock(crit_);
  // Takes effect at the next set_stream_delay_ms; the delay already stored does not move.
  delay_offset_ms_.store(offset);
}

// The filename is only tested for null. The dumps have fixed names in the working directory, and a
// new recording truncates the earlier files.
int AudioProcessingImpl::StartDebugRecording(const char* filename) {
  CriticalSectionScoped lock(crit_);
  if (filename == nullptr) return kNullPointerError;
  // Must run before d.lock is taken below, because it takes that same non-recursive mutex. It also
  // lets a module that is already recording start afresh.
  StopDebugRecording();
  DebugDumps& d = Dumps();
  std::lock_guard<std::mutex> dumps_lock(d.lock);
  // Another module is recording into the process's dumps.
  if (d.owner != nullptr) return kUnspecifiedError;
  d.far_in = std::fopen("far_in.pcm", "wb");
  d.near_in = std::fopen("near_in.pcm", "wb");
  d.near_out = std::fopen("near_out.pcm", "wb");
  if (d.far_in == nullptr || d.near_in == nullptr || d.near_out == nullptr) {
    CloseDumpsLocked(d);
    return kUnspecifiedError;
  }
  // Ownership is claimed only once all three files are open; until then WriteDump ignores this
  // module.
  d.owner = this;
  dumps_open_ = 1;
  debug_recording_ = 1;
  return kNoError;
}

int AudioProcessingImpl::StopDebugRecording() {
  CriticalSectionScoped lock(crit_);
  DebugDumps& d = Dumps();
  std::lock_guard<std::mutex> dumps_lock(d.lock);
  // Another module's recording is left running. Stopping without having started only clears this
  // module's own flags.
  if (d.owner == this) CloseDumpsLocked(d);
  dumps_open_ = 0;
  debug_recording_ = 0;
  return kNoError;
}

int AudioProcessingImpl::SetDownlinkCompressionStatus(bool on) {
  CriticalSectionScoped lock(crit_);
  // In this code only zero or non-zero matters: AnalyzeReverseStream compresses far-end blocks
  // while it is not 0.
  downlink_compression_status_ = on ? 3 : 0;
  if (on) gain_control_->SetCompressionParameters(8.0f);
  return kNoError;
}

int AudioProcessingImpl::SetTransientSuppressorStatus(bool /*on*/) {
  // No transient suppressor is ever requested, so the switch has no effect.
  CriticalSectionScoped lock(crit_);
  return kNoError;
}

bool AudioProcessingImpl::GetTransientSuppressorStatus() {
  CriticalSectionScoped lock(crit_);
  return false;
}

int AudioProcessingImpl::SetIntelligibilityStatus(bool on) {
  CriticalSectionScoped lock(crit_);
  // The enhancer is made the first time it is wanted and then kept, only switched on and off.
  // Where it is not permitted, the call still returns kNoError and nothing is made.
  if (on && !intelligibility_ && intelligibility_permitted_) {
    intelligibility_.reset(
        new IntelligibilityEnhancer(16000, 1, static_cast<size_t>(noise_suppression2_->noise_freq_num())));
    intelligibility_->set_enabled(true);
  }
  if (intelligibility_) intelligibility_->set_enabled(on);
  return kNoError;
}

bool AudioProcessingImpl::GetIntelligibilityStatus() {
  CriticalSectionScoped lock(crit_);
  return intelligibility_ && intelligibility_->enabled();
}

uint8_t AudioProcessingImpl::GetIntelligibilityIntensity() {
  CriticalSectionScoped lock(crit_);
  if (!intelligibility_) return 0;
  // Rounds to the nearest whole number, with exact halves going down: 2.6 gives 3 and 2.5 gives 2.
  // Returns 0 if the enhancer was never made.
  return static_cast<uint8_t>(intelligibility_->compression_ratio() + 0.499f);
}

// Runs without crit_. The near-end input is measured after any mix-down but before processing, the
// output at the end of the capture chain, and the far end only in PerformFarendVolumeCalculation.
// An unknown position gives 0.
int AudioProcessingImpl::LoudnessOfSignal(LoudnessPosition position) {
  switch (position) {
    case kNearendInput:
      return near_level_ ? near_level_->RMS() : 0;
    case kNearendOutput:
      return level_estimator_ ? level_estimator_->RMS() : 0;
    case kFarendInput:
      return far_level_ ? far_level_->RMS() : 0;
  }
  return 0;
}

bool AudioProcessingImpl::SilenceOfSignal(LoudnessPosition /*position*/) {
  // Answers for the near-end input whatever position is passed.
  return near_level_ ? near_level_->TakeZeroRun() : false;
}

bool AudioProcessingImpl::SmallLevelOfSignal(LoudnessPosition /*position*/) {
  return near_level_ ? near_level_->TakeSmallRun() : false;
}

// The pointers handed out here and below stay owned by the module and end with it.
EchoCancellation* AudioProcessingImpl::echo_cancellation() const {
  return echo_cancellation_;
}
EchoControlMobile* AudioProcessingImpl::echo_control_mobile() const {
  return echo_control_mobile_;
}
GainControl* AudioProcessingImpl::gain_control() const {
  // Hands out the wrapper and not gain_control_ itself, so outside callers go through the object
  // that the gain manager was also given.
  return gain_control_for_agc_.get();
}
HighPassFilter* AudioProcessingImpl::high_pass_filter() const {
  return high_pass_filter_;
}
LevelEstimator* AudioProcessingImpl::level_estimator() const {
  return level_estimator_;
}
NoiseSuppression* AudioProcessingImpl::noise_suppression() const {
  return noise_suppression_;
}
NoiseSuppression* AudioProcessingImpl::noise_suppression2() const {
  return noise_suppression2_;
}
VoiceDetection* AudioProcessingImpl::voice_detection() const {
  return voice_detection_;
}
Bss* AudioProcessingImpl::bss() const {
  return bss_;
}
MusicDetection* AudioProcessingImpl::music_detection() const {
  return music_detection_;
}
ExceptionDetection* AudioProcessingImpl::exception_detection() const {
  return exception_detection_;
}

}  // namespace TavixRTC
