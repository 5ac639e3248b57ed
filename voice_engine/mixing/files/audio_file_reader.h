// Readers of audio files in 10 ms blocks: any file libavformat reads, and raw
// G.722.1 Annex C frame files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

class AVAudioFile;
class AVAudioPCMBuffer;

namespace TavixRTC {

class AudioFileReader {
 public:
  virtual ~AudioFileReader() = default;
  virtual bool AudioFileOpen(const char* path) = 0;
  virtual bool AudioFileRead(short* samples) = 0;
  virtual bool AudioFileRead(short* /*samples*/, int& /*count*/) { return false; }
  virtual bool AudioFileClose() = 0;
  virtual bool AudioFileRewind() = 0;
  virtual int AudioFileChannels() = 0;
  virtual int AudioFileSampleRate() = 0;
  virtual int AudioFile10msSize() = 0;
  virtual int64_t AudioFileLengthMs() = 0;
  virtual int64_t GetAudioFileCurrentPosition() = 0;
  virtual void SetAudioFileCurrentPosition(long long frames) = 0;
  virtual int GetCurrentPositionMillisecond() = 0;
  virtual void SeekToPositionMillisecond(int ms) = 0;
  virtual void SetFileDecodeRate(int) {}
  virtual int GetAndroidVersion() { return -1; }
};

class AudioFileReaderMac : public AudioFileReader {
 public:
  AudioFileReaderMac();
  ~AudioFileReaderMac() override;
  bool AudioFileOpen(const char* path) override;
  // One 10 ms block, interleaved; samples are rounded and limited to 16 bits.
  // True only for a whole block; a short last block is completed with zeros.
  bool AudioFileRead(short* samples) override;
  bool AudioFileClose() override;
  bool AudioFileRewind() override;
  int AudioFileChannels() override { return channels_; }
  int AudioFileSampleRate() override { return sample_rate_; }
  int AudioFile10msSize() override { return size_10ms_; }
  int64_t AudioFileLengthMs() override { return length_ms_; }
  int64_t GetAudioFileCurrentPosition() override;
  void SetAudioFileCurrentPosition(long long frames) override;
  int GetCurrentPositionMillisecond() override;
  void SeekToPositionMillisecond(int ms) override;

 private:
  int channels_ = 0;
  int sample_rate_ = 0;
  int size_10ms_ = 0;
  int64_t length_ms_ = 0;
  std::unique_ptr<AVAudioFile> file_;
  std::unique_ptr<AVAudioPCMBuffer> buffer_;
};

class AudioFileReaderG7221c : public AudioFileReader {
 public:
  // Frames of 20 ms at 32 kHz: every read decodes 640 samples.
  static constexpr int kFrameSamples = 640;

  AudioFileReaderG7221c() = default;
  ~AudioFileReaderG7221c() override;
  // Refused unless the decode rate is 24000, 32000 or 48000 bit/s; a frame
  // is rate / 800 words.
  bool AudioFileOpen(const char* path) override;
  bool AudioFileRead(short*) override { return false; }
  // |samples| must hold kFrameSamples.
  bool AudioFileRead(short* samples, int& count) override;
  bool AudioFileClose() override;
  bool AudioFileRewind() override;
  int AudioFileChannels() override { return channels_; }
  int AudioFileSampleRate() override { return sample_rate_; }
  int AudioFile10msSize() override { return size_10ms_; }
  int64_t AudioFileLengthMs() override { return -1; }
  int64_t GetAudioFileCurrentPosition() override { return -1; }
  void SetAudioFileCurrentPosition(long long) override {}
  int GetCurrentPositionMillisecond() override { return -1; }
  void SeekToPositionMillisecond(int) override {}
  void SetFileDecodeRate(int rate) override { decode_rate_ = rate; }

  void set_channels(int channels) { channels_ = channels; }
  void set_sample_rate(int rate) { sample_rate_ = rate; }
  void set_10ms_size(int size) { size_10ms_ = size; }
  int frame_words() const { return frame_words_; }

 private:
  int channels_ = 1;
  int sample_rate_ = 32000;
  int size_10ms_ = 320;
  FILE* file_ = nullptr;
  void* decoder_ = nullptr;
  int decode_rate_ = 48000;
  int frame_words_ = 0;
  std::unique_ptr<uint8_t[]> read_buffer_;
};

}  // namespace TavixRTC
