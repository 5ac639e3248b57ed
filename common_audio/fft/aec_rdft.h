/* The 128-point real FFT of the echo canceller, the jitter buffer's comfort
 * noise and the echo-delay detector.
 *
 * Layout of the forward result: a[0] bin 0, a[1] bin 64, a[2k] and a[2k+1]
 * the real and imaginary parts of bin k (1..63), the imaginary part with the
 * sign of sum x[j] sin(2 pi j k / 128), i.e. the negative of the usual one.
 * The inverse is unscaled: forward then inverse multiplies by 64. */
#ifndef COMMON_AUDIO_FFT_AEC_RDFT_H_
#define COMMON_AUDIO_FFT_AEC_RDFT_H_

#ifdef __cplusplus
extern "C" {
#endif

/* Twiddle and cosine tables of the 128-point transform (32 + 32 floats). */
extern float tavix_rdft_w[64];

/* Kernel slots, set to the plain kernels by aec_rdft_init(). */
typedef void (*tavix_rft_sub_128_t)(float* a);
extern tavix_rft_sub_128_t tavix_cft1st_128;
extern tavix_rft_sub_128_t tavix_cftmdl_128;
extern tavix_rft_sub_128_t tavix_rftfsub_128;
extern tavix_rft_sub_128_t tavix_rftbsub_128;

void tavix_cft1st_128_C(float* a);
void tavix_cftmdl_128_C(float* a);
void tavix_rftfsub_128_C(float* a);
void tavix_rftbsub_128_C(float* a);
void bitrv2_128(float* a);

/* Builds the tables and sets the kernel slots. Safe to call from several
 * threads and any number of times: the work is done once. */
void aec_rdft_init(void);
void aec_rdft_forward_128(float* a);
void aec_rdft_inverse_128(float* a);

#ifdef __cplusplus
}
#endif

#endif /* COMMON_AUDIO_FFT_AEC_RDFT_H_ */
