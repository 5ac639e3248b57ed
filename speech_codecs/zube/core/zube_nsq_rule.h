/* The quantisation rule that every noise-shaping quantiser of the ZUBE
 * encoder shares: rate-distortion thresholds around an offset, a dither
 * that flips the residual's sign, and the excitation of the chosen pulse. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_NSQ_RULE_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_NSQ_RULE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32_t thr1_Q10, thr2_Q10, thr3_Q10;
  int32_t lambda_half_Q10;
  int32_t offset_Q10;
} ZUBE_NSQ_rule;

/* Thresholds for the rate weight lambda (Q10) and the quantiser offset of
 * the frame's signal and offset types. */
void ZUBE_NSQ_rule_init(ZUBE_NSQ_rule *rule, int32_t lambda_Q10, int signal_type, int offset_type);

/* One sample: r_Q10 is the residual before the dither, dither is 0 or -1.
 * Returns the pulse (|pulse| <= 64) and its excitation in Q10. */
int ZUBE_NSQ_quantise(const ZUBE_NSQ_rule *rule, int32_t r_Q10, int32_t dither, int32_t *exc_Q10);

/* The random sequence behind the dither: the next seed. */
int32_t ZUBE_NSQ_next_seed(int32_t seed);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_NSQ_RULE_H_ */
