/* Floating-point analysis and synthesis windows of 10 ms blocks with 3/8
 * overlap: 80 of 128 and 160 of 256 samples. */
#ifndef MODULES_AUDIO_PROCESSING_NS_NS_WINDOWS_H_
#define MODULES_AUDIO_PROCESSING_NS_NS_WINDOWS_H_

#ifdef __cplusplus
extern "C" {
#endif

extern const float kBlocks80w128[128];
extern const float kBlocks160w256[256];

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_NS_NS_WINDOWS_H_ */
