/* The H.264 encoder behind a table of 19 plain functions over an opaque
 * handle: opened with fixed real-time choices, each picture paced against the
 * target frame rate, encoded by libx264 and copied out as Annex B NAL units;
 * the frame rate follows the input and the coded quantiser, and the picture
 * size is asked to change when the quantiser says so. No global state: every
 * handle is independent, and one handle is used from one thread. */
#ifndef VIDEO_CODECS_H264ENC_H264_ENCODER_H_
#define VIDEO_CODECS_H264ENC_H264_ENCODER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's settings, copied whole at opening. */
typedef struct ConfigEncoder {
  int32_t i_mode;          /* 0 normal references; 1 receiver-feedback mode */
  int32_t usage;           /* 256: keep the adapted frame rate and key interval; 257 */
  int32_t i_application;   /* 512 default, 513 screen content, 514 movie */
  int32_t i_resize_mode;   /* 768 none, 769 frame rate, 770 resolution, 771 both */
  int32_t i_pre_denoise;   /* 1536 off, 1537 on */
  int32_t i_max_bitrate;   /* kbit/s; not read */
  int32_t i_pic_width;
  int32_t i_pic_height;
  float f_fps_max;
  float f_fps_floor;       /* lowered to f_fps_max when above it, also here */
  int32_t i_max_qp;
  int32_t i_min_qp;        /* 0 when above i_max_qp */
  int32_t i_qp_threshold[4];
  int32_t i_resize_qp;     /* not read */
  int32_t i_frame_skip_max;
  int32_t b_frame_skip;    /* pacing, input-rate tracking and VBV skipping */
  int32_t b_resize;
  int32_t i_resize_request; /* output: 0 none, 1 smaller, 2 larger */
  int32_t i_complexity;
} ConfigEncoder;

/* A picture: planes and strides in; the decoder fills the rest. */
typedef struct Image {
  int32_t i_stride[3];
  uint8_t* plane[3];
  int32_t i_image_width;
  int32_t i_image_height;
  int32_t i_pict_type;
  int32_t i_coded_number;
  int32_t b_intact;
} Image;

/* Unique indices of frames the receiver decoded; the first i_count valid
 * (taken as 0..32). */
typedef struct FeedbackPicInfo {
  int32_t i_count;
  uint32_t frame_idx[32];
} FeedbackPicInfo;

typedef struct ResizeInfo {
  float f_bitrate_fast;
  float f_bitrate_slow;
} ResizeInfo;

/* Stream header values derived from received parameter sets, in the order
 * of the encoder-header fields (field n at index n - 1). */
typedef struct HeaderInfo {
  int32_t field[61];
} HeaderInfo;

typedef struct AvcEncHandle AvcEncHandle;

AvcEncHandle* initAvcEncoder(ConfigEncoder* cfg);
/* Writes at most |capacity| bytes; -1 rather than overrun. 0 when the
 * picture was skipped or produced nothing. */
int32_t encodeOneAvcFrame(AvcEncHandle* h, Image* picture, uint8_t* out, int32_t capacity,
                          uint64_t now_ms);
int32_t releaseAvcEncoder(AvcEncHandle* h);
int32_t setAvcEncComplexity(AvcEncHandle* h, int32_t code);
int32_t setAvcEncHeaderInfo(AvcEncHandle* h, const HeaderInfo* header);
int32_t setAvcEncFeedbackInfo(AvcEncHandle* h, const FeedbackPicInfo* acks, int32_t sync_interval,
                              int32_t key_request, int32_t no_good_reference);
int32_t setAvcEncSpsId(AvcEncHandle* h, int32_t id);
int32_t setAvcEncResizeInfo(AvcEncHandle* h, const ResizeInfo* info);
int32_t setAvcEncUniqueFrameIdx(AvcEncHandle* h, int32_t index);
int32_t setAvcEncKeyFrameInterval(AvcEncHandle* h, int32_t seconds);
int32_t setAvcEncRcParameters(AvcEncHandle* h, int32_t kbps, int32_t fps);
int32_t setAvcEncResizeForce(AvcEncHandle* h, int32_t request);
int32_t getAvcEncResizeInfo(AvcEncHandle* h, ResizeInfo* out);
int32_t getAvcEncUniqueFrameIdx(AvcEncHandle* h);
int32_t getAvcEncFrameType(AvcEncHandle* h);
int32_t getAvcEncConnectionState(AvcEncHandle* h);
int32_t getAvcEncQp(AvcEncHandle* h);
int32_t getAvcEncQpStatics(AvcEncHandle* h);
int32_t getAvcEncResizeRequest(AvcEncHandle* h);

/* The pacing window test: 1 too many frames in the window, -1 too few, 0
 * undecided. Exposed for tests. */
int32_t avc_enc_window_test(const AvcEncHandle* h, uint32_t now, uint32_t window_ms,
                            uint32_t tolerance_ms);

/* The QP of the first frame at a new bitrate (bit/s), from the previous QP. */
int avc_enc_qp_step(int prev_qp, uint32_t old_bps, uint32_t new_bps);

/* The adaptive pre-denoise decision of one frame: updates the state
 * (1536 off, 1537 on) and the smoothed bitrate; 1 when the frame is denoised. */
int avc_enc_denoise_decision(int32_t* state, float* average, int32_t frames_since_key,
                             int64_t pixels, int32_t kbps);

/* Copies the libx264 parameters last given to libx264 into |param|, an
 * x264_param_t: tests and benchmarks run bare libx264 with the very same
 * settings. -1 for a null handle or pointer. */
int32_t avc_enc_libx264_param(const AvcEncHandle* h, void* param);

/* Read-only views for tests of the interface state. */
typedef struct AvcEncState {
  float f_fps_high, f_fps_min, f_fps_ceiling, f_fps_target, f_fps_input, f_fps_floor;
  float f_qp_avg;
  int32_t i_fps_num;
  int32_t i_frames_since_key;
  int32_t i_frames_skipped;
  int32_t i_keyint_sec;
  int32_t i_keyint_max;
  int32_t i_sps_id;
  int32_t i_sync_interval;
  int32_t i_pending_acks;
  int32_t i_bitrate;
  int32_t i_complexity;
  int32_t i_qp_min;
  int32_t i_subpel_refine;
  int32_t b_cabac;
  int32_t i_aq_mode;
  int32_t i_threads;
  int32_t i_frame_reference;
  int32_t b_frame_skip;
  int32_t b_resize;
  int32_t i_last_qp;          /* QP given to the last frame, -1 when libx264 chose */
} AvcEncState;
int32_t avc_enc_get_state(const AvcEncHandle* h, AvcEncState* out);

#ifdef __cplusplus
}
#endif

#endif
