// The jitter buffer's default SILK and split-band decoders: our own adapters.
// HVXC stays empty until its codec exists.
#include "modules/audio_coding/netjitter/audio_decoder.h"
#include "speech_codecs/silk/silk_interface.h"
#include "speech_codecs/zube/zube_adapter.h"

namespace TavixRTC {

namespace {

int SilkCreate(void** instance, int fs_hz) {
  SILK_decinst_t* d = nullptr;
  const int r = TavixRtcSilk_CreateDecoder(&d, fs_hz);
  *instance = d;
  return r;
}
int SilkInit(void* instance) { return TavixRtcSilk_DecoderInit(static_cast<SILK_decinst_t*>(instance)); }
int SilkDecode(void* instance, const uint8_t* encoded, int16_t len, int16_t* decoded, int16_t* speech_type) {
  return TavixRtcSilk_Decode(static_cast<SILK_decinst_t*>(instance), encoded, len, decoded, speech_type);
}
int SilkPlc(void* instance, int16_t* decoded, int16_t frames) {
  return TavixRtcSilk_DecodePLC(static_cast<SILK_decinst_t*>(instance), decoded, frames);
}
int SilkFree(void* instance) { return TavixRtcSilk_FreeDecoder(static_cast<SILK_decinst_t*>(instance)); }

int ZubeCreate(void** instance, int fs_hz) {
  ZUBE_decinst_t* d = nullptr;
  const int r = TavixRtcZube_CreateDecoder(&d, fs_hz);
  *instance = d;
  return r;
}
int ZubeInit(void* instance) { return TavixRtcZube_DecoderInit(static_cast<ZUBE_decinst_t*>(instance)); }
int ZubeDecode(void* instance, const uint8_t* encoded, int16_t len, int16_t* decoded, int16_t* speech_type) {
  return TavixRtcZube_Decode(static_cast<ZUBE_decinst_t*>(instance), encoded, len, decoded, speech_type);
}
int ZubeFree(void* instance) { return TavixRtcZube_FreeDecoder(static_cast<ZUBE_decinst_t*>(instance)); }

constexpr NetJitterSpeechAdapters kDefault = {
    &SilkCreate, &SilkInit, &SilkDecode, &SilkPlc,  &SilkFree, &ZubeCreate, &ZubeInit,
    &ZubeDecode, &ZubeFree, nullptr,     nullptr,   nullptr,   nullptr};

}  // namespace

const NetJitterSpeechAdapters* DefaultNetJitterSpeechAdapters() { return &kDefault; }

}  // namespace TavixRTC
