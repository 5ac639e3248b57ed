/* G.722 sub-band ADPCM coder (16000 Hz input, two sub-bands).
 *
 * One state layout serves an encoder and a decoder. The bit rate picks the
 * code width: 48000 bit/s gives 6-bit codes, 56000 gives 7, anything else 8. */
#ifndef SPEECH_CODECS_G722_G722_ENC_DEC_H_
#define SPEECH_CODECS_G722_G722_ENC_DEC_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Option bits of the init calls. */
enum {
  TAVIX_G722_SAMPLE_RATE_8000 = 0x0001, /* low band only, one input sample per code */
  TAVIX_G722_PACKED = 0x0002,           /* pack codes narrower than 8 bits */
};

/* One sub-band's ADPCM state: adaptive quantiser scale and pole-zero predictor. */
typedef struct {
  int32_t s;     /* signal estimate */
  int32_t sp;    /* pole section of the estimate */
  int32_t sz;    /* zero section of the estimate */
  int32_t r[2];  /* last two reconstructed signals */
  int32_t p[2];  /* last two partial reconstructions (only their signs matter) */
  int32_t a[2];  /* pole coefficients, Q14 */
  int32_t b[6];  /* zero coefficients, Q14 */
  int32_t d[6];  /* last six quantised differences */
  int32_t nb;    /* logarithmic scale factor */
  int32_t det;   /* quantiser step size */
} TavixRtcG722Band;

typedef struct {
  int32_t test_mode; /* band-split filters bypassed */
  int32_t packed;
  int32_t eight_k;
  int32_t bits_per_sample;
  int32_t x[24]; /* QMF history, newest first */
  TavixRtcG722Band band[2]; /* low, high */
  uint32_t in_buffer;
  int32_t in_bits;
  uint32_t out_buffer;
  int32_t out_bits;
} TavixRtcG722State;

/* Clear and set up `s` (allocated when null; null returned when that fails). */
TavixRtcG722State* TavixRtc_g722_encode_init(TavixRtcG722State* s, int rate, int options);
TavixRtcG722State* TavixRtc_g722_decode_init(TavixRtcG722State* s, int rate, int options);

/* Encode `len` samples into code bytes; returns the bytes written. In the
 * 16000 Hz mode two samples make one code, and a trailing odd sample is ignored. */
int TavixRtc_g722_encode(TavixRtcG722State* s, uint8_t* g722_data, const int16_t* amp, int len);

/* Decode `len` bytes; returns the samples written (0 for a length below 1). */
int TavixRtc_g722_decode(TavixRtcG722State* s, int16_t* amp, const uint8_t* g722_data, int len);

#ifdef __cplusplus
}
#endif

#endif
