/* The decoder's transforms of 128 and 256 points: the shared radix-2 transform
 * operation for operation (the same twiddles, computed the same way, and the same
 * butterflies, so results are bit for bit IPC_fft's and IPC_ifft's), with the twiddles
 * and the bit-reversal order computed once instead of per call. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_DEC_FFT_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_DEC_FFT_H_

#ifdef __cplusplus
extern "C" {
#endif

/* In place, natural order out; m = 7 or 8 (other sizes go to IPC_fft). */
void HvxcDecFft(float* re, float* im, int m);
/* Inverse, scaled by 1/N, as IPC_ifft. */
void HvxcDecIfft(float* re, float* im, int m);

#ifdef __cplusplus
}
#endif

#endif
