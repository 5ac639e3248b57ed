/* The H.264 decoder behind three plain functions over an opaque handle,
 * backed by libavcodec. Each call takes one access unit and hands back at
 * most one picture (pointers into the decoder's own frame, valid until the
 * next call on the handle) with its type, coded number and whether it is
 * intact: decoded without error from references that were intact. */
#ifndef VIDEO_CODECS_H264DEC_H264_DECODER_H_
#define VIDEO_CODECS_H264DEC_H264_DECODER_H_

#include <stdint.h>

#include "video_codecs/h264enc/h264_encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AvcDecHandle AvcDecHandle;

/* Access units above this size are refused. */
#define AVC_DEC_MAX_UNIT_BYTES (16 * 1024 * 1024)

AvcDecHandle* initAvcDecoder(void);
/* 1: a picture is in |out|; 0: no picture yet (|out| untouched); -1: the
 * unit could not be decoded or is refused (|out| untouched). */
int32_t decodeOneAvcFrame(AvcDecHandle* h, const uint8_t* data, int32_t size, Image* out);
/* Which access unit (counted from 0 in the order given) the last picture
 * came from: with reordering it is an earlier one; -1 before any. */
int64_t avc_dec_picture_unit(const AvcDecHandle* h);
/* 0; null is accepted. */
int32_t releaseAvcDecoder(AvcDecHandle* h);

#ifdef __cplusplus
}
#endif

#endif
