/* The ZUBE core's range coder: symbols coded with 16-bit cumulative
 * frequency tables (CDFs from 0 to 65535) into at most 1024 bytes. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_RANGE_CODER_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_RANGE_CODER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZUBE_RANGE_CODER_BUF_SIZE 1024

/* Error codes kept in the state. */
#define ZUBE_RANGE_ENC_BUFFER_FULL (-1)
#define ZUBE_RANGE_DEC_SYMBOL_NOT_FOUND (-2)
#define ZUBE_RANGE_DEC_BASE_OUT_OF_RANGE (-3)
#define ZUBE_RANGE_DEC_ZERO_RANGE (-4)
#define ZUBE_RANGE_DEC_END_CHECK (-5)
#define ZUBE_RANGE_DEC_TOO_MANY_BYTES (-6)
#define ZUBE_RANGE_DEC_ILLEGAL_RATE (-7)
#define ZUBE_RANGE_DEC_PAYLOAD_TOO_LONG (-8)

typedef struct {
  int32_t bufferLength;
  int32_t bufferIx;
  uint32_t base_Q32;
  uint32_t range_Q16;
  int32_t error;
  uint8_t buffer[ZUBE_RANGE_CODER_BUF_SIZE];
} ZUBE_range_coder_state;

void ZUBE_range_enc_init(ZUBE_range_coder_state *s);
void ZUBE_range_encoder(ZUBE_range_coder_state *s, int data, const uint16_t *cdf);
void ZUBE_range_encoder_multi(ZUBE_range_coder_state *s, const int *data, const uint16_t *const *cdfs, int n);
/* Bits used so far; *nBytes = (bits + 7) / 8. */
int32_t ZUBE_range_coder_get_length(const ZUBE_range_coder_state *s, int32_t *nBytes);
/* Stores the last bits; the unused low bits of the last byte are set to 1. */
void ZUBE_range_enc_wrap_up(ZUBE_range_coder_state *s);

/* length above 1024 sets error -8. */
void ZUBE_range_dec_init(ZUBE_range_coder_state *s, const uint8_t *buffer, int32_t length);
/* start is where the search begins; it does not change the symbol found. */
void ZUBE_range_decoder(int *data, ZUBE_range_coder_state *s, const uint16_t *cdf, int start);
void ZUBE_range_decoder_multi(int *data, ZUBE_range_coder_state *s, const uint16_t *const *cdfs, const int *starts,
                              int n);
/* Error -5 when more bytes were used than given or the end marks are wrong. */
void ZUBE_range_coder_check_after_decoding(ZUBE_range_coder_state *s);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_RANGE_CODER_H_ */
