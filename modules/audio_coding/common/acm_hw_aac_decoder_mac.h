// The platform AAC-LC decoder of the jitter buffer's "HWAAC" and "AACLC"
// decoders: one raw mono frame in, 1024 samples out, through the platform's
// audio converter.
#pragma once

#include <stdint.h>

#include "modules/audio_coding/common/acm_hw_aac_decoder.h"
#include "platform/audiotoolbox/audio_converter.h"

namespace TavixRTC {

class ACMHwAACDecoderMac : public ACMHwAACDecoder {
 public:
  static constexpr int kInputBytes = 1024;
  static constexpr int kOutputBytes = 2048;

  ACMHwAACDecoderMac();
  ~ACMHwAACDecoderMac() override;
  ACMHwAACDecoderMac(const ACMHwAACDecoderMac&) = delete;
  ACMHwAACDecoderMac& operator=(const ACMHwAACDecoderMac&) = delete;

  int HwAACCreateDecoder(int sample_rate) override;
  int HwAACDecoderInit() override;
  int HwAACFreeDecoder() override;
  // Samples decoded (0 for none). A payload longer than the 1024-byte input
  // buffer is refused with 0.
  int HwAACDecode(int16_t* payload, int16_t length_bytes, int16_t* out,
                  int16_t* speech_type) override;

  bool getAudioClassDescriptionWithType(uint32_t type, uint32_t manufacturer);

 private:
  static OSStatus inOutputDataProc(AudioConverterRef converter, UInt32* packets,
                                   AudioBufferList* data, AudioStreamPacketDescription** desc,
                                   void* user);

  uint8_t* input_buffer_;
  int32_t input_length_;
  int32_t sample_rate_;
  AudioClassDescription class_description_;
  AudioConverterRef converter_;
  AudioBufferList output_list_;
  uint8_t* output_buffer_;
  AudioStreamPacketDescription packet_description_;
  AudioStreamPacketDescription output_description_;
};

// Makes the jitter buffer use the platform decoder (where it can be set up).
void InstallPlatformAACDecoder();

}  // namespace TavixRTC
