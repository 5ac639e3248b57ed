/* Element-wise shifts, scaling, correlation, energy, decimation and the
 * Hanning window. */
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/spl_tables.h"

/* Fixed-point loops over int16 and int32 arrays, in which 16-bit products are formed in 32 bits
   and then shifted down. The functions differ in how they treat a result too large for its output:
   some saturate, while others keep only the low 16 bits and leave it to the caller to choose gains
   and shifts that fit. 32-bit sums go through wrapping adds, so an overflow there wraps instead of
   being undefined. A negative shift count in the bit-shift functions means a left shift. */
void TavixRtcSpl_VectorBitShiftW16(int16_t* out, int16_t length, const int16_t* in,
                                   int16_t right_shifts) {
  if (right_shifts > 0) {
    for (int i = 0; i < length; i++) out[i] = (int16_t)(in[i] >> right_shifts);
  } else {
    for (int i = 0; i < length; i++) out[i] = TavixRtcSpl_LShiftW16(in[i], -right_shifts);
  }
}

void TavixRtcSpl_VectorBitShiftW32(int32_t* out, int16_t length, const int32_t* in,
                                   int16_t right_shifts) {
  /* Zero takes the other branch, where a left shift by 0 copies the values. */
  if (right_shifts > 0) {
    for (int i = 0; i < length; i++) out[i] = in[i] >> right_shifts;
  } else {
    for (int i = 0; i < length; i++) out[i] = TavixRtcSpl_LShiftW32(in[i], -right_shifts);
  }
}

/* Unlike the two same-width shifts, this one saturates in both directions. */
void TavixRtcSpl_VectorBitShiftW32ToW16(int16_t* out, int length, const int32_t* in,
                                        int right_shifts) {
  if (right_shifts >= 0) {
    for (int i = 0; i < length; i++) out[i] = TavixRtcSpl_SatW32ToW16(in[i] >> right_shifts);
  } else {
    const int left_shifts = -right_shifts;
    for (int i = 0; i < length; i++) {
      /* Widened to 64 bits so that the saturation sees the full value: 20000 with right_shifts =
         -2 gives 80000 and is stored as 32767. Left shifts up to 32 fit for every input. */
      const int64_t v = (int64_t)in[i] * ((int64_t)1 << left_shifts);
      out[i] = TavixRtcSpl_SatW32ToW16(TavixRtcSpl_SatW64ToW32(v));
    }
  }
}

/* Keeps the low 16 bits of the shifted product: 20000 with gain 16384 and shift 13 gives 40000,
   which is stored as -25536. */
void TavixRtcSpl_ScaleVector(const int16_t* in, int16_t* out, int16_t gain, int16_t length,
                             int right_shifts) {
  for (int i = 0; i < length; i++) out[i] = (int16_t)((in[i] * gain) >> right_shifts);
}

/* Same arithmetic as TavixRtcSpl_ScaleVector, but 40000 would be stored as 32767. */
void TavixRtcSpl_ScaleVectorWithSat(const int16_t* in, int16_t* out, int16_t gain,
                                    int16_t length, int right_shifts) {
  for (int i = 0; i < length; i++)
    out[i] = TavixRtcSpl_SatW32ToW16((in[i] * gain) >> right_shifts);
}

void TavixRtcSpl_ScaleAndAddVectors(const int16_t* in1, int16_t gain1, int shift1,
                                    const int16_t* in2, int16_t gain2, int shift2, int16_t* out,
                                    int length) {
  for (int i = 0; i < length; i++) {
    /* Each product is shifted down on its own before the add, so the two inputs may use different
       Q formats for their gains. Neither shift rounds. */
    out[i] = (int16_t)TavixRtcSpl_AddWrapW32((gain1 * in1[i]) >> shift1,
                                             (gain2 * in2[i]) >> shift2);
  }
}

int TavixRtcSpl_ScaleAndAddVectorsWithRoundC(const int16_t* in1, int16_t scale1,
                                             const int16_t* in2, int16_t scale2,
                                             int right_shifts, int16_t* out, int length) {
  /* Bad arguments are refused before anything is written to out. */
  if (in1 == NULL || in2 == NULL || out == NULL || length <= 0 || right_shifts < 0) return -1;
  /* Half of the final divisor: 4 for a shift of 3, and 0 for a shift of 0, where there is nothing
     to round. */
  const int32_t round_value = (int32_t)((1u << right_shifts) >> 1);
  for (int i = 0; i < length; i++) {
    /* Both products are added at full precision and shifted once, so only one rounding takes
       place. */
    int32_t sum = TavixRtcSpl_AddWrapW32(in1[i] * scale1, in2[i] * scale2);
    out[i] = (int16_t)(TavixRtcSpl_AddWrapW32(sum, round_value) >> right_shifts);
  }
  return 0;
}

void TavixRtcSpl_ElementwiseVectorMult(int16_t* out, const int16_t* in, const int16_t* window,
                                       int16_t length, int16_t right_shifts) {
  for (int i = 0; i < length; i++) out[i] = (int16_t)((in[i] * window[i]) >> right_shifts);
}

/* in[0] is paired with window[0], in[1] with window[-1], so the same rising window can serve as a
   falling one. */
void TavixRtcSpl_ReverseOrderMultArrayElements(int16_t* out, const int16_t* in,
                                               const int16_t* window, int16_t length,
                                               int16_t right_shifts) {
  /* window addresses its last element and is read backwards. */
  for (int i = 0; i < length; i++) out[i] = (int16_t)((in[i] * *(window - i)) >> right_shifts);
}

void TavixRtcSpl_AddVectorsAndShift(int16_t* out, const int16_t* in1, const int16_t* in2,
                                    int16_t length, int16_t right_shifts) {
  /* The sum is an int, so it cannot overflow before the shift: 30000 + 30000 shifted by 1 gives
     30000. */
  for (int i = 0; i < length; i++) out[i] = (int16_t)((in1[i] + in2[i]) >> right_shifts);
}

/* add_constant is added before the shift, so it is in the scale of the product and can carry a
   rounding term: in 3, gain 5, constant 8 and shift 4 give 23 >> 4 = 1. */
void TavixRtcSpl_AffineTransformVector(int16_t* out, const int16_t* in, int16_t gain,
                                       int32_t add_constant, int right_shifts, int length) {
  for (int i = 0; i < length; i++)
    out[i] = (int16_t)(TavixRtcSpl_AddWrapW32(in[i] * gain, add_constant) >> right_shifts);
}

/* Accumulates into out, which must therefore hold valid samples on entry. */
void TavixRtcSpl_AddAffineVectorToVector(int16_t* out, const int16_t* in, int16_t gain,
                                         int32_t add_constant, int right_shifts, int length) {
  for (int i = 0; i < length; i++) {
    int32_t v = TavixRtcSpl_AddWrapW32(in[i] * gain, add_constant) >> right_shifts;
    out[i] = (int16_t)(out[i] + (int16_t)v);
  }
}

/* Entry i correlates seq1 with seq2 moved by i * step_seq2 elements. A negative step walks towards
   lower addresses, so seq2 must be readable over the whole range of shifts. Products are shifted
   before they are added, which limits the growth of the sum at the cost of their low bits. */
void TavixRtcSpl_CrossCorrelationC(int32_t* out, const int16_t* seq1, const int16_t* seq2,
                                   int16_t dim_seq, int16_t dim_cross_correlation,
                                   int16_t right_shifts, int16_t step_seq2) {
  for (int i = 0; i < dim_cross_correlation; i++) {
    const int16_t* s2 = seq2 + i * step_seq2;
    int32_t corr = 0;
    for (int j = 0; j < dim_seq; j++)
      corr = TavixRtcSpl_AddWrapW32(corr, (seq1[j] * s2[j]) >> right_shifts);
    out[i] = corr;
  }
}

int32_t TavixRtcSpl_DotProductWithScale(const int16_t* a, const int16_t* b, int length,
                                        int scaling) {
  int32_t sum = 0;
  int i = 0;
  /* Four products per round, with the remainder below: a length of 10 takes two rounds and then
     elements 8 and 9. */
  for (; i + 3 < length; i += 4) {
    sum = TavixRtcSpl_AddWrapW32(sum, (a[i] * b[i]) >> scaling);
    sum = TavixRtcSpl_AddWrapW32(sum, (a[i + 1] * b[i + 1]) >> scaling);
    sum = TavixRtcSpl_AddWrapW32(sum, (a[i + 2] * b[i + 2]) >> scaling);
    sum = TavixRtcSpl_AddWrapW32(sum, (a[i + 3] * b[i + 3]) >> scaling);
  }
  for (; i < length; i++) sum = TavixRtcSpl_AddWrapW32(sum, (a[i] * b[i]) >> scaling);
  return sum;
}

/* The squares are shifted down by the scaling before they are summed, and that shift is returned
   in scale_factor; callers need it to compare energies of different vectors. */
int32_t TavixRtcSpl_Energy(const int16_t* vector, int length, int* scale_factor) {
  int32_t energy = 0;
  int scaling = TavixRtcSpl_GetScalingSquare(vector, length, length);
  for (int i = 0; i < length; i++)
    energy = TavixRtcSpl_AddWrapW32(energy, (vector[i] * vector[i]) >> scaling);
  *scale_factor = scaling;
  return energy;
}

/* Computes only the outputs that are kept, one every factor inputs. Output k uses in[delay + k *
   factor] and the coefficients_length - 1 samples before it, so with a smaller delay the caller
   must provide history in front of in. */
int TavixRtcSpl_DownsampleFastC(const int16_t* in, int in_length, int16_t* out, int out_length,
                                const int16_t* coefficients, int coefficients_length,
                                int factor, int delay) {
  if (out_length <= 0 || coefficients_length <= 0) return -1;
  /* One past the newest input read, in 64 bits so that the product cannot overflow: delay 3,
     factor 2 and 80 outputs need 3 + 158 + 1 = 162 samples. */
  const int64_t end = (int64_t)delay + (int64_t)factor * (out_length - 1) + 1;
  if (in_length < end) return -1;
  for (int k = 0, i = delay; k < out_length; k++, i += factor) {
    int32_t sum = 2048; /* rounding of the Q12 coefficients */
    for (int j = 0; j < coefficients_length; j++)
      sum = TavixRtcSpl_AddWrapW32(sum, coefficients[j] * in[i - j]);
    out[k] = TavixRtcSpl_SatW32ToW16(sum >> 12);
  }
  return 0;
}

void TavixRtcSpl_GetHanningWindow(int16_t* v, int16_t size) {
  if (size <= 0) return;
  /* index has 22 fractional bits, and 256 table entries span 2^30, so size steps of this width
     cross the table once. */
  const int32_t factor = TavixRtcSpl_DivW32W16((int32_t)1 << 30, size);
  /* Starting half an entry back (a quarter above 512 points) keeps the last position inside the
     table. For size 256 the step is 2^22, and the last index, 2^30 - 2^21, selects entry 255. */
  int32_t index = size <= 512 ? -0x200000 : -0x100000;
  for (int k = 0; k < size; k++) {
    index += factor;
    /* Above 1024 points the step is below the start offset, so the first
     * positions fall before the table: they take its first entry. */
    v[k] = TavixRtcSpl_kHanningTable[index < 0 ? 0 : index >> 22];
  }
}
