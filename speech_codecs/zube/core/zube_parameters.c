/* One frame's symbols in coding order, for the encoder and for the decoder's
 * first step (symbols only; dequantisation is the decoder's). */
#include <stddef.h>

#include "speech_codecs/zube/core/zube_payload.h"

/* What each internal rate codes its pitch with. */
typedef struct {
  int fs_kHz;
  const uint16_t *lag_cdf;
  /* Number of codable lag indices, needed for the encoder's range check; valid indices run from 0
     to one less. */
  int lag_symbols;
  const uint16_t *contour_cdf;
  int contour_symbols;
} rate_tables;

/* The position in the rate table is also the symbol coded in the packet; -1 means the rate cannot
   be coded. */
static int rate_index(int fs_kHz) {
  for (int i = 0; i < 4; i++)
    if (ZUBE_SamplingRates_table[i] == fs_kHz) return i;
  return -1;
}

static rate_tables tables_of(int fs_kHz) {
  /* The 16 kHz set is the starting point and also what an unknown rate gets, so callers must
     reject such rates through rate_index. The lag counts follow 16 * fs_kHz + 1, for example 129
     at 8 kHz and 385 at 24 kHz. */
  rate_tables t = {fs_kHz, ZUBE_pitch_lag_WB_CDF, 257, ZUBE_pitch_contour_CDF, 34};
  switch (fs_kHz) {
    case 8:
      t.lag_cdf = ZUBE_pitch_lag_NB_CDF;
      t.lag_symbols = 129;
      t.contour_cdf = ZUBE_pitch_contour_NB_CDF;
      t.contour_symbols = 11;
      break;
    case 12:
      t.lag_cdf = ZUBE_pitch_lag_MB_CDF;
      t.lag_symbols = 193;
      break;
    case 24:
      t.lag_cdf = ZUBE_pitch_lag_SWB_CDF;
      t.lag_symbols = 385;
      break;
    default:
      break;
  }
  return t;
}

/* The value handed to the range decoder beside the lag CDF. It has to stay paired with the CDF
   that tables_of picks for the same rate. */
static int lag_start(int fs_kHz) {
  switch (fs_kHz) {
    case 8: return ZUBE_pitch_lag_NB_CDF_offset;
    case 12: return ZUBE_pitch_lag_MB_CDF_offset;
    case 24: return ZUBE_pitch_lag_SWB_CDF_offset;
    default: return ZUBE_pitch_lag_WB_CDF_offset;
  }
}

/* The NLSF codebook of a frame: order 10 at 8 kHz, else 16. */
static const ZUBE_NLSF_CB_struct *nlsf_codebook(int fs_kHz, int sigtype) {
  /* Used when decoding; the encoder takes its codebook from psNLSF_CB, and both must select the
     same one or the stage indices are read with the wrong tables. */
  if (fs_kHz == 8) return sigtype == ZUBE_SIG_TYPE_VOICED ? &ZUBE_NLSF_CB0_10 : &ZUBE_NLSF_CB1_10;
  return sigtype == ZUBE_SIG_TYPE_VOICED ? &ZUBE_NLSF_CB0_16 : &ZUBE_NLSF_CB1_16;
}

/* Both bounds are inclusive, so callers pass a table's size minus one. */
static int in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

/* Every index the frame will code lies inside its table. */
static int indices_valid(const ZUBE_frame_indices *ind, const ZUBE_NLSF_CB_struct *cb, const rate_tables *rt,
                         int first_frame) {
  if (!in_range(ind->sigtype, 0, 1) || !in_range(ind->QuantOffsetType, 0, 1)) return 0;
  /* The first gain of a packet is an absolute level; in later frames it is a delta like the other
     subframes' gains, with a different range. */
  if (!in_range(ind->GainsIndices[0], 0, first_frame ? ZUBE_N_LEVELS_QGAIN - 1 : ZUBE_N_DELTA_GAINS - 1)) return 0;
  for (int i = 1; i < ZUBE_NB_SUBFR; i++)
    if (!in_range(ind->GainsIndices[i], 0, ZUBE_N_DELTA_GAINS - 1)) return 0;
  /* The stage count is checked before the loop so that it cannot run past NLSFIndices. */
  if (cb == NULL || cb->nStages > ZUBE_MAX_NLSF_STAGES) return 0;
  for (int i = 0; i < cb->nStages; i++)
    if (!in_range(ind->NLSFIndices[i], 0, cb->CBStages[i].nVectors - 1)) return 0;
  if (!in_range(ind->NLSFInterpCoef_Q2, 0, 4)) return 0;
  /* Pitch and LTP indices are coded for voiced frames only, so an unvoiced frame may hold
     arbitrary values in them. */
  if (ind->sigtype == ZUBE_SIG_TYPE_VOICED) {
    if (!in_range(ind->lagIndex, 0, rt->lag_symbols - 1) || !in_range(ind->contourIndex, 0, rt->contour_symbols - 1))
      return 0;
    /* Must come before the LTP check, which uses PERIndex to look up the codebook size. */
    if (!in_range(ind->PERIndex, 0, 2)) return 0;
    for (int i = 0; i < ZUBE_NB_SUBFR; i++)
      if (!in_range(ind->LTPIndex[i], 0, ZUBE_LTP_vq_sizes[ind->PERIndex] - 1)) return 0;
    if (!in_range(ind->LTP_scaleIndex, 0, 2)) return 0;
  }
  return in_range(ind->Seed, 0, 3) && in_range(ind->vadFlag, 0, 1);
}

void ZUBE_encode_parameters(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, ZUBE_range_coder_state *psRC,
                            const int8_t *q) {
  /* An earlier error stops the frame before anything is written, including typeOffsetPrev. */
  if (psRC->error) return;
  const ZUBE_frame_indices *ind = &psEncCtrl->ind;
  const int first_frame = psEnc->nFramesInPayloadBuf == 0;
  const int rix = rate_index(psEnc->fs_kHz);
  const rate_tables rt = tables_of(psEnc->fs_kHz);
  /* The signal type is checked before it indexes the codebook array; the NULL is then turned down
     by indices_valid. */
  const ZUBE_NLSF_CB_struct *cb = in_range(ind->sigtype, 0, 1) ? psEnc->psNLSF_CB[ind->sigtype] : NULL;
  /* All checks run before the first symbol, so a rejected frame leaves no partial data behind. The
     frame must be 20 ms long, 160 samples at 8 kHz, because the decoder derives the pulse count
     from the rate in the same way. */
  if (rix < 0 || psEnc->frame_length != 20 * psEnc->fs_kHz || !indices_valid(ind, cb, &rt, first_frame) ||
      (!first_frame && !in_range(psEnc->typeOffsetPrev, 0, 3))) {
    psRC->error = ZUBE_PAYLOAD_ENC_BAD_INDEX;
    return;
  }

  if (first_frame) ZUBE_range_encoder(psRC, rix, ZUBE_SamplingRates_CDF);

  /* Joins both flags into one symbol from 0 to 3: signal type 1 with offset type 0 gives 2. */
  const int typeOffset = 2 * ind->sigtype + ind->QuantOffsetType;
  ZUBE_range_encoder(psRC, typeOffset,
                     first_frame ? ZUBE_type_offset_CDF : ZUBE_type_offset_joint_CDF[psEnc->typeOffsetPrev]);
  /* Updated after the symbol is coded, since the joint CDF is chosen by the previous frame's
     value. */
  psEnc->typeOffsetPrev = typeOffset;

  ZUBE_range_encoder(psRC, ind->GainsIndices[0], first_frame ? ZUBE_gain_CDF[ind->sigtype] : ZUBE_delta_gain_CDF);
  for (int i = 1; i < ZUBE_NB_SUBFR; i++) ZUBE_range_encoder(psRC, ind->GainsIndices[i], ZUBE_delta_gain_CDF);

  ZUBE_range_encoder_multi(psRC, ind->NLSFIndices, cb->StartPtr, cb->nStages);
  ZUBE_range_encoder(psRC, ind->NLSFInterpCoef_Q2, ZUBE_NLSF_interpolation_factor_CDF);

  if (ind->sigtype == ZUBE_SIG_TYPE_VOICED) {
    ZUBE_range_encoder(psRC, ind->lagIndex, rt.lag_cdf);
    ZUBE_range_encoder(psRC, ind->contourIndex, rt.contour_cdf);
    /* Goes ahead of the LTP indices because it selects the CDF they are coded with. */
    ZUBE_range_encoder(psRC, ind->PERIndex, ZUBE_LTP_per_index_CDF);
    for (int i = 0; i < ZUBE_NB_SUBFR; i++)
      ZUBE_range_encoder(psRC, ind->LTPIndex[i], ZUBE_LTP_gain_CDF_ptrs[ind->PERIndex]);
    ZUBE_range_encoder(psRC, ind->LTP_scaleIndex, ZUBE_LTPscale_CDF);
  }

  ZUBE_range_encoder(psRC, ind->Seed, ZUBE_Seed_CDF);
  ZUBE_encode_pulses(psRC, ind->sigtype, ind->QuantOffsetType, q, psEnc->frame_length);
  ZUBE_range_encoder(psRC, ind->vadFlag, ZUBE_vadflag_CDF);
}

/* Reads the symbols in the order ZUBE_encode_parameters writes them, since each value read may
   choose the tables for the next ones. Changing the order or a condition on one side requires the
   same change on the other. */
int ZUBE_decode_indices(ZUBE_range_coder_state *psRC, ZUBE_frame_indices *ind, int pulses[ZUBE_FRAME_BUF_LENGTH],
                        int *fs_kHz, int first_frame_in_packet, int *typeOffsetPrev) {
  *ind = (ZUBE_frame_indices){0};
  if (psRC->error) return psRC->error;

  if (first_frame_in_packet) {
    int rix;
    ZUBE_range_decoder(&rix, psRC, ZUBE_SamplingRates_CDF, ZUBE_SamplingRates_offset);
    if (psRC->error) return psRC->error;
    /* The symbol becomes a table index next, so it is checked first. */
    if (!in_range(rix, 0, 3)) return psRC->error = ZUBE_RANGE_DEC_ILLEGAL_RATE;
    *fs_kHz = ZUBE_SamplingRates_table[rix];
  } else if (rate_index(*fs_kHz) < 0 || !in_range(*typeOffsetPrev, 0, 3)) {
    /* a later frame needs what the first one set */
    return psRC->error = ZUBE_RANGE_DEC_ILLEGAL_RATE;
  }
  const int fs = *fs_kHz;
  const rate_tables rt = tables_of(fs);

  int typeOffset;
  if (first_frame_in_packet) {
    ZUBE_range_decoder(&typeOffset, psRC, ZUBE_type_offset_CDF, ZUBE_type_offset_CDF_offset);
  } else {
    ZUBE_range_decoder(&typeOffset, psRC, ZUBE_type_offset_joint_CDF[*typeOffsetPrev], ZUBE_type_offset_CDF_offset);
  }
  /* Splits the joint symbol again: 3 gives signal type 1 and offset type 1. */
  ind->sigtype = typeOffset >> 1;
  ind->QuantOffsetType = typeOffset & 1;
  *typeOffsetPrev = typeOffset;

  if (first_frame_in_packet) {
    ZUBE_range_decoder(&ind->GainsIndices[0], psRC, ZUBE_gain_CDF[ind->sigtype], ZUBE_gain_CDF_offset);
  } else {
    ZUBE_range_decoder(&ind->GainsIndices[0], psRC, ZUBE_delta_gain_CDF, ZUBE_delta_gain_CDF_offset);
  }
  for (int i = 1; i < ZUBE_NB_SUBFR; i++)
    ZUBE_range_decoder(&ind->GainsIndices[i], psRC, ZUBE_delta_gain_CDF, ZUBE_delta_gain_CDF_offset);

  const ZUBE_NLSF_CB_struct *cb = nlsf_codebook(fs, ind->sigtype);
  ZUBE_range_decoder_multi(ind->NLSFIndices, psRC, cb->StartPtr, cb->MiddleIx, cb->nStages);
  ZUBE_range_decoder(&ind->NLSFInterpCoef_Q2, psRC, ZUBE_NLSF_interpolation_factor_CDF,
                     ZUBE_NLSF_interpolation_factor_offset);

  /* For an unvoiced frame these fields keep the zeros from the clearing at the top. */
  if (ind->sigtype == ZUBE_SIG_TYPE_VOICED) {
    ZUBE_range_decoder(&ind->lagIndex, psRC, rt.lag_cdf, lag_start(fs));
    ZUBE_range_decoder(&ind->contourIndex, psRC, rt.contour_cdf,
                       fs == 8 ? ZUBE_pitch_contour_NB_CDF_offset : ZUBE_pitch_contour_CDF_offset);
    ZUBE_range_decoder(&ind->PERIndex, psRC, ZUBE_LTP_per_index_CDF, ZUBE_LTP_per_index_CDF_offset);
    for (int i = 0; i < ZUBE_NB_SUBFR; i++)
      ZUBE_range_decoder(&ind->LTPIndex[i], psRC, ZUBE_LTP_gain_CDF_ptrs[ind->PERIndex],
                         ZUBE_LTP_gain_CDF_offsets[ind->PERIndex]);
    ZUBE_range_decoder(&ind->LTP_scaleIndex, psRC, ZUBE_LTPscale_CDF, ZUBE_LTPscale_offset);
  }

  ZUBE_range_decoder(&ind->Seed, psRC, ZUBE_Seed_CDF, ZUBE_Seed_offset);
  /* The frame is 20 ms, so the count is 160 pulses at 8 kHz and 480 at 24 kHz. */
  ZUBE_decode_pulses(psRC, &ind->RateLevelIndex, pulses, ind->sigtype, ind->QuantOffsetType, 20 * fs);
  ZUBE_range_decoder(&ind->vadFlag, psRC, ZUBE_vadflag_CDF, ZUBE_vadflag_offset);
  ZUBE_range_decoder(&ind->FrameTermination, psRC, ZUBE_FrameTermination_CDF, ZUBE_FrameTermination_offset);

  /* What is left behind this frame is the next frame or the LBRR copy; an
   * exhausted packet must end with its end marks. */
  const int32_t left = ZUBE_decode_bytes_left(psRC);
  /* An error already set is kept, so the caller sees the first cause. */
  if (left < 0 && !psRC->error) psRC->error = ZUBE_RANGE_DEC_TOO_MANY_BYTES;
  if (left == 0) ZUBE_range_coder_check_after_decoding(psRC);
  return psRC->error;
}

int32_t ZUBE_decode_bytes_left(const ZUBE_range_coder_state *psRC) {
  int32_t nBytes;
  ZUBE_range_coder_get_length(psRC, &nBytes);
  /* For example, a 50-byte payload with 38 bytes used leaves 12. */
  return psRC->bufferLength - nBytes;
}
