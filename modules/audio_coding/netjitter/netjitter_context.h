// The signal state of one jitter buffer and the operations that run on it
// (normal, merge, expand, accelerate, pre-emptive expand). The control layer
// owns one context, decides what to do every 10 ms, and calls these.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "modules/audio_coding/netjitter/audio_decoder.h"
#include "modules/audio_coding/netjitter/audio_multi_vector.h"
#include "modules/audio_coding/netjitter/background_noise.h"
#include "modules/audio_coding/netjitter/comfort_noise.h"
#include "modules/audio_coding/netjitter/defines.h"
#include "modules/audio_coding/netjitter/dtmf_tone_generator.h"
#include "modules/audio_coding/netjitter/expand.h"
#include "modules/audio_coding/netjitter/local_cng.h"
#include "modules/audio_coding/netjitter/merge.h"
#include "modules/audio_coding/netjitter/normal.h"
#include "modules/audio_coding/netjitter/post_decode_vad.h"
#include "modules/audio_coding/netjitter/random_vector.h"
#include "modules/audio_coding/netjitter/sync_buffer.h"
#include "modules/audio_coding/netjitter/time_stretch.h"

namespace TavixRTC {

class DecoderDatabase;

// Where the time stretchers report how much they changed the length.
class TimeStretchStatistics {
 public:
  virtual ~TimeStretchStatistics() {}
  virtual void AcceleratedSamples(int num_samples) = 0;
  virtual void PreemptiveExpandedSamples(int num_samples) = 0;
};

class NetJitterContext {
 public:
  // Return codes of the stretchers that the control layer keeps as its last error.
  static constexpr int kAccelerateError = 9;
  static constexpr int kPreemptiveExpandError = 10;

  NetJitterContext(int fs_hz, DecoderDatabase* decoder_database, int background_noise_mode,
                   TimeStretchStatistics* statistics);
  ~NetJitterContext();
  NetJitterContext(const NetJitterContext&) = delete;
  NetJitterContext& operator=(const NetJitterContext&) = delete;

  // Rebuilds every stage for a rate and channel count; the sync buffer starts
  // with one overlap of silence ahead.
  void SetSampleRateAndChannels(int fs_hz, size_t channels);

  int DoNormal(const int16_t* decoded, size_t decoded_length,
               AudioDecoder::SpeechType speech_type, bool play_dtmf);
  int DoMerge(int16_t* decoded, size_t decoded_length, AudioDecoder::SpeechType speech_type,
              bool play_dtmf);
  // Conceals until the sync buffer holds one output block beyond the overlap.
  int DoExpand(bool play_dtmf);
  // The time stretchers borrow played samples to reach 30 ms: |decoded| must
  // have room for 240 x fs_mult x channels samples.
  int DoAccelerate(int16_t* decoded, size_t decoded_length, AudioDecoder::SpeechType speech_type,
                   bool play_dtmf);
  int DoPreemptiveExpand(int16_t* decoded, size_t decoded_length,
                         AudioDecoder::SpeechType speech_type, bool play_dtmf,
                         int packets_below_target);
  // Appends the algorithm buffer to the sync buffer and reads one output block.
  size_t PlayOut(int16_t* output);
  // After the detector has judged a decoded block of |decoded_length|
  // samples (all channels): how long the quiet decoded audio has lasted.
  void CountQuiet(size_t decoded_length);

  // The longest quiet inside speech, in ms: a talker's stops and the spaces
  // between words. Decoded audio quiet for longer is a pause, and only a
  // pause is lengthened by pre-emptive expand's comfort noise; put into a
  // stop, the noise made it a gap.
  static constexpr int kLongestStopMs = 60;
  // The most comfort noise pre-emptive expand puts into one pause, in ms, as
  // for a comfort-noise period: a longer pause is heard as a gap, and
  // stretching the speech after it makes up the rest.
  static constexpr int kMaxPauseGrowthMs = 60;

  int fs_hz() const { return fs_hz_; }
  int fs_mult() const { return fs_mult_; }
  size_t output_size_samples() const { return output_size_samples_; }
  size_t channels() const { return algorithm_buffer_->Channels(); }

  // The state the control layer reads and sets.
  Modes last_mode;
  size_t decoder_frame_length;
  // Payload type of the last received packet (AAC types skip comfort-noise insertion).
  int last_payload_type;
  std::vector<int16_t> mute_factor_array;

  SyncBuffer* sync_buffer() { return sync_buffer_.get(); }
  AudioMultiVector* algorithm_buffer() { return algorithm_buffer_.get(); }
  BackgroundNoise* background_noise() { return background_noise_.get(); }
  Expand* expand() { return expand_.get(); }
  Merge* merge() { return merge_.get(); }
  Normal* normal() { return normal_.get(); }
  Accelerate* accelerate() { return accelerate_.get(); }
  PreemptiveExpand* preemptive_expand() { return preemptive_expand_.get(); }
  ComfortNoise* comfort_noise() { return comfort_noise_.get(); }
  LocalCng* local_cng() { return &local_cng_; }
  PostDecodeVad* vad() { return &vad_; }
  DtmfToneGenerator* dtmf_tone_generator() { return &dtmf_tone_generator_; }
  RandomVector* random_vector() { return &random_vector_; }

 private:
  // Samples borrowed from the played history so a short block reaches 30 ms.
  size_t Borrow(int16_t* decoded, size_t* decoded_length);
  void FinishStretch(AudioDecoder::SpeechType speech_type, bool play_dtmf);

  int fs_hz_;
  int fs_mult_;
  size_t output_size_samples_;
  DecoderDatabase* decoder_database_;
  int background_noise_mode_;
  TimeStretchStatistics* statistics_;
  RandomVector random_vector_;
  std::unique_ptr<AudioMultiVector> algorithm_buffer_;
  std::unique_ptr<SyncBuffer> sync_buffer_;
  std::unique_ptr<BackgroundNoise> background_noise_;
  std::unique_ptr<Expand> expand_;
  std::unique_ptr<Merge> merge_;
  std::unique_ptr<Normal> normal_;
  std::unique_ptr<Accelerate> accelerate_;
  std::unique_ptr<PreemptiveExpand> preemptive_expand_;
  std::unique_ptr<ComfortNoise> comfort_noise_;
  LocalCng local_cng_;
  PostDecodeVad vad_;
  DtmfToneGenerator dtmf_tone_generator_;
  // Decoded samples per channel the detector has found quiet in a row (silence
  // state 1 or 2), the block just judged included, and the comfort noise
  // samples pre-emptive expand has put into that quiet.
  size_t quiet_samples_ = 0;
  size_t quiet_noise_samples_ = 0;
};

}  // namespace TavixRTC
