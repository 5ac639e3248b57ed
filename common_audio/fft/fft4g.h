/* Single-precision real discrete Fourier transform (split radix with radix-4
 * stages).
 *
 * TavixRtc_rdft(n, isgn, a, ip, w), n a power of two >= 2:
 *   isgn >= 0: forward. a[2k] = R[k], a[2k+1] = I[k] for 0 < k < n/2,
 *              a[0] = R[0], a[1] = R[n/2], with R[k] = sum a[j] cos(2 pi j k / n)
 *              and I[k] = sum a[j] sin(2 pi j k / n).
 *   isgn < 0:  the inverse, unscaled: multiply by 2/n to undo a forward call.
 * ip and w are the caller's work tables: ip needs 2 + sqrt(n/2) entries and w
 * n/2 floats; set ip[0] = 0 before the first call and the tables are built
 * (and rebuilt whenever n grows beyond them). */
#ifndef COMMON_AUDIO_FFT_FFT4G_H_
#define COMMON_AUDIO_FFT_FFT4G_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void TavixRtc_rdft(size_t n, int isgn, float* a, size_t* ip, float* w);

#ifdef __cplusplus
}
#endif

#endif /* COMMON_AUDIO_FFT_FFT4G_H_ */
