// The host's audio-frame observer: it may read or replace the captured, the
// played and the mixed audio, and read each remote user's audio before the
// mix. Each call returns true when the frame is valid and, in the write
// modes, is to be used.
#pragma once

#include <atomic>
#include <cstdint>

namespace tavix {
namespace media {

class IAudioFrameObserver {
 public:
  enum AUDIO_FRAME_TYPE { FRAME_TYPE_PCM16 = 0 };
  struct AudioFrame {
    int32_t type = FRAME_TYPE_PCM16;
    int32_t samples = 0;  // per channel
    int32_t bytesPerSample = 2;
    int32_t channels = 0;
    int32_t samplesPerSec = 0;
    int16_t* buffer = nullptr;  // interleaved
    int64_t renderTimeMs = 0;
  };

  virtual bool onRecordAudioFrame(AudioFrame& frame) = 0;
  virtual bool onPlaybackAudioFrame(AudioFrame& frame) = 0;
  virtual bool onMixedAudioFrame(AudioFrame& frame) = 0;
  virtual bool onPlaybackAudioFrameBeforeMixing(unsigned int uid, AudioFrame& frame) = 0;

 protected:
  virtual ~IAudioFrameObserver() = default;
};

}  // namespace media
}  // namespace tavix

// Written by the media engine layer's registration (null removes it), read on
// the audio threads: atomic, so a registration during a call is not a race.
inline std::atomic<tavix::media::IAudioFrameObserver*> ExternalAudioFrameObserver{nullptr};
