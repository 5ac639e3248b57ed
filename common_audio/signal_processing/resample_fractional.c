/* Fractional FIR stages of the rate converters (2/3, 3/4, 8/11, 11/16).
 * Inputs are int32 samples at unit scale; outputs are Q15 sums that start at
 * 16384 so that the following stage's shift by 15 rounds. */
#include "common_audio/signal_processing/include/signal_processing_library.h"

static const int16_t kCoefficients48To32[2][8] = {
    {778, -2050, 1087, 23285, 12903, -3783, 441, 222},
    {222, 441, -3783, 12903, 23285, 1087, -2050, 778}};

static const int16_t kCoefficients32To24[3][8] = {
    {767, -2362, 2434, 24406, 10620, -3838, 721, 90},
    {386, -381, -2646, 19062, 19062, -2646, -381, 386},
    {90, 721, -3838, 10620, 24406, 2434, -2362, 767}};

static const int16_t kCoefficients44To32[4][9] = {
    {117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138},
    {-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91},
    {50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53},
    {-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126}};

static const int16_t kCoefficients32To22[5][9] = {
    {127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154},
    {-39, 230, -830, 2785, 32366, -2324, 760, -218, 38},
    {117, -663, 2222, -6133, 26634, 13070, -3174, 831, -137},
    {-77, 457, -1677, 5958, 31175, -4136, 1405, -408, 71},
    {98, -560, 1900, -5406, 29240, 9423, -2480, 663, -110}};

/* 16384 + sum coef[k] in[k]. */
static inline int32_t Dot(const int32_t* in, const int16_t* coef, int taps) {
  int32_t sum = 1 << 14;
  for (int k = 0; k < taps; k++) sum = TavixRtcSpl_MulAccWrapW32(sum, coef[k], in[k]);
  return sum;
}

/* A pure delay tap scaled for the next stage. */
static inline int32_t DelayTap(int32_t x) {
  return TavixRtcSpl_AddWrapW32(TavixRtcSpl_LShiftW32(x, 15), 1 << 14);
}

void TavixRtcSpl_ResampDotProduct(const int32_t* in1, const int32_t* in2,
                                  const int16_t* coef, int32_t* out1, int32_t* out2) {
  /* Both sums are formed before either output is written: the outputs may
   * overlap inputs of later products. */
  int32_t sum1 = 1 << 14, sum2 = 1 << 14;
  for (int k = 0; k < 9; k++) {
    sum1 = TavixRtcSpl_MulAccWrapW32(sum1, coef[k], in1[k]);
    sum2 = TavixRtcSpl_MulAccWrapW32(sum2, coef[k], in2[-k]);
  }
  *out1 = sum1;
  *out2 = sum2;
}

void TavixRtcSpl_DotProdIntToInt(const int32_t* in1, const int32_t* in2, const int16_t* coef,
                                 int32_t* out1, int32_t* out2) {
  TavixRtcSpl_ResampDotProduct(in1, in2, coef, out1, out2);
}

void TavixRtcSpl_DotProdIntToShort(const int32_t* in1, const int32_t* in2,
                                   const int16_t* coef, int16_t* out1, int16_t* out2) {
  int32_t sum1, sum2;
  TavixRtcSpl_ResampDotProduct(in1, in2, coef, &sum1, &sum2);
  *out1 = TavixRtcSpl_SatW32ToW16(sum1 >> 15);
  *out2 = TavixRtcSpl_SatW32ToW16(sum2 >> 15);
}

/* Polyphase 8-tap FIR: each block of in_step inputs gives rows outputs, row
 * r reading In[r .. r + 7]. All outputs of a block are formed before they are
 * written (the output may trail the input in one array). */
static void Polyphase8(const int32_t* In, int32_t* Out, int32_t K, const int16_t (*coef)[8],
                       int rows, int in_step) {
  for (int32_t m = 0; m < K; m++) {
    int32_t o[3];
    for (int r = 0; r < rows; r++) o[r] = Dot(In + r, coef[r], 8);
    for (int r = 0; r < rows; r++) Out[r] = o[r];
    In += in_step;
    Out += rows;
  }
}

void TavixRtcSpl_Resample48khzTo32khz(const int32_t* In, int32_t* Out, int32_t K) {
  Polyphase8(In, Out, K, kCoefficients48To32, 2, 3);
}

void TavixRtcSpl_Resample32khzTo24khz(const int32_t* In, int32_t* Out, int32_t K) {
  Polyphase8(In, Out, K, kCoefficients32To24, 3, 4);
}

void TavixRtcSpl_Resample44khzTo32khz(const int32_t* In, int32_t* Out, int32_t K) {
  for (int32_t m = 0; m < K; m++) {
    const int32_t out0 = DelayTap(In[3]);
    const int32_t out4 = Dot(In + 5, kCoefficients44To32[3], 9);
    int32_t o1, o7, o2, o6, o3, o5;
    TavixRtcSpl_ResampDotProduct(&In[0], &In[17], kCoefficients44To32[0], &o1, &o7);
    TavixRtcSpl_ResampDotProduct(&In[2], &In[15], kCoefficients44To32[1], &o2, &o6);
    TavixRtcSpl_ResampDotProduct(&In[3], &In[14], kCoefficients44To32[2], &o3, &o5);
    Out[0] = out0;
    Out[1] = o1;
    Out[2] = o2;
    Out[3] = o3;
    Out[4] = out4;
    Out[5] = o5;
    Out[6] = o6;
    Out[7] = o7;
    In += 11;
    Out += 8;
  }
}

/* The ten filtered outputs 1..10 of one 16 -> 11 block (output 0 is a pure
 * delay tap), each a pair of mirrored dot products. */
static void Dots32To22(const int32_t* In, int32_t o[11]) {
  TavixRtcSpl_DotProdIntToInt(&In[0], &In[22], kCoefficients32To22[0], &o[1], &o[10]);
  TavixRtcSpl_DotProdIntToInt(&In[2], &In[20], kCoefficients32To22[1], &o[2], &o[9]);
  TavixRtcSpl_DotProdIntToInt(&In[3], &In[19], kCoefficients32To22[2], &o[3], &o[8]);
  TavixRtcSpl_DotProdIntToInt(&In[5], &In[17], kCoefficients32To22[3], &o[4], &o[7]);
  TavixRtcSpl_DotProdIntToInt(&In[6], &In[16], kCoefficients32To22[4], &o[5], &o[6]);
}

void TavixRtcSpl_32khzTo22khzIntToInt(const int32_t* In, int32_t* Out, int32_t K) {
  for (int32_t m = 0; m < K; m++) {
    int32_t o[11];
    Dots32To22(In, o);
    o[0] = DelayTap(In[3]);
    for (int i = 0; i < 11; i++) Out[i] = o[i];
    In += 16;
    Out += 11;
  }
}

void TavixRtcSpl_32khzTo22khzIntToShort(const int32_t* In, int16_t* Out, int32_t K) {
  for (int32_t m = 0; m < K; m++) {
    int32_t o[11];
    Dots32To22(In, o);
    Out[0] = TavixRtcSpl_SatW32ToW16(In[3]);
    for (int i = 1; i < 11; i++) Out[i] = TavixRtcSpl_SatW32ToW16(o[i] >> 15);
    In += 16;
    Out += 11;
  }
}
