// The coding module's default SILK, split-band and HVXC encoders: our own adapters.
#include "modules/audio_coding/main/acm2/acm_speech_encoders.h"
#include "speech_codecs/hvxc/hvxc_interface.h"
#include "speech_codecs/silk/silk_interface.h"
#include "speech_codecs/zube/zube_adapter.h"

namespace TavixRTC {
namespace acm2 {

namespace {

// The library writes a typed pointer, so it gets a local one first, which is then stored in the
// caller's untyped handle. The store happens on failure too: the handle then holds what the
// library left in |e|, null if it left it alone.
int SilkCreate(void** handle, int sample_rate, int bit_rate) {
  SILK_encinst_t* e = nullptr;
  const int r = TavixRtcSilk_CreateEncoder(&e, sample_rate, bit_rate);
  *handle = e;
  return r;
}
int SilkInit(void* handle) { return TavixRtcSilk_EncoderInit(static_cast<SILK_encinst_t*>(handle)); }
int SilkEncode(void* handle, const int16_t* pcm, int samples, int max_bytes, uint16_t* primary_length,
               uint8_t* out) {
  return TavixRtcSilk_Encode(static_cast<SILK_encinst_t*>(handle), pcm, samples, max_bytes, primary_length, out);
}
int SilkFree(void* handle) { return TavixRtcSilk_FreeEncoder(static_cast<SILK_encinst_t*>(handle)); }
int SilkLbrOffset(void* handle) { return TavixRtcSilk_LbrOffset(static_cast<SILK_encinst_t*>(handle)); }

// Passes the handle on as SilkCreate does; |low_power| goes through unchanged to the library.
int ZubeCreate(void** handle, int sample_rate, int bit_rate, int low_power) {
  ZUBE_encinst_t* e = nullptr;
  const int r = TavixRtcZube_CreateEncoder(&e, sample_rate, bit_rate, low_power);
  *handle = e;
  return r;
}
int ZubeInit(void* handle, int dtx) { return TavixRtcZube_EncoderInit(static_cast<ZUBE_encinst_t*>(handle), dtx); }
int ZubeEncode(void* handle, const int16_t* pcm, int samples, int max_bytes, uint8_t* out, int16_t* dtx_frame) {
  return TavixRtcZube_Encode(static_cast<ZUBE_encinst_t*>(handle), pcm, samples, max_bytes, out, dtx_frame);
}
int ZubeFree(void* handle) { return TavixRtcZube_FreeEncoder(static_cast<ZUBE_encinst_t*>(handle)); }

int HvxcCreate(void** handle) {
  HvxcEncInst* e = nullptr;
  const int r = TavixRtcHvxc_CreateEncoder(&e);
  *handle = e;
  return r;
}
int HvxcInit(void* handle, int bit_rate) {
  return TavixRtcHvxc_EncoderInit(static_cast<HvxcEncInst*>(handle), bit_rate);
}
// The module hands over one 20 ms frame (160 samples at 8000 Hz) at a time.
int HvxcEncode(void* handle, const int16_t* pcm, int samples, int max_bytes, uint8_t* out) {
  return TavixRtcHvxc_Encode(static_cast<HvxcEncInst*>(handle), pcm, samples, max_bytes, out);
}
int HvxcFree(void* handle) { return TavixRtcHvxc_FreeEncoder(static_cast<HvxcEncInst*>(handle)); }

// The initializers go by position, so their order must match the fields of
// AcmSpeechEncoderAdapters, where silk_lbr_offset comes last. Several entries share a signature,
// such as the init and free functions of SILK, so a swapped pair would still compile.
constexpr AcmSpeechEncoderAdapters kDefault = {
    &SilkCreate, &SilkInit, &SilkEncode, &SilkFree, &ZubeCreate, &ZubeInit, &ZubeEncode,
    &ZubeFree,   &HvxcCreate, &HvxcInit, &HvxcEncode, &HvxcFree, &SilkLbrOffset};

}  // namespace

// The table has static storage and constant initialization, so its address can be taken while
// other globals are still being set up, and it meets the rule that a table outlives the wrappers
// using it.
const AcmSpeechEncoderAdapters* DefaultAcmSpeechEncoderAdapters() { return &kDefault; }

void ResetAcmSpeechEncoderAdapters() { SetAcmSpeechEncoderAdapters(&kDefault); }

}  // namespace acm2
}  // namespace TavixRTC
