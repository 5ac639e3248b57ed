/* NLSF quantisation of the ZUBE core encoder: a multistage vector quantiser
 * searched as a tree with a bounded number of survivors under a weighted
 * error plus a rate term, and a final choice among the survivors that also
 * penalises fluctuation against the previous frame's spectrum.
 *
 * ZUBE_NLSF_VQ_weights_laroia needs no encoder state, so the table training
 * can call it on its own. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_NLSF_QUANT_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_NLSF_QUANT_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_structs.h"
#include "speech_codecs/zube/core/zube_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most survivors the tree search keeps (complexity 2 asks for 16). */
#define ZUBE_NLSF_MSVQ_MAX_SURVIVORS 16
/* The most codewords of one stage. */
#define ZUBE_NLSF_MSVQ_MAX_CB_SIZE 128

/* Quantises the frame's NLSFs (Q15, in place) with the codebook of its signal
 * type, writes the stage indices to psEncCtrl->ind and the two Q12
 * coefficient sets (set 0 for sub-frames 0 and 1, set 1 for 2 and 3). */
void ZUBE_process_NLSFs_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, int32_t *pNLSF_Q15);

/* Stage indices of pNLSF_Q15, which is replaced by the decoded quantised
 * NLSFs. Survivors are limited to 1..ZUBE_NLSF_MSVQ_MAX_SURVIVORS. */
void ZUBE_NLSF_MSVQ_encode_FIX(int *NLSFIndices, int32_t *pNLSF_Q15, const ZUBE_NLSF_CB_struct *psNLSF_CB,
                               const int32_t *pNLSF_q_Q15_prev, const int32_t *pW_Q6, int NLSF_mu_Q15,
                               int NLSF_mu_fluc_red_Q16, int NLSF_MSVQ_Survivors, int LPC_order,
                               int deactivate_fluc_red);

/* pRD_Q20[n * K + i]: weighted error of input n against codeword i of the
 * stage plus the accumulated and the codeword's rate times mu. */
void ZUBE_NLSF_VQ_rate_distortion_FIX(int32_t *pRD_Q20, const ZUBE_NLSF_CBS *psNLSF_CBS, const int32_t *in_Q15,
                                      const int32_t *w_Q6, const int32_t *rate_acc_Q5, int mu_Q15, int N,
                                      int LPC_order);

/* err_Q20[n * K + k]: weighted squared error of input vector n against
 * codeword k (LPC_order even, weights at most 32767). */
void ZUBE_NLSF_VQ_sum_error_FIX(int32_t *err_Q20, const int32_t *in_Q15, const int32_t *w_Q6, const int16_t *pCB_Q15,
                                int N, int K, int LPC_order);

/* Weights (Q6, at most 32767) of an increasing NLSF vector from the inverse
 * distances to its neighbours and the band edges (order even). */
void ZUBE_NLSF_VQ_weights_laroia(int32_t *pNLSFW_Q6, const int32_t *pNLSF_Q15, int D);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_NLSF_QUANT_H_ */
