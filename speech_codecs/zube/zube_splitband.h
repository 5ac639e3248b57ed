/* The ZUBE split band: a two-band QMF around the core codec, which codes the
 * low band, while the high band travels as 32 bits per 20 ms frame (order-8
 * LSPs and four sub-frame gains) and is rebuilt at the far end from the
 * core's own excitation. */
#ifndef SPEECH_CODECS_ZUBE_ZUBE_SPLITBAND_H_
#define SPEECH_CODECS_ZUBE_ZUBE_SPLITBAND_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_decoder.h"
#include "speech_codecs/zube/core/zube_sdk.h"
#include "speech_codecs/zube/zube_bits.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPSK_QMF_TAPS 64
#define SPSK_HB_ORDER 8
#define SPSK_NB_SUBFR 4
#define SPSK_MAX_FRAME 640      /* 20 ms at 32 kHz */
#define SPSK_MAX_BAND 320
#define SPSK_MAX_SUBFR 80
#define SPSK_CORE_BYTES 1250    /* the core part of a payload at most */
#define SPSK_HB_BYTES 4         /* the high-band field */
#define SPSK_MAX_PAYLOAD (SPSK_CORE_BYTES + SPSK_HB_BYTES)
#define SPSK_LOOKAHEAD_MS 5
/* Lost frames after which a concealed high band is silent. */
#define SPSK_HB_FADE_FRAMES 5

extern const int16_t h0[SPSK_QMF_TAPS];
extern const int32_t highband_gain_cdbk_fix[32];
extern const int32_t highband_lsp_cdbk2_fix[16][8];
extern const int32_t highband_lsp_cdbk1_fix[256][8];

typedef struct {
  int16_t qmf_mem[SPSK_QMF_TAPS]; /* the last 63 halved input samples */
  int32_t first_frame;
  int32_t lpc_order;
  int32_t frame_length;
  int32_t band_length;
  int32_t subfr_length;
  /* previous band frame, 5 ms of look-ahead and the new band frame */
  int16_t hb_buf[2 * SPSK_MAX_BAND + SPSK_LOOKAHEAD_MS * 16];
  int32_t prev_NLSF_Q15[16];
  int32_t NLSFq_Q15[SPSK_NB_SUBFR][16];
  int32_t last_lsp_index; /* of the last frame, packed or not */
  int32_t last_gain_index[SPSK_NB_SUBFR];
} spsk_EncState;

typedef struct {
  int16_t qmf_mem_low[SPSK_QMF_TAPS];  /* the last 32 low-band samples */
  int16_t qmf_mem_high[SPSK_QMF_TAPS]; /* the last 32 high-band samples */
  int32_t first_frame;
  int32_t lpc_order;
  int32_t frame_length;
  int32_t core_samples;
  int32_t subfr_length;
  int32_t lost_frames; /* consecutive lost frames, for the high band's fade */
} spsk_DecState;

/* Two-band analysis of n samples into ceil(n/2) low and high samples; mem
 * holds the last 63 halved samples. out_low and out_high may overlay x. */
void qmf_decomp(const int16_t *x, const int16_t *h, int16_t *out_low, int16_t *out_high, int n, int taps,
                int16_t *mem);
/* Synthesis of n samples from n/2 low and high samples; the memories hold
 * the last 32 of each. y may overlay the inputs. */
void qmf_synth(const int16_t *low, const int16_t *high, const int16_t *h, int16_t *y, int n, int taps,
               int16_t *mem_low, int16_t *mem_high);

/* Residual of x (len samples) through the order-8 filter a (Q12): res[i]
 * from i = order on, the first order values 0. */
void HB_LPC_analysis_filter_FIX(int16_t *res, const int16_t *a_Q12, const int16_t *x, int len, int order);
/* All-pole synthesis: mem holds the last 16 outputs and is moved on. */
void ZUBE_LPC_synthesizer_FIX(int16_t *y, const int16_t *exc, int16_t *mem, const int16_t *a_Q12, int order, int len);

/* Nearest codeword by weighted distance (the first of equals); t becomes
 * the residual t - c. */
int lsp_weight_quant_fix(int32_t *t, const int32_t *w, const int32_t *cdbk, int n_codewords, int order);
/* Two-stage quantiser: returns (stage 2 << 8) + stage 1 and leaves the
 * quantised LSPs in lsp. */
int lsp_quant_highband_fix(int32_t *lsp, int order);
void lsp_unquant_highband_fix(int32_t *lsp, int index, int order);
int gain_quant_highband_fix(int32_t *gain, const int32_t *cdbk, int size);
int32_t gain_unquant_highband_fix(int index, const int32_t *cdbk);

/* The high band's sub-frame gains of one frame from the analysed block,
 * before quantisation (order-8 analysis with the quantised NLSFs of each
 * sub-frame; excRMS of the core's excitation). */
void spsk_highband_gains(const int16_t *block, int L, const int32_t NLSFq_Q15[SPSK_NB_SUBFR][16],
                         const int32_t excRMS_Q15[SPSK_NB_SUBFR], int32_t gains[SPSK_NB_SUBFR]);

/* LPC analysis of the delayed high-band block; returns the 12-bit index and
 * fills the state's quantised NLSFs. */
int ZUBE_find_HB_LPC_FIX(spsk_EncState *st, int L, int order, int first_frame);

/* The core encoder state: a new one, initialised, with its settings in
 * control; NULL without memory or when the core refuses. */
void *spsk_encoder_init(ZUBE_SDK_EncControl *control);
/* One frame: the payload bits in the packer; 1, or -1 when the core refused
 * (the packer then holds nothing). */
int spsk_encode_process(void *core, const int16_t *in, ZUBE_Bits *bits, ZUBE_SDK_EncControl *control,
                        spsk_EncState *st, int16_t *refresh);
void *spsk_decoder_init(void);
/* One frame from the packer (NULL: lost) into frame_length samples; 0. */
int spsk_decode_process(void *core, ZUBE_Bits *bits, int16_t *out, ZUBE_SDK_DecControl *control, spsk_DecState *st,
                        int lost);
void spsk_EncState_Uninit(void *core);
void spsk_DecState_Uninit(void *core);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_ZUBE_SPLITBAND_H_ */
