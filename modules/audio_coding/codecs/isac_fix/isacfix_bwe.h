/* The fixed-point codec's bandwidth estimator and rate model: the receiver's
 * bottleneck and jitter estimate, the index carried back in every payload,
 * the sender's use of received indices, the minimum payload size, and the
 * frame-length and noise-target rules. Times are samples at 16 kHz. */
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_BWE_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_BWE_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One struct serves both directions, so the calls for received packets and those for the uplink
   need the same instance, set up by the init call first. */
typedef struct IsacfixBweState {
  int16_t prev_frame_length_ms;
  /* Wraps from 65535 to 0. Integer promotion makes 0 - 65535 equal -65535, so a difference gives
     the step of 1 only after conversion back to uint16_t. */
  uint16_t prev_packet_number;
  /* At 16 kHz a 32-bit time wraps after 2^32 / 16000, about 268435 s or 74.6 hours; differences
     stay right across the wrap only in uint32_t arithmetic. */
  uint32_t prev_send_time;
  uint32_t prev_arrival_time;
  uint16_t prev_packet_rate;
  uint32_t last_update;
  uint32_t last_reduction;
  int32_t update_count;
  int32_t recv_bottleneck;
  uint32_t recv_inverse;
  uint32_t recv_average;
  uint32_t recv_average_sent;
  uint32_t inverse_min_rate;
  uint32_t inverse_max_rate;
  int32_t jitter;
  int32_t short_jitter;
  int32_t short_abs_jitter;
  int32_t max_delay;
  int32_t max_delay_average_sent;
  int16_t header_rate;
  uint32_t send_average;
  int32_t send_max_delay_average;
  uint16_t received_packets;
  uint16_t high_speed_recv;
  uint16_t high_speed_recv_count;
  uint16_t wait_period;
  uint32_t wait_start;
  uint16_t high_speed_send_count;
  uint16_t high_speed_send;
} IsacfixBweState;

/* Separate from the estimator's state: the functions using it get the bottleneck as an argument. */
typedef struct IsacfixRateModel {
  int16_t exceed;
  int16_t time_since_exceed;
  int16_t burst_counter;
  int16_t initial_counter;
  int16_t buffered_ms;
} IsacfixRateModel;

/* Lies outside the coder's 6430..6690 codes, so the two sets cannot be confused. */
enum { kIsacfixErrBwIndexRange = 6240 };

extern const int16_t TavixRtcIsacfix_kQRateTable[12];
extern const int32_t TavixRtcIsacfix_KQRate01[12];

int TavixRtcIsacfix_InitBandwidthEstimator(IsacfixBweState* s);
/* Takes the live range decoder, so each symbol read here moves the position and interval that
   later reads continue from. */
int TavixRtcIsacfix_EstimateBandwidth(IsacfixBweState* s, IsacfixBitReader* r, int16_t bytes,
                                      uint16_t packet_number, uint32_t send_time,
                                      uint32_t arrival_time);
/* The frame length is in milliseconds here but in samples in the rate model: 30 ms is 480 samples. */
int TavixRtcIsacfix_UpdateUplinkBwImpl(IsacfixBweState* s, uint16_t packet_number,
                                       int16_t frame_ms, uint32_t send_time, uint32_t arrival_time,
                                       int16_t bytes, uint16_t index);
int TavixRtcIsacfix_UpdateUplinkBwRec(IsacfixBweState* s, int16_t index);
/* Unlike the getters below, this takes the state non-const, so a call may change it. */
uint16_t TavixRtcIsacfix_GetDownlinkBwIndexImpl(IsacfixBweState* s);
/* int16_t holds the top rate of 32000 bit/s, but nothing above 32767. */
int16_t TavixRtcIsacfix_GetDownlinkBandwidth(const IsacfixBweState* s);
int16_t TavixRtcIsacfix_GetDownlinkMaxDelay(const IsacfixBweState* s);
int16_t TavixRtcIsacfix_GetUplinkBandwidth(const IsacfixBweState* s);
int16_t TavixRtcIsacfix_GetUplinkMaxDelay(const IsacfixBweState* s);

void TavixRtcIsacfix_InitRateModel(IsacfixRateModel* m);
int16_t TavixRtcIsacfix_GetMinBytes(IsacfixRateModel* m, int16_t bytes, int16_t frame_samples,
                                    int16_t bottleneck, int16_t max_delay);
/* At 32000 bit/s, 480 samples carry 32000 x 480 / 16000 / 8 = 120 bytes; the product needs 32
   bits. */
void TavixRtcIsacfix_UpdateRateModel(IsacfixRateModel* m, int16_t bytes, int16_t frame_samples,
                                     int16_t bottleneck);
int16_t TavixRtcIsacfix_GetNewFrameLength(int16_t bottleneck, int16_t frame_samples);
int16_t TavixRtcIsacfix_GetSnr(int16_t bottleneck, int16_t frame_samples);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_CODING_CODECS_ISAC_FIX_ISACFIX_BWE_H_ */
