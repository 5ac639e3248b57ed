/* libx264's parameter functions with this encoder's additions: the
 * "tavix" preset, six tunes, five options, and the fields they write that
 * libx264's record has no place for. Everything else is libx264's own. */
#ifndef VIDEO_CODECS_H264ENC_H264_ENCODER_PARAMS_H_
#define VIDEO_CODECS_H264ENC_H264_ENCODER_PARAMS_H_

#include <stdint.h>
#include <x264.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AvcParamAdded {
  int32_t usage;
  int32_t numsmallp;
  int32_t i_pre_denoise;
  int32_t i_sync_interval;
  int32_t i_pic_init_qp;
  int32_t i_pps_id;
  int32_t i_keyint_sec;
} AvcParamAdded;

/* libx264's defaults; every added field 0, i_pic_init_qp 26; no log output. */
void avc_param_default(x264_param_t* param, AvcParamAdded* added);
/* As libx264's (preset by name or number 0 to 9, tunes split at ",./-+"),
 * with the added preset and tunes; 0, or -1 for an unknown preset or tune. */
int avc_param_default_preset(x264_param_t* param, AvcParamAdded* added, const char* preset,
                             const char* tune);
/* As libx264's, then the added options; 0, -1 unknown name, -2 bad value. */
int avc_param_parse(x264_param_t* param, AvcParamAdded* added, const char* name,
                    const char* value);

#ifdef __cplusplus
}
#endif

#endif
