// The audio callback used while the devices are tested outside a call: the
// microphone level, a speaker file played in a loop, a G.722.1C file decoded
// to the speaker, and a recorded introduction levelled into a frame file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/audio_frame/audio_level.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "voice_engine/include/netjitter.h"
#include "voice_engine/mixing/files/audio_file_reader.h"
#include "voice_engine/mixing/files/audio_file_writer.h"

namespace TavixRTC {

class AudioProcessing;
class Compressor;

class ChEBaseTestImpl : public AudioTransport {
 public:
  static constexpr int kNoFileName = 10036;
  // One 10 ms block of the largest speaker-test file taken (48 kHz stereo).
  static constexpr int kPlayoutBlock = 960;

  explicit ChEBaseTestImpl(AudioProcessing* apm = nullptr);
  ~ChEBaseTestImpl() override;

  int32_t RecordedDataIsAvailable(const void* samples, const uint32_t nSamples,
                                  const uint8_t nBytesPerSample, const uint8_t nChannels,
                                  const uint32_t samplesPerSec, const uint32_t totalDelayMS,
                                  const int32_t clockDrift, const uint32_t currentMicLevel,
                                  const bool keyPressed, uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample,
                           const uint8_t nChannels, const uint32_t samplesPerSec, void* samples,
                           uint32_t& nSamplesOut) override;
  int32_t LoopbackDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t,
                                  const uint32_t) override {
    return -1;
  }

  void SetLevelStatistics(ChENetJitter* sink);
  void SetReportInterval(int ms);
  // 0, or 1 when the file cannot be read or its 10 ms block exceeds 960.
  int OpenPlayoutFile(const char* file);
  void ClosePlayoutFile();
  // 0, 10036 without a name, -1 for an unreadable or AMR file.
  int StartMeetingDecode(const char* file, int decodeRate);
  void StopMeetingDecode();
  int StartRecordIntro(const char* file, int sampleRate, int durationMs);
  int StopRecordIntro();

  int level() const { return level_; }

 private:
  mutable std::mutex lock_;
  ChENetJitter* sink_ = nullptr;
  uint32_t interval_ = 0;
  uint32_t counter_ = 0;
  int level_ = 0;
  AudioProcessing* apm_;
  AudioLevel meter_;
  AudioFrame level_frame_;
  std::vector<int16_t> playout_;
  std::vector<int16_t> intro_;
  int intro_rate_ = 32000;
  bool intro_active_ = false;
  std::unique_ptr<AudioFileWriter> intro_writer_;
  int intro_fill_ = 0;
  std::unique_ptr<PushResampler> intro_resampler_;
  std::unique_ptr<Compressor> compressor_;
  int intro_blocks_ = -1;
  uint32_t mode_ = 0;
  std::unique_ptr<AudioFileReader> decode_reader_;
  int decoded_waiting_ = 0;
  std::vector<int16_t> decode_buffer_;
  std::unique_ptr<AudioFileReader> playout_reader_;
  PushResampler playout_resampler_;
};

}  // namespace TavixRTC
