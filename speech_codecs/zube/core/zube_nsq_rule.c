/* Shared quantisation rule of the noise-shaping quantisers. */
#include "speech_codecs/zube/core/zube_nsq_rule.h"

#include "speech_codecs/zube/core/zube_fixed.h"
#include "speech_codecs/zube/core/zube_tables.h"

/* Turns a residual into a pulse by comparing it with thresholds prepared once from lambda and the
   offset; a larger lambda widens the zone that codes as 0. With lambda 512, thr3 is 768, so 700
   gives 0 and 800 gives 1. */
void ZUBE_NSQ_rule_init(ZUBE_NSQ_rule *rule, int32_t lambda_Q10, int signal_type, int offset_type) {
  const int32_t offset = ZUBE_Quantization_Offsets_Q10[signal_type & 1][offset_type & 1];
  const int32_t half = lambda_Q10 >> 1;
  rule->offset_Q10 = offset;
  rule->lambda_half_Q10 = half;
  rule->thr1_Q10 = -1536 - half;
  rule->thr2_Q10 = -512 - half + ((lambda_Q10 * offset) >> 10);
  rule->thr3_Q10 = 512 + half;
}

int ZUBE_NSQ_quantise(const ZUBE_NSQ_rule *rule, int32_t r_Q10, int32_t dither, int32_t *exc_Q10) {
  /* The dither flips the residual's sign, so the pulses carry no bias. */
  int32_t r = ZUBE_SUB32(r_Q10 ^ dither, dither);
  r = ZUBE_SUB32(r, rule->offset_Q10);
  /* Limits the residual to 64 steps of 1024 either way, which keeps the pulse within int8_t. */
  r = ZUBE_LIMIT32(r, -65536, 65536);
  int32_t q;
  if (r < rule->thr1_Q10) {
    q = ZUBE_RSHIFT_ROUND(r + rule->lambda_half_Q10, 10);
  } else if (r < rule->thr2_Q10) {
    q = -1;
  } else if (r > rule->thr3_Q10) {
    q = ZUBE_RSHIFT_ROUND(r - rule->lambda_half_Q10, 10);
  } else {
    q = 0;
  }
  /* The excitation gets its sign flipped back, but the pulse does not: under dither -1 a pulse of
     1 stands for a negative excitation. */
  const int32_t exc = q * 1024 + rule->offset_Q10;
  *exc_Q10 = (exc ^ dither) - dither;
  return (int)q;
}

int32_t ZUBE_NSQ_next_seed(int32_t seed) { return ZUBE_ADD32(ZUBE_MUL32(seed, 196314165), 907633515); }
