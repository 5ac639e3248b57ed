/* State records of the ZUBE core encoder and decoder, shared by the stages
 * that work on them: the frame's coded indices, the encoder's and decoder's
 * per-frame control records, and the encoder state with the sub-records of
 * its analysis, shaping and quantisation stages.
 *
 * Every stage owns its sub-record; a stage that needs a new field adds it to
 * its own sub-record (or to the marked block of a control record). */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_STRUCTS_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_STRUCTS_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_input_analysis.h"
#include "speech_codecs/zube/core/zube_range_coder.h"
#include "speech_codecs/zube/core/zube_resampler.h"
#include "speech_codecs/zube/core/zube_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZUBE_NB_SUBFR 4
#define ZUBE_LTP_ORDER 5
#define ZUBE_MAX_ORDER 16             /* prediction order: 10 at 8 kHz, 16 above */
#define ZUBE_MAX_SHAPE_LPC_ORDER 16
#define ZUBE_MAX_NLSF_STAGES 10
#define ZUBE_MAX_DEL_DEC_STATES 4
#define ZUBE_FRAME_BUF_LENGTH 640     /* frames of up to 640 samples */
#define ZUBE_MAX_SUBFR_LENGTH 160     /* a quarter of the largest frame */
#define ZUBE_MAX_API_RATE_HZ 48000
#define ZUBE_MAX_FRAME_MS 20
#define ZUBE_LA_PITCH_MS 2
#define ZUBE_LA_SHAPE_MAX_MS 5
#define ZUBE_MAX_PAYLOAD_BYTES 1024
#define ZUBE_MAX_FRAMES_PER_PACKET 5
#define ZUBE_SIG_TYPE_VOICED 0
#define ZUBE_SIG_TYPE_UNVOICED 1

/* What one frame carries in the payload, in coding order. */
typedef struct {
  int sigtype;         /* 0 voiced, 1 unvoiced */
  int QuantOffsetType; /* 0, 1 */
  int GainsIndices[ZUBE_NB_SUBFR];
  int NLSFIndices[ZUBE_MAX_NLSF_STAGES];
  int NLSFInterpCoef_Q2; /* 0..4 */
  int lagIndex;
  int contourIndex;
  int PERIndex; /* periodicity 0..2 */
  int LTPIndex[ZUBE_NB_SUBFR];
  int LTP_scaleIndex;
  int Seed; /* 0..3 */
  int RateLevelIndex;
  int vadFlag;
  int FrameTermination;
} ZUBE_frame_indices;

/* The decoder's view of one frame, dequantised. */
typedef struct {
  int pitchL[ZUBE_NB_SUBFR];
  int32_t Gains_Q16[ZUBE_NB_SUBFR];
  int32_t Seed;
  int16_t PredCoef_Q12[2][ZUBE_MAX_ORDER];
  int16_t LTPCoef_Q14[ZUBE_LTP_ORDER * ZUBE_NB_SUBFR];
  int LTP_scale_Q14;
  int PERIndex;
  int RateLevelIndex;
  int QuantOffsetType;
  int sigtype;
  int NLSFInterpCoef_Q2;
} ZUBE_decoder_control;

/* The encoder's analysis results for one frame. */
typedef struct {
  ZUBE_frame_indices ind;

  /* pitch analysis */
  int pitchL[ZUBE_NB_SUBFR];
  int32_t predGain_Q16;

  /* noise-shape analysis */
  int32_t current_SNR_dB_Q7;
  int32_t input_quality_Q14;
  int32_t coding_quality_Q14;
  int32_t sparseness_Q8;
  int32_t Gains_Q16[ZUBE_NB_SUBFR];
  int32_t GainsPre_Q14[ZUBE_NB_SUBFR];
  int16_t AR1_Q13[ZUBE_NB_SUBFR * ZUBE_MAX_SHAPE_LPC_ORDER];
  int16_t AR2_Q13[ZUBE_NB_SUBFR * ZUBE_MAX_SHAPE_LPC_ORDER];
  int32_t LF_shp_Q14[ZUBE_NB_SUBFR]; /* AR part in the high half, MA part in the low half */
  int32_t Tilt_Q14[ZUBE_NB_SUBFR];
  int32_t HarmBoost_Q14[ZUBE_NB_SUBFR];
  int32_t HarmShapeGain_Q14[ZUBE_NB_SUBFR];

  /* prediction analysis and gains */
  int16_t PredCoef_Q12[2][ZUBE_MAX_ORDER];
  int16_t LTPCoef_Q14[ZUBE_LTP_ORDER * ZUBE_NB_SUBFR];
  int32_t LTP_scale_Q14;
  int32_t LTPredCodGain_Q7;
  int32_t ResNrg[ZUBE_NB_SUBFR];
  int ResNrgQ[ZUBE_NB_SUBFR];
  int32_t Lambda_Q10;

  /* input analysis */
  int input_quality_bands_Q15[ZUBE_VAD_N_BANDS];
  int input_tilt_Q15;

  /* fields added by later stages go below */
  int HP_cutoff_Hz; /* cut-off the pitch-following high-pass used, 80..150 */
  int LBRR_usage;   /* whether this frame's LBRR copy goes with the next packet */
} ZUBE_encoder_control;

/* Noise-shaping quantiser state: one for the main frame, one for LBRR. */
typedef struct {
  int16_t xq[2 * ZUBE_FRAME_BUF_LENGTH];
  int32_t sLTP_shp_Q10[2 * ZUBE_FRAME_BUF_LENGTH];
  int32_t sLPC_Q14[ZUBE_MAX_SUBFR_LENGTH + 32];
  int32_t sAR2_Q14[ZUBE_MAX_SHAPE_LPC_ORDER];
  int32_t sLF_AR_shp_Q12;
  int lagPrev;
  int sLTP_buf_idx;
  int sLTP_shp_buf_idx;
  int32_t rand_seed;
  int32_t prev_inv_gain_Q16;
  int rewhite_flag;
  /* the undelayed shaping quantiser's own states */
  int32_t sWarp_Q14[ZUBE_MAX_SHAPE_LPC_ORDER + 1];
  int32_t sLTP_shp_Mode0_Q10[2 * ZUBE_FRAME_BUF_LENGTH];
  int32_t sLF_AR_Mode0_Q12;
  int32_t sLF_MA_Mode0_Q12;
} ZUBE_nsq_state;

/* Smoothed shaping parameters carried between frames. */
typedef struct {
  int32_t HarmBoost_smth_Q16;
  int32_t HarmShapeGain_smth_Q16;
  int32_t Tilt_smth_Q16;
} ZUBE_shape_state;

typedef struct {
  int32_t sAR_shp[ZUBE_MAX_SHAPE_LPC_ORDER + 1];
  int16_t sLTP_shp[512];
  int sLTP_shp_buf_idx;
  int32_t sLF_AR_shp_Q12;
  int32_t sLF_MA_shp_Q12;
  int32_t sHarmHP; /* last short-term residual sample of the previous sub-frame */
  int32_t rand_seed;
  int lagPrev;
} ZUBE_prefilter_state;

/* Loss-robustness memory of the LTP scale choice. */
typedef struct {
  int32_t prevLTPredCodGain_Q7;
  int32_t HPLTPredCodGain_Q7;
} ZUBE_LTP_scale_state;

/* Variable-cutoff high-pass: two smoothers of the pitch frequency. */
typedef struct {
  int32_t In_HP_State[2];
  int32_t variable_HP_smth1_Q15; /* starts at 200844 */
  int32_t variable_HP_smth2_Q15; /* starts at 200844 */
} ZUBE_HP_state;

typedef struct {
  uint8_t payload[ZUBE_MAX_PAYLOAD_BYTES];
  int nBytes;
  int usage; /* 0 unused, 1 goes with the next packet, 2 the one after */
} ZUBE_LBRR_buffer;

/* Split-band fields kept beside the core: the RMS (Q15) of the last coded
 * frame's excitation per sub-frame, which scales the far end's high band. */
typedef struct {
  int32_t exc_rms_Q15[ZUBE_NB_SUBFR];
  int32_t reserved[8];
} ZUBE_high_band_state;

typedef struct {
  ZUBE_range_coder_state sRC;      /* main packet */
  ZUBE_range_coder_state sRC_LBRR; /* LBRR packet */

  /* rates and lengths */
  int32_t API_fs_Hz;
  int32_t prev_API_fs_Hz;
  int maxInternal_fs_kHz;
  int fs_kHz;
  int frame_length;
  int subfr_length;
  int la_pitch;
  int la_shape;
  int shapeWinLength;
  int min_pitch_lag;
  int max_pitch_lag;
  int pitch_LPC_win_length;
  int predictLPCOrder;
  const ZUBE_NLSF_CB_struct *psNLSF_CB[2]; /* by signal type: voiced, unvoiced */
  int mu_LTP_Q8;

  /* settings */
  int PacketSize_ms;
  int32_t TargetRate_bps;
  int PacketLoss_perc;
  int useInBandFEC;
  int LBRR_enabled;
  int LBRR_GainIncreases;
  int32_t inBandFEC_SNR_comp_Q8;
  int useDTX;
  int warping_switch;
  int Complexity;
  int nStatesDelayedDecision;
  int useInterpolatedNLSFs;
  int shapingLPCOrder;
  int pitchEstimationComplexity;
  int pitchEstimationLPCOrder;
  int32_t pitchEstimationThreshold_Q16;
  int LTPQuantLowComplexity;
  int NLSF_MSVQ_Survivors;
  int warping_Q16;

  /* input handling */
  int16_t inputBuf[ZUBE_FRAME_BUF_LENGTH];
  int inputBufIx;
  ZUBE_resampler_state_struct resampler_state;
  /* two frames and 5 ms at the internal rate */
  int16_t x_buf[2 * ZUBE_FRAME_BUF_LENGTH + ZUBE_LA_SHAPE_MAX_MS * 32];

  /* filters of the input */
  ZUBE_HP_state sHP;
  ZUBE_LP_state sLP;
  ZUBE_detect_SWB_state sSWBdetect;
  ZUBE_VAD_state sVAD;

  /* analysis */
  ZUBE_shape_state sShape;
  ZUBE_prefilter_state sPrefilt;
  ZUBE_LTP_scale_state sLTPscale;
  int32_t prev_NLSFq_Q15[ZUBE_MAX_ORDER];
  int prevLag;
  int prev_sigtype;
  int LastGainIndex;
  int LastGainIndex_LBRR;
  int32_t LTPCorr_Q15;
  int32_t avgGain_Q16;
  int16_t pitch_res[2 * ZUBE_FRAME_BUF_LENGTH + ZUBE_LA_PITCH_MS * 32];

  /* quantisers */
  ZUBE_nsq_state sNSQ;
  ZUBE_nsq_state sNSQ_LBRR;

  /* packet assembly */
  int nFramesInPayloadBuf;
  int nBytesInPayloadBuf;
  int frameCounter;
  int first_frame_after_reset;
  int controlled_since_last_payload;
  int typeOffsetPrev;
  ZUBE_LBRR_buffer LBRR_buffer[2];
  int oldest_LBRR_idx;

  /* DTX and activity */
  int noSpeechCounter;
  int inDTX;
  int vadFlag;
  int speech_activity_Q8;
  int32_t SNR_dB_Q7;
  int32_t BufferedInChannel_ms;
  int32_t bitrate_threshold_up;
  int32_t bitrate_threshold_down;
  int32_t bitrateDiff;

  ZUBE_high_band_state sHB;

  /* fields added by later stages go below */
  int LBRR_nFramesInPacket; /* frames of the current packet in the LBRR coder */
  /* The split band places its high band right above the core's band, so
   * the internal rate must not drop below the API rate under it. */
  int pin_internal_rate;
  int primary_nBytes; /* bytes of the last packet before an appended LBRR copy */
} ZUBE_encoder_state;

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_STRUCTS_H_ */
