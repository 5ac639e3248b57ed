#include "video_codecs/h264enc/h264_encoder.h"

#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <x264.h>

#include "video_codecs/common/video_denoiser.h"
#include "video_codecs/h264enc/sps_writer.h"

enum { kPaceEntries = 72, kMaxAcks = 32, kSmallPicture = 57600, kKeptFrames = 16 };

typedef struct PaceEntry {
  uint32_t i_time_ms;
  uint32_t i_budget_ms;
} PaceEntry;

/* What the interface adds beside libx264's own parameter record. */
typedef struct AvcAdded {
  ConfigEncoder cfg;
  float f_fps_ceiling, f_fps_high, f_fps_min, f_fps_target, f_fps_input;
  float f_qp_history[8];
  float f_qp_avg;
  float f_bitrate_fast, f_bitrate_slow;
  int32_t i_resize_force;
  int32_t i_frames_since_key;
  int32_t i_frames_skipped;
  PaceEntry pace_history[kPaceEntries];
  int32_t i_keyint_sec;
  /* Receiver feedback. */
  int32_t b_key_frame_request;
  int32_t i_sync_interval;
  int32_t i_sync_count;
  int32_t i_pending_acks;
  uint32_t pending_acks[kMaxAcks];
  int32_t b_disconnected;
  int32_t b_force_sync;    /* the next reference P frame is a sync frame */
  int32_t i_pps_id;
} AvcAdded;

/* A frame libx264 still keeps as a reference (its buffer holds the last 16):
 * what the receiver said of it, and whether it may still be predicted from
 * (a sync frame makes libx264 forget every frame after its reference, for
 * good). */
typedef struct KeptFrame {
  int64_t index;
  int acked;
  int trusted;             /* an I frame coded while a good reference was known */
  int valid;
} KeptFrame;

struct AvcEncHandle {
  x264_t* encoder;
  x264_param_t param;
  x264_param_t opened;     /* what libx264 was last opened with */
  x264_param_t applied;    /* what libx264 was last given */
  AvcAdded a;
  x264_picture_t picture;
  uint32_t frame_counter;  /* index the next picture gets */
  int frames_encoded;      /* pictures given to libx264 since it was opened */
  int reopen_pending;      /* settings only an open applies, before the next key frame */
  int last_type;           /* 1 IDR, 2 I, 3 P, 0 none yet */
  int last_qp;
  int forced_qp;           /* QP forced on the last frame, -1 when libx264 chose */
  int prev_kbps;           /* bitrate of the previous frame, 0 before the first */
  int qp_step_pending;     /* the bitrate changed: carry the QP across */
  int prev_bitrate_kbps_for_step;
  double vbv_fill;         /* our one-second leaky bucket, bits */
  int skip_count;          /* consecutive VBV skips */
  int vbv_skipped;         /* the last picture was skipped by the VBV rule */
  KeptFrame kept[kKeptFrames]; /* oldest first */
  int kept_count;
  int64_t sync_ref;        /* what the last sync frame predicted from, -1 none */
  int64_t ack_floor;       /* the last trusted I frame: sync frames stay at or after it */
  int64_t last_sync;       /* index of the last sync frame, -1 none */
  int64_t ack_delay;       /* frames from coding to acknowledgement, newest seen */
  int64_t last_key_index;  /* index of the last I or IDR frame */
  VideoDenoiser* denoiser; /* null when it could not be made: no denoising */
  float f_denoise_bitrate_avg;
  uint8_t* denoised;       /* our copy of the luma plane: the caller's stays as given */
  uint8_t headers[512];    /* SPS and PPS ahead of a requested key frame */
  int header_bytes;
};

static void NoLog(void* priv, int level, const char* format, va_list args) {
  (void)priv;
  (void)level;
  (void)format;
  (void)args;
}

static float Lower(float x) { return x > 15.0f ? 9.0f + 0.4f * (x - 15.0f) : 0.6f * x; }

static int IsSmall(const AvcEncHandle* h) {
  return (int64_t)h->a.cfg.i_pic_width * h->a.cfg.i_pic_height <= kSmallPicture;
}

static void ApplyComplexity(x264_param_t* p, int code) {
  switch (code) {
    case 1024:
      p->analyse.i_subpel_refine = 1;
      p->analyse.inter = 0;
      p->analyse.b_transform_8x8 = 0;
      p->analyse.i_me_method = X264_ME_DIA;
      p->b_cabac = 0;
      p->rc.i_aq_mode = 0;
      break;
    case 1025:
      p->analyse.i_subpel_refine = 1;
      p->analyse.inter = 0;
      p->analyse.b_transform_8x8 = 0;
      p->analyse.i_me_method = X264_ME_DIA;
      p->b_cabac = 1;
      p->rc.i_aq_mode = 1;
      break;
    case 1026:
      p->analyse.i_subpel_refine = 1;
      p->analyse.inter = X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB16x16 | X264_ANALYSE_BSUB16x16;
      p->analyse.b_transform_8x8 = 1;
      p->analyse.i_me_method = X264_ME_DIA;
      p->b_cabac = 1;
      p->rc.i_aq_mode = 1;
      break;
    case 1027:
    case 1028:
      p->analyse.i_subpel_refine = code == 1027 ? 2 : 3;
      p->analyse.inter = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB16x16 |
                         X264_ANALYSE_BSUB16x16;
      p->analyse.b_transform_8x8 = 1;
      p->analyse.i_me_method = X264_ME_HEX;
      p->b_cabac = 1;
      p->rc.i_aq_mode = 1;
      break;
    default:
      break;
  }
}

/* libx264 cannot change these while running: they are applied by opening
 * again, which before the first frame loses nothing. */
static int NeedsOpen(const x264_param_t* running, const x264_param_t* wanted) {
  return running->b_cabac != wanted->b_cabac || running->rc.i_aq_mode != wanted->rc.i_aq_mode ||
         running->i_sps_id != wanted->i_sps_id || running->i_level_idc != wanted->i_level_idc ||
         running->vui.b_fullrange != wanted->vui.b_fullrange ||
         running->vui.i_colorprim != wanted->vui.i_colorprim ||
         running->vui.i_transfer != wanted->vui.i_transfer ||
         running->vui.i_colmatrix != wanted->vui.i_colmatrix ||
         running->b_constrained_intra != wanted->b_constrained_intra ||
         running->analyse.i_weighted_pred != wanted->analyse.i_weighted_pred ||
         running->analyse.i_chroma_qp_offset != wanted->analyse.i_chroma_qp_offset;
}

static int OpenEncoder(AvcEncHandle* h) {
  if (h->encoder != NULL) x264_encoder_close(h->encoder);
  h->opened = h->applied = h->param;
  h->encoder = x264_encoder_open(&h->param);
  h->frames_encoded = 0;
  h->reopen_pending = 0;
  /* A new encoder starts from an IDR frame with nothing to refer to. */
  h->kept_count = 0;
  h->sync_ref = -1;
  h->ack_floor = 0;
  h->last_sync = -1;
  return h->encoder != NULL ? 0 : -1;
}

/* Every setter ends here: the new values reach libx264 from the next frame. */
static void Apply(AvcEncHandle* h) {
  if (h->encoder == NULL) return;
  /* Compared with what was given at opening: libx264's own copy has its
   * automatic values resolved. */
  if (NeedsOpen(&h->opened, &h->param)) {
    if (h->frames_encoded == 0) {
      OpenEncoder(h);
      return;
    }
    h->reopen_pending = 1;
  }
  /* Setters run before every frame; libx264 is only asked to reconfigure
   * when a value it reads changed. */
  if (memcmp(&h->applied, &h->param, sizeof h->param) == 0) return;
  /* Before the first picture libx264 is opened afresh: a reconfiguration
   * leaves its rate control started from the values it was opened with, and
   * the first key frame came out far too coarse (QP 43 where 36 was due at
   * 300 kbit/s, 640x360). */
  if (h->frames_encoded == 0) {
    OpenEncoder(h);
    return;
  }
  h->applied = h->param;
  x264_param_t copy = h->param;
  x264_encoder_reconfig(h->encoder, &copy);
}

AvcEncHandle* initAvcEncoder(ConfigEncoder* cfg) {
  if (cfg == NULL || cfg->i_pic_width <= 0 || cfg->i_pic_height <= 0 ||
      cfg->i_pic_width > 4096 || cfg->i_pic_height > 4096 || !(cfg->f_fps_max >= 1.0f))
    return NULL;
  AvcEncHandle* h = (AvcEncHandle*)calloc(1, sizeof *h);
  if (h == NULL) return NULL;
  x264_param_t* p = &h->param;
  x264_param_default(p);
  p->pf_log = NoLog;
  p->i_log_level = X264_LOG_NONE;
  if (cfg->f_fps_max > 240.0f) cfg->f_fps_max = 240.0f;
  if (cfg->f_fps_floor > cfg->f_fps_max) cfg->f_fps_floor = cfg->f_fps_max;
  h->a.cfg = *cfg;
  p->i_csp = X264_CSP_I420;
  p->i_width = cfg->i_pic_width;
  p->i_height = cfg->i_pic_height;
  p->analyse.i_me_method = X264_ME_HEX;
  p->analyse.i_subpel_refine = 2;
  p->analyse.b_mixed_references = 0;
  p->analyse.i_trellis = 0;
  p->i_scenecut_threshold = 0;
  /* libx264 turns a requested I frame into an IDR once it is this far from
   * the last key frame (without open GOPs). Requested key frames must stay I
   * frames, and IDR frames are asked for by type, so the distance is never
   * reached. */
  p->i_keyint_min = X264_KEYINT_MAX_INFINITE / 2;
  /* Key frames are placed by this interface from the interval in seconds. */
  p->i_keyint_max = X264_KEYINT_MAX_INFINITE;
  p->rc.b_mb_tree = 0;
  p->rc.i_rc_method = X264_RC_ABR;
  p->rc.i_bitrate = p->rc.i_vbv_max_bitrate = p->rc.i_vbv_buffer_size = 128;
  p->rc.f_vbv_buffer_init = 0.5f;
  p->i_frame_reference = 1;
  p->i_bframe = 0;
  p->rc.i_lookahead = 0;
  p->b_vfr_input = 0;
  p->rc.f_qcompress = 0.0f;
  p->analyse.i_weighted_pred = X264_WEIGHTP_SIMPLE;
  p->i_threads = cfg->i_pic_width < 1280 && cfg->i_pic_height < 720 ? 1 : X264_THREADS_AUTO;
  p->b_sliced_threads = 1;
  p->rc.i_qp_max = cfg->i_max_qp > 0 && cfg->i_max_qp <= 69 ? cfg->i_max_qp : 51;
  p->rc.i_qp_min = cfg->i_min_qp <= cfg->i_max_qp && cfg->i_min_qp >= 0 ? cfg->i_min_qp : 0;
  AvcAdded* a = &h->a;
  a->f_fps_high = a->f_fps_ceiling = a->f_fps_input = cfg->f_fps_max;
  a->f_fps_min = cfg->f_fps_floor;
  a->i_keyint_sec = 2;
  p->i_fps_num = (uint32_t)(cfg->b_frame_skip == 1 ? cfg->f_fps_max * 0.8f : cfg->f_fps_max);
  if (p->i_fps_num < 1) p->i_fps_num = 1;
  p->i_fps_den = 1;
  a->f_fps_target = (float)p->i_fps_num;
  if (cfg->i_mode == 1) {
    a->i_sync_interval = 6;
    a->i_sync_count = 6;
    /* Feedback mode predicts from one short-term reference but keeps a
     * window of them, so a lost frame can be stepped over. */
    p->i_frame_reference = 1;
    p->i_dpb_size = 16;
  }
  if (cfg->i_application == 514) p->i_scenecut_threshold = 40;
  if (cfg->i_application == 513) {
    p->i_scenecut_threshold = 40;
    p->rc.f_rate_tolerance = 0.01f;
  }
  a->i_frames_since_key = 0;
  a->i_frames_skipped = 0;
  h->forced_qp = -1;
  h->sync_ref = -1;
  h->last_key_index = -1;
  x264_picture_init(&h->picture);
  h->picture.img.i_csp = X264_CSP_I420;
  h->picture.img.i_plane = 3;
  if (OpenEncoder(h) != 0) {
    free(h);
    return NULL;
  }
  h->vbv_fill = 0.5 * 128000.0;
  h->f_denoise_bitrate_avg = 100.0f;
  h->denoiser = video_denoiser_create(cfg->i_pic_width, cfg->i_pic_height);
  h->denoised = (uint8_t*)malloc((size_t)cfg->i_pic_width * cfg->i_pic_height);
  if (h->denoiser == NULL || h->denoised == NULL) {
    video_denoiser_destroy(h->denoiser);
    free(h->denoised);
    h->denoiser = NULL;
    h->denoised = NULL;
  } else {
    video_denoiser_set_strength(h->denoiser, 12.0, 0.0, 8.0, 0.0);
  }
  return h;
}

int32_t releaseAvcEncoder(AvcEncHandle* h) {
  if (h == NULL) return 0;
  if (h->encoder != NULL) x264_encoder_close(h->encoder);
  video_denoiser_destroy(h->denoiser);
  free(h->denoised);
  free(h);
  return 0;
}

#define REQUIRE_ENCODER(h) \
  if ((h) == NULL || (h)->encoder == NULL) return -1

int32_t setAvcEncComplexity(AvcEncHandle* h, int32_t code) {
  REQUIRE_ENCODER(h);
  if (code < 1024 || code > 1028) {
    h->a.cfg.i_complexity = 1027;
  } else {
    h->a.cfg.i_complexity = code;
    ApplyComplexity(&h->param, code);
  }
  Apply(h);
  return 0;
}

int32_t setAvcEncSpsId(AvcEncHandle* h, int32_t id) {
  REQUIRE_ENCODER(h);
  if (id > 31) id = 31;
  if (id < 0) id = 0;
  h->param.i_sps_id = id;
  h->a.i_pps_id = id;
  Apply(h);
  return 0;
}

int32_t setAvcEncResizeInfo(AvcEncHandle* h, const ResizeInfo* info) {
  REQUIRE_ENCODER(h);
  if (info != NULL) {
    h->a.f_bitrate_fast = info->f_bitrate_fast;
    h->a.f_bitrate_slow = info->f_bitrate_slow;
  }
  Apply(h);
  return 0;
}

int32_t setAvcEncUniqueFrameIdx(AvcEncHandle* h, int32_t index) {
  REQUIRE_ENCODER(h);
  h->frame_counter = (uint32_t)index;
  Apply(h);
  return 0;
}

int32_t setAvcEncKeyFrameInterval(AvcEncHandle* h, int32_t seconds) {
  REQUIRE_ENCODER(h);
  h->a.i_keyint_sec = seconds;
  Apply(h);
  return 0;
}

int32_t setAvcEncResizeForce(AvcEncHandle* h, int32_t request) {
  REQUIRE_ENCODER(h);
  h->a.i_resize_force = request;
  Apply(h);
  return 0;
}

int32_t setAvcEncRcParameters(AvcEncHandle* h, int32_t kbps, int32_t fps) {
  REQUIRE_ENCODER(h);
  /* Bounds that keep every product of rate and time within 32 bits. */
  if (kbps < 1) kbps = 1;
  if (kbps > 2000000) kbps = 2000000;
  if (fps < 1) fps = 1;
  if (fps > 240) fps = 240;
  AvcAdded* a = &h->a;
  if (h->prev_kbps > 0 && kbps != h->prev_kbps) {
    h->qp_step_pending = 1;
    h->prev_bitrate_kbps_for_step = h->prev_kbps;
    /* The bucket keeps its fill ratio across the change. */
    h->vbv_fill = h->vbv_fill * (double)kbps / (double)h->prev_kbps;
  }
  h->prev_kbps = kbps;
  if (a->cfg.usage == 256) {
    a->f_fps_ceiling = (float)fps;
    if (a->f_fps_high > fps) a->f_fps_high = (float)fps;
    if (a->f_fps_target > fps) a->f_fps_target = (float)fps;
  } else {
    a->f_fps_target = (float)fps;
  }
  if (a->f_fps_high < 1.0f) a->f_fps_high = 1.0f;
  if (a->f_fps_target < 1.0f) a->f_fps_target = 1.0f;
  /* libx264 keeps the frame rate it was opened with; a different rate in
   * use is reached by scaling the bitrate so each frame gets its share. */
  double open_fps = (double)h->param.i_fps_num / (h->param.i_fps_den ? h->param.i_fps_den : 1);
  double scaled = kbps * open_fps / floor(a->f_fps_target);
  if (scaled < 1) scaled = 1;
  if (scaled > 2000000) scaled = 2000000;
  h->param.rc.i_rc_method = X264_RC_ABR;
  h->param.rc.i_bitrate = (int)scaled;
  h->param.rc.i_vbv_buffer_size = h->param.rc.i_vbv_max_bitrate = (int)scaled;
  Apply(h);
  return 0;
}

/* Connected: a frame libx264 may still predict from is acknowledged or a
 * trusted I frame. */
static int FeedbackConnected(const AvcEncHandle* h) {
  for (int k = 0; k < h->kept_count; ++k)
    if (h->kept[k].valid && (h->kept[k].acked || h->kept[k].trusted)) return 1;
  return 0;
}

/* The newest acknowledged frame that may still be predicted from, not
 * before the last trusted I frame (a sync frame must not undo it); -1 none. */
static int64_t NewestGoodFrame(const AvcEncHandle* h) {
  for (int k = h->kept_count - 1; k >= 0; --k) {
    const KeptFrame* f = &h->kept[k];
    if (f->index < h->ack_floor) break;
    if (f->valid && f->acked) return f->index;
  }
  return -1;
}

static void KeepFrame(AvcEncHandle* h, int64_t index, int trusted) {
  if (h->kept_count == kKeptFrames) {
    memmove(&h->kept[0], &h->kept[1], sizeof(KeptFrame) * (kKeptFrames - 1));
    --h->kept_count;
  }
  KeptFrame* f = &h->kept[h->kept_count++];
  f->index = index;
  f->acked = 0;
  f->trusted = trusted;
  f->valid = 1;
}

/* A sync frame predicts from |good| only: libx264 forgets every later frame. */
static void SyncTo(AvcEncHandle* h, int64_t good) {
  int later = 0;
  for (int k = 0; k < h->kept_count; ++k) {
    if (h->kept[k].index > good && h->kept[k].valid) {
      h->kept[k].valid = 0;
      later = 1;
    }
  }
  if (later) x264_encoder_invalidate_reference(h->encoder, good + 1);
  h->sync_ref = good;
}

int32_t setAvcEncFeedbackInfo(AvcEncHandle* h, const FeedbackPicInfo* acks, int32_t sync_interval,
                              int32_t key_request, int32_t no_good_reference) {
  REQUIRE_ENCODER(h);
  AvcAdded* a = &h->a;
  if (a->cfg.i_mode == 1) {
    if (sync_interval < 1) sync_interval = 1;
    if (sync_interval > 6) sync_interval = 6;
    if (sync_interval != a->i_sync_interval) {
      a->i_sync_interval = sync_interval;
      a->i_sync_count = sync_interval;
    }
    int count = acks != NULL ? acks->i_count : 0;
    /* A count from the wire: never negative, never past the 32 entries. */
    if (count < 0) count = 0;
    if (count > kMaxAcks) count = kMaxAcks;
    for (int i = 0; i < count; ++i) {
      a->pending_acks[(a->i_pending_acks + i) % kMaxAcks] = acks->frame_idx[i];
      /* Only a frame still kept can be acknowledged; others change nothing. */
      for (int k = 0; k < h->kept_count; ++k) {
        if (h->kept[k].index != (int64_t)acks->frame_idx[i]) continue;
        h->kept[k].acked = 1;
        h->ack_delay = (int64_t)h->frame_counter - h->kept[k].index;
      }
    }
    a->i_pending_acks = a->i_pending_acks + count > kMaxAcks ? kMaxAcks : a->i_pending_acks + count;
    a->b_key_frame_request = key_request;
    a->b_disconnected = h->frames_encoded > 0 ? no_good_reference : 1;
  }
  Apply(h);
  return 0;
}

/* The slice-syntax fields of the SPS libx264 writes now. */
static int OwnSliceSyntax(AvcEncHandle* h, int32_t out[3]) {
  x264_nal_t* headers = NULL;
  int count = 0;
  if (x264_encoder_headers(h->encoder, &headers, &count) < 0) return -1;
  for (int i = 0; i < count; ++i)
    if (headers[i].i_type == NAL_SPS)
      return avc_enc_read_slice_syntax(headers[i].p_payload, headers[i].i_payload, out);
  return -1;
}

int32_t setAvcEncHeaderInfo(AvcEncHandle* h, const HeaderInfo* header) {
  REQUIRE_ENCODER(h);
  if (header == NULL) return -1;
  const int32_t* f = header->field;
  /* Fields that change the slice syntax libx264 writes cannot be imitated:
   * the picture size, the frame number's length and the picture order type
   * with its count's length (fields 12 to 14) as our own SPS has them. */
  if (f[16] != h->param.i_width || f[17] != h->param.i_height) return -1;
  int32_t ours[3];
  if (OwnSliceSyntax(h, ours) != 0) return -1;
  if (f[11] != ours[0] || f[12] != ours[1] || (ours[1] == 0 && f[13] != ours[2])) return -1;
  x264_param_t* p = &h->param;
  if (f[6] > 0) p->i_level_idc = f[6];
  if (f[7] >= 0 && f[7] <= 31) {
    p->i_sps_id = f[7];
    h->a.i_pps_id = f[7];
  }
  p->vui.i_sar_height = f[24];
  p->vui.i_sar_width = f[25];
  p->vui.i_overscan = f[27];
  p->vui.i_vidformat = f[29];
  p->vui.b_fullrange = f[30];
  p->vui.i_colorprim = f[32];
  p->vui.i_transfer = f[33];
  p->vui.i_colmatrix = f[34];
  p->vui.i_chroma_loc = f[36];
  p->b_cabac = f[50] != 0;
  p->analyse.i_weighted_pred = f[53];
  p->analyse.i_chroma_qp_offset = f[56];
  p->b_constrained_intra = f[58] != 0;
  p->analyse.b_transform_8x8 = f[59] != 0;
  Apply(h);
  return 0;
}

int32_t getAvcEncResizeInfo(AvcEncHandle* h, ResizeInfo* out) {
  REQUIRE_ENCODER(h);
  if (out != NULL) {
    out->f_bitrate_fast = h->a.f_bitrate_fast;
    out->f_bitrate_slow = h->a.f_bitrate_slow;
  }
  return 0;
}

int32_t getAvcEncUniqueFrameIdx(AvcEncHandle* h) {
  REQUIRE_ENCODER(h);
  return (int32_t)(h->frame_counter - 1u);
}

int32_t getAvcEncFrameType(AvcEncHandle* h) {
  REQUIRE_ENCODER(h);
  return h->last_type;
}

int32_t getAvcEncConnectionState(AvcEncHandle* h) {
  REQUIRE_ENCODER(h);
  return FeedbackConnected(h);
}

int32_t getAvcEncQp(AvcEncHandle* h) {
  REQUIRE_ENCODER(h);
  return h->last_qp;
}

int32_t getAvcEncQpStatics(AvcEncHandle* h) {
  REQUIRE_ENCODER(h);
  return (int32_t)h->a.f_qp_avg;
}

int32_t getAvcEncResizeRequest(AvcEncHandle* h) {
  REQUIRE_ENCODER(h);
  return h->a.cfg.i_resize_request;
}

int32_t avc_enc_window_test(const AvcEncHandle* h, uint32_t now, uint32_t window, uint32_t tolerance) {
  const PaceEntry* e = h->a.pace_history;
  int k = -1;
  for (int i = 0; i < kPaceEntries; ++i) {
    if (e[i].i_time_ms == 0) return 0;
    if (e[i].i_time_ms < now - window) {
      k = i;
      break;
    }
  }
  int n = k < 0 ? kPaceEntries - 1 : k;
  if (n == 0) return 0;
  uint32_t sum = 0;
  for (int i = 0; i <= n; ++i) sum += e[i].i_budget_ms;
  uint32_t span = now - e[n].i_time_ms;
  if (sum > span + tolerance) return 1;
  if (span < tolerance || sum + tolerance < span) return -1;
  return 0;
}

/* 1 encode, 0 skip. */
static int PaceDecision(const AvcEncHandle* h, uint32_t now, uint32_t interval,
                        uint32_t tolerance) {
  if (h->a.b_key_frame_request == 1) return 1;
  const PaceEntry* e = h->a.pace_history;
  for (int i = 0; i < kPaceEntries; ++i) {
    if (e[i].i_time_ms != 0 && e[i].i_budget_ms != 0) {
      uint32_t elapsed = now - e[i].i_time_ms;
      if (elapsed < interval / 2) return 0;
      if (elapsed > interval) return 1;
      break;
    }
  }
  static const uint32_t kWindows[5] = {200, 400, 600, 800, 1000};
  for (int w = 0; w < 5; ++w) {
    if (kWindows[w] < interval) continue;
    int r = avc_enc_window_test(h, now, kWindows[w], tolerance);
    if (r == 1) return 0;
    if (r == -1) return 1;
  }
  return 1;
}

static void TrackInputRate(AvcEncHandle* h, uint32_t now) {
  AvcAdded* a = &h->a;
  if (!(a->i_frames_since_key >= a->f_fps_ceiling) || now == 0) return;
  int k = 0;
  for (int i = 1; i < kPaceEntries; ++i) {
    if (a->pace_history[i].i_time_ms == 0) return;
    if (now - a->pace_history[i].i_time_ms >= 1001) {
      k = i;
      break;
    }
  }
  if (k == 0) return;
  float rate = (float)k * 1000.0f / (float)(now - a->pace_history[k].i_time_ms);
  a->f_fps_input = a->f_fps_ceiling - rate >= 0.2f * a->f_fps_ceiling ? rate : a->f_fps_ceiling;
  if (a->f_fps_input < a->f_fps_high - 1.0f) {
    a->f_fps_high -= 1.0f;
  } else if (a->f_fps_input > a->f_fps_high + 0.5f) {
    a->f_fps_high += 1.0f;
    if (a->f_fps_high > a->f_fps_ceiling) a->f_fps_high = a->f_fps_ceiling;
  }
  /* Sparse input must not drive the rates to 0: 1000 / target follows. */
  if (a->f_fps_high < 1.0f) a->f_fps_high = 1.0f;
  a->f_fps_min = Lower(a->f_fps_high);
  if (a->f_fps_target > a->f_fps_high) a->f_fps_target = a->f_fps_high;
  if (a->f_fps_target < a->f_fps_min) a->f_fps_target = a->f_fps_min;
  if (a->f_fps_target < 1.0f) a->f_fps_target = 1.0f;
}

static void FrameRateStep(AvcAdded* a, float step) {
  a->f_fps_target += step;
  if (a->f_fps_target > a->f_fps_high) a->f_fps_target = a->f_fps_high;
  if (a->f_fps_target < a->f_fps_min) a->f_fps_target = a->f_fps_min;
  if (a->f_fps_target < 1.0f) a->f_fps_target = 1.0f;
  a->i_frames_skipped = 0;
}

static void AdaptAfterFrame(AvcEncHandle* h) {
  AvcAdded* a = &h->a;
  ConfigEncoder* c = &a->cfg;
  int n = a->i_frames_since_key;
  float a4 = (a->f_qp_history[0] + a->f_qp_history[1] + a->f_qp_history[2] + a->f_qp_history[3]) / 4;
  float q = a->f_qp_avg, hi = a->f_fps_high, lo = a->f_fps_min;
  const int32_t* thr = c->i_qp_threshold;
  int small = IsSmall(h);
  switch (c->i_resize_mode) {
    case 769:
      if (n % 4 == 0) {
        if (c->b_resize == 1) c->b_resize = 0;
        if (c->b_frame_skip == 0) c->b_frame_skip = 1;
        a->f_fps_target -= (float)a->i_frames_skipped;
        float step = a4 > thr[3] ? -1.0f : a4 > thr[2] ? -0.5f : a4 > thr[1] ? 0.1f
                   : a4 > thr[0] ? 0.5f : 1.0f;
        FrameRateStep(a, step);
      }
      if (n > 10 * hi) {
        if (a->i_resize_force == 1) c->i_resize_request = 1;
        else if (a->i_resize_force == 2) c->i_resize_request = 2;
        a->i_resize_force = 0;
      }
      break;
    case 770:
      if (c->b_frame_skip == 1) c->b_frame_skip = 0;
      if (c->b_resize == 0) c->b_resize = 1;
      if (n > 10 * hi) {
        if (q < thr[0]) c->i_resize_request = 2;
        else if (q > thr[3]) c->i_resize_request = 1;
      }
      break;
    case 771:
      if (n % 4 == 0) {
        if (c->b_resize == 0) c->b_resize = 1;
        if (c->b_frame_skip == 0) c->b_frame_skip = 1;
        a->f_fps_target -= (float)a->i_frames_skipped * (small ? 0.3f : 1.0f);
        float step = a4 > thr[3] ? -1.0f
                   : a4 > thr[2] ? (small ? -0.3f : -0.5f)
                   : a4 > thr[1] ? 0.1f
                   : a4 > thr[0] ? (small ? 0.3f : 0.5f)
                   : (small ? 0.5f : 1.0f);
        FrameRateStep(a, step);
        float f = a->f_fps_target;
        if (n > (small ? 15 : 10) * hi && q < thr[0] && f > hi - 0.4f) c->i_resize_request = 2;
        if (q > thr[3] && n > (small ? 1 : 10) * hi && f < lo + 0.4f) c->i_resize_request = 1;
      }
      break;
    default:
      break;
  }
}

/* The QP that carries the previous frame's QP across a bitrate change: one
 * step per 1.1225 ratio of the two rates. */
int avc_enc_qp_step(int prev_qp, uint32_t old_bps, uint32_t new_bps) {
  uint32_t from = new_bps > old_bps ? old_bps : new_bps;
  uint32_t to = new_bps > old_bps ? new_bps : old_bps;
  uint32_t x = from < 1 ? 1 : from;
  int k = 0;
  /* Below 9 a step does not grow x; 52 steps cover every QP and end the
   * loop whatever the rates. */
  do {
    x = (uint32_t)(x * 1.1225);
    ++k;
  } while (x < to && k < 52);
  return new_bps > old_bps ? prev_qp + 1 - k : prev_qp - 1 + k;
}

int avc_enc_denoise_decision(int32_t* state, float* average, int32_t frames_since_key,
                             int64_t pixels, int32_t kbps) {
  double a;
  if (frames_since_key < 91) {
    *average = 100.0f;
    a = 100.0;
  } else {
    a = *state == 1537 ? *average * 0.98 + kbps * 0.02 : *average * 0.96 + kbps * 0.04;
    *average = (float)a;
    a = *average;
  }
  if (pixels < kSmallPicture) {
    *state = 1537;
    return 1;
  }
  if (*state == 1537) {
    if (a > 180.0) *state = 1536;
  } else if (a < 140.0) {
    *state = 1537;
  }
  if (kbps <= 69 && *state == 1536) {
    *state = 1537;
    *average = 70.0f;
    return pixels == kSmallPicture;
  }
  return *state == 1537 && pixels == kSmallPicture;
}

static const uint8_t kRecoveryPointSei[] = {0, 0, 0, 1, 0x06, 0x06, 0x01, 0x84, 0x80};

/* Appends the NAL units to |out|: the library's own SEI (its version text)
 * stays out. -1 when |capacity| would be passed. */
/* Appends one unit; an SPS goes through our writer. -1 when |room| is short. */
static int AppendUnit(const x264_nal_t* nal, uint8_t* out, int32_t room) {
  if (nal->i_type == NAL_SPS) {
    int32_t n = avc_enc_rewrite_sps(nal->p_payload, nal->i_payload, out, room);
    if (n > 0) return n;
  }
  if (nal->i_payload > room) return -1;
  memcpy(out, nal->p_payload, (size_t)nal->i_payload);
  return nal->i_payload;
}

/* The parameter sets as libx264 writes them now (its SEI left out). They
 * are taken before the frame is encoded: the call reuses the unit array
 * that the frame's units are handed out in. */
static int TakeHeaders(AvcEncHandle* h) {
  x264_nal_t* headers = NULL;
  int count = 0;
  h->header_bytes = 0;
  if (x264_encoder_headers(h->encoder, &headers, &count) < 0) return -1;
  for (int i = 0; i < count; ++i) {
    if (headers[i].i_type == NAL_SEI) continue;
    int n = AppendUnit(&headers[i], h->headers + h->header_bytes,
                       (int32_t)sizeof h->headers - h->header_bytes);
    if (n < 0) return -1;
    h->header_bytes += n;
  }
  return 0;
}

static int CopyOut(AvcEncHandle* h, x264_nal_t* nals, int count, int key_request, uint8_t* out,
                   int32_t capacity) {
  int32_t written = 0;
  int has_sps = 0;
  for (int i = 0; i < count; ++i) has_sps |= nals[i].i_type == NAL_SPS;
  if (key_request && !has_sps) {
    /* A requested key frame is an I frame that is no IDR: the parameter
     * sets and a recovery point go ahead of it so a receiver can start. */
    if (h->header_bytes > capacity - written) return -1;
    memcpy(out + written, h->headers, (size_t)h->header_bytes);
    written += h->header_bytes;
    if ((int32_t)sizeof kRecoveryPointSei > capacity - written) return -1;
    memcpy(out + written, kRecoveryPointSei, sizeof kRecoveryPointSei);
    written += (int32_t)sizeof kRecoveryPointSei;
  }
  for (int i = 0; i < count; ++i) {
    if (nals[i].i_type == NAL_SEI) continue;
    int n = AppendUnit(&nals[i], out + written, capacity - written);
    if (n < 0) return -1;
    written += n;
  }
  return written;
}

int32_t encodeOneAvcFrame(AvcEncHandle* h, Image* picture, uint8_t* out, int32_t capacity,
                          uint64_t now_ms) {
  if (h == NULL || h->encoder == NULL || picture == NULL || out == NULL || capacity < 0) return -1;
  AvcAdded* a = &h->a;
  uint32_t now = (uint32_t)now_ms;
  for (int p = 0; p < 3; ++p) {
    h->picture.img.plane[p] = picture->plane[p];
    h->picture.img.i_stride[p] = picture->i_stride[p];
  }
  h->vbv_skipped = 0;
  if (a->cfg.b_frame_skip == 1) {
    uint32_t interval = (uint32_t)(1000.0f / a->f_fps_target);
    uint32_t tolerance = a->f_fps_input <= 1.0f ? interval : (uint32_t)(1000.0f / a->f_fps_input);
    int encode = PaceDecision(h, now, interval, tolerance);
    memmove(&a->pace_history[1], &a->pace_history[0], sizeof(PaceEntry) * (kPaceEntries - 1));
    a->pace_history[0].i_time_ms = now;
    a->pace_history[0].i_budget_ms = encode ? interval : 0;
    TrackInputRate(h, now);
    if (!encode) return 0;
  }

  int key_request = a->b_key_frame_request == 1;
  a->b_key_frame_request = 0;
  int fps_target = (int)a->f_fps_target;
  if (fps_target < 1) fps_target = 1;
  int kbps = h->prev_kbps > 0 ? h->prev_kbps : 128;
  int type = X264_TYPE_AUTO;
  int keyint_frames = a->i_keyint_sec * fps_target;
  if (a->cfg.usage != 256 && a->i_keyint_sec > 0 && a->i_frames_since_key >= keyint_frames &&
      h->frames_encoded > 0)
    type = a->cfg.i_mode == 1 ? X264_TYPE_I : X264_TYPE_IDR;
  if (key_request) type = X264_TYPE_I;
  int connected = a->cfg.i_mode == 1 && FeedbackConnected(h);
  int sync_frame = 0;
  if (a->cfg.i_mode == 1 && h->frames_encoded > 0 && type != X264_TYPE_I) {
    int64_t good = NewestGoodFrame(h);
    int trusted_key = 0;
    for (int k = 0; k < h->kept_count; ++k)
      if (h->kept[k].index == h->last_key_index && h->kept[k].valid && h->kept[k].trusted)
        trusted_key = 1;
    if (good < 0 && !trusted_key) {
      /* Nothing the receiver is known to hold: intra. */
      type = X264_TYPE_I;
    } else if ((a->b_force_sync || a->i_sync_count >= a->i_sync_interval) &&
               (good > h->sync_ref ||
                (good >= 0 && good == h->sync_ref &&
                 (int64_t)h->frame_counter - h->last_sync > h->ack_delay))) {
      /* A sync frame predicts only from the newest acknowledged frame, so
       * whatever the receiver lost since, it decodes this one intact. It
       * waits for an acknowledgement newer than the last sync frame's
       * reference (the frames between were forgotten), unless the last
       * sync frame's own acknowledgement is overdue: then it was lost, and
       * the sync is made again from the same reference. */
      SyncTo(h, good);
      h->last_sync = (int64_t)h->frame_counter;
      sync_frame = 1;
    }
  }
  if (h->reopen_pending && (type == X264_TYPE_I || type == X264_TYPE_IDR)) {
    if (OpenEncoder(h) != 0) return -1;
    type = X264_TYPE_IDR;
  }
  int will_be_intra = type == X264_TYPE_I || type == X264_TYPE_IDR || h->frames_encoded == 0;

  /* Frame skipping by the fill of our one-second bucket: only P frames. */
  if (!will_be_intra && a->cfg.b_frame_skip == 1 && a->cfg.i_frame_skip_max > 0) {
    double t = a->f_fps_min;
    double limit = 0.2;
    if (IsSmall(h)) {
      t = (float)(t * 0.8);
      limit = (double)0.3f;
    } else {
      limit = (double)0.2f;
    }
    if (t < a->f_fps_target) {
      double ratio = h->vbv_fill / (kbps * 1000.0);
      if (ratio >= limit) {
        h->skip_count = 0;
      } else if (h->skip_count < a->cfg.i_frame_skip_max) {
        ++h->skip_count;
        ++a->i_frames_skipped;
        h->vbv_fill += kbps * 1000.0 / fps_target;
        h->vbv_skipped = 1;
        return 0;
      } else {
        h->skip_count = 0;
      }
    }
  }

  int64_t pixels = (int64_t)a->cfg.i_pic_width * a->cfg.i_pic_height;
  if (avc_enc_denoise_decision(&a->cfg.i_pre_denoise, &h->f_denoise_bitrate_avg,
                               a->i_frames_since_key, pixels, kbps) &&
      h->denoiser != NULL) {
    /* The caller's planes may be shared (preview, the low stream): the
     * filter writes our own copy. */
    video_denoise_component(h->denoiser, 0, picture->plane[0], h->denoised, picture->i_stride[0],
                            a->cfg.i_pic_width);
    h->picture.img.plane[0] = h->denoised;
    h->picture.img.i_stride[0] = a->cfg.i_pic_width;
  }
  h->picture.i_type = type;
  h->picture.i_qpplus1 = X264_QP_AUTO;
  h->forced_qp = -1;
  if (h->qp_step_pending && h->last_qp > 0 && !will_be_intra) {
    int q = avc_enc_qp_step(h->last_qp, (uint32_t)h->prev_bitrate_kbps_for_step * 1000u,
                            (uint32_t)kbps * 1000u);
    if (q < h->param.rc.i_qp_min) q = h->param.rc.i_qp_min;
    if (q > h->param.rc.i_qp_max) q = h->param.rc.i_qp_max;
    h->picture.i_qpplus1 = q + 1;
    h->forced_qp = q;
  }
  h->qp_step_pending = 0;
  if (a->cfg.i_mode == 1 && will_be_intra && IsSmall(h)) {
    h->picture.i_qpplus1 = 31;
    h->forced_qp = 30;
  }
  if (type == X264_TYPE_I && TakeHeaders(h) != 0) return -1;
  h->picture.i_pts = (int64_t)h->frame_counter;
  ++h->frame_counter;

  x264_nal_t* nals = NULL;
  int count = 0;
  x264_picture_t coded;
  int bytes = x264_encoder_encode(h->encoder, &nals, &count, &h->picture, &coded);
  if (bytes < 0) return -1;
  ++h->frames_encoded;
  if (bytes == 0 || count == 0) return 0;

  h->last_type = coded.i_type == X264_TYPE_IDR ? 1 : coded.i_type == X264_TYPE_I ? 2 : 3;
  h->last_qp = coded.i_qpplus1 - 1;
  if (h->last_type != 3) {
    a->i_frames_since_key = 0;
    a->f_fps_input = a->f_fps_ceiling;
    h->last_key_index = coded.i_pts;
    h->skip_count = 0;
  }
  if (a->cfg.i_mode == 1) {
    if (h->last_type != 3) {
      /* An I frame while nothing was known good starts an epoch: older
       * acknowledgements no longer count. */
      if (!connected)
        for (int k = 0; k < h->kept_count; ++k) h->kept[k].acked = 0;
      /* The first reference P frame after it is a sync frame. */
      a->b_force_sync = 1;
      a->i_sync_count = 0;
      h->sync_ref = -1;
    } else if (sync_frame) {
      a->b_force_sync = 0;
      a->i_sync_count = 0;
    } else {
      ++a->i_sync_count;
    }
    KeepFrame(h, coded.i_pts, h->last_type != 3 && connected);
    if (h->last_type != 3 && connected) h->ack_floor = coded.i_pts;
  }
  ++a->i_frames_since_key;
  int n = a->i_frames_since_key;
  memmove(&a->f_qp_history[1], &a->f_qp_history[0], sizeof(float) * 7);
  a->f_qp_history[0] = (float)h->last_qp;
  if (n <= 8) {
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += a->f_qp_history[i];
    a->f_qp_avg = sum / (float)n;
  } else if (IsSmall(h)) {
    a->f_qp_avg = a->f_qp_avg * 0.97f + (float)h->last_qp * 0.03f;
  } else {
    a->f_qp_avg = a->f_qp_avg * 0.98f + (float)h->last_qp * 0.02f;
  }
  float b = (float)kbps;
  if (a->f_bitrate_slow < 1.0f) {
    a->f_bitrate_fast = a->f_bitrate_slow = b;
  } else {
    a->f_bitrate_fast = 0.98f * a->f_bitrate_fast + 0.02f * b;
    a->f_bitrate_slow = 0.995f * a->f_bitrate_slow + 0.005f * b;
  }
  a->cfg.i_resize_request = 0;
  AdaptAfterFrame(h);

  int written = CopyOut(h, nals, count, type == X264_TYPE_I && h->last_type == 2, out, capacity);
  if (written < 0) return -1;
  double size = kbps * 1000.0;
  h->vbv_fill += size / fps_target - written * 8.0;
  if (h->vbv_fill > size) h->vbv_fill = size;
  if (h->vbv_fill < 0) h->vbv_fill = 0;
  return written;
}

int32_t avc_enc_get_state(const AvcEncHandle* h, AvcEncState* s) {
  if (h == NULL || s == NULL) return -1;
  const AvcAdded* a = &h->a;
  memset(s, 0, sizeof *s);
  s->f_fps_high = a->f_fps_high;
  s->f_fps_min = a->f_fps_min;
  s->f_fps_ceiling = a->f_fps_ceiling;
  s->f_fps_target = a->f_fps_target;
  s->f_fps_input = a->f_fps_input;
  s->f_fps_floor = a->cfg.f_fps_floor;
  s->f_qp_avg = a->f_qp_avg;
  s->i_fps_num = (int32_t)a->f_fps_target;
  s->i_frames_since_key = a->i_frames_since_key;
  s->i_frames_skipped = a->i_frames_skipped;
  s->i_keyint_sec = a->i_keyint_sec;
  s->i_keyint_max = a->cfg.usage == 256 ? X264_KEYINT_MAX_INFINITE
                                        : a->i_keyint_sec * (int32_t)a->f_fps_target;
  s->i_sps_id = h->param.i_sps_id;
  s->i_sync_interval = a->i_sync_interval;
  s->i_pending_acks = a->i_pending_acks;
  s->i_bitrate = h->prev_kbps;
  s->i_complexity = a->cfg.i_complexity;
  s->i_qp_min = h->param.rc.i_qp_min;
  s->i_subpel_refine = h->param.analyse.i_subpel_refine;
  s->b_cabac = h->param.b_cabac;
  s->i_aq_mode = h->param.rc.i_aq_mode;
  s->i_threads = h->param.i_threads;
  s->i_frame_reference = h->param.i_frame_reference;
  s->b_frame_skip = a->cfg.b_frame_skip;
  s->b_resize = a->cfg.b_resize;
  s->i_last_qp = h->forced_qp;
  return 0;
}

int32_t avc_enc_libx264_param(const AvcEncHandle* h, void* param) {
  if (h == NULL || param == NULL) return -1;
  memcpy(param, &h->applied, sizeof h->applied);
  return 0;
}
