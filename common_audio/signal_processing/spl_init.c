/* One-time set-up of the library's dispatch pointers, and its version text. */
#include <pthread.h>
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

/* The pointers start at the portable kernels so that a caller that forgot
 * TavixRtcSpl_Init() still gets correct results instead of a null call. */
MaxAbsValueW16 TavixRtcSpl_MaxAbsValueW16 = TavixRtcSpl_MaxAbsValueW16C;
MaxAbsValueW32 TavixRtcSpl_MaxAbsValueW32 = TavixRtcSpl_MaxAbsValueW32C;
MaxValueW16 TavixRtcSpl_MaxValueW16 = TavixRtcSpl_MaxValueW16C;
MaxValueW32 TavixRtcSpl_MaxValueW32 = TavixRtcSpl_MaxValueW32C;
MinValueW16 TavixRtcSpl_MinValueW16 = TavixRtcSpl_MinValueW16C;
MinValueW32 TavixRtcSpl_MinValueW32 = TavixRtcSpl_MinValueW32C;
CrossCorrelation TavixRtcSpl_CrossCorrelation = TavixRtcSpl_CrossCorrelationC;
DownsampleFast TavixRtcSpl_DownsampleFast = TavixRtcSpl_DownsampleFastC;
ScaleAndAddVectorsWithRound TavixRtcSpl_ScaleAndAddVectorsWithRound =
    TavixRtcSpl_ScaleAndAddVectorsWithRoundC;
CreateRealFFT TavixRtcSpl_CreateRealFFT = TavixRtcSpl_CreateRealFFTC;
FreeRealFFT TavixRtcSpl_FreeRealFFT = TavixRtcSpl_FreeRealFFTC;
RealForwardFFT TavixRtcSpl_RealForwardFFT = TavixRtcSpl_RealForwardFFTC;
RealInverseFFT TavixRtcSpl_RealInverseFFT = TavixRtcSpl_RealInverseFFTC;

/* Only portable kernels exist; this is where processor-specific ones would be
 * chosen. A pointer that already holds its kernel is left unwritten, so that
 * threads reading it meanwhile never race with a store. */
#define SET_KERNEL(pointer, kernel) \
  do {                              \
    if ((pointer) != (kernel)) (pointer) = (kernel); \
  } while (0)

static void InitFunctionPointers(void) {
  SET_KERNEL(TavixRtcSpl_MaxAbsValueW16, TavixRtcSpl_MaxAbsValueW16C);
  SET_KERNEL(TavixRtcSpl_MaxAbsValueW32, TavixRtcSpl_MaxAbsValueW32C);
  SET_KERNEL(TavixRtcSpl_MaxValueW16, TavixRtcSpl_MaxValueW16C);
  SET_KERNEL(TavixRtcSpl_MaxValueW32, TavixRtcSpl_MaxValueW32C);
  SET_KERNEL(TavixRtcSpl_MinValueW16, TavixRtcSpl_MinValueW16C);
  SET_KERNEL(TavixRtcSpl_MinValueW32, TavixRtcSpl_MinValueW32C);
  SET_KERNEL(TavixRtcSpl_CrossCorrelation, TavixRtcSpl_CrossCorrelationC);
  SET_KERNEL(TavixRtcSpl_DownsampleFast, TavixRtcSpl_DownsampleFastC);
  SET_KERNEL(TavixRtcSpl_ScaleAndAddVectorsWithRound, TavixRtcSpl_ScaleAndAddVectorsWithRoundC);
  SET_KERNEL(TavixRtcSpl_CreateRealFFT, TavixRtcSpl_CreateRealFFTC);
  SET_KERNEL(TavixRtcSpl_FreeRealFFT, TavixRtcSpl_FreeRealFFTC);
  SET_KERNEL(TavixRtcSpl_RealForwardFFT, TavixRtcSpl_RealForwardFFTC);
  SET_KERNEL(TavixRtcSpl_RealInverseFFT, TavixRtcSpl_RealInverseFFTC);
}

static pthread_once_t g_spl_once = PTHREAD_ONCE_INIT;

int TavixRtcSpl_Init(void) {
  return pthread_once(&g_spl_once, InitFunctionPointers);
}

int TavixRtcSpl_get_version(char* out, int length) {
  if (out == NULL || length <= 0) return 0;
  strncpy(out, "1.2.0", (size_t)length);
  return 0;
}
