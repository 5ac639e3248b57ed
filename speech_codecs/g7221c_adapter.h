/* The G.722.1 Annex C coder's calls, forwarded through a table that starts
 * with the built-in coder (speech_codecs/g7221c). Without a coder every
 * create fails (-1), so the frame files that need it refuse to open; tests
 * may install a stand-in coder for the framing. */
#ifndef SPEECH_CODECS_G7221C_ADAPTER_H_
#define SPEECH_CODECS_G7221C_ADAPTER_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int (*create_decoder)(void** handle);
  int (*create_encoder)(void** handle);
  int (*decoder_init)(void* handle, int bit_rate);
  int (*encoder_init)(void* handle, int bit_rate);
  int (*decode)(void* handle, const void* frame, int length_bytes, short* out);
  int (*encode)(void* handle, const short* samples, int n, void* out);
  int (*free_decoder)(void* handle);
  int (*free_encoder)(void* handle);
} TavixRtcG7221CCoder;

/* Installs |coder| (copied; null removes it) for the creates that follow. */
void TavixRtcG7221C_InstallCoder(const TavixRtcG7221CCoder* coder);

int TavixRtcG7221C_CreateDecoder(void** handle);
int TavixRtcG7221C_CreateEncoder(void** handle);
int TavixRtcG7221C_DecoderInit(void* handle, int bitRate);
int TavixRtcG7221C_EncoderInit(void* handle, int bitRate);
int TavixRtcG7221C_Decode(void* handle, const void* frame, int lengthBytes, short* out);
int TavixRtcG7221C_Encode(void* handle, const short* samples, int n, void* out);
int TavixRtcG7221C_FreeDecoder(void* handle);
int TavixRtcG7221C_FreeEncoder(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_G7221C_ADAPTER_H_ */
