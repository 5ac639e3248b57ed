/* A small spatio-temporal denoiser for 8-bit planes: a recursive low-pass
 * whose weight per sample difference comes from a table built from the
 * strength, along rows, down columns and against the previous filtered
 * frame. One context per encoder; no global state. */
#ifndef VIDEO_CODECS_COMMON_VIDEO_DENOISER_H_
#define VIDEO_CODECS_COMMON_VIDEO_DENOISER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VideoDenoiser VideoDenoiser;

/* A context for a luma plane of |width| x |height| (chroma planes half each
 * way); null when the size is not positive or memory runs out. */
VideoDenoiser* video_denoiser_create(int width, int height);
void video_denoiser_destroy(VideoDenoiser* d);
/* Luma spatial, luma temporal, chroma spatial, chroma temporal (each taken
 * at most 252); 1, or 0 for a null context. */
int video_denoiser_set_strength(VideoDenoiser* d, double luma_spatial, double luma_temporal,
                                double chroma_spatial, double chroma_temporal);
/* Filters plane 0 (Y), 1 or 2 (U, V); |src| and |dst| may be the same. 0,
 * or -1 for a null context or buffer or another plane. */
int video_denoise_component(VideoDenoiser* d, int plane, const uint8_t* src, uint8_t* dst,
                            int src_stride, int dst_stride);
/* Entry |index| (0..8191) of table |which| (0..3), for tests. */
int16_t video_denoiser_coefficient(const VideoDenoiser* d, int which, int index);

#ifdef __cplusplus
}
#endif

#endif
