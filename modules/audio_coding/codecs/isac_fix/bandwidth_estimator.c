/*
 * The fixed-point codec's bandwidth estimator and rate model.
 */
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_bwe.h"

/* Keeps two estimates per call: the uplink rate and delay that the far end reports by index, and
   the downlink rate measured here from packet sizes and arrival gaps. Each packet's update feeds
   both. The downlink side works on the inverse of the rate including headers (2^30 / rate), which
   averages linearly with arrival time, and converts it back to a payload rate at the end. Reading
   the downlink index quantises that rate for sending back and advances the averages behind it. A
   separate rate model decides the least size of each encoded packet, from an estimate of the
   milliseconds queued at the bottleneck. */
const int16_t TavixRtcIsacfix_kQRateTable[12] = {10000, 11115, 12355, 13733, 15265, 16967,
                                                 18860, 20963, 23301, 25900, 28789, 32000};
/* A tenth of each rate above in Q16, the share a new value has in the average of sent rates: 10000
   x 6553.6 = 65536000. */
const int32_t TavixRtcIsacfix_KQRate01[12] = {65536000,  72843264,  80969728,  90000589,
                                              100040704, 111194931, 123600896, 137383117,
                                              152705434, 169738240, 188671590, 209715200};

/* The header rate is 35 bytes a packet: 280 bits in 60 ms are 4666 bit/s. The inverse limits are
   2^30 / (10000 + header rate) and 2^30 / (32000 + header rate), so the smaller number belongs to
   the highest rate. */
static void FrameConstants(IsacfixBweState* s, int16_t frame_ms) {
  if (frame_ms == 60) {
    s->header_rate = 4666;
    s->inverse_min_rate = 73213;
    s->inverse_max_rate = 29284;
  } else {
    s->header_rate = 9333;
    s->inverse_min_rate = 55539;
    s->inverse_max_rate = 25978;
  }
}

int TavixRtcIsacfix_InitBandwidthEstimator(IsacfixBweState* s) {
  memset(s, 0, sizeof(*s));
  s->prev_frame_length_ms = 60;
  s->prev_packet_rate = 1;
  /* Ten packets (-9 to 0) only set the timers before measuring starts. */
  s->update_count = -9;
  s->recv_bottleneck = 20000;
  /* These agree with the 20000 bit/s start: 2^30 / 24666 = 43531, and 24666 in Q5 is 789312. The
     averages of sent rates are in Q7, the averages of sent delays in Q9. */
  s->recv_inverse = 43531;
  s->recv_average = 789312;
  s->recv_average_sent = 2560000;
  s->jitter = 327680;
  s->short_abs_jitter = 40960;
  /* 10 ms in Q15 (a bare 10 would read as almost no delay). */
  s->max_delay = 10 << 15;
  s->max_delay_average_sent = 5120;
  s->send_average = 2560000;
  s->send_max_delay_average = 5120;
  FrameConstants(s, 60);
  return 0;
}

/* Indices 0 to 11 carry a rate with a 5 ms delay, 12 to 23 the same rates with 25 ms. Each report
   moves the averages by about a tenth: 652800 is 51 x 25 x 512, so repeated high reports settle at
   25 ms in Q9. */
int TavixRtcIsacfix_UpdateUplinkBwRec(IsacfixBweState* s, int16_t index) {
  if (index < 0 || index > 23) return -kIsacfixErrBwIndexRange;
  if (index > 11) {
    s->send_max_delay_average = (461 * s->send_max_delay_average + 652800) >> 9;
    index -= 12;
  } else {
    s->send_max_delay_average = (461 * s->send_max_delay_average + 130560) >> 9;
  }
  const uint32_t sum = (uint32_t)TavixRtcIsacfix_kQRateTable[index] * 6528u + 461u * s->send_average;
  s->send_average = sum >> 9;
  if (!s->high_speed_send) {
    /* The sum is the new average in Q16, so the limit is 28001 bit/s. It takes 66 reports in a row
       to set the flag, and a later drop doesn't clear it. */
    if (sum >= 0x6D610000u) {
      if (++s->high_speed_send_count >= 66) s->high_speed_send = 1;
    } else {
      s->high_speed_send_count = 0;
    }
  }
  return 0;
}

/* Times count 16 kHz samples, 16 to the millisecond. The reported index is applied first, so a bad
   one returns before any downlink state changes. */
int TavixRtcIsacfix_UpdateUplinkBwImpl(IsacfixBweState* s, uint16_t packet_number,
                                       int16_t frame_ms, uint32_t send_time, uint32_t arrival_time,
                                       int16_t bytes, uint16_t index) {
  const int r = TavixRtcIsacfix_UpdateUplinkBwRec(s, (int16_t)index);
  if (r < 0) return r;
  const int32_t f = frame_ms;
  /* The inverse includes the header rate, so a new frame length needs it rebuilt from the payload
     rate. A count of 10 gives the next sample a weight of about 1/11, letting the estimate adapt
     faster again. */
  if (frame_ms != s->prev_frame_length_ms && s->update_count > 0) {
    FrameConstants(s, frame_ms);
    s->update_count = 10;
    s->recv_inverse = (uint32_t)((1u << 30) / (uint32_t)(s->header_rate + s->recv_bottleneck));
  }
  const uint32_t b = (uint32_t)(uint16_t)bytes;
  /* Payload bits per second plus headers: 150 bytes in 60 ms give 19999 + 4666 = 24665. */
  const uint16_t rate = (uint16_t)(s->header_rate + (frame_ms == 60 ? ((b * 8738000u) >> 16)
                                                                     : ((b * 4369000u) >> 14)));
  /* An arrival clock that steps back gives no usable gap, so the timers restart here and the
     estimate stays as it was. */
  if (s->prev_arrival_time > arrival_time) {
    s->prev_arrival_time = arrival_time;
    s->last_update = arrival_time;
    s->last_reduction = arrival_time + 48000;
    s->received_packets = 0;
    s->prev_frame_length_ms = frame_ms;
    s->prev_packet_rate = rate;
    s->prev_packet_number = packet_number;
    return 0;
  }
  ++s->received_packets;
  int immediate = 0;
  int32_t correction = 819;
  if (s->update_count <= 0) {
    s->last_update = arrival_time;
    s->last_reduction = arrival_time + 48000;
    s->received_packets = 0;
    ++s->update_count;
  } else {
    if (s->wait_period && arrival_time - s->wait_start >= 24001) s->wait_period = 0;
    const int32_t ds = (int32_t)(send_time - s->prev_send_time);
    /* A send gap of more than two frames is a pause by the sender; silence then must not count as
       a lack of rate updates. */
    if (ds > 32 * f) {
      s->last_reduction = arrival_time + 48000;
      s->last_update = arrival_time;
      s->received_packets = 0;
    } else if (arrival_time - s->last_update >= 48001) {
      const int16_t expected = (int16_t)((arrival_time - s->last_update) / (uint32_t)(16 * f));
      if ((int32_t)s->received_packets * 1024 > expected * 922) {
        uint32_t t = arrival_time - s->last_reduction;
        if (t > 208000) t = 208000;
        const uint32_t factor = (0x1000000u + 76u * t) >> 11;
        s->recv_inverse = (uint32_t)(((uint64_t)factor * s->recv_inverse) >> 13);
        s->last_reduction = arrival_time;
      } else {
        s->last_reduction = arrival_time + 48000;
        s->last_update = arrival_time;
        s->received_packets = 0;
      }
    }
    if ((int32_t)packet_number == (int32_t)s->prev_packet_number + 1) {
      const int32_t a = (int32_t)(arrival_time - s->prev_arrival_time);
      if (!(a <= 16 * f || (s->high_speed_recv && s->high_speed_send))) {
        /* Lateness beyond the send gap plus two frames. With 60 ms frames sent 960 apart and
           arriving 10000 apart it is 10000 - 2880 = 7120, over 320 ms: the rate is cut to 0.8.
           Over 500 ms the cut is to 0.7. */
        const int32_t late = a - (ds > 0 ? ds + 32 * f : 16 * f);
        if (late >= 8001) {
          s->wait_period = 1;
          s->wait_start = arrival_time;
          correction = 717;
          immediate = 1;
        } else if (late >= 5121) {
          s->wait_period = 1;
          s->wait_start = arrival_time;
          immediate = 1;
        }
      }
      /* Packets sent below the average rate don't load the link, so their spacing says little
         about its capacity. Both packets of the pair must exceed it. */
      if (s->prev_packet_rate > s->recv_average >> 5 && rate > s->recv_average >> 5 &&
          !s->wait_period) {
        const int32_t old_count = s->update_count++;
        const int32_t c = s->update_count;
        /* A Q13 weight of 1 / count, a running mean at first; after about a hundred samples it
           stays at 82, or 1%. */
        const int32_t w = old_count > 99 ? 82 : TavixRtcSpl_DivW32W16((c >> 1) + 8192, (int16_t)c);
        int32_t al = a;
        /* The gap may lie from 10 ms below the frame duration to 25 ms above it, which bounds what
           one outlier can do. */
        if (al < 16 * f - 160) al = 16 * f - 160;
        if (al > 16 * f + 400) al = 16 * f + 400;
        const uint32_t q = (uint16_t)TavixRtcSpl_DivW32W16(((bytes + 35) >> 1) + 0x80000, (int16_t)(bytes + 35));
        const int32_t m = (int16_t)al * 8389;
        /* Seconds per bit scaled by 2^30. m is the gap in seconds in Q27, split at 15 bits so that
           the products fit 32 bits. A gap of 960 with 150 bytes gives 43532, or 24665 bit/s. */
        uint32_t ci = ((((uint32_t)(m & 0x7FFF) * q) >> 15) + (uint32_t)(m >> 15) * q) >> 4;
        if (ci < s->inverse_max_rate) ci = s->inverse_max_rate;
        if (ci > s->inverse_min_rate) ci = s->inverse_min_rate;
        s->recv_inverse = (uint32_t)(((uint64_t)(8192 - w) * s->recv_inverse + (uint64_t)w * ci) >> 13);
        s->last_update = arrival_time;
        s->last_reduction = arrival_time + 48000;
        s->received_packets = 0;
        if (s->recv_average != 0) {
          const uint32_t avg = s->recv_average;
          /* The time the packet should take at the average rate, in Q10 ms: 185 bytes with headers
             at 24666 bit/s give 61448, about 60 ms. Its difference from the measured gap drives
             the jitter averages. */
          const uint32_t proj = (((((avg >> 1) | 0x80000000u) / avg) * 8000u >> 4) * (uint32_t)(bytes + 35)) >> 12;
          const int32_t big_a = al * 64;
          const int32_t e = big_a > (int32_t)proj ? big_a - (int32_t)proj : (int32_t)proj - big_a;
          const int32_t sign = big_a > (int32_t)proj ? 1 : -1;
          const int32_t u = w >> 3;
          /* u e 32 reaches 10^10: in 64 bits. */
          int64_t j = ((int64_t)(1024 - u) * s->jitter + (int64_t)u * e * 32) >> 10;
          s->jitter = j > 327680 ? 327680 : (int32_t)j;
          s->short_abs_jitter = (int32_t)(((int64_t)973 * s->short_abs_jitter + (int64_t)408 * e) >> 10);
          s->short_jitter = (int32_t)(((int64_t)3891 * s->short_jitter + (int64_t)sign * e * 1640) / 4096);
        }
      }
    }
  }
  if (s->recv_inverse < s->inverse_max_rate) s->recv_inverse = s->inverse_max_rate;
  if (s->recv_inverse > s->inverse_min_rate) s->recv_inverse = s->inverse_min_rate;
  s->prev_frame_length_ms = frame_ms;
  s->prev_packet_rate = rate;
  s->prev_packet_number = packet_number;
  if (s->prev_arrival_time != 0xFFFFFFFFu) s->max_delay = 3 * s->jitter;
  s->prev_arrival_time = arrival_time;
  s->prev_send_time = send_time;
  /* The clamp above keeps the divisor from zero and the payload rate near 10000 to 32000. */
  s->recv_bottleneck = (int32_t)((1u << 30) / s->recv_inverse) - s->header_rate;
  if (immediate) {
    /* The cut is applied after the normal update, with a floor of 10000: 20000 x 819 >> 10 =
       15996. The averages and the inverse are reset to match, or the next packet would pull the
       rate back up. */
    const int32_t x = s->recv_bottleneck * correction;
    s->recv_bottleneck = x < 10240000 ? 10000 : x >> 10;
    s->recv_average = (uint32_t)(s->recv_bottleneck + s->header_rate) << 5;
    s->recv_average_sent = (uint32_t)s->recv_bottleneck << 7;
    s->short_jitter = 0;
    s->recv_inverse = (uint32_t)((1u << 30) / (uint32_t)(s->recv_bottleneck + s->header_rate));
  }
  return 0;
}

/* Reads the frame length and then the bandwidth index, in stream order, which advances the reader.
   A decoding error is returned before the estimator changes. */
int TavixRtcIsacfix_EstimateBandwidth(IsacfixBweState* s, IsacfixBitReader* r, int16_t bytes,
                                      uint16_t packet_number, uint32_t send_time,
                                      uint32_t arrival_time) {
  int16_t samples = 0, index = 0;
  int n = TavixRtcIsacfix_DecodeFrameLen(r, &samples);
  if (n < 0) return n;
  n = TavixRtcIsacfix_DecodeSendBandwidth(r, &index);
  if (n < 0) return n;
  const int16_t frame_ms = (int16_t)(samples * 1000 / 16000);
  n = TavixRtcIsacfix_UpdateUplinkBwImpl(s, packet_number, frame_ms, send_time, arrival_time, bytes,
                                         (uint16_t)index);
  return n < 0 ? n : 0;
}

int16_t TavixRtcIsacfix_GetDownlinkBandwidth(const IsacfixBweState* s) {
  int64_t sv = 0;
  /* No short-term jitter measured yet: no adjustment (0 / 0 otherwise). */
  if (s->short_abs_jitter > 0) {
    const uint32_t q = 0x80000000u / (uint32_t)s->short_abs_jitter;
    /* Signed over absolute short-term jitter, brought to Q8 below. Positive means packets lately
       came later than expected. */
    const int32_t v = (int32_t)((uint32_t)(s->short_jitter >> 4) * q);
    sv = v / 524288;
  }
  /* The rate is scaled by 1 - r (0.15 + 0.15 r^2) for the ratio r. At r = 1 a bottleneck of 20000
     becomes 14030, at r = -1 it becomes 25968. */
  const int64_t m = ((sv * sv * 38) >> 8) + 9830;
  const int64_t p = m * sv;
  const int64_t f = sv >= 0 ? 65536 - (p >> 8) : 65536 + ((-p) >> 8);
  const int64_t y = (f >> 2) * s->recv_bottleneck;
  if (y < 0x9C40000) return 10000;
  if (y > 0x1F403FFF) return 32000;
  return (int16_t)(y >> 14);
}

/* Not a plain getter: each call advances the averages, so a repeated call for one packet would
   count it twice. */
uint16_t TavixRtcIsacfix_GetDownlinkBwIndexImpl(IsacfixBweState* s) {
  const int32_t rate = TavixRtcIsacfix_GetDownlinkBandwidth(s);
  s->recv_average = (uint32_t)(((uint64_t)(uint32_t)(s->header_rate + rate) * 3264 +
                                (uint64_t)922 * s->recv_average) >> 10);
  int k = 1;
  while (k < 11 && rate > TavixRtcIsacfix_kQRateTable[k]) ++k;
  /* 0.9 of the old average in Q16. The index chosen brings the new average, not the single value,
     nearest to the rate. With both at 20000, the candidates 20963 and 18860 miss by 96 and 114, so
     index 7 wins. */
  const int64_t e = (int64_t)s->recv_average_sent * 461 - (((int64_t)s->recv_average_sent * 25) >> 7);
  const int64_t x1 = TavixRtcIsacfix_KQRate01[k] - ((int64_t)rate << 16) + e;
  const int64_t x2 = ((int64_t)rate << 16) - TavixRtcIsacfix_KQRate01[k - 1] - e;
  const int index = x1 > x2 ? k - 1 : k;
  s->recv_average_sent = (uint32_t)((e + TavixRtcIsacfix_KQRate01[index]) >> 9);
  if (!s->high_speed_recv) {
    if (s->recv_average_sent > 3584000u) {
      if (++s->high_speed_recv_count >= 66) s->high_speed_recv = 1;
    } else {
      s->high_speed_recv_count = 0;
    }
  }
  int32_t d = s->max_delay >> 15;
  if (d < 5) d = 5;
  if (d > 25) d = 25;
  const int64_t dq = (int64_t)d << 18;
  const int64_t h = (int64_t)s->max_delay_average_sent * 461;
  int bit;
  /* The same choice between 25 and 5 ms in Q18. For d = 10 and an average of 10 ms the high
     candidate misses by 391680 and the low by 130560, so the bit is 0. */
  if (h + 652800 - dq > dq - 130560 - h) {
    s->max_delay_average_sent = (int32_t)((h + 130560) >> 9);
    bit = 0;
  } else {
    s->max_delay_average_sent = (int32_t)((h + 652800) >> 9);
    bit = 1;
  }
  return (uint16_t)(index + 12 * bit);
}

/* Takes 64 bits so that a sum is clamped before it is narrowed. */
static int16_t Limit(int64_t v, int16_t lo, int16_t hi) {
  return (int16_t)(v < lo ? lo : (v > hi ? hi : v));
}

int16_t TavixRtcIsacfix_GetUplinkBandwidth(const IsacfixBweState* s) {
  return Limit(s->send_average >> 7, 10000, 32000);
}

int16_t TavixRtcIsacfix_GetUplinkMaxDelay(const IsacfixBweState* s) {
  return Limit(s->send_max_delay_average >> 9, 5, 25);
}

int16_t TavixRtcIsacfix_GetDownlinkMaxDelay(const IsacfixBweState* s) {
  return Limit(s->max_delay >> 15, 5, 25);
}

void TavixRtcIsacfix_InitRateModel(IsacfixRateModel* m) {
  m->exceed = 0;
  m->time_since_exceed = 0;
  m->burst_counter = 0;
  m->initial_counter = 15;
  m->buffered_ms = 1;
}

/* Returns the least payload size and books the larger of it and `bytes` as sent. rate is in Q9
   bit/s. Of the first 15 packets, the last five ask for 20000 bit/s, which is 75 bytes for 30 ms. */
int16_t TavixRtcIsacfix_GetMinBytes(IsacfixRateModel* m, int16_t bytes, int16_t frame_samples,
                                    int16_t bottleneck, int16_t max_delay) {
  const int32_t f = frame_samples > 0 ? frame_samples : 480;
  const int32_t n = bottleneck > 0 ? bottleneck : 1;
  const int32_t d = max_delay;
  int64_t rate = 0;
  if (m->initial_counter > 0) {
    const int16_t old = m->initial_counter--;
    rate = old < 6 ? 10240000 : 0;
  } else if (m->burst_counter) {
    const int32_t b = m->buffered_ms;
    /* A burst fills the queue towards max_delay, pushing harder while it is below two thirds of
       it. With n = 20000, d = 25, b = 20 and 480 samples, the factor is 592 / 512 and the minimum
       86 bytes. */
    if (b < (d * 342) >> 9) {
      rate = (int64_t)n * (((((4096 / (3 * f)) * d) & 0x7FFFFFF8) * 2) + 512);
    } else {
      const int32_t g = 4096 / f;
      if (b < d) {
        rate = (int64_t)n * ((((g * (d - b)) & 0x7FFFFFF8) * 2) + 512);
      } else if (16 * (b - d) < f) {
        rate = (int64_t)n * (512 - ((g * 16 * (b - d)) >> 3));
      }
      if (rate < 532 * (int64_t)n) rate += 22 * (int64_t)n;
    }
    --m->burst_counter;
  }
  const int32_t min_bytes = (int32_t)((uint64_t)((rate + 256) >> 9) * (uint64_t)f / 128000u);
  const int32_t size = min_bytes > bytes ? min_bytes : bytes;
  /* The times saturate: a long call would wrap 16 bits. */
  if ((int64_t)size * 128000 / f > (n * 517) >> 9) {
    /* The limit is about 1% above the bottleneck. The first frame over it still adds its duration;
       each further one in a row takes off 400 ms. */
    if (m->exceed) {
      m->time_since_exceed = (int16_t)(m->time_since_exceed > 400 ? m->time_since_exceed - 400 : 0);
    } else {
      m->time_since_exceed = Limit((int32_t)m->time_since_exceed + (f >> 4), 0, 32767);
      m->exceed = 1;
    }
  } else {
    m->exceed = 0;
    m->time_since_exceed = Limit((int32_t)m->time_since_exceed + (f >> 4), 0, 32767);
  }
  /* After more than 800 ms without sustained excess, a new burst is due: three packets, or two if
     this one already exceeded. */
  if (m->time_since_exceed >= 801 && m->burst_counter == 0) m->burst_counter = m->exceed ? 2 : 3;
  /* Queue change is sending time less frame duration: 100 bytes at 20000 bit/s take 40 ms, so a 30
     ms frame adds 10. */
  m->buffered_ms = Limit((int64_t)size * 8000 / n - (f >> 4) + m->buffered_ms, 0, 2000);
  return (int16_t)min_bytes;
}

/* Books a packet whose size was set elsewhere. It also ends the start-up phase, but leaves the
   burst state alone. */
void TavixRtcIsacfix_UpdateRateModel(IsacfixRateModel* m, int16_t bytes, int16_t frame_samples,
                                     int16_t bottleneck) {
  const int32_t n = bottleneck > 0 ? bottleneck : 1;
  m->initial_counter = 0;
  m->buffered_ms = Limit((int64_t)bytes * 8000 / n - (frame_samples >> 4) + m->buffered_ms, 0, 32767);
}

/* The gap between 18000 and 27000 is hysteresis: at 20000 either length stays, so a wavering rate
   doesn't toggle it. */
int16_t TavixRtcIsacfix_GetNewFrameLength(int16_t bottleneck, int16_t frame_samples) {
  if (frame_samples == 960) return bottleneck >= 27000 ? 480 : 960;
  if (frame_samples == 480) return bottleneck < 18000 ? 960 : 480;
  return -1;
}

/* Linear in the rate: 20000 gives 9765 - 22500 = -12735. */
int16_t TavixRtcIsacfix_GetSnr(int16_t bottleneck, int16_t frame_samples) {
  if (frame_samples != 480 && frame_samples != 960) return -1;
  return (int16_t)(((bottleneck * 32000) >> 16) - 22500);
}
