// The platform AAC-LC encoder of the "HWAAC" codec: mono 16-bit PCM in, one raw
// AAC frame per 1024 buffered samples out, through the platform's audio
// converter. Used on one thread at a time, under its owner's lock.
#pragma once

#include <stdint.h>

#include "platform/audiotoolbox/audio_converter.h"

namespace TavixRTC {
namespace acm2 {

class ACMHwAACEncoder {
 public:
  virtual ~ACMHwAACEncoder() {}
  // 0 when the converter was set up; negative otherwise (the owner then
  // encodes in software).
  virtual int HwAACCreateEncoder(int sample_rate, int bit_rate) = 0;
  virtual int HwAACInitEncoder() = 0;
  // Buffers |samples| and encodes one frame once 1024 are buffered. Returns
  // the frame's bytes, 0 when no frame was made, or -1 for a block that does
  // not fit the buffer or a frame longer than |max_bytes|.
  virtual int HwAACEncode(const int16_t* pcm, int16_t samples, void* out, int max_bytes) = 0;
  virtual int HwAACDestructEncoder() = 0;
  virtual int HwGetOSVersion() { return -1; }
};

class ACMHwAACEncoderMac : public ACMHwAACEncoder {
 public:
  static constexpr int kBufferSamples = 4096;
  static constexpr int kFrameSamples = 1024;

  ACMHwAACEncoderMac();
  ~ACMHwAACEncoderMac() override;
  ACMHwAACEncoderMac(const ACMHwAACEncoderMac&) = delete;
  ACMHwAACEncoderMac& operator=(const ACMHwAACEncoderMac&) = delete;

  int HwAACCreateEncoder(int sample_rate, int bit_rate) override;
  int HwAACInitEncoder() override;
  int HwAACEncode(const int16_t* pcm, int16_t samples, void* out, int max_bytes) override;
  int HwAACDestructEncoder() override;

  // Drops n samples from the front of the buffer.
  void AdjustBufferStatus(uint32_t n);
  // Looks up the encoder of |type| made by |manufacturer|; true when found.
  bool getAudioClassDescriptionWithType(uint32_t type, uint32_t manufacturer);

  int buffered_samples() const { return buffered_; }
  uint32_t max_output_packet_size() const { return max_packet_size_; }
  const AudioClassDescription& class_description() const { return class_description_; }

 private:
  static OSStatus inInputDataProc(AudioConverterRef converter, UInt32* packets,
                                  AudioBufferList* data, AudioStreamPacketDescription** desc,
                                  void* user);

  int16_t* pcm_buffer_;
  int16_t buffered_;
  int32_t sample_rate_;
  int32_t bit_rate_;
  AudioClassDescription class_description_;
  AudioConverterRef converter_;
  AudioBufferList output_list_;
  uint8_t* output_buffer_;
  uint32_t max_packet_size_;
};

// Shared by the platform encoder and decoder: the mono 16-bit PCM and mono
// AAC-LC formats of their converters, and the encoder list lookup (true when
// found).
AudioStreamBasicDescription HwAacPcmFormat(int rate);
AudioStreamBasicDescription HwAacAacFormat(int rate);
bool LookUpAudioClassDescription(uint32_t type, uint32_t manufacturer,
                                 AudioClassDescription* found);

}  // namespace acm2
}  // namespace TavixRTC
