// The jitter buffer's default SILK, split-band and HVXC decoders: our own adapters.
#include "modules/audio_coding/netjitter/audio_decoder.h"
#include "speech_codecs/hvxc/hvxc_interface.h"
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

int HvxcCreate(void** instance) {
  HvxcDecInst* d = nullptr;
  const int r = TavixRtcHvxc_CreateDecoder(&d);
  *instance = d;
  return r;
}
int HvxcInit(void* instance, int bit_rate) {
  return TavixRtcHvxc_DecoderInit(static_cast<HvxcDecInst*>(instance), bit_rate);
}
int HvxcDecode(void* instance, const uint8_t* encoded, int16_t len, int16_t* decoded, int16_t* speech_type) {
  return TavixRtcHvxc_Decode(static_cast<HvxcDecInst*>(instance), encoded, len, decoded, speech_type);
}
int HvxcFree(void* instance) { return TavixRtcHvxc_FreeDecoder(static_cast<HvxcDecInst*>(instance)); }

constexpr NetJitterSpeechAdapters kDefault = {
    &SilkCreate, &SilkInit, &SilkDecode, &SilkPlc,  &SilkFree, &ZubeCreate, &ZubeInit,
    &ZubeDecode, &ZubeFree, &HvxcCreate, &HvxcInit, &HvxcDecode, &HvxcFree};

}  // namespace

const NetJitterSpeechAdapters* DefaultNetJitterSpeechAdapters() { return &kDefault; }

}  // namespace TavixRTC
