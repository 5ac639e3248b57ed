/* The ZUBE core payload format above the range coder: pulses with their
 * rate level, shell coding, escapes and LSBs, signs; one frame's symbols in
 * coding order for the encoder and the symbol-level decoder; and the packet
 * inspection of the core interface (table of contents, LBRR search). */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_PAYLOAD_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_PAYLOAD_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_range_coder.h"
#include "speech_codecs/zube/core/zube_structs.h"
#include "speech_codecs/zube/core/zube_trained_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZUBE_SHELL_CODEC_FRAME_LENGTH 16
#define ZUBE_MAX_NB_SHELL_BLOCKS (ZUBE_FRAME_BUF_LENGTH / ZUBE_SHELL_CODEC_FRAME_LENGTH)
/* A decoded block with more LSB escapes than this is corrupt: the encoder
 * never needs more than 6, and more would overflow the rebuild. */
#define ZUBE_MAX_LSB_ESCAPES 10
/* Error set in the coder state by a frame whose pulses are corrupt. */
#define ZUBE_PAYLOAD_DEC_TOO_MANY_ESCAPES (-9)

/* Error set in the coder state by the encoder for an index out of its
 * range (nothing more is coded). */
#define ZUBE_PAYLOAD_ENC_BAD_INDEX (-10)

/* The probability tables and bit costs the pulse coder reads. The coder
 * takes them as a set so that its byte format can be checked on tables
 * other than the trained ones. */
typedef struct {
  const uint16_t (*rate_levels_CDF)[ZUBE_N_RATE_LEVELS];          /* [2] by signal type */
  int rate_levels_CDF_offset;
  const int16_t (*rate_levels_BITS_Q6)[ZUBE_N_RATE_LEVELS - 1];   /* [2] */
  const uint16_t (*pulses_per_block_CDF)[ZUBE_PULSES_ESCAPE + 2]; /* [10] by rate level */
  int pulses_per_block_CDF_offset;
  const int16_t (*pulses_per_block_BITS_Q6)[ZUBE_PULSES_ESCAPE + 1]; /* [9] */
  const uint16_t *shell_code_table[4]; /* pairs, 4-, 8-, 16-sample nodes */
  const uint16_t *sign_CDF;            /* ZUBE_N_SIGN_CDFS */
} ZUBE_pulse_tables;

/* The trained set. */
extern const ZUBE_pulse_tables ZUBE_trained_pulse_tables;

/* The rate level of a frame's blocks (block sums after their right shifts):
 * the first level with the fewest bits. */
int ZUBE_select_rate_level(const ZUBE_pulse_tables *tab, int sigtype, const int *sum_pulses, const int *nRshifts,
                           int nBlocks);

/* Pulses with a given table set. */
void ZUBE_encode_pulses_tables(const ZUBE_pulse_tables *tab, ZUBE_range_coder_state *psRC, int sigtype,
                               int QuantOffsetType, const int8_t *q, int frame_length);
void ZUBE_decode_pulses_tables(const ZUBE_pulse_tables *tab, ZUBE_range_coder_state *psRC, int *RateLevelIndex,
                               int q[], int sigtype, int QuantOffsetType, int frame_length);

/* Pulses of one frame (frame_length a multiple of 16, at most 640):
 * rate level, counts per block, shell-coded positions, LSBs, signs. */
void ZUBE_encode_pulses(ZUBE_range_coder_state *psRC, int sigtype, int QuantOffsetType, const int8_t *q,
                        int frame_length);
/* Decodes the rate level into *RateLevelIndex and the frame's pulses.
 * Sets an error in the coder state on a corrupt frame (pulses then 0). */
void ZUBE_decode_pulses(ZUBE_range_coder_state *psRC, int *RateLevelIndex, int q[], int sigtype, int QuantOffsetType,
                        int frame_length);

/* One 16-sample block of absolute values (their sum at most 18). */
void ZUBE_shell_encoder(ZUBE_range_coder_state *psRC, const int *pulses0);
void ZUBE_shell_decoder(int *pulses0, ZUBE_range_coder_state *psRC, int pulses4);

/* Signs of the non-zero values of q[0..length), 1 positive, 0 negative. */
void ZUBE_encode_signs(ZUBE_range_coder_state *psRC, const int8_t *q, int length, int sigtype, int QuantOffsetType,
                       int RateLevelIndex);
void ZUBE_decode_signs(ZUBE_range_coder_state *psRC, int q[], int length, int sigtype, int QuantOffsetType,
                       int RateLevelIndex);

/* One frame's symbols in coding order from psEncCtrl->ind (voice-activity
 * flag included: ind.vadFlag) and the pulses q, up to and including the
 * voice-activity flag; the frame termination is written by the frame
 * encoder. An index outside its table sets ZUBE_PAYLOAD_ENC_BAD_INDEX and
 * codes nothing. The rate index is written in the first
 * frame of a packet (psEnc->nFramesInPayloadBuf == 0), and the type-offset
 * of the frame is kept in psEnc->typeOffsetPrev for the next one. */
void ZUBE_encode_parameters(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, ZUBE_range_coder_state *psRC,
                            const int8_t *q);

/* Decodes one frame's symbols in coding order including the frame
 * termination. *fs_kHz is the decoder's rate in and the frame's rate out
 * (read in the first frame of a packet); the order and NLSF codebook follow
 * from it: 10 at 8 kHz else 16, CB0 voiced / CB1 unvoiced. *typeOffsetPrev
 * carries the type-offset between frames of a packet. After the
 * termination the bytes left are checked: fewer than none is error -6, and
 * a packet used up exactly must pass the end check. Returns psRC->error
 * (0 when fine) and leaves the error in the state. */
int ZUBE_decode_indices(ZUBE_range_coder_state *psRC, ZUBE_frame_indices *ind, int pulses[ZUBE_FRAME_BUF_LENGTH],
                        int *fs_kHz, int first_frame_in_packet, int *typeOffsetPrev);

/* Bytes of the payload behind what was decoded so far (negative when the
 * decoder ran past the end): the next frame or the LBRR copy. */
int32_t ZUBE_decode_bytes_left(const ZUBE_range_coder_state *psRC);

/* Table of contents of a packet. */
typedef struct {
  int32_t framesInPacket;
  int32_t fs_kHz;
  int32_t inbandLBRR; /* 1 for the previous frame's copy, 2 for the one before, 0 none */
  int32_t corrupt;
  int32_t vadFlags[ZUBE_MAX_FRAMES_PER_PACKET];
  int32_t sigtypeFlags[ZUBE_MAX_FRAMES_PER_PACKET];
} ZUBE_TOC_struct;

/* Fills *psTOC from the packet's symbols; a corrupt packet gives a
 * cleared record with corrupt = 1. */
void ZUBE_SDK_get_TOC(const uint8_t *inData, int16_t nBytesIn, ZUBE_TOC_struct *psTOC);

/* Finds the LBRR copy carried for the frame lost_offset (1 or 2) packets
 * back. *nLBRRBytes is the capacity of LBRRData in and the copied count out;
 * a copy that does not fit is not made (count 0). */
void ZUBE_SDK_search_for_LBRR(const uint8_t *inData, int16_t nBytesIn, int lost_offset, uint8_t *LBRRData,
                              int16_t *nLBRRBytes);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_PAYLOAD_H_ */
