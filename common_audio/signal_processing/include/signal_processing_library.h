/*
 * The fixed-point signal processing library.
 *
 * Conventions: samples are int16, accumulators int32; Qn values have n
 * fractional bits; right shifts of signed values are arithmetic; a product of
 * two int16 is formed in int32 and, unless a function saturates explicitly, a
 * result stored into int16 keeps the low 16 bits. Errors are reported with -1
 * (or a documented sentinel); nothing aborts.
 *
 * Thirteen operations are reached through process-wide function pointers so
 * that optimised variants could be installed; TavixRtcSpl_Init() points them
 * at the portable implementations (suffix C) exactly once per process. Call it
 * before first use.
 */
#ifndef COMMON_AUDIO_SIGNAL_PROCESSING_INCLUDE_SIGNAL_PROCESSING_LIBRARY_H_
#define COMMON_AUDIO_SIGNAL_PROCESSING_INCLUDE_SIGNAL_PROCESSING_LIBRARY_H_

#include <stddef.h>
#include <stdint.h>

#include "common_audio/signal_processing/include/spl_inl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Initialisation ---------------------------------------------------- */

int TavixRtcSpl_Init(void);
int TavixRtcSpl_get_version(char* out, int length);

/* ---- Memory utilities ---------------------------------------------------- */

void TavixRtcSpl_MemSetW16(int16_t* ptr, int16_t value, int length);
void TavixRtcSpl_MemSetW32(int32_t* ptr, int32_t value, int length);
void TavixRtcSpl_MemCpyReversedOrder(int16_t* dest, const int16_t* src, int length);
int TavixRtcSpl_CopyFromEndW16(const int16_t* in, int in_length, int samples, int16_t* out);
int TavixRtcSpl_ZerosArrayW16(int16_t* vector, int length);
int TavixRtcSpl_ZerosArrayW32(int32_t* vector, int length);
int TavixRtcSpl_OnesArrayW16(int16_t* vector, int length);
int TavixRtcSpl_OnesArrayW32(int32_t* vector, int length);
int16_t TavixRtcSpl_GetScalingSquare(const int16_t* vector, int length, int times);

/* ---- Shifts and scaling ---------------------------------------------------- */

void TavixRtcSpl_VectorBitShiftW16(int16_t* out, int16_t length, const int16_t* in,
                                   int16_t right_shifts);
void TavixRtcSpl_VectorBitShiftW32(int32_t* out, int16_t length, const int32_t* in,
                                   int16_t right_shifts);
void TavixRtcSpl_VectorBitShiftW32ToW16(int16_t* out, int length, const int32_t* in,
                                        int right_shifts);
void TavixRtcSpl_ScaleVector(const int16_t* in, int16_t* out, int16_t gain, int16_t length,
                             int right_shifts);
void TavixRtcSpl_ScaleVectorWithSat(const int16_t* in, int16_t* out, int16_t gain,
                                    int16_t length, int right_shifts);
void TavixRtcSpl_ScaleAndAddVectors(const int16_t* in1, int16_t gain1, int shift1,
                                    const int16_t* in2, int16_t gain2, int shift2, int16_t* out,
                                    int length);
int TavixRtcSpl_ScaleAndAddVectorsWithRoundC(const int16_t* in1, int16_t scale1,
                                             const int16_t* in2, int16_t scale2,
                                             int right_shifts, int16_t* out, int length);
void TavixRtcSpl_ElementwiseVectorMult(int16_t* out, const int16_t* in, const int16_t* window,
                                       int16_t length, int16_t right_shifts);
void TavixRtcSpl_ReverseOrderMultArrayElements(int16_t* out, const int16_t* in,
                                               const int16_t* window, int16_t length,
                                               int16_t right_shifts);
void TavixRtcSpl_AddVectorsAndShift(int16_t* out, const int16_t* in1, const int16_t* in2,
                                    int16_t length, int16_t right_shifts);
void TavixRtcSpl_AffineTransformVector(int16_t* out, const int16_t* in, int16_t gain,
                                       int32_t add_constant, int right_shifts, int length);
void TavixRtcSpl_AddAffineVectorToVector(int16_t* out, const int16_t* in, int16_t gain,
                                         int32_t add_constant, int right_shifts, int length);

/* ---- Extrema ---------------------------------------------------------------- */

int16_t TavixRtcSpl_MaxAbsValueW16C(const int16_t* vector, int length);
int32_t TavixRtcSpl_MaxAbsValueW32C(const int32_t* vector, int length);
int16_t TavixRtcSpl_MaxValueW16C(const int16_t* vector, int length);
int32_t TavixRtcSpl_MaxValueW32C(const int32_t* vector, int length);
int16_t TavixRtcSpl_MinValueW16C(const int16_t* vector, int length);
int32_t TavixRtcSpl_MinValueW32C(const int32_t* vector, int length);
int TavixRtcSpl_MaxAbsIndexW16(const int16_t* vector, int length);
int TavixRtcSpl_MaxIndexW16(const int16_t* vector, int length);
int TavixRtcSpl_MaxIndexW32(const int32_t* vector, int length);
int TavixRtcSpl_MinIndexW16(const int16_t* vector, int length);
int TavixRtcSpl_MinIndexW32(const int32_t* vector, int length);

/* ---- Correlation, energy, decimation, window ------------------------------- */

void TavixRtcSpl_CrossCorrelationC(int32_t* out, const int16_t* seq1, const int16_t* seq2,
                                   int16_t dim_seq, int16_t dim_cross_correlation,
                                   int16_t right_shifts, int16_t step_seq2);
int32_t TavixRtcSpl_DotProductWithScale(const int16_t* a, const int16_t* b, int length,
                                        int scaling);
int32_t TavixRtcSpl_Energy(const int16_t* vector, int length, int* scale_factor);
int TavixRtcSpl_DownsampleFastC(const int16_t* in, int in_length, int16_t* out, int out_length,
                                const int16_t* coefficients, int coefficients_length,
                                int factor, int delay);
void TavixRtcSpl_GetHanningWindow(int16_t* v, int16_t size);

/* ---- Division, square roots, random numbers -------------------------------- */

uint32_t TavixRtcSpl_DivU32U16(uint32_t num, uint16_t den);
int32_t TavixRtcSpl_DivW32W16(int32_t num, int16_t den);
int16_t TavixRtcSpl_DivW32W16ResW16(int32_t num, int16_t den);
int32_t TavixRtcSpl_DivResultInQ31(int32_t num, int32_t den);
int32_t TavixRtcSpl_DivW32HiLow(int32_t num, int16_t den_hi, int16_t den_low);

int32_t TavixRtcSpl_Sqrt(int32_t value);
int32_t TavixRtcSpl_SqrtLocal(int32_t in);
int32_t TavixRtcSpl_SqrtFloor(int32_t value);
void TavixRtcSpl_SqrtOfOneMinusXSquared(const int16_t* x, int length, int16_t* y);

uint32_t TavixRtcSpl_IncreaseSeed(uint32_t* seed);
int16_t TavixRtcSpl_RandU(uint32_t* seed);
int16_t TavixRtcSpl_RandN(uint32_t* seed);
int16_t TavixRtcSpl_RandUArray(int16_t* vector, int16_t length, uint32_t* seed);
/* Standard normal floats from a process-wide generator state (not locked). */
void GenerateRandn(float* out, int count);

/* ---- LPC analysis and filters ------------------------------------------------ */

int TavixRtcSpl_AutoCorrelation(const int16_t* in, int length, int order, int32_t* result,
                                int* scale);
/* The recursions work in fixed arrays: Levinson-Durbin up to order 20, Schur
 * and the step-up up to 14, the step-downs up to 50. Outside 1..limit they
 * write nothing (the Levinson-Durbin forms then return 0).
 * LevinsonDurbin: 1 stable, 0 unstable (a and k then only partly valid). */
int16_t TavixRtcSpl_LevinsonDurbin(const int32_t* r, int16_t* a, int16_t* k, int16_t order);
/* a in Q11; 1 stable, -i when step i is unstable. */
int16_t TavixRtcSpl_LevinsonW32_JSK(const int32_t* r, int16_t* a, int16_t* k, int16_t order);
void TavixRtcSpl_AutoCorrToReflCoef(const int32_t* r, int use_order, int16_t* k);
/* Step-downs from Q12 (Q11 for _JSK) coefficients; both destroy a. */
void TavixRtcSpl_LpcToReflCoef(int16_t* a, int use_order, int16_t* k);
void TavixRtcSpl_AToK_JSK(int16_t* a, int16_t use_order, int16_t* k);
void TavixRtcSpl_ReflCoefToLpc(const int16_t* k, int use_order, int16_t* a);
void TavixRtcSpl_FilterMAFastQ12(const int16_t* in, int16_t* out, const int16_t* b,
                                 int16_t b_length, int16_t length);
void TavixRtcSpl_FilterARFastQ12(const int16_t* in, int16_t* out, const int16_t* a,
                                 int a_length, int length);
int TavixRtcSpl_FilterAR(const int16_t* a, int a_length, const int16_t* x, int x_length,
                         int16_t* state, int state_length, int16_t* state_low,
                         int state_low_length, int16_t* filtered, int16_t* filtered_low,
                         int filtered_low_length);

/* ---- Fixed-point FFTs --------------------------------------------------------- */

void TavixRtcSpl_ComplexBitReverse(int16_t* complex_data, int stages);
int TavixRtcSpl_ComplexFFT(int16_t* frfi, int stages, int mode);
int TavixRtcSpl_ComplexIFFT(int16_t* frfi, int stages, int mode);

struct RealFFT;
struct RealFFT* TavixRtcSpl_CreateRealFFTC(int order);
void TavixRtcSpl_FreeRealFFTC(struct RealFFT* self);
int TavixRtcSpl_RealForwardFFTC(struct RealFFT* self, const int16_t* real_data_in,
                                int16_t* complex_data_out);
int TavixRtcSpl_RealInverseFFTC(struct RealFFT* self, const int16_t* complex_data_in,
                                int16_t* real_data_out);

/* ---- Half-band filters and the two-band QMF ----------------------------------- */

void TavixRtcSpl_DownsampleBy2(const int16_t* in, int16_t len, int16_t* out, int32_t* state);
void TavixRtcSpl_UpsampleBy2(const int16_t* in, int16_t len, int16_t* out, int32_t* state);

extern const uint16_t TavixRtcSpl_kAllPassFilter1[3];
extern const uint16_t TavixRtcSpl_kAllPassFilter2[3];
void TavixRtcSpl_AllPassQMF(int32_t* in, int len, int32_t* out, const uint16_t* coefficients,
                            int32_t* state);
void TavixRtcSpl_AnalysisQMF(const int16_t* in, int16_t* low_band, int16_t* high_band,
                             int32_t* state1, int32_t* state2);
void TavixRtcSpl_SynthesisQMF(const int16_t* low_band, const int16_t* high_band, int16_t* out,
                              int32_t* state1, int32_t* state2);

/* ---- Fractional-rate converters (10 ms blocks, caller-owned state) ---------- */

/* Fractional FIR stages over int32 samples, K blocks each. */
void TavixRtcSpl_Resample48khzTo32khz(const int32_t* in, int32_t* out, int32_t K);
void TavixRtcSpl_Resample32khzTo24khz(const int32_t* in, int32_t* out, int32_t K);
void TavixRtcSpl_Resample44khzTo32khz(const int32_t* in, int32_t* out, int32_t K);
void TavixRtcSpl_32khzTo22khzIntToInt(const int32_t* in, int32_t* out, int32_t K);
/* The 32 -> 22 stage with saturated int16 output (Out[0] = In[3]). */
void TavixRtcSpl_32khzTo22khzIntToShort(const int32_t* in, int16_t* out, int32_t K);
void TavixRtcSpl_ResampDotProduct(const int32_t* in1, const int32_t* in2,
                                  const int16_t* coef, int32_t* out1, int32_t* out2);
void TavixRtcSpl_DotProdIntToInt(const int32_t* in1, const int32_t* in2, const int16_t* coef,
                                 int32_t* out1, int32_t* out2);
void TavixRtcSpl_DotProdIntToShort(const int32_t* in1, const int32_t* in2,
                                   const int16_t* coef, int16_t* out1, int16_t* out2);

typedef struct {
  int32_t S_48_48[16];
  int32_t S_48_32[8];
  int32_t S_32_16[8];
} TavixRtcSpl_State48khzTo16khz;
typedef struct {
  int32_t S_16_32[8];
  int32_t S_32_24[8];
  int32_t S_24_48[8];
} TavixRtcSpl_State16khzTo48khz;
typedef struct {
  int32_t S_48_24[8];
  int32_t S_24_24[16];
  int32_t S_24_16[8];
  int32_t S_16_8[8];
} TavixRtcSpl_State48khzTo8khz;
typedef struct {
  int32_t S_8_16[8];
  int32_t S_16_12[8];
  int32_t S_12_24[8];
  int32_t S_24_48[8];
} TavixRtcSpl_State8khzTo48khz;
typedef struct {
  int32_t S_22_44[8];
  int32_t S_44_32[8];
  int32_t S_32_16[8];
} TavixRtcSpl_State22khzTo16khz;
typedef struct {
  int32_t S_16_32[8];
  int32_t S_32_22[8];
} TavixRtcSpl_State16khzTo22khz;
typedef struct {
  int32_t S_22_22[16];
  int32_t S_22_16[8];
  int32_t S_16_8[8];
} TavixRtcSpl_State22khzTo8khz;
typedef struct {
  int32_t S_8_16[8];
  int32_t S_16_11[8];
  int32_t S_11_22[8];
} TavixRtcSpl_State8khzTo22khz;

/* Scratch sizes (int32 words) each converter needs. */
enum {
  kTavixRtcSpl_Scratch48khzTo16khz = 496,
  kTavixRtcSpl_Scratch16khzTo48khz = 336,
  kTavixRtcSpl_Scratch48khzTo8khz = 496,
  kTavixRtcSpl_Scratch8khzTo48khz = 424,
  kTavixRtcSpl_Scratch22khzTo16khz = 104,
  kTavixRtcSpl_Scratch16khzTo22khz = 88,
  kTavixRtcSpl_Scratch22khzTo8khz = 126,
  kTavixRtcSpl_Scratch8khzTo22khz = 98
};

/* 480 -> 160 samples. */
void TavixRtcSpl_Resample48khzTo16khz(const int16_t* in, int16_t* out,
                                      TavixRtcSpl_State48khzTo16khz* state, int32_t* scratch);
void TavixRtcSpl_ResetResample48khzTo16khz(TavixRtcSpl_State48khzTo16khz* state);
/* 160 -> 480 samples. */
void TavixRtcSpl_Resample16khzTo48khz(const int16_t* in, int16_t* out,
                                      TavixRtcSpl_State16khzTo48khz* state, int32_t* scratch);
void TavixRtcSpl_ResetResample16khzTo48khz(TavixRtcSpl_State16khzTo48khz* state);
/* 480 -> 80 samples. */
void TavixRtcSpl_Resample48khzTo8khz(const int16_t* in, int16_t* out,
                                     TavixRtcSpl_State48khzTo8khz* state, int32_t* scratch);
void TavixRtcSpl_ResetResample48khzTo8khz(TavixRtcSpl_State48khzTo8khz* state);
/* 80 -> 480 samples. */
void TavixRtcSpl_Resample8khzTo48khz(const int16_t* in, int16_t* out,
                                     TavixRtcSpl_State8khzTo48khz* state, int32_t* scratch);
void TavixRtcSpl_ResetResample8khzTo48khz(TavixRtcSpl_State8khzTo48khz* state);
/* 220 -> 160 samples. */
void TavixRtcSpl_Resample22khzTo16khz(const int16_t* in, int16_t* out,
                                      TavixRtcSpl_State22khzTo16khz* state, int32_t* scratch);
void TavixRtcSpl_ResetResample22khzTo16khz(TavixRtcSpl_State22khzTo16khz* state);
/* 160 -> 220 samples. */
void TavixRtcSpl_Resample16khzTo22khz(const int16_t* in, int16_t* out,
                                      TavixRtcSpl_State16khzTo22khz* state, int32_t* scratch);
void TavixRtcSpl_ResetResample16khzTo22khz(TavixRtcSpl_State16khzTo22khz* state);
/* 220 -> 80 samples. */
void TavixRtcSpl_Resample22khzTo8khz(const int16_t* in, int16_t* out,
                                     TavixRtcSpl_State22khzTo8khz* state, int32_t* scratch);
void TavixRtcSpl_ResetResample22khzTo8khz(TavixRtcSpl_State22khzTo8khz* state);
/* 80 -> 220 samples. */
void TavixRtcSpl_Resample8khzTo22khz(const int16_t* in, int16_t* out,
                                     TavixRtcSpl_State8khzTo22khz* state, int32_t* scratch);
void TavixRtcSpl_ResetResample8khzTo22khz(TavixRtcSpl_State8khzTo22khz* state);

/* ---- Dispatch pointers ------------------------------------------------------ */

typedef int16_t (*MaxAbsValueW16)(const int16_t* vector, int length);
typedef int32_t (*MaxAbsValueW32)(const int32_t* vector, int length);
typedef int16_t (*MaxValueW16)(const int16_t* vector, int length);
typedef int32_t (*MaxValueW32)(const int32_t* vector, int length);
typedef int16_t (*MinValueW16)(const int16_t* vector, int length);
typedef int32_t (*MinValueW32)(const int32_t* vector, int length);
typedef void (*CrossCorrelation)(int32_t* out, const int16_t* seq1, const int16_t* seq2,
                                 int16_t dim_seq, int16_t dim_cross_correlation,
                                 int16_t right_shifts, int16_t step_seq2);
typedef int (*DownsampleFast)(const int16_t* in, int in_length, int16_t* out, int out_length,
                              const int16_t* coefficients, int coefficients_length, int factor,
                              int delay);
typedef int (*ScaleAndAddVectorsWithRound)(const int16_t* in1, int16_t scale1,
                                           const int16_t* in2, int16_t scale2, int right_shifts,
                                           int16_t* out, int length);
typedef struct RealFFT* (*CreateRealFFT)(int order);
typedef void (*FreeRealFFT)(struct RealFFT* self);
typedef int (*RealForwardFFT)(struct RealFFT* self, const int16_t* real_data_in,
                              int16_t* complex_data_out);
typedef int (*RealInverseFFT)(struct RealFFT* self, const int16_t* complex_data_in,
                              int16_t* real_data_out);

extern MaxAbsValueW16 TavixRtcSpl_MaxAbsValueW16;
extern MaxAbsValueW32 TavixRtcSpl_MaxAbsValueW32;
extern MaxValueW16 TavixRtcSpl_MaxValueW16;
extern MaxValueW32 TavixRtcSpl_MaxValueW32;
extern MinValueW16 TavixRtcSpl_MinValueW16;
extern MinValueW32 TavixRtcSpl_MinValueW32;
extern CrossCorrelation TavixRtcSpl_CrossCorrelation;
extern DownsampleFast TavixRtcSpl_DownsampleFast;
extern ScaleAndAddVectorsWithRound TavixRtcSpl_ScaleAndAddVectorsWithRound;
extern CreateRealFFT TavixRtcSpl_CreateRealFFT;
extern FreeRealFFT TavixRtcSpl_FreeRealFFT;
extern RealForwardFFT TavixRtcSpl_RealForwardFFT;
extern RealInverseFFT TavixRtcSpl_RealInverseFFT;

#ifdef __cplusplus
}
#endif

#endif /* COMMON_AUDIO_SIGNAL_PROCESSING_INCLUDE_SIGNAL_PROCESSING_LIBRARY_H_ */
