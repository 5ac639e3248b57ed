/* Mixed-radix complex FFT (radix 4, 2, 3 and 5) of the music detector's
 * analysis: forward transforms are scaled by 1/nfft. */
#ifndef MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MD_FFT_H_
#define MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MD_FFT_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  float r;
  float i;
} MdComplex;

#define MD_FFT_MAX_FACTORS 8

typedef struct MdFftState {
  int nfft;
  float scale;
  /* Pairs (radix p, remaining length m) from the outermost stage inwards. */
  int16_t factors[2 * MD_FFT_MAX_FACTORS];
  int num_factors;
  int16_t* bitrev;      /* nfft entries: where input n lands before the butterflies */
  MdComplex* twiddles;  /* exp(-2 pi j k / nfft), k < nfft */
  int owns_twiddles;
} MdFftState;

/* Twiddles for an nfft-point transform (nfft entries), or null. */
MdComplex* md_fft_alloc_twiddles(int nfft);

/* A state with its own twiddles when `twiddles` is null, or sharing the
 * caller's (of nfft entries). `mem` and `lenmem` are accepted for the
 * caller's convenience and ignored: the state is always heap memory. Null
 * when nfft < 1 or has a prime factor above 5. */
MdFftState* md_fft_alloc(int nfft, void* mem, size_t* lenmem);
MdFftState* md_fft_alloc_shared(int nfft, MdComplex* twiddles);
void md_fft_free(MdFftState* st);

/* bitrev[n] for the factor list (pairs p, m; the last m is 1). */
void md_compute_bitrev_table(int nfft, const int16_t* factors, int num_factors, int16_t* bitrev);

/* out = scale * DFT(in); in and out must not overlap. */
void md_fft(const MdFftState* st, const MdComplex* in, MdComplex* out);
/* out = inverse DFT(in), unscaled; in and out must not overlap. */
void md_ifft(const MdFftState* st, const MdComplex* in, MdComplex* out);

#ifdef __cplusplus
}
#endif

#endif
