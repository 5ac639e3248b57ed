/* The ZUBE core decoder: one 20 ms frame of a core packet into low-band
 * samples, or a concealed frame when the frame is lost or damaged; frame
 * glueing after a loss, comfort noise while concealing, and the output
 * high-pass. The core interface's decoder half drives it packet by packet. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_DECODER_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_DECODER_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_range_coder.h"
#include "speech_codecs/zube/core/zube_resampler.h"
#include "speech_codecs/zube/core/zube_structs.h"
#include "speech_codecs/zube/core/zube_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of a frame decode and of ZUBE_SDK_Decode. */
#define ZUBE_DEC_PAYLOAD_TOO_LARGE (-11)
#define ZUBE_DEC_PAYLOAD_ERROR (-12)
#define ZUBE_DEC_INVALID_SAMPLING_FREQUENCY (-10)

/* Kept in the range decoder's error when the lag of a sub-frame that can
 * rebuild the LTP state (0 or 2) is longer than the output history the
 * rebuild reads (frame - order - 2 samples). */
#define ZUBE_DEC_LAG_BEYOND_HISTORY (-20)

#define ZUBE_PLC_RAND_BUF_SIZE 128

typedef struct {
  int32_t pitchL_Q8;
  int16_t LTPCoef_Q14[ZUBE_LTP_ORDER];
  int16_t prevLPC_Q12[ZUBE_MAX_ORDER];
  int16_t prevLTP_scale_Q14;
  int32_t prevGain_Q16[ZUBE_NB_SUBFR];
  int32_t rand_seed;
  int16_t randScale_Q14;
  int fs_kHz;
  int last_frame_lost;
  int32_t conc_energy;
  int conc_energy_shift;
} ZUBE_PLC_struct;

typedef struct {
  int32_t CNG_smth_NLSF_Q15[ZUBE_MAX_ORDER];
  int32_t CNG_exc_buf_Q10[ZUBE_FRAME_BUF_LENGTH]; /* 4 sub-frames */
  int32_t CNG_synth_state[ZUBE_MAX_ORDER];
  int32_t CNG_smth_Gain_Q16;
  int32_t rand_seed;
  int fs_kHz;
} ZUBE_CNG_struct;

/* Split-band fields the high-band synthesis keeps beside the core. */
typedef struct {
  int32_t saved_NLSF_Q15[ZUBE_MAX_ORDER];
  int32_t saved_gain;
  int16_t synth_mem[ZUBE_MAX_ORDER + ZUBE_MAX_SUBFR_LENGTH];
} ZUBE_decoder_high_band_state;

typedef struct {
  ZUBE_range_coder_state sRC;

  int fs_kHz;
  int frame_length;
  int subfr_length;
  int LPC_order;
  const ZUBE_NLSF_CB_struct *psNLSF_CB[2]; /* by signal type: voiced, unvoiced */

  int32_t exc_Q10[ZUBE_FRAME_BUF_LENGTH];            /* excitation of the last decoded frame */
  int32_t sLTP_Q16[2 * ZUBE_FRAME_BUF_LENGTH];       /* LTP state: two frames */
  int32_t sLPC_Q14[ZUBE_MAX_ORDER + ZUBE_MAX_SUBFR_LENGTH]; /* short-term state, then one sub-frame */
  int32_t prev_inv_gain_Q16;
  int16_t outBuf[2 * ZUBE_FRAME_BUF_LENGTH];         /* last frame, then the frame being built */
  int32_t prevNLSF_Q15[ZUBE_MAX_ORDER];

  int lagPrev;
  int LastGainIndex;
  int typeOffsetPrev;
  int prev_sigtype;
  int lossCnt;
  int first_frame_after_reset;

  /* packet progress */
  int nBytesLeft;
  int nFramesDecoded;
  int nFramesInPacket;
  int moreInternalDecoderFrames;
  int FrameTermination;
  int vadFlag;
  int no_FEC_counter;
  int inband_FEC_offset;

  ZUBE_PLC_struct sPLC;
  ZUBE_CNG_struct sCNG;

  /* output high-pass (Q13) of the internal rate */
  int16_t HP_B[3];
  int16_t HP_A[2];
  int32_t HPState[2];

  /* output resampling to the API rate */
  ZUBE_resampler_state_struct resampler_state;
  int32_t prev_API_sampleRate;

  ZUBE_decoder_high_band_state sHB;
} ZUBE_decoder_state;

/* The core interface's decoder control record. */
typedef struct {
  int32_t API_sampleRate;            /* in: output rate, 8000..48000 Hz */
  int32_t frameSize;                 /* out: samples per 20 ms at the API rate */
  int32_t framesPerPacket;           /* out */
  int32_t moreInternalDecoderFrames; /* out: another frame of this packet is pending */
  int32_t inBandFECOffset;           /* out: 0, or how many packets later an LBRR copy travels */
} ZUBE_SDK_DecControl;

int ZUBE_init_decoder(ZUBE_decoder_state *psDec);
/* Switches the internal rate (8, 12, 16 or 24 kHz); nothing when unchanged. */
void ZUBE_decoder_set_fs(ZUBE_decoder_state *psDec, int fs_kHz);

/* One frame: lost 0 decodes the payload's next frame, 1 conceals. Writes one
 * frame at the internal rate (*pN samples); 0, or -11 / -12 for a frame that
 * had to be concealed because the payload was too long / damaged. */
int ZUBE_decode_frame(ZUBE_decoder_state *psDec, int16_t pOut[], int16_t *pN, const uint8_t pCode[], int nBytes,
                      int lost, int *decBytes);

/* A frame from its control record and pulses (lost 0), or concealed (lost
 * 1, record and pulses unused but for the lags written back), through
 * glueing, comfort noise and the output high-pass into pOut; returns the
 * frame length. The frame's voice-activity flag is psDec->vadFlag. */
int ZUBE_decode_frame_control(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl,
                              const int q[ZUBE_FRAME_BUF_LENGTH], int16_t pOut[], int lost);

/* The next frame's symbols, dequantised into the control record; errors stay
 * in psDec->sRC.error. fullDecoding 0 skips the prediction coefficients. */
void ZUBE_decode_parameters(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl,
                            int q[ZUBE_FRAME_BUF_LENGTH], int fullDecoding);

/* Largest lag whose LTP rebuild starts inside the kept output. */
int ZUBE_decoder_max_lag(const ZUBE_decoder_state *psDec);

/* Rebuilds a frame from its control record and pulses into xq. */
void ZUBE_decode_core(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t xq[],
                      const int q[ZUBE_FRAME_BUF_LENGTH]);
/* sLPC_Q14 holds ZUBE_MAX_ORDER samples of history followed by room for len. */
void ZUBE_decode_short_term_prediction(int32_t *vec_Q10, const int32_t *pres_Q10, int32_t *sLPC_Q14,
                                       const int16_t *A_Q12, int LPC_order, int subfr_length);

/* All-pole synthesis with a Q26 input gain; S holds the last order outputs
 * (Q14), the newest last. Order even. */
void ZUBE_LPC_synthesis_filter(const int16_t *in, const int16_t *A_Q12, int32_t Gain_Q26, int32_t *S, int16_t *out,
                               int32_t len, int Order);
void ZUBE_LPC_synthesis_order16(const int16_t *in, const int16_t *A_Q12, int32_t Gain_Q26, int32_t *S, int16_t *out,
                                int32_t len);

/* Concealment. */
void ZUBE_PLC_Reset(ZUBE_decoder_state *psDec);
void ZUBE_PLC(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t signal[], int length, int lost);
void ZUBE_PLC_update(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t signal[], int length);
void ZUBE_PLC_conceal(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t signal[], int length);
void ZUBE_PLC_glue_frames(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t signal[], int length);

/* Comfort noise. */
void ZUBE_CNG_Reset(ZUBE_decoder_state *psDec);
void ZUBE_CNG(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t signal[], int length);

/* Core interface, decoder half. */
int ZUBE_SDK_Get_Decoder_Size(int32_t *decSizeBytes);
int ZUBE_SDK_InitDecoder(void *decState);
/* Decodes (lostFlag 0) or conceals (1) one frame of the packet given; writes
 * control->API_sampleRate / 50 samples and their count. A packet of several
 * frames is fed again while control->moreInternalDecoderFrames is set. */
int ZUBE_SDK_Decode(void *decState, ZUBE_SDK_DecControl *decControl, int lostFlag, const uint8_t *inData,
                    int nBytesIn, int16_t *samplesOut, int16_t *nSamplesOut);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_DECODER_H_ */
