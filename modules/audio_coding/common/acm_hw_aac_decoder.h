// The platform AAC decoder behind the jitter buffer's AAC-LC decoder. The
// platform implementation installs a factory; without one the jitter buffer
// decodes AAC in software.
#pragma once

#include <stdint.h>

namespace TavixRTC {

class ACMHwAACDecoder {
 public:
  virtual ~ACMHwAACDecoder() {}
  // 0 when the platform decoder for the rate was set up.
  virtual int HwAACCreateDecoder(int sample_rate) = 0;
  virtual int HwAACDecoderInit() = 0;
  virtual int HwAACFreeDecoder() = 0;
  // Decodes one frame; returns the samples written (0 for none).
  virtual int HwAACDecode(int16_t* payload, int16_t length_bytes, int16_t* out,
                          int16_t* speech_type) = 0;
  virtual bool HwAACDecoderSupported() { return true; }
  virtual int HwGetOSVersion() { return -1; }
};

typedef ACMHwAACDecoder* (*ACMHwAACDecoderFactory)();

// Installs the factory of platform decoders (null: none, software only).
void SetACMHwAACDecoderFactory(ACMHwAACDecoderFactory factory);
// A new platform decoder owned by the caller, or null when there is none.
ACMHwAACDecoder* CreateACMHwAACDecoder();

}  // namespace TavixRTC
