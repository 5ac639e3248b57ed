/* The iSAC fixed-point codec's range coder and payload fields.
 *
 * The coder works on a payload held as 16-bit words (byte 2i is the upper
 * half of word i, byte 2i+1 its lower half) and produces, for the same
 * symbols, the bytes of the floating-point codec's coder: one bit stream for
 * both codecs. */
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_CODER_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_CODER_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kIsacfixMaxPayloadWords = 200,
  /* The writer refuses the byte that would be the 400th. */
  kIsacfixMaxPayloadBytes = 399,
  /* Envelope values of one 30 ms spectrum (480 values, one per four). */
  kIsacfixMaxLogisticGroups = 120
};

/* Error codes (returned negated by the coders). */
enum {
  kIsacfixErrFrameLength = 6430,     /* encoder: not 480 or 960 samples */
  kIsacfixErrPayloadFull = 6440,     /* the payload would pass 399 bytes */
  kIsacfixErrFrameLenSymbol = 6630,  /* frame-length symbol 0 */
  kIsacfixErrFrameLenDecode = 6640,
  kIsacfixErrBwDecode = 6650,
  kIsacfixErrPitchGainDecode = 6660,
  kIsacfixErrPitchLagDecode = 6670
};

typedef struct IsacfixBitWriter {
  uint16_t words[kIsacfixMaxPayloadWords];
  uint32_t width;       /* interval width; 0xFFFFFFFF after a reset */
  uint32_t value;       /* low end; unwritten bytes in its top bits */
  uint16_t word_index;  /* word receiving the next byte */
  int16_t full;         /* 1: next byte is the upper half of that word */
} IsacfixBitWriter;

typedef struct IsacfixBitReader {
  const uint8_t* payload; /* bytes past `length` read as zero */
  int32_t length;
  uint32_t width;
  uint32_t value;       /* the 32-bit window of received bytes */
  uint16_t word_index;  /* next word to read from */
  int16_t full;         /* 1: next byte is the upper half of that word */
} IsacfixBitReader;

/* Indices of a packet kept for its re-encoding; one set per 30 ms half. */
typedef struct IsacfixSaveEncData {
  int16_t start_index;           /* the half being coded: 0 or 1 */
  int16_t pitch_gain_index[2];   /* combined pitch-gain index */
  int32_t mean_gain_sum[2];      /* S, the sum of the four quantised Q12 gains */
  int16_t pitch_index[8];        /* four lag indices per half */
  int16_t lpc_shape_index[216];  /* 108 per half */
  int16_t lpc_gain_index[24];    /* 12 per half */
  int32_t lpc_gain[24];          /* the unquantised Q17 gains, 12 per half */
  int16_t frame_length;          /* 480 or 960 */
  int16_t fre[480];              /* the spectrum, 240 per half */
  int16_t fim[480];
  int16_t avg_pitch_gain[2];
  int16_t min_bytes;
} IsacfixSaveEncData;

/* The writer as it stood between the LPC shape and gain indices, for the
 * rate reduction that codes the gains again. */
typedef struct IsacfixTranscodeState {
  int16_t full;
  uint16_t word_index;
  uint32_t value;
  uint32_t width;
  uint16_t word_before; /* the words at word index - 1 and at word index */
  uint16_t word_at;
} IsacfixTranscodeState;

void TavixRtcIsacfix_ResetWriter(IsacfixBitWriter* w);
/* Resets the reader onto `length` bytes of `payload` (null gives none). */
void TavixRtcIsacfix_ResetReader(IsacfixBitReader* r, const uint8_t* payload, int32_t length);
/* The payload's length so far: 2 x word index + (1 if the half-word flag is 0). */
int TavixRtcIsacfix_WriterLength(const IsacfixBitWriter* w);
/* Copies the first `length` payload bytes out of the words. */
void TavixRtcIsacfix_WriterBytes(const IsacfixBitWriter* w, uint8_t* out, int length);

/* Position of a distribution value in the interval of width w. */
uint32_t TavixRtcIsacfix_Scale(uint32_t w, uint16_t c);

/* Codes n symbols, symbol k with table cdfs[k]. Returns 0, or -6440 at the
 * byte that would be the 400th (the state kept as it was then). */
int TavixRtcIsacfix_EncHistMulti(IsacfixBitWriter* w, const int16_t* data,
                                 const uint16_t* const* cdfs, int16_t n);
/* Decodes by bisection; sizes[k] is table k's search size (a power of two,
 * at least 2). Returns the bytes consumed so far, or -2 for a stream no
 * coder writes (code value 0, a symbol past the used entries, an exhausted
 * interval). */
int TavixRtcIsacfix_DecHistBisectMulti(int16_t* data, IsacfixBitReader* r,
                                       const uint16_t* const* cdfs, const uint16_t* sizes,
                                       int16_t n);
/* Decodes by a linear search from init[k]. Returns the bytes consumed so
 * far, -2 for an exhausted interval, -3 when the search leaves the table. */
int TavixRtcIsacfix_DecHistOneStepMulti(int16_t* data, IsacfixBitReader* r,
                                        const uint16_t* const* cdfs, const uint16_t* init,
                                        int16_t n);

/* The logistic distribution of a Q15 argument. */
uint16_t TavixRtcIsacfix_Piecewise(int32_t xQ15);

/* Codes `count` Q7 values against the envelope (one value per four); an
 * improbable value moves towards 0 by 128 and is written back. A zero
 * envelope value counts as 1 (no value would be probable under 0). Returns 0
 * or -6440. */
int TavixRtcIsacfix_EncLogisticMulti2(IsacfixBitWriter* w, int16_t* dataQ7, const uint16_t* env,
                                      int16_t count);
/* Decodes `count` values (a multiple of 4); data holds the dither on entry.
 * env2 holds the squared envelope, one per four values. Returns the bytes
 * consumed so far, or -1 for a stream no coder writes. */
int TavixRtcIsacfix_DecLogisticMulti2(int16_t* dataQ7, IsacfixBitReader* r, const int32_t* env2,
                                      int16_t count);

/* Square roots of the squared envelope in index order, each Newton
 * iteration starting from the previous root (the first from a power of two
 * near the first value's root); the encoder and decoder take the same roots.
 * A zero value gives 0 and restarts the iteration from 1. */
void TavixRtcIsacfix_EnvelopeRoots(const int32_t* env2, int16_t groups, uint16_t* roots);

/* Flushes the coder: the payload length in bytes, or -6440 when the last
 * bytes would pass 399. */
int TavixRtcIsacfix_EncTerminate(IsacfixBitWriter* w);

/* Small fields. */
int TavixRtcIsacfix_EncodeFrameLen(int16_t samples, IsacfixBitWriter* w);
int TavixRtcIsacfix_DecodeFrameLen(IsacfixBitReader* r, int16_t* samples);
int TavixRtcIsacfix_EncodeReceiveBandwidth(const int16_t* index, IsacfixBitWriter* w);
int TavixRtcIsacfix_DecodeSendBandwidth(IsacfixBitReader* r, int16_t* index);

/* Lag class of four quantised Q12 gains by their sum S: 0 (Lo) below 3277,
 * 1 (Mid) below 6554, else 2 (Hi); the floating-point codec's rule. */
int TavixRtcIsacfix_PitchLagClass(const int16_t* gainsQ12);

/* The gains (Q12) are replaced by their quantised values. */
int TavixRtcIsacfix_EncodePitchGain(int16_t* gainsQ12, IsacfixBitWriter* w,
                                    IsacfixSaveEncData* store);
/* Returns 0, or -6660 with the gains untouched. */
int TavixRtcIsacfix_DecodePitchGain(IsacfixBitReader* r, int16_t* gainsQ12);
/* The lags (Q7) are replaced by their quantised values, kept within 10..160
 * samples. */
int TavixRtcIsacfix_EncodePitchLag(int16_t* lagsQ7, const int16_t* gainsQ12, IsacfixBitWriter* w,
                                   IsacfixSaveEncData* store);
/* Returns 0, or -6670 with the lags untouched. */
int TavixRtcIsacfix_DecodePitchLag(IsacfixBitReader* r, const int16_t* gainsQ12,
                                   int16_t* lagsQ7);
/* Codes kept pitch indices again: the combined gain index and the four lag
 * indices with the class of the gains' sum S. */
int TavixRtcIsacfix_EncodeStoredPitch(int16_t gain_index, int32_t gain_sum, const int16_t* lag_index,
                                      IsacfixBitWriter* w);
/* Writes payload byte p (below 400) of the writer's words. */
void TavixRtcIsacfix_WriterSetByte(IsacfixBitWriter* w, int p, uint8_t byte);
/* The lags of a lag class and its four indices (within their ranges). */
void TavixRtcIsacfix_ReconstructPitchLag(int lag_class, const int16_t* index, int16_t* lagsQ7);

/* LPC parameters: 6 sub-frames of a 12th-order lower and 6th-order upper
 * model (reflection coefficients Q15) and a gain per band (Q17). */
enum { kIsacfixLpcShapes = 108, kIsacfixLpcGains = 12, kIsacfixErrLpcDecode = 6680 };

/* Natural logarithm in Q8 of an unsigned value; 0 for 0. */
int32_t TavixRtcIsacfix_CalcLogN(uint32_t x);
/* e^x for a Q8 input, in Q17; saturates at INT32_MAX, 0 far below. */
int32_t TavixRtcIsacfix_CalcExpN(int32_t xQ8);
/* Reflection coefficients (Q15) to log-area ratios (Q17), piecewise linear. */
void TavixRtcIsacfix_Rc2LarFix(const int16_t* rc, int32_t* lar, int n);
/* The inverse; the result saturates at +-32767. */
void TavixRtcIsacfix_Lar2RcFix(const int32_t* lar, int16_t* rc, int n);
/* 108 log-area ratios (per sub-frame 12 lower, 6 upper) to coefficients. */
void TavixRtcIsacfix_Lar2polyFix(const int32_t* lars, int16_t* lower, int16_t* upper);

/* Quantises and codes the model; gains (Q17) and coefficients become the
 * quantised ones, as the decoder rebuilds them. *size_q11 is the indices'
 * code length in Q11 bits. Returns 0 or a coder error. */
int TavixRtcIsacfix_EncodeLpc(int32_t* gains, int16_t* lower, int16_t* upper, int16_t* model,
                              int32_t* size_q11, IsacfixBitWriter* w, IsacfixSaveEncData* store,
                              IsacfixTranscodeState* transcode);
/* Codes the gain indices only. */
int TavixRtcIsacfix_EstCodeLpcGain(const int32_t* gains, IsacfixBitWriter* w,
                                   IsacfixSaveEncData* store);
/* The 12 gain indices without coding. */
void TavixRtcIsacfix_TranscodeLpcCoef(const int32_t* gains, int16_t* index);
/* Returns 0 or the coder's error; models 0, 1 and 2 are read. */
int TavixRtcIsacfix_DecodeLpcCoef(IsacfixBitReader* r, int32_t* lars, int32_t* gains,
                                  int16_t* model);
/* Returns 0 or -6680. */
int TavixRtcIsacfix_DecodeLpc(int32_t* gains, int16_t* lower, int16_t* upper, IsacfixBitReader* r,
                              int16_t* model);

/* Spectrum coding: 240 complex values (Q7) of a 30 ms half. */
enum { kIsacfixErrSpectrumDecode = 6690 };

/* The dither of the 480 interleaved values, drawn from `seed` (the coder's
 * interval width where the spectrum begins). */
void TavixRtcIsacfix_GenerateDitherQ7(int16_t* dither, uint32_t seed, int16_t avg_pitch_gain_q12);
/* Six reflection coefficients (Q15) to their cells' levels, coded. */
int TavixRtcIsacfix_EncodeRcCoef(int16_t* rc, IsacfixBitWriter* w);
int TavixRtcIsacfix_DecodeRcCoef(IsacfixBitReader* r, int16_t* rc);
/* The squared gain to its cell's level, coded. */
int TavixRtcIsacfix_EncodeGain2(int32_t* gain, IsacfixBitWriter* w);
int TavixRtcIsacfix_DecodeGain2(IsacfixBitReader* r, int32_t* gain);
/* The squared envelope (120 values) of a coded model: polynomial (Q12) and
 * squared gain, in 64 bits, saturated to 32 at the end. */
void TavixRtcIsacfix_InvArSpec(const int16_t* ar_q12, int32_t gain2, int32_t* curve);
/* Returns 0, -1 when the gain cannot be coded, or a coder error. */
int TavixRtcIsacfix_EncodeSpec(const int16_t* real_q7, const int16_t* imag_q7, IsacfixBitWriter* w,
                               int16_t avg_pitch_gain_q12);
/* Returns the bytes consumed so far, or -6690. */
int TavixRtcIsacfix_DecodeSpec(IsacfixBitReader* r, int16_t* real_q7, int16_t* imag_q7,
                               int16_t avg_pitch_gain_q12);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_CODER_H_ */
