// The encoder adapters of the SILK, split-band (ZUBE/QELT) and HVXC codecs. The
// module starts with our own adapters of all three; a test may install another
// table. While an entry is missing, the wrapper of that codec cannot create its
// encoder.
#pragma once

#include <stdint.h>

namespace TavixRTC {

class Config;

namespace acm2 {

struct AcmSpeechEncoderAdapters {
  int (*silk_create_encoder)(void** handle, int sample_rate, int bit_rate);
  int (*silk_encoder_init)(void* handle);
  // Returns the payload bytes (or -1) and the length of the primary part.
  int (*silk_encode)(void* handle, const int16_t* pcm, int samples, int max_bytes,
                     uint16_t* primary_length, uint8_t* out);
  int (*silk_free_encoder)(void* handle);

  int (*zube_create_encoder)(void** handle, int sample_rate, int bit_rate, int low_power);
  int (*zube_encoder_init)(void* handle, int dtx);
  int (*zube_encode)(void* handle, const int16_t* pcm, int samples, int max_bytes, uint8_t* out,
                     int16_t* dtx_frame);
  int (*zube_free_encoder)(void* handle);

  int (*hvxc_create_encoder)(void** handle);
  int (*hvxc_encoder_init)(void* handle, int bit_rate);
  int (*hvxc_encode)(void* handle, const int16_t* pcm, int samples, int max_bytes, uint8_t* out);
  int (*hvxc_free_encoder)(void* handle);

  // How many frames back the redundant tail of the last SILK payload lies (1 or 2);
  // missing or 0: one frame.
  int (*silk_lbr_offset)(void* handle);
};

// Installs the table (null removes it); it must outlive every wrapper using it.
void SetAcmSpeechEncoderAdapters(const AcmSpeechEncoderAdapters* adapters);
const AcmSpeechEncoderAdapters* GetAcmSpeechEncoderAdapters();
// Our SILK, ZUBE and HVXC encoders: installed until a test installs another table.
const AcmSpeechEncoderAdapters* DefaultAcmSpeechEncoderAdapters();
// Puts the built-in table back (after a Set of another table or of null).
void ResetAcmSpeechEncoderAdapters();

// An integer "che." parameter through the engine configuration's context;
// false when there is no configuration, context or value.
bool ReadEngineInt(const Config* config, const char* key, int* value);

}  // namespace acm2
}  // namespace TavixRTC
