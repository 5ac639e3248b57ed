/* Floating-point standard normal generator with process-wide state.
 *
 * The 32-bit draw combines a congruential and a shift-register generator. The
 * draws feed Marsaglia's polar method, which gives exact standard normal
 * samples two at a time. The state is shared by all callers without a lock;
 * nothing in the engine relies on this generator. */
#include <math.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

static uint32_t v5_state[2] = {362436069u, 521288629u};

static int32_t Draw(uint32_t* c, uint32_t* s) {
  *c = *c * 69069u + 1234567u;
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return (int32_t)(*s + *c);
}

/* Uniform in (-1, 1). */
static float Uniform(uint32_t* c, uint32_t* s) {
  return (float)Draw(c, s) * 4.656613e-10f;
}

void GenerateRandn(float* out, int count) {
  uint32_t c = v5_state[0];
  uint32_t s = v5_state[1];
  int i = 0;
  while (i < count) {
    float v1, v2, r2;
    do {
      v1 = Uniform(&c, &s);
      v2 = Uniform(&c, &s);
      r2 = v1 * v1 + v2 * v2;
    } while (r2 >= 1.0f || r2 == 0.0f);
    const float factor = sqrtf(-2.0f * logf(r2) / r2);
    out[i++] = v1 * factor;
    if (i < count) out[i++] = v2 * factor;
  }
  v5_state[0] = c;
  v5_state[1] = s;
}
