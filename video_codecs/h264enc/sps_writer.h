/* The encoder's SPS as the system sends it: profile_idc 100 with every
 * constraint flag 0, and level 9 written as 11. */
#ifndef VIDEO_CODECS_H264ENC_SPS_WRITER_H_
#define VIDEO_CODECS_H264ENC_SPS_WRITER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* |in| is one SPS NAL unit with its start code. Writes the rewritten unit
 * (with a 4-byte start code) into |out|; its length, or -1 when the unit
 * cannot be read or would not fit (the caller then keeps it as it is). */
int32_t avc_enc_rewrite_sps(const uint8_t* in, int32_t size, uint8_t* out, int32_t capacity);

/* The SPS fields that shape the slice headers libx264 writes: |out| gets
 * log2_max_frame_num, pic_order_cnt_type and log2_max_pic_order_cnt_lsb (0
 * unless the type is 0). 0, or -1 when |in| is no readable SPS unit. */
int32_t avc_enc_read_slice_syntax(const uint8_t* in, int32_t size, int32_t out[3]);

#ifdef __cplusplus
}
#endif

#endif
