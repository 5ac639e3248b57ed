/* The iSAC fixed-point codec's interface: 16 kHz wideband speech in 30 or
 * 60 ms packets at 10000..32000 bit/s, reading and writing the
 * floating-point codec's payloads, with packet-loss concealment. Nothing in
 * this system calls it. */
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IsacfixInstance IsacfixInstance;

int16_t TavixRtcIsacfix_AssignSize(int* size);
int16_t TavixRtcIsacfix_Assign(IsacfixInstance** inst, void* memory);
int16_t TavixRtcIsacfix_Create(IsacfixInstance** inst);
/* The re-encoding store, cleared. */
int16_t TavixRtcIsacfix_CreateInternal(IsacfixInstance* inst);
int16_t TavixRtcIsacfix_FreeInternal(IsacfixInstance* inst);
int16_t TavixRtcIsacfix_Free(IsacfixInstance* inst);
int16_t TavixRtcIsacfix_EncoderInit(IsacfixInstance* inst, int16_t coding_mode);
/* 160 samples; 0 while a packet is incomplete, its length when complete
 * (written to `payload`, which takes 400 bytes), -1 on failure. */
int16_t TavixRtcIsacfix_Encode(IsacfixInstance* inst, const int16_t* speech, uint8_t* payload);
int16_t TavixRtcIsacfix_GetNewBitStream(IsacfixInstance* inst, int16_t bw_index, float scale,
                                        uint8_t* payload);
int16_t TavixRtcIsacfix_DecoderInit(IsacfixInstance* inst);
int16_t TavixRtcIsacfix_UpdateBwEstimate1(IsacfixInstance* inst, const uint8_t* payload,
                                          int32_t packet_size, uint16_t rtp_seq, uint32_t arrival);
int16_t TavixRtcIsacfix_UpdateBwEstimate(IsacfixInstance* inst, const uint8_t* payload,
                                         int32_t packet_size, uint16_t rtp_seq, uint32_t send_ts,
                                         uint32_t arrival);
/* 480 or 960 samples (the buffer takes 960), or -1. */
int16_t TavixRtcIsacfix_Decode(IsacfixInstance* inst, const uint8_t* payload, int16_t length,
                               int16_t* speech, int16_t* speech_type);
int16_t TavixRtcIsacfix_DecodePlc(IsacfixInstance* inst, int16_t* speech, int16_t frames);
int16_t TavixRtcIsacfix_Control(IsacfixInstance* inst, int16_t rate, int16_t frame_ms);
int16_t TavixRtcIsacfix_ControlBwe(IsacfixInstance* inst, int16_t rate, int16_t frame_ms,
                                   int16_t enforce_frame_size);
int16_t TavixRtcIsacfix_GetDownLinkBwIndex(IsacfixInstance* inst, int16_t* index);
int16_t TavixRtcIsacfix_UpdateUplinkBw(IsacfixInstance* inst, int16_t index);
/* From the first (at most 10) of `length` bytes. */
int16_t TavixRtcIsacfix_ReadFrameLen(const uint8_t* payload, int32_t length, int16_t* frame_length);
int16_t TavixRtcIsacfix_ReadBwIndex(const uint8_t* payload, int32_t length, int16_t* index);
int16_t TavixRtcIsacfix_GetErrorCode(IsacfixInstance* inst);
int32_t TavixRtcIsacfix_GetUplinkBw(IsacfixInstance* inst);
int16_t TavixRtcIsacfix_GetNewFrameLen(IsacfixInstance* inst);
int16_t TavixRtcIsacfix_SetMaxPayloadSize(IsacfixInstance* inst, int16_t bytes);
int16_t TavixRtcIsacfix_SetMaxRate(IsacfixInstance* inst, int32_t rate);
/* Writes "3.6.0" and its terminating zero. */
void TavixRtcIsacfix_version(char* version);

/* Inspection for tests. */
int16_t TavixRtcIsacfix_GetPayloadLimits(IsacfixInstance* inst, int16_t* limit30, int16_t* limit60);
int16_t TavixRtcIsacfix_GetBottleneck(IsacfixInstance* inst);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_H_ */
