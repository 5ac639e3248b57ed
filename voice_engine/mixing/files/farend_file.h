// An audio file played into the call: read 10 ms a block, scaled, converted
// to the mix format and mixed into (or put in place of) what the local user
// hears, and optionally handed to the capture side for the remote users.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "voice_engine/mixing/files/audio_file_reader.h"

namespace TavixRTC {

class AudioFrame;
class Config;

// The process-wide saved state of the played file, so that a restarted
// engine resumes it; shared by every engine, so it has a lock of its own.
struct AudioFileStateStruct {
  std::string path;
  int64_t position = 0;  // frames; 0: nothing stored
  bool to_far_end = false;
  bool replace = false;
  int cycles = 0;
  uint32_t played_ms = 0;
  bool paused = false;
};
AudioFileStateStruct GetAudioFileMixingState();
void SetAudioFileMixingState(const AudioFileStateStruct& state);

class FarendFileSource {
 public:
  explicit FarendFileSource(const Config* config) : config_(config) {}

  // The file's length in ms, or -1 (web addresses, unreadable files).
  int Start(const char* path, int cycles, bool to_far_end, bool replace);
  // Ends playing (a stopped looping file kept sending silence as the
  // microphone in replace mode until the next start).
  int Stop();
  int Pause(bool pause) {
    paused_ = pause;
    return 0;
  }
  int SetMode(bool replace) {
    mix_ = !replace;
    return 0;
  }
  int SetVolume(int percent) {
    volume_ = static_cast<float>(percent) / 100.0f;
    return 0;
  }
  int GetVolume() const { return static_cast<int>(volume_ * 100); }
  int64_t LengthMs() const { return length_ms_; }
  int PlayedMs() const { return played_ms_; }
  int SetPositionMs(int ms);
  int GetPositionMs();
  int StoreState();
  int RestoreState();
  bool Finished() {
    const bool f = finished_;
    finished_ = false;
    return f;
  }
  bool playing() const { return playing_; }

  // Mode 0 replaces the frame's samples, 1 adds to them; |capture| (may be
  // null) takes the block for the far end. True while the file goes on.
  bool Mix(AudioFrame& mix, int mode, AudioProcessing* capture);

 private:
  const Config* config_;
  bool loop_forever_ = false;
  int cycles_ = 0;
  bool to_far_end_ = false;
  bool mix_ = true;
  bool replace_ = false;
  bool playing_ = false;
  bool paused_ = false;
  bool finished_ = false;
  std::unique_ptr<AudioFileReader> reader_;
  std::vector<int16_t> read_buffer_;
  std::vector<int16_t> converted_;
  float volume_ = 1.0f;
  int64_t length_ms_ = 0;
  int played_ms_ = 0;
  std::unique_ptr<PushResampler> resampler_;
};

}  // namespace TavixRTC
