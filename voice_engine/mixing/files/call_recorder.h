// The engine's three recordings: near end (captured), far end (played) and
// the call (both added), each 32 kHz mono, fed in 10 ms blocks by the capture
// and playout paths and drained into their files by the playout path.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_coding/common/audio_file_pcm_buffer.h"
#include "voice_engine/mixing/files/audio_file_writer.h"
#include "voice_engine/mixing/files/raw_audio_handler.h"

namespace TavixRTC {

class CallRecorder {
 public:
  static constexpr int kRate = 32000;
  static constexpr int kBlock = 320;
  static constexpr unsigned kBufferSamples = 6400;

  CallRecorder() = default;
  ~CallRecorder();

  // -1 for a null name, else 0 (also when the file cannot be opened). A name
  // that another direction is already recording into makes no writer.
  int StartNearEndRecording(const char* name);
  int StartFarEndRecording(const char* name);
  int StartCallRecording(const char* name);
  int StopNearEndRecording();
  int StopFarEndRecording();
  int StopCallRecording();

  int PushToNearendBuffer(short* samples, int samples_per_10ms);
  int PushToFarendBuffer(short* samples, int samples_per_10ms, int channels);
  void ProcessBidirectionalRecording();
  // The call writer that only feeds the mixed-audio observer.
  void InstallDummyCallWriter();

  bool has_writer() const;
  bool has_call_writer() const;

 private:
  enum Direction { kNear = 0, kFar = 1, kCall = 2 };
  int Start(Direction d, const char* name);
  int Stop(Direction d);
  int Push(Direction d, short* samples, int n, int channels);
  static AudioFileWriter* MakeWriter(const std::string& name);

  mutable std::recursive_mutex lock_;
  std::unique_ptr<AudioFileWriter> writers_[3];
  std::string names_[3];
  std::unique_ptr<AudioFilePCMBuffer> buffers_[2];
  PushResampler resamplers_[2];
  std::vector<int16_t> blocks_[2];
  std::unique_ptr<RawAudioHandler> mixed_handler_;
};

}  // namespace TavixRTC
