// Adapts one audio stream to the host's audio-frame observer: 10 ms frames
// are converted to the observer's rate and channels, collected up to its
// block size and handed over; in the write modes the observer's blocks are
// collected and converted back into the stream's frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_coding/common/audio_file_pcm_buffer.h"
#include "voice_engine/include/audio_frame_observer.h"

namespace TavixRTC {

enum RawAudioUseMode { kRawAudioReadOnly = 0, kRawAudioWriteOnly = 1, kRawAudioReadWrite = 2 };

class RawAudioHandler {
 public:
  typedef tavix::media::IAudioFrameObserver::AudioFrame RawFrame;

  RawAudioHandler();
  ~RawAudioHandler();
  RawAudioHandler(const RawAudioHandler&) = delete;
  RawAudioHandler& operator=(const RawAudioHandler&) = delete;

  // Takes the stream's rate and channels where the observer left them (-1)
  // and its 10 ms block where no block size was asked for. False when the
  // block asked for is below one 10 ms block or beyond one frame (3840).
  bool CheckRawAudioDataFormat(const AudioFrame& frame);

  // |captured| picks the observer's captured-frame call, else the played one.
  // Each returns true when the observer is absent or refused the frame.
  bool ProcessRawAudioDataRead(RawFrame& raw, AudioFrame& frame, bool captured);
  bool ProcessRawAudioDataWrite(RawFrame& raw, AudioFrame& frame, bool captured);
  bool ProcessRawAudioDataReadWrite(RawFrame& raw, AudioFrame& frame, bool captured);
  // Mono samples of the mixed stream (|count| of them at |rate|).
  bool ProcessMixedRawAudioData(RawFrame& raw, const int16_t* samples, int rate, int count);

  // The observer's format, set directly by the owners.
  int sample_rate_ = -1;
  int channels_ = -1;
  int required_samples_ = -1;
  RawAudioUseMode use_mode_ = kRawAudioReadWrite;

 private:
  enum Call { kCaptured, kPlayed, kMixed };
  int Block() const { return sample_rate_ / 100 * channels_; }
  bool SameFormat(const AudioFrame& frame) const {
    return frame.sample_rate_hz_ == sample_rate_ && frame.num_channels_ == channels_;
  }
  // Pushes the frame in the observer's format; false when it cannot be converted.
  bool PushOutgoing(const AudioFrame& frame);
  // Calls the observer on |samples|: 1 it accepted, 0 it refused, -1 none.
  int CallObserver(RawFrame& raw, int16_t* samples, Call call);
  // Fills the frame from one block of the incoming FIFO.
  void PopIncoming(AudioFrame& frame);

  std::unique_ptr<PushResampler> to_observer_;
  std::unique_ptr<PushResampler> from_observer_;
  AudioFilePCMBuffer outgoing_;
  AudioFilePCMBuffer incoming_;
  std::vector<int16_t> scratch_;
  std::vector<int16_t> handed_;
};

}  // namespace TavixRTC
