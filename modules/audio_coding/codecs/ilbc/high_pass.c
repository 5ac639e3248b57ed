/*
 * Each sample is filtered in place by a second-order recursive section, while the caller's y and x
 * arrays carry its memory from one call to the next. The two public filters share that section and
 * differ only in rounding, limits and shift.
 */
#include "modules/audio_coding/codecs/ilbc/high_pass.h"

const int16_t TavixRtcIlbcfix_kHpInCoefs[5] = {3798, -7596, 3798, 7807, -3733};
const int16_t TavixRtcIlbcfix_kHpOutCoefs[5] = {3849, -7699, 3849, 7918, -3833};

/* The section; the output is saturate(acc + round) >> shift, inside limits. */
static void Section(int16_t* signal, const int16_t* c, int16_t* y, int16_t* x, int length,
                    int32_t round, int32_t low, int32_t high, int shift) {
  for (int i = 0; i < length; i++) {
    /* 64 bits, wrapped to 32 at the end: the same value as 32-bit steps. */
    int64_t acc = ((int64_t)y[1] * c[3] + (int64_t)y[3] * c[4]) >> 15;
    acc += (int64_t)y[0] * c[3] + (int64_t)y[2] * c[4];
    acc *= 2;
    acc += (int64_t)signal[i] * c[0] + (int64_t)x[0] * c[1] + (int64_t)x[1] * c[2];
    const int32_t a = (int32_t)(uint32_t)(uint64_t)acc;
    x[1] = x[0];
    x[0] = signal[i];
    int64_t o = (int64_t)a + round;
    if (o > high) o = high;
    if (o < low) o = low;
    signal[i] = (int16_t)(o >> shift);
    int32_t t;
    /* The state is kept as a times 8, so a has to stay within 28 bits and a sign: 268435455 * 8 is
       2147483640 and still fits, while anything larger would overflow and takes the largest value
       instead. */
    if (a > 268435455) {
      t = 2147483647;
    } else if (a < -268435456) {
      t = (int32_t)0x80000000u;
    } else {
      t = a * 8;
    }
    y[2] = y[0];
    y[3] = y[1];
    y[0] = (int16_t)(t >> 16);
    y[1] = (int16_t)((t - (int32_t)((uint32_t)(t >> 16) << 16)) >> 1);
  }
}

void TavixRtcIlbcfix_HpInput(int16_t* signal, const int16_t* coefficients, int16_t* hpInY,
                             int16_t* hpInX, int length) {
  Section(signal, coefficients, hpInY, hpInX, length, 4096, -268435456, 268435455, 13);
}

void TavixRtcIlbcfix_HpOutput(int16_t* signal, const int16_t* coefficients, int16_t* hpOutY,
                              int16_t* hpOutX, int length) {
  Section(signal, coefficients, hpOutY, hpOutX, length, 1024, -67108864, 67108863, 11);
}
