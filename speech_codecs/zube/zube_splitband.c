/* The split band's encoder and decoder frame, its QMF pair and the high
 * band's analysis, quantisers and synthesis. Every product that can pass 32
 * bits is formed in 64 bits and the result saturated: a wrapped sample would
 * be a full-scale click. */
#include "speech_codecs/zube/zube_splitband.h"

#include <stdlib.h>
#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_nlsf_quant.h"

/* Q15 low-pass shared by both QMF directions; the high-pass is the same table with alternate signs
   flipped. It is mirror-symmetric and its taps sum to 65534, a gain of about 2. */
const int16_t h0[SPSK_QMF_TAPS] = {
    2,     -7,    -7,   18,   15,    -39,   -25,   75,    35,    -130,  -41,  212,   38,    -327, -17,   483,
    -32,   -689,  124,  956,  -283,  -1307, 543,   1780,  -973,  -2467, 1733, 3633,  -3339, -6409, 9059,  30153,
    30153, 9059,  -6409, -3339, 3633, 1733,  -2467, -973, 1780,  543,   -1307, -283, 956,   124,   -689, -32,
    483,   -17,   -327, 38,   212,  -41,   -130,  35,    75,    -25,   -39,   15,   18,    -7,    -7,   2};

/* The entries are not sorted, so the search must visit the whole table. The position is the 5-bit
   index in the payload: reordering entries would change the format. */
const int32_t highband_gain_cdbk_fix[32] = {
    1658512, 20420062, 130903, 306259,  722400,  4232516, 47979,   32866,  1092502, 7686421, 82110,
    198188,  469653,   2582819, 168138, 12105,   1342746, 11515571, 104581, 247503,  584032,  3282283,
    39081,   26346,    889628, 5581630, 63974,   151479,  378029,  2060202, 66201120, 11170};

/* Second LSP stage: corrections added to a first-stage vector. Entry 14 is close to zero and
   serves the decoder's starting spectrum. */
const int32_t highband_lsp_cdbk2_fix[16][8] = {
    {588, 296, -411, -121, 821, 199, -185, 14},     {-558, -588, 777, 389, -32, -383, 261, -18},
    {-256, -410, 368, 27, 715, 450, -15, 316},      {396, 253, -164, -455, -140, -190, -73, -782},
    {-69, 555, 108, -442, -571, 670, 117, 142},     {-866, 838, 136, 161, 11, -223, -109, 1},
    {554, 398, 692, 205, 67, -252, -113, 73},       {-315, -562, -887, -155, 54, -8, 212, 59},
    {375, 237, -234, 226, 59, 185, 734, 344},       {-40, -355, 183, -132, -654, -543, -340, 64},
    {-248, -161, -101, 316, 274, 430, -70, -742},   {31, -141, -55, -401, -19, 238, -838, 152},
    {33, -305, 120, 97, -621, 419, 406, -122},      {181, -86, -422, 805, -45, -324, -283, 101},
    {-8, 3, 24, 4, 32, -7, -3, -14},                {-58, 43, -92, -566, 123, -544, 294, 410}};

static int16_t sat16(int64_t v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
static int32_t sat32(int64_t v) { return (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }
/* Adds half a unit before the shift: 49152 (1.5 in Q15) gives 2, while -49152 gives -1. The lower
   clamp is -32767, which keeps the range symmetric. */
static int16_t qmf_round(int64_t acc) {
  const int64_t v = (acc + 16384) >> 15;
  return (int16_t)(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
}

/* Splits n samples into two bands of half the rate. The input is copied to s before any output is
   written, so the outputs may overlay x, as they do in spsk_encode_process. */
void qmf_decomp(const int16_t *x, const int16_t *h, int16_t *out_low, int16_t *out_high, int n, int taps,
                int16_t *mem) {
  if (n <= 0 || n > SPSK_MAX_FRAME || taps != SPSK_QMF_TAPS) return;
  int16_t s[SPSK_QMF_TAPS - 1 + SPSK_MAX_FRAME];
  memcpy(s, mem, (SPSK_QMF_TAPS - 1) * sizeof(int16_t));
  /* Halving offsets the filter's gain of 2: a steady 1000 becomes 500, and 500 x 65534 rounds back
     to 1000 in the low band. */
  for (int i = 0; i < n; i++) s[SPSK_QMF_TAPS - 1 + i] = (int16_t)(x[i] >> 1);
  for (int k = 0; k < (n + 1) / 2; k++) {
    int64_t lo = 0, hi = 0;
    const int16_t *p = &s[2 * k];
    for (int m = 0; m < SPSK_QMF_TAPS; m++) {
      const int32_t v = (int32_t)h[m] * p[m];
      lo += v;
      /* Negating the even taps turns the low-pass into its high-pass mirror. */
      hi += (m & 1) ? v : -v;
    }
    out_low[k] = qmf_round(lo);
    out_high[k] = qmf_round(hi);
  }
  /* Keeps the last 63 samples, already halved, as history for the next frame. */
  memcpy(mem, &s[n], (SPSK_QMF_TAPS - 1) * sizeof(int16_t));
}

/* Rebuilds two output samples from each low and high pair. The bands are copied first, so y may
   overlap them. */
void qmf_synth(const int16_t *low, const int16_t *high, const int16_t *h, int16_t *y, int n, int taps,
               int16_t *mem_low, int16_t *mem_high) {
  const int half = n / 2;
  if (half <= 0 || half > SPSK_MAX_BAND || taps != SPSK_QMF_TAPS) return;
  enum { M = SPSK_QMF_TAPS / 2 };
  int16_t u[M + SPSK_MAX_BAND], w[M + SPSK_MAX_BAND];
  memcpy(u, mem_low, M * sizeof(int16_t));
  memcpy(w, mem_high, M * sizeof(int16_t));
  memcpy(&u[M], low, (size_t)half * sizeof(int16_t));
  memcpy(&w[M], high, (size_t)half * sizeof(int16_t));
  for (int m = 0; m < half; m++) {
    /* The sums reach 64951 x 65534: past 32 bits. */
    int64_t even = 0, odd = 0;
    for (int q = 0; q < M; q++) {
      const int32_t a = u[M + m - q], b = w[M + m - q];
      /* Even outputs use the even taps on the difference of the bands, odd outputs the odd taps on
         the sum. This undoes the sign flip made in qmf_decomp. Each set of taps sums to 32767, so
         a steady low band of 1000 comes out as 1000. */
      even += (int64_t)h[2 * q] * (a - b);
      odd += (int64_t)h[2 * q + 1] * (a + b);
    }
    y[2 * m] = qmf_round(even);
    y[2 * m + 1] = qmf_round(odd);
  }
  memcpy(mem_low, &u[half], M * sizeof(int16_t));
  memcpy(mem_high, &w[half], M * sizeof(int16_t));
}

/* Residual = sample minus its Q12 prediction. The first order outputs are zero because their
   history is not in x. The prediction uses SPSK_HB_ORDER taps, so order must not be smaller or x
   would be read before its start. */
void HB_LPC_analysis_filter_FIX(int16_t *res, const int16_t *a_Q12, const int16_t *x, int len, int order) {
  for (int i = 0; i < order && i < len; i++) res[i] = 0;
  for (int i = order; i < len; i++) {
    int64_t acc = 4096 * (int64_t)x[i];
    for (int k = 0; k < SPSK_HB_ORDER; k++) acc -= (int64_t)a_Q12[k] * x[i - 1 - k];
    res[i] = sat16(acc >> 12);
  }
}

/* Inverse of the analysis filter: adds the prediction from past outputs to the excitation. mem
   holds 16 samples even for a lower order. */
void ZUBE_LPC_synthesizer_FIX(int16_t *y, const int16_t *exc, int16_t *mem, const int16_t *a_Q12, int order, int len) {
  enum { H = 16 };
  if (len <= 0 || len > SPSK_MAX_SUBFR || order > H) return;
  int16_t buf[H + SPSK_MAX_SUBFR];
  memcpy(buf, mem, H * sizeof(int16_t));
  for (int i = 0; i < len; i++) {
    int64_t acc = 4096 * (int64_t)exc[i];
    for (int k = 0; k < order; k++) acc += (int64_t)a_Q12[k] * buf[H + i - 1 - k];
    /* The saturated value is what feeds back, so the filter's memory matches the samples put out. */
    buf[H + i] = sat16(acc >> 12);
    y[i] = buf[H + i];
  }
  memcpy(mem, &buf[len], H * sizeof(int16_t));
}

/* Full search for the nearest codeword; on a tie the first wins. t is left holding the remainder,
   which lets the next stage quantise what this one missed. */
int lsp_weight_quant_fix(int32_t *t, const int32_t *w, const int32_t *cdbk, int n_codewords, int order) {
  /* 64-bit distances: eight weighted squares of Q15 differences pass 2^31,
   * which would make far codewords look near. */
  int64_t best = INT64_MAX;
  int best_i = 0;
  for (int c = 0; c < n_codewords; c++) {
    const int32_t *cw = &cdbk[c * order];
    int64_t d = 0;
    for (int i = 0; i < order; i++) {
      const int64_t diff = (int64_t)t[i] - cw[i];
      /* The shift drops small errors: a difference of 512 adds 4 times the weight, one below 256
         adds nothing. */
      d += (int64_t)w[i] * ((diff * diff) >> 16);
    }
    if (d < best) {
      best = d;
      best_i = c;
    }
  }
  for (int i = 0; i < order; i++) t[i] -= cdbk[best_i * order + i];
  return best_i;
}

int lsp_quant_highband_fix(int32_t *lsp, int order) {
  int32_t W[SPSK_HB_ORDER], w64[SPSK_HB_ORDER], t[SPSK_HB_ORDER];
  if (order != SPSK_HB_ORDER) return 0;
  /* The weights come from the unquantised LSPs, so they must be taken before lsp is overwritten.
     The second stage uses them; the first weighs all coefficients equally. */
  ZUBE_NLSF_VQ_weights_laroia(W, lsp, order);
  for (int i = 0; i < order; i++) {
    w64[i] = 64;
    t[i] = lsp[i];
  }
  const int i1 = lsp_weight_quant_fix(t, w64, &highband_lsp_cdbk1_fix[0][0], 256, order);
  const int i2 = lsp_weight_quant_fix(t, W, &highband_lsp_cdbk2_fix[0][0], 16, order);
  /* Rebuilt from the two tables just as the decoder does, so that both ends filter with the same
     LSPs. */
  for (int i = 0; i < order; i++) lsp[i] = highband_lsp_cdbk1_fix[i1][i] + highband_lsp_cdbk2_fix[i2][i];
  /* Eight low bits for the first stage, four above for the second: 255 and 14 give 3839, within
     the 12 bits packed. */
  return (i2 << 8) + i1;
}

void lsp_unquant_highband_fix(int32_t *lsp, int index, int order) {
  /* The masks keep both table lookups in range for any index. */
  const int i1 = index & 255, i2 = (index >> 8) & 15;
  for (int i = 0; i < order && i < SPSK_HB_ORDER; i++)
    lsp[i] = highband_lsp_cdbk1_fix[i1][i] + highband_lsp_cdbk2_fix[i2][i];
}

int gain_quant_highband_fix(int32_t *gain, const int32_t *cdbk, int size) {
  /* Unsigned, because a difference near 2^32 has a square beyond the signed 64-bit range. */
  uint64_t best = UINT64_MAX;
  int best_i = 0;
  for (int i = 0; i < size; i++) {
    const int64_t d = (int64_t)*gain - cdbk[i];
    const uint64_t m = (uint64_t)(d < 0 ? -d : d); /* below 2^32, so m * m fits */
    if (m * m < best) {
      best = m * m;
      best_i = i;
    }
  }
  *gain = cdbk[best_i];
  return best_i;
}

/* The mask suits the 32-entry table; cdbk must have at least that many. */
int32_t gain_unquant_highband_fix(int index, const int32_t *cdbk) { return cdbk[index & 31]; }

/* For each sub-frame the gain is the high band's residual RMS over the core's excitation RMS, in
   Q15. With L = 80 and both RMS values at 100, r is about 6387 (Q6), the inverse about 5 (Q9), and
   the gain about 32000, close to 1.0. block must have SPSK_HB_ORDER readable samples before it. */
void spsk_highband_gains(const int16_t *block, int L, const int32_t NLSFq_Q15[SPSK_NB_SUBFR][16],
                         const int32_t excRMS_Q15[SPSK_NB_SUBFR], int32_t gains[SPSK_NB_SUBFR]) {
  const int32_t inv_L_Q12 = SKP_INVERSE32_varQ(L, 12);
  for (int j = 0; j < SPSK_NB_SUBFR; j++) {
    int16_t a_Q12[16];
    int16_t res[SPSK_MAX_SUBFR + SPSK_HB_ORDER];
    ZUBE_NLSF2A_stable(a_Q12, NLSFq_Q15[j], SPSK_HB_ORDER);
    /* The sub-frame with the 8 samples before it: L residual samples. */
    HB_LPC_analysis_filter_FIX(res, a_Q12, block + j * L - SPSK_HB_ORDER, L + SPSK_HB_ORDER, SPSK_HB_ORDER);
    int64_t E = 0;
    /* Starts after the outputs that the filter zeroed for lack of history. */
    for (int i = SPSK_HB_ORDER; i < L + SPSK_HB_ORDER; i++) E += (int32_t)res[i] * res[i];
    int64_t Em = E * inv_L_Q12 + 41;
    /* The square root takes 32 bits, so a loud sub-frame is capped here. */
    if (Em > INT32_MAX) Em = INT32_MAX;
    const uint32_t r = ZUBE_isqrt_u32((uint32_t)Em);
    /* The offset and the floor of 1 keep a silent excitation from causing a division by zero. */
    const int32_t den = sat32((int64_t)excRMS_Q15[j] + 327);
    gains[j] = sat32(((int64_t)r + 1) * SKP_INVERSE32_varQ(den > 0 ? den : 1, 24));
  }
}

/* Fits one set of LSPs to the frame and returns its 12-bit index. x holds four blocks, each with
   the order samples that precede its sub-frame: 4 x 88 = 352 for L = 80. */
int ZUBE_find_HB_LPC_FIX(spsk_EncState *st, int L, int order, int first_frame) {
  int16_t x[SPSK_NB_SUBFR * (SPSK_MAX_SUBFR + SPSK_HB_ORDER)];
  const int half = st->band_length;
  const int block = L + order;
  for (int j = 0; j < SPSK_NB_SUBFR; j++)
    ZUBE_scale_copy_vector_FIX(&x[j * block], &st->hb_buf[half + j * L - order], 1, block);
  int32_t NLSF_Q15[16];
  int interp = 4;
  ZUBE_find_LPC_FIX(NLSF_Q15, &interp, st->prev_NLSF_Q15, 0, order, x, block);
  const int index = lsp_quant_highband_fix(NLSF_Q15, order);
  if (first_frame) memcpy(st->prev_NLSF_Q15, NLSF_Q15, (size_t)order * sizeof(int32_t));
  /* The sub-frames share the quantised vector, so spsk_highband_gains measures with the LSPs that
     the decoder will rebuild. */
  for (int j = 0; j < SPSK_NB_SUBFR; j++) memcpy(st->NLSFq_Q15[j], NLSF_Q15, (size_t)order * sizeof(int32_t));
  memcpy(st->prev_NLSF_Q15, NLSF_Q15, (size_t)order * sizeof(int32_t));
  return index;
}

/* Returns a heap block that the caller releases with spsk_EncState_Uninit, or null with nothing
   left allocated. */
void *spsk_encoder_init(ZUBE_SDK_EncControl *control) {
  int32_t size = 0;
  ZUBE_SDK_Get_Encoder_Size(&size);
  void *core = malloc((size_t)size);
  if (!core) return NULL;
  if (ZUBE_SDK_InitEncoder(core, control) != 0) {
    free(core);
    return NULL;
  }
  /* The high band sits right above the core's band. */
  ZUBE_SDK_pin_internal_rate(core, 1);
  return core;
}

/* Codes one frame. The core has to run before the gains, because they are measured against the
   excitation RMS it leaves for this same frame. */
int spsk_encode_process(void *core, const int16_t *in, ZUBE_Bits *bits, ZUBE_SDK_EncControl *control,
                        spsk_EncState *st, int16_t *refresh) {
  const int N = st->frame_length, half = st->band_length, L = st->subfr_length;
  const int la = SPSK_LOOKAHEAD_MS * (control->API_sampleRate / 1000);
  ZUBE_bits_reset(bits);
  *refresh = 0;
  /* Checked before any copying, as the sizes below index fixed arrays and the API rate can be
     changed through ZUBE_Encoder_SetPar. */
  if (N <= 0 || N > SPSK_MAX_FRAME || half * 2 != N || L * SPSK_NB_SUBFR != half || la < 0 ||
      half + la + half > (int)(sizeof(st->hb_buf) / sizeof(st->hb_buf[0])) || st->lpc_order != SPSK_HB_ORDER) {
    return -1;
  }

  /* 1: split */
  int16_t work[SPSK_MAX_FRAME];
  memcpy(work, in, (size_t)N * sizeof(int16_t));
  /* Splits in place: the low band fills the first half of work, the high band the second. */
  qmf_decomp(work, h0, work, work + half, N, SPSK_QMF_TAPS, st->qmf_mem);

  /* 2: the low band through the core */
  uint8_t core_bytes[SPSK_CORE_BYTES];
  /* Carries the buffer's capacity in and the number of coded bytes out. */
  int16_t nbytes = SPSK_CORE_BYTES;
  const int ret = ZUBE_SDK_Encode(core, control, work, half, core_bytes, &nbytes, refresh);
  if (ret < 0 || nbytes < 0 || nbytes > SPSK_CORE_BYTES) return -1;

  /* 3: the core bytes start the payload */
  if (nbytes > 0) memcpy(bits->chars, core_bytes, (size_t)nbytes);
  /* The core bytes were copied past the packer, so its count and cursor are set by hand and the
     next byte is cleared for the OR in ZUBE_bits_pack. */
  bits->nbBits = 8 * nbytes;
  bits->charPtr = nbytes;
  bits->bitPtr = 0;
  bits->chars[nbytes] = 0;

  /* 4: the new high band behind the look-ahead; the block analysed is the
   * core's coded frame, 5 ms late */
  memcpy(&st->hb_buf[half + la], work + half, (size_t)half * sizeof(int16_t));

  /* 5, 6: LPC */
  const int lsp_index = ZUBE_find_HB_LPC_FIX(st, L, SPSK_HB_ORDER, st->first_frame);
  st->last_lsp_index = lsp_index;
  /* When the core sends nothing, the high band's indices are left out too and the payload stays
     empty. The analysis still runs, so the history remains continuous. */
  if (nbytes > 0) ZUBE_bits_pack(bits, lsp_index, 12);

  /* 7, 8: gains against the excitation the far end will have */
  const ZUBE_encoder_state *psEnc = (const ZUBE_encoder_state *)core;
  int32_t gains[SPSK_NB_SUBFR];
  spsk_highband_gains(&st->hb_buf[half], L, (const int32_t(*)[16])st->NLSFq_Q15, psEnc->sHB.exc_rms_Q15, gains);
  for (int j = 0; j < SPSK_NB_SUBFR; j++) {
    st->last_gain_index[j] = gain_quant_highband_fix(&gains[j], highband_gain_cdbk_fix, 32);
    if (nbytes > 0) ZUBE_bits_pack(bits, st->last_gain_index[j], 5);
  }

  /* 9 */
  memmove(st->hb_buf, &st->hb_buf[half], (size_t)(half + la) * sizeof(int16_t));
  st->first_frame = 0;
  return 1;
}

void *spsk_decoder_init(void) {
  int32_t size = 0;
  ZUBE_SDK_Get_Decoder_Size(&size);
  ZUBE_decoder_state *core = (ZUBE_decoder_state *)malloc((size_t)size);
  if (!core) return NULL;
  ZUBE_SDK_InitDecoder(core);
  /* Until a frame arrives, concealment works on an even spread of LSPs
   * (under a zero gain, so nothing is heard). */
  lsp_unquant_highband_fix(core->sHB.saved_NLSF_Q15, 255 | (14 << 8), SPSK_HB_ORDER);
  core->sHB.saved_gain = 0;
  memset(core->sHB.synth_mem, 0, sizeof(core->sHB.synth_mem));
  return core;
}

/* The core fills the low half of work, the high band is synthesised from the core's excitation
   into the other half, and qmf_synth joins them. Concealed frames take the same path, so the
   filter memories keep running through a loss. */
int spsk_decode_process(void *core, ZUBE_Bits *bits, int16_t *out, ZUBE_SDK_DecControl *control, spsk_DecState *st,
                        int lost) {
  ZUBE_decoder_state *psDec = (ZUBE_decoder_state *)core;
  const int N = st->frame_length, half = N / 2, L = st->subfr_length;
  /* The core writes 20 ms at its API rate, up to 48 kHz. */
  int16_t work[2 * (ZUBE_MAX_API_RATE_HZ / 50)];
  memset(work, 0, sizeof(work));
  int16_t n = 0;
  const int bytes = bits ? bits->nbBits / 8 : 0;
  int core_lost = 1;
  /* The high band sits in the last four bytes, so the split is found from the end: 40 bytes give
     36 for the core and a cursor at byte 36. Shorter than five, there is no core byte and the
     frame is concealed. */
  if (bits && bytes >= SPSK_HB_BYTES + 1) {
    uint8_t core_bytes[SPSK_CORE_BYTES];
    int cb = bytes - SPSK_HB_BYTES;
    if (cb > SPSK_CORE_BYTES) cb = SPSK_CORE_BYTES;
    memcpy(core_bytes, bits->chars, (size_t)cb);
    bits->charPtr = bytes - SPSK_HB_BYTES;
    bits->bitPtr = 0;
    ZUBE_SDK_Decode(core, control, lost, core_bytes, cb, work, &n);
    core_lost = lost != 0;
  } else {
    ZUBE_SDK_Decode(core, control, 1, NULL, 0, work, &n);
  }
  /* A packet of several frames gives its first: our encoder never makes
   * one, and a frame left pending would be played in place of the next. */
  psDec->moreInternalDecoderFrames = 0;
  control->moreInternalDecoderFrames = 0;
  /* Replaces the low 16 bits and keeps the upper ones. */
  st->core_samples = (st->core_samples & ~0xFFFF) | (uint16_t)n;

  /* With an unusable layout the frame is silence, but the core has already consumed its payload. */
  if (N <= 0 || N > SPSK_MAX_FRAME || L <= 0 || L * SPSK_NB_SUBFR > half || st->lpc_order != SPSK_HB_ORDER) {
    if (N > 0 && N <= SPSK_MAX_FRAME) memset(out, 0, (size_t)N * sizeof(int16_t));
    st->first_frame = 0;
    return 0;
  }

  int32_t lsp[16];
  int32_t gains[SPSK_NB_SUBFR];
  if (core_lost) {
    st->lost_frames++;
    /* The last frame's excitation repeats: fade it so a long loss does not
     * turn into a buzz at the pitch of that frame. */
    const int32_t g = st->lost_frames > SPSK_HB_FADE_FRAMES ? 0 : psDec->sHB.saved_gain >> st->lost_frames;
    /* A saved gain of 32768 gives 16384 on the first lost frame and 8192 on the second. */
    for (int j = 0; j < SPSK_NB_SUBFR; j++) gains[j] = g;
    memcpy(lsp, psDec->sHB.saved_NLSF_Q15, SPSK_HB_ORDER * sizeof(int32_t));
  } else {
    st->lost_frames = 0;
    /* The LSP index, then the gains: the order in which spsk_encode_process packs them. */
    const int index = (int)ZUBE_bits_unpack_unsigned(bits, 12);
    lsp_unquant_highband_fix(lsp, index, SPSK_HB_ORDER);
    for (int j = 0; j < SPSK_NB_SUBFR; j++)
      gains[j] = gain_unquant_highband_fix((int)ZUBE_bits_unpack_unsigned(bits, 5), highband_gain_cdbk_fix);
  }

  int16_t a_Q12[16];
  ZUBE_NLSF2A_stable(a_Q12, lsp, SPSK_HB_ORDER);
  for (int j = 0; j < SPSK_NB_SUBFR; j++) {
    int16_t e[SPSK_MAX_SUBFR];
    for (int i = 0; i < L; i++) {
      const int16_t x = (int16_t)psDec->exc_Q10[j * L + i];
      /* Q10 times Q15 shifted by 25 gives whole samples. An excitation of 10240 and a gain of
         65536 make 20, then -900, and the shift by 6 rounds down to -15. */
      const int64_t v = (((int64_t)x * gains[j]) >> 25) * -45;
      e[i] = sat16(v >> 6);
    }
    ZUBE_LPC_synthesizer_FIX(&work[half + j * L], e, psDec->sHB.synth_mem, a_Q12, SPSK_HB_ORDER, L);
  }
  /* Saved on received frames alone, so the fade in a long loss is counted from the last good gain
     and does not compound. */
  if (!core_lost) {
    memcpy(psDec->sHB.saved_NLSF_Q15, lsp, SPSK_HB_ORDER * sizeof(int32_t));
    psDec->sHB.saved_gain = gains[SPSK_NB_SUBFR - 1];
  }
  st->first_frame = 0;

  qmf_synth(work, work + half, h0, out, N, SPSK_QMF_TAPS, st->qmf_mem_low, st->qmf_mem_high);
  return 0;
}

/* Matches the malloc in spsk_encoder_init; null is accepted. */
void spsk_EncState_Uninit(void *core) { free(core); }
void spsk_DecState_Uninit(void *core) { free(core); }
