/*
 * Builds libx264 parameter records on top of libx264's own default, preset and parse functions.
 * Each entry point lets libx264 do its part first and then adds the extra names, whose results go
 * either into x264_param_t or into the separate AvcParamAdded record. Defaults come first: the
 * preset function resets both records itself, so options parsed before it are lost. No state is
 * kept between calls.
 */
#include "video_codecs/h264enc/h264_encoder_params.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* Takes libx264's log calls and drops them. It has the signature of pf_log, so it can be installed
   there directly. */
static void Silent(void* priv, int level, const char* format, va_list args) {
  (void)priv;
  (void)level;
  (void)format;
  (void)args;
}

void avc_param_default(x264_param_t* param, AvcParamAdded* added) {
  x264_param_default(param);
  param->pf_log = Silent;
  memset(added, 0, sizeof *added);
  added->i_pic_init_qp = 26;
}

/* These values remove frame delay and keep key frames under the caller's control. Without
   B-frames, lookahead or macroblock tree no picture waits for a later one, and an infinite key
   interval with scene cuts off stops libx264 from placing periodic key frames itself. With
   b_vfr_input 0, rate control goes by the frame rate instead of timestamps. */
static void ApplyOwnPreset(x264_param_t* p) {
  p->i_keyint_max = X264_KEYINT_MAX_INFINITE;
  p->i_keyint_min = 0;
  p->i_scenecut_threshold = 0;
  p->analyse.i_subpel_refine = 2;
  p->i_bframe = 0;
  p->analyse.b_mixed_references = 0;
  p->analyse.i_trellis = 0;
  p->i_frame_reference = 1;
  p->i_threads = 1;
  p->b_sliced_threads = 1;
  p->rc.i_lookahead = 0;
  p->rc.b_mb_tree = 0;
  p->analyse.i_weighted_pred = 0;
  p->rc.f_qcompress = 0.0f;
  p->b_vfr_input = 0;
}

/* The added tune a token names (its first characters, any case), or -1. */
static int OwnTune(const char* token) {
  static const char* const kNames[6] = {"tavixverylow", "tavixlow", "tavixmedium",
                                        "tavixhigh",    "tavixveryhigh", "tavixplacebo"};
  /* No name begins with another, so the order of trial does not matter. */
  for (int i = 0; i < 6; ++i) {
    /* Comparing just the name's length makes this a prefix test: "TavixLow2" gives 1. The index
       returned is the case number in ApplyOwnTune, so the table and that switch must keep the same
       order. */
    size_t n = strlen(kNames[i]);
    if (strncasecmp(token, kNames[i], n) == 0) return i;
  }
  return -1;
}

static void ApplyOwnTune(x264_param_t* p, int tune) {
  switch (tune) {
    case 0:
      p->analyse.i_subpel_refine = 1;
      p->analyse.inter = 0;
      p->analyse.i_me_method = X264_ME_DIA;
      p->analyse.b_transform_8x8 = 0;
      p->b_cabac = 0;
      p->rc.i_aq_mode = 0;
      break;
    case 1:
      p->analyse.i_subpel_refine = 1;
      p->analyse.i_me_method = X264_ME_DIA;
      p->analyse.inter = 0;
      p->analyse.b_transform_8x8 = 0;
      break;
    case 2:
      p->analyse.i_subpel_refine = 1;
      p->analyse.inter = X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB16x16 | X264_ANALYSE_BSUB16x16;
      p->analyse.i_me_method = X264_ME_DIA;
      break;
    /* "tavixhigh" changes nothing: with the "tavix" preset it leaves sub-pixel refinement at 2,
       between the 1 of the lower tunes and the 3 of the next one. */
    case 3:
      break;
    case 4:
      p->analyse.i_subpel_refine = 3;
      break;
    case 5:
      /* libx264 lowers refinement levels of 10 and above unless trellis is 2 and adaptive
         quantisation is on, so the trellis line below belongs to this one. */
      p->analyse.i_subpel_refine = 11;
      p->analyse.b_fast_pskip = 0;
      p->analyse.i_trellis = 2;
      break;
    default:
      break;
  }
}

int avc_param_default_preset(x264_param_t* param, AvcParamAdded* added, const char* preset,
                             const char* tune) {
  int own_preset = preset != NULL && strcasecmp(preset, "tavix") == 0;
  /* Split the tunes: ours are applied here, the rest go to libx264. */
  char theirs[256] = "";
  int own[16];
  int own_count = 0;
  if (tune != NULL) {
    char copy[256];
    /* Both records are still untouched here, as they are also when the split below fails; the
       defaults are written after the tunes have been sorted. */
    if (strlen(tune) >= sizeof copy) return -1;
    strcpy(copy, tune);
    char* save = NULL;
    for (char* token = strtok_r(copy, ",./-+", &save); token != NULL;
         token = strtok_r(NULL, ",./-+", &save)) {
      int t = OwnTune(token);
      if (t >= 0) {
        if (own_count < 16) own[own_count++] = t;
      } else {
        if (theirs[0] != '\0') strcat(theirs, ",");
        if (strlen(theirs) + strlen(token) + 1 >= sizeof theirs) return -1;
        strcat(theirs, token);
      }
    }
  }
  avc_param_default(param, added);
  /* libx264 starts this call by resetting the record to its defaults, which puts its own logger
     back; that is why pf_log is set again afterwards. Our preset's name is unknown to libx264, so
     NULL goes in its place. */
  if (x264_param_default_preset(param, own_preset ? NULL : preset,
                                theirs[0] != '\0' ? theirs : NULL) < 0)
    return -1;
  param->pf_log = Silent;
  /* libx264 runs its tunes after its preset; with our preset they come first
   * here and our values (which they share in the real-time tunes) stand. */
  if (own_preset) ApplyOwnPreset(param);
  /* Tunes run in the order they were named, and a later one overrides just the fields it sets:
     "tavixlow,tavixplacebo" ends with refinement 11 but keeps the diamond search of the first. */
  for (int i = 0; i < own_count; ++i) ApplyOwnTune(param, own[i]);
  return 0;
}

static int ReadInteger(const char* value, int32_t* out) {
  char* end = NULL;
  /* Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "0x10" reads as 16. Text
     without digits, or with anything after the number, is a bad value. */
  long v = strtol(value, &end, 0);
  *out = (int32_t)v;
  return end != value && *end == '\0' ? 0 : X264_PARAM_BAD_VALUE;
}

int avc_param_parse(x264_param_t* param, AvcParamAdded* added, const char* name,
                    const char* value) {
  if (name == NULL) return X264_PARAM_BAD_NAME;
  int r = x264_param_parse(param, name, value);
  /* Anything but an unknown name is final, so a bad value for one of libx264's own options is
     reported as such and never tried against the added ones. */
  if (r != X264_PARAM_BAD_NAME) return r;
  char key[64];
  size_t n = strlen(name);
  if (n >= sizeof key) return X264_PARAM_BAD_NAME;
  /* Underscores become dashes, so "pre_denoise" and "pre-denoise" are the same option; the loop
     runs to n inclusive to copy the terminator. */
  for (size_t i = 0; i <= n; ++i) key[i] = name[i] == '_' ? '-' : name[i];
  int value_missing = value == NULL;
  /* A missing value counts as "true", which switches pre-denoise on but is a bad value for the
     integer options. */
  if (value_missing) value = "true";
  if (strcmp(key, "usage") == 0) {
    if (strstr(value, "broadcast") != NULL) added->usage = 259;
    return value_missing ? X264_PARAM_BAD_VALUE : 0;
  }
  if (strcmp(key, "broadcast") == 0) {
    if (strstr(value, "smallp") != NULL) added->usage = 259;
    return value_missing ? X264_PARAM_BAD_VALUE : 0;
  }
  if (strcmp(key, "numsmallp") == 0) return ReadInteger(value, &added->numsmallp);
  if (strcmp(key, "syncinterval") == 0) return ReadInteger(value, &added->i_sync_interval);
  if (strcmp(key, "pre-denoise") == 0) {
    if (!strcasecmp(value, "1") || !strcasecmp(value, "true") || !strcasecmp(value, "yes")) {
      added->i_pre_denoise = 1;
      return 0;
    }
    if (!strcasecmp(value, "0") || !strcasecmp(value, "false") || !strcasecmp(value, "no")) {
      added->i_pre_denoise = 0;
      return 0;
    }
    return X264_PARAM_BAD_VALUE;
  }
  return X264_PARAM_BAD_NAME;
}
