/* Real-input FFT object over the fixed-point complex FFT. */
#include <stdlib.h>
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

/* Sizes the stack buffers below: 2 << 10 is 2048 words, or 1024 complex values. The check at
   creation keeps every transform within them. */
#define REAL_FFT_MAX_ORDER 10

struct RealFFT {
  int order;
};

/* order is the base-2 logarithm of the length. NULL means an order out of range or a failed
   allocation; otherwise the caller owns the object and releases it with TavixRtcSpl_FreeRealFFTC. */
struct RealFFT* TavixRtcSpl_CreateRealFFTC(int order) {
  if (order < 1 || order > REAL_FFT_MAX_ORDER) return NULL;
  struct RealFFT* self = (struct RealFFT*)malloc(sizeof(struct RealFFT));
  if (self == NULL) return NULL;
  self->order = order;
  return self;
}

void TavixRtcSpl_FreeRealFFTC(struct RealFFT* self) {
  free(self);
}

/* Reads n samples and writes n + 2 words. With order 3 that is 8 samples in and 10 words out, the
   real and imaginary parts of bins 0 to 4. */
int TavixRtcSpl_RealForwardFFTC(struct RealFFT* self, const int16_t* real_data_in,
                                int16_t* complex_data_out) {
  int16_t complex_buffer[2 << REAL_FFT_MAX_ORDER];
  const int n = 1 << self->order;
  for (int i = 0; i < n; i++) {
    complex_buffer[2 * i] = real_data_in[i];
    complex_buffer[2 * i + 1] = 0;
  }
  TavixRtcSpl_ComplexBitReverse(complex_buffer, self->order);
  const int result = TavixRtcSpl_ComplexFFT(complex_buffer, self->order, 1);
  /* Bins 0 .. n/2; the rest mirror them. */
  memcpy(complex_data_out, complex_buffer, sizeof(int16_t) * (size_t)(n + 2));
  return result;
}

int TavixRtcSpl_RealInverseFFTC(struct RealFFT* self, const int16_t* complex_data_in,
                                int16_t* real_data_out) {
  int16_t complex_buffer[2 << REAL_FFT_MAX_ORDER];
  const int n = 1 << self->order;
  memcpy(complex_buffer, complex_data_in, sizeof(int16_t) * (size_t)(n + 2));
  /* Rebuild bins n/2+1 .. n-1 as conjugates of bins n/2-1 .. 1. */
  for (int i = n + 2; i < 2 * n; i += 2) {
    /* With n = 8, i = 10 fills bin 5 from bin 3 (word 6), and i = 14 fills bin 7 from bin 1. */
    complex_buffer[i] = complex_data_in[2 * n - i];
    complex_buffer[i + 1] = (int16_t)-complex_data_in[2 * n - i + 1];
  }
  TavixRtcSpl_ComplexBitReverse(complex_buffer, self->order);
  const int result = TavixRtcSpl_ComplexIFFT(complex_buffer, self->order, 1);
  /* Conjugate symmetry leaves the imaginary parts at rounding level, so they are dropped. */
  for (int i = 0; i < n; i++) real_data_out[i] = complex_buffer[2 * i];
  return result;
}
