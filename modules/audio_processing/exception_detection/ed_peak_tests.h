/* The howling analysis' peak tests on a block's magnitude spectrum (bins
 * 0-63): the strongest two bins, and whether a peak stands above its half,
 * double and triple frequencies and above its neighbours by a threshold. */
#ifndef MODULES_AUDIO_PROCESSING_EXCEPTION_DETECTION_ED_PEAK_TESTS_H_
#define MODULES_AUDIO_PROCESSING_EXCEPTION_DETECTION_ED_PEAK_TESTS_H_

#ifdef __cplusplus
extern "C" {
#endif

int TavixRtcEd_PHPR(const float* mag, int k, float threshold);
int TavixRtcEd_PNPR(const float* mag, int k, float threshold);
/* Over bins 1-62; second_bin is -1 when no second bin was found. */
void TavixRtcEd_MaxFrequencyComponent(const float* mag, int* peak_bin, float* peak,
                                      int* second_bin, float* second);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_EXCEPTION_DETECTION_ED_PEAK_TESTS_H_ */
