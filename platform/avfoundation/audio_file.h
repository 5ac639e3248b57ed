// Audio files in the shape the voice engine's file readers and writers use:
// a file read whole into planar float samples through libavformat and
// libavcodec (any container and codec they know), and AAC-LC written in an
// MPEG-4 container. Buffers carry one block of non-interleaved samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum AVAudioCommonFormat : int {
  AVAudioOtherFormat = 0,
  AVAudioPCMFormatFloat32 = 1,
  AVAudioPCMFormatFloat64 = 2,
  AVAudioPCMFormatInt16 = 3,
  AVAudioPCMFormatInt32 = 4,
};

// The four-character code of MPEG-4 AAC ('aac ').
constexpr uint32_t kAudioFormatMPEG4AAC = 0x61616320;

struct AVAudioFormat {
  double sampleRate = 0;
  uint32_t channelCount = 0;
  AVAudioCommonFormat commonFormat = AVAudioOtherFormat;
  bool interleaved = false;
};

// The settings a written file is made with.
struct AVAudioFileSettings {
  double sampleRate = 0;           // AVSampleRateKey
  uint32_t formatID = 0;           // AVFormatIDKey
  uint32_t numberOfChannels = 0;   // AVNumberOfChannelsKey
  int encoderAudioQuality = 64;    // AVEncoderAudioQualityKey: kbit/s per channel
  int linearPCMBitDepth = 16;      // AVLinearPCMBitDepthKey
};

class AVAudioPCMBuffer {
 public:
  // Float32 or Int16, non-interleaved; other formats hold no channel data.
  AVAudioPCMBuffer(const AVAudioFormat& format, uint32_t frameCapacity);
  const AVAudioFormat& format() const { return format_; }
  uint32_t frameCapacity() const { return capacity_; }
  uint32_t frameLength() const { return length_; }
  // Cut to the capacity.
  void setFrameLength(uint32_t frames) { length_ = frames < capacity_ ? frames : capacity_; }
  // One pointer per channel, or null when the buffer holds another format.
  float* const* floatChannelData();
  int16_t* const* int16ChannelData();

 private:
  AVAudioFormat format_;
  uint32_t capacity_;
  uint32_t length_ = 0;
  std::vector<float> float_storage_;
  std::vector<int16_t> int16_storage_;
  std::vector<float*> float_channels_;
  std::vector<int16_t*> int16_channels_;
};

class AVAudioFile {
 public:
  // Null with |error| set when the file cannot be read or decoded, or the
  // common format is not Float32 non-interleaved.
  static std::unique_ptr<AVAudioFile> OpenForReading(const std::string& path,
                                                     AVAudioCommonFormat format, bool interleaved,
                                                     std::string* error);
  // AAC-LC in MPEG-4 at encoderAudioQuality kbit/s per channel, taking
  // Int16 or Float32 non-interleaved buffers.
  static std::unique_ptr<AVAudioFile> OpenForWriting(const std::string& path,
                                                     const AVAudioFileSettings& settings,
                                                     AVAudioCommonFormat format, bool interleaved,
                                                     std::string* error);
  // A written file is completed here.
  ~AVAudioFile();
  AVAudioFile(const AVAudioFile&) = delete;
  AVAudioFile& operator=(const AVAudioFile&) = delete;

  const AVAudioFormat& processingFormat() const { return processing_; }
  // Frames in the file (read) or written so far.
  int64_t length() const;
  int64_t framePosition() const { return position_; }
  void setFramePosition(int64_t frames);

  // Up to the buffer's capacity from the position on; frame length 0 at the end.
  bool readIntoBuffer(AVAudioPCMBuffer* buffer, std::string* error);
  bool writeFromBuffer(const AVAudioPCMBuffer& buffer, std::string* error);

  struct Writer;

 private:
  AVAudioFile() = default;

  AVAudioFormat processing_;
  std::vector<std::vector<float>> planes_;  // read files: every sample
  int64_t position_ = 0;
  std::unique_ptr<Writer> writer_;
};
