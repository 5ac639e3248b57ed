/* Channel adaptation: the receiver's estimate of the bottleneck rate and
 * jitter of the packets it gets, the index that carries it back, the
 * sender's use of the indices it receives, the rate model of the minimum
 * packet size, and the rate, frame-length and SNR rules. State values are
 * single precision; every expression runs in double and is rounded where it
 * is stored. */
#include <math.h>
#include <string.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"

/* Arrival spacing, send spacing and packet size of incoming packets feed a running mean of seconds
   per bit and of jitter, kept in one estimator record. TavixRtcIsac_GetDownlinkBwJitIndexImpl
   quantises that result into an index, and the uplink updates apply an index received from the
   other side to the send averages in the same record. The estimator must be initialised first,
   since zeroed fields would divide by zero. The rate model is a separate record, which decides
   when a packet has to be padded so that the bottleneck gets probed. The last three functions hold
   no state and map a rate to band rates, frame length and SNR. */
enum {
  kHeaderBytes = 35,
  kMinRate = 10000,
  kMaxRate = 56000,
  kMinDelay = 5,
  kMaxDelay = 25,
  kMaxPacketBytes = 600
};

/* Neighbouring entries differ by a constant ratio of about 1.11, so the relative step is even over
   the range. The search in TavixRtcIsac_GetDownlinkBwJitIndexImpl needs ascending order. */
static const float kQRateTableWb[12] = {10000.0f,   11115.3f, 12355.1f, 13733.1f,
                                        15264.8f,   16967.3f, 18859.8f, 20963.3f,
                                        23301.4f,   25900.3f, 28789.0f, 32000.0f};
/* The first eight entries equal the wideband table; from there the steps are a constant 2189.8
   bit/s up to kMaxRate. */
static const float kQRateTableSwb[24] = {
    10000.0f, 11115.3f, 12355.1f, 13733.1f, 15264.8f, 16967.3f, 18859.8f, 20963.3f,
    23153.1f, 25342.9f, 27532.7f, 29722.5f, 31912.3f, 34102.1f, 36291.9f, 38481.7f,
    40671.4f, 42861.2f, 45051.0f, 47240.8f, 49430.6f, 51620.4f, 53810.2f, 56000.0f};

/* Bits per second spent on headers at one packet per frame: 280000 / 30 ms is about 9333, and 60
   ms frames halve it to about 4667. */
static double HeaderRate(int frameMs) {
  return (double)(kHeaderBytes * 8 * 1000) / frameMs;
}

/* Refuses unsupported sampling rates before touching the record, so a failed call leaves the old
   state in place. */
int TavixRtcIsac_InitBandwidthEstimator(IsacBwEstimator* bwe, int encoderRateKHz,
                                        int decoderRateKHz) {
  if ((encoderRateKHz != 16 && encoderRateKHz != 32) ||
      (decoderRateKHz != 16 && decoderRateKHz != 32)) {
    return -1;
  }
  memset(bwe, 0, sizeof(*bwe));
  const int wide = decoderRateKHz == 16;
  bwe->prev_frame_length = wide ? 60 : 30;
  bwe->prev_rec_rtp_rate = 1.0f;
  /* Counts up from -9 to 1, so the first ten packets only set the reference times and measure
     nothing. */
  bwe->count_tot_updates_rec = -9;
  bwe->rec_bw = wide ? 20000 : 56000;
  bwe->rec_header_rate = (float)HeaderRate(bwe->prev_frame_length);
  /* The estimate is kept as time per bit with the header rate included; rec_bw is the payload rate
     alone. Code that changes rec_bw or the header rate has to recompute this reciprocal. */
  bwe->rec_bw_inv = (float)(1.0 / ((double)bwe->rec_bw + bwe->rec_header_rate));
  bwe->rec_bw_avg = (float)((double)bwe->rec_bw + bwe->rec_header_rate);
  bwe->rec_bw_avg_Q = (float)bwe->rec_bw;
  bwe->rec_jitter = 10.0f;
  bwe->rec_jitter_short_term_abs = 5.0f;
  bwe->rec_max_delay = 10.0f;
  bwe->rec_max_delay_avg_Q = 10.0f;
  bwe->send_bw_avg = encoderRateKHz == 16 ? 20000.0f : 56000.0f;
  bwe->send_max_delay_avg = 10.0f;
  return 0;
}

/* Moves the send averages a tenth of the way to the received value. At 16 kHz the index also
   carries the jitter bit: 14 means bit 1 and table entry 2, so an average of 20000 becomes 18000 +
   1235.5 = 19235.5. At 32 kHz the delay is left to TavixRtcIsac_UpdateUplinkJitter. */
int TavixRtcIsac_UpdateUplinkBwImpl(IsacBwEstimator* bwe, int16_t index, int encoderRateKHz) {
  if (index < 0 || index > 23) return -kIsacErrBwIndexRange;
  if (encoderRateKHz == 16) {
    if (index > 11) {
      index -= 12;
      /* 2.5 and 0.5 are a tenth of kMaxDelay and kMinDelay, the two values the jitter bit can
         stand for. */
      bwe->send_max_delay_avg = (float)(0.9 * bwe->send_max_delay_avg + 2.5);
    } else {
      bwe->send_max_delay_avg = (float)(0.9 * bwe->send_max_delay_avg + 0.5);
    }
    bwe->send_bw_avg = (float)(0.9 * bwe->send_bw_avg + 0.1 * kQRateTableWb[index]);
  } else {
    bwe->send_bw_avg = (float)(0.9 * bwe->send_bw_avg + 0.1 * kQRateTableSwb[index]);
  }
  return 0;
}

int TavixRtcIsac_UpdateUplinkJitter(IsacBwEstimator* bwe, int32_t flag) {
  /* The jitter bit is a bit: anything else is no coder's value. */
  if (flag != 0 && flag != 1) return -kIsacErrBwIndexRange;
  bwe->send_max_delay_avg = (float)(0.9 * bwe->send_max_delay_avg + (flag > 0 ? 2.5 : 0.5));
  return 0;
}

/* Opens a new window for the decay of the estimate. The reduction time lies 3 s ahead, the same
   span the caller waits before reducing, so the first reduction covers just the time beyond those
   3 s. */
static void ResetUpdate(IsacBwEstimator* bwe, uint32_t arr) {
  bwe->last_update_ts = arr;
  bwe->last_reduction_ts = arr + 48000u; /* 3 s */
  bwe->num_pkts_rec = 0;
}

/* Timestamps are in 16 kHz ticks, 16 per millisecond. A packet can act in three ways: a long time
   without a measurement lowers the estimate, a measurement moves the running mean, and heavy
   lateness cuts the rate at once through correction and immediate. */
int TavixRtcIsac_UpdateBandwidthEstimator(IsacBwEstimator* bwe, int32_t rtpSeq, int32_t frameMs,
                                          uint32_t sendTs, uint32_t arrTs, size_t packetBytes) {
  if (frameMs <= 0) return -1;
  int immediate = 0;
  double correction = 1.0;
  if (frameMs != bwe->prev_frame_length) bwe->rec_header_rate = (float)HeaderRate(frameMs);
  const double rate = (double)packetBytes * 8000.0 / frameMs + bwe->rec_header_rate;

  if (arrTs < bwe->prev_rec_arr_ts) {
    /* The arrival clock went back: start counting again from here. */
    ResetUpdate(bwe, arrTs);
    bwe->prev_frame_length = frameMs;
    bwe->prev_rec_rtp_rate = (float)rate;
    bwe->prev_rec_rtp_number = rtpSeq;
    return 0;
  }
  bwe->num_pkts_rec++;
  if (bwe->count_tot_updates_rec < 1) {
    ResetUpdate(bwe, arrTs);
    bwe->count_tot_updates_rec++;
  } else {
    if (bwe->in_wait_period > 0) bwe->in_wait_period--;
    if (bwe->in_wait_late_pkts > 0) bwe->in_wait_late_pkts--;
    /* Unsigned subtraction keeps the difference right when the timestamp wraps. */
    const double send_diff = (double)(uint32_t)(sendTs - bwe->prev_rec_send_ts);
    /* 32 ticks per millisecond of frame is two frame lengths, 960 ticks for 30 ms. A longer gap
       between sends says nothing about the channel and restarts the window. */
    if (send_diff <= 32.0 * frameMs) {
      const double since_update_ms = (double)(uint32_t)(arrTs - bwe->last_update_ts) * 1000.0 / 16000.0;
      if (since_update_ms > 3000.0) {
        const int expected = (int)(since_update_ms / frameMs);
        /* Lowers the estimate only if over nine tenths of the expected packets came. With 30 ms
           frames after 3030 ms, 101 are expected and 91 are enough; with fewer, the window
           restarts. */
        if (expected > 0 && (double)bwe->num_pkts_rec / expected > 0.9) {
          const double since_reduction_ms =
              (double)(uint32_t)(arrTs - bwe->last_reduction_ts) * 1000.0 / 16000.0;
          /* The rate decays by 0.005 % per millisecond since the last reduction, about 4.9 % over
             one second. */
          const float factor = (float)pow(0.99995, since_reduction_ms);
          /* After a very long time the power rounds to zero in single precision and the division
             would give infinity. The replacement equals the initial wideband value, 20000 plus the
             60 ms header rate. */
          if (factor == 0.0f) {
            bwe->rec_bw_inv = (float)(1.0 / 24666.667);
          } else {
            bwe->rec_bw_inv = (float)(bwe->rec_bw_inv / (double)factor);
          }
          bwe->last_reduction_ts = arrTs;
        } else {
          ResetUpdate(bwe, arrTs);
        }
      }
    } else {
      ResetUpdate(bwe, arrTs);
    }
    if (frameMs != bwe->prev_frame_length) {
      /* Gives the next measurement a weight of 1/11, so the estimate adapts faster after a change
         of frame length. */
      bwe->count_tot_updates_rec = 10;
      bwe->rec_header_rate = (float)HeaderRate(frameMs);
      bwe->rec_bw_inv = (float)(1.0 / ((double)bwe->rec_bw + bwe->rec_header_rate));
    }
    double arr_diff = (double)(uint32_t)(arrTs - bwe->prev_rec_arr_ts);
    /* Ticks by which the packet took longer to arrive than to be sent. Equal send times fall back
       to the nominal frame length. */
    const double late = send_diff > 0.0 ? arr_diff - send_diff : arr_diff - 16.0 * frameMs;
    if (late > 0.0 && bwe->in_wait_late_pkts == 0) {
      bwe->num_consec_late_pkts++;
      bwe->consec_latency = (float)(bwe->consec_latency + late);
    } else {
      bwe->num_consec_late_pkts = 0;
      bwe->consec_latency = 0.0f;
    }
    if (bwe->num_consec_late_pkts > 50) {
      /* Traced: 51 packets of 30 ms, each 160 ticks late, sum to 8160 ticks or 510 ms. The mean is
         10 ms, the correction 30 / 40 = 0.75, and lateness is then ignored for about 510 / 30 = 17
         packets. */
      const double mean_ms = (double)bwe->consec_latency / 16.0 / bwe->num_consec_late_pkts;
      correction = (double)frameMs / (frameMs + mean_ms);
      immediate = 1;
      bwe->in_wait_late_pkts = (int16_t)((double)bwe->consec_latency / 16.0 / 30.0);
    }
    /* Across a lost packet the arrival spacing covers more than this packet's bits, so only direct
       successors are measured. */
    if (rtpSeq == bwe->prev_rec_rtp_number + 1) {
      if (arr_diff > 16.0 * frameMs) {
        /* Lateness above 500 ms cuts the rate to 0.7, above 320 ms to 0.8. The wait of 55 or 44
           packets keeps one delay spike from cutting repeatedly, and also suspends the measurement
           below. */
        if (late > 8000.0 && bwe->in_wait_period == 0) {
          correction = 0.7;
          bwe->in_wait_period = 55;
          immediate = 1;
        } else if (late > 5120.0 && bwe->in_wait_period == 0) {
          correction = 0.8;
          bwe->in_wait_period = 44;
          immediate = 1;
        }
      }
      /* Arrival spacing shows the bottleneck only when the channel is loaded, so both this packet
         and the one before must exceed the average rate. Both sides of the comparison include
         headers. */
      if (bwe->prev_rec_rtp_rate > bwe->rec_bw_avg && rate > bwe->rec_bw_avg &&
          bwe->in_wait_period == 0) {
        double w = 0.01;
        if (bwe->count_tot_updates_rec <= 99) {
          /* Plain averaging at first: the first measurement weighs 1/2, the next 1/3, down to
             1/100, where the fixed 0.01 takes over without a jump. */
          w = 1.0 / (bwe->count_tot_updates_rec + 1);
          bwe->count_tot_updates_rec++;
        }
        /* Limits an outlier to 10 ms below or 25 ms above the frame length, 320 to 880 ticks for
           30 ms. */
        const double lo = 16.0 * frameMs - 160.0, hi = 16.0 * frameMs + 400.0;
        arr_diff = arr_diff < lo ? lo : (arr_diff > hi ? hi : arr_diff);
        /* Seconds per bit: 100 payload bytes plus headers are 1080 bits, and 480 ticks are 0.03 s,
           which is the reciprocal of 36000 bit/s. */
        double inv = arr_diff / (((double)packetBytes + kHeaderBytes) * 8.0 * 16000.0);
        const double floor_inv = 1.0 / (kMaxRate + (double)bwe->rec_header_rate);
        if (inv < floor_inv) inv = floor_inv;
        bwe->rec_bw_inv = (float)(w * inv + (1.0 - w) * bwe->rec_bw_inv);
        ResetUpdate(bwe, arrTs);
        const double projected_ms = ((double)packetBytes + kHeaderBytes) * 8000.0 / bwe->rec_bw_avg;
        /* Positive when the packet took longer than the average rate predicts. The signed and
           absolute short-term means share their weights, so their ratio shows the direction of the
           drift. */
        const double noise = arr_diff / 16.0 - projected_ms;
        const double jitter = w * fabs(noise) + (1.0 - w) * bwe->rec_jitter;
        bwe->rec_jitter = (float)(jitter > 10.0 ? 10.0 : jitter);
        bwe->rec_jitter_short_term_abs =
            (float)(0.95 * bwe->rec_jitter_short_term_abs + 0.05 * fabs(noise));
        bwe->rec_jitter_short_term = (float)(0.95 * bwe->rec_jitter_short_term + 0.05 * noise);
      }
    }
  }
  /* In reciprocals the highest rate gives the lower bound. Both bounds carry the current header
     rate, which is taken off again when rec_bw is formed. */
  const double min_inv = 1.0 / (kMaxRate + (double)bwe->rec_header_rate);
  const double max_inv = 1.0 / (kMinRate + (double)bwe->rec_header_rate);
  if (bwe->rec_bw_inv < min_inv) bwe->rec_bw_inv = (float)min_inv;
  if (bwe->rec_bw_inv > max_inv) bwe->rec_bw_inv = (float)max_inv;
  bwe->prev_frame_length = frameMs;
  bwe->prev_rec_rtp_rate = (float)rate;
  bwe->prev_rec_rtp_number = rtpSeq;
  bwe->rec_max_delay = (float)(3.0 * bwe->rec_jitter);
  bwe->prev_rec_arr_ts = arrTs;
  bwe->prev_rec_send_ts = sendTs;
  bwe->rec_bw = (int32_t)(1.0 / bwe->rec_bw_inv - bwe->rec_header_rate);
  /* A cut overwrites the averages too, otherwise they would pull the rate back up. The count of 1
     lets the next measurement weigh 1/2. No upper limit is needed, as the correction is below 1. */
  if (immediate) {
    int32_t bw = (int32_t)(correction * bwe->rec_bw);
    bwe->rec_bw = bw < kMinRate ? kMinRate : bw;
    bwe->rec_bw_avg_Q = (float)bwe->rec_bw;
    bwe->rec_bw_avg = (float)((double)bwe->rec_bw + bwe->rec_header_rate);
    bwe->rec_jitter_short_term = 0.0f;
    bwe->rec_bw_inv = (float)(1.0 / ((double)bwe->rec_bw + bwe->rec_header_rate));
    bwe->count_tot_updates_rec = 1;
    bwe->num_consec_late_pkts = 0;
    bwe->consec_latency = 0.0f;
  }
  return 0;
}

/* The two fields are decoded in the order they lie in the stream. An error return leaves the
   stored timestamps alone, so the next packet's differences span the rejected one as well. */
int TavixRtcIsac_EstimateBandwidth(IsacBwEstimator* bwe, IsacBitstream* stream,
                                   size_t packetBytes, uint16_t rtpSeq, uint32_t sendTs,
                                   uint32_t arrTs, int encoderRateKHz, int decoderRateKHz) {
  /* No coder writes a longer packet; its length would also feed the rate. */
  if (packetBytes > kMaxPacketBytes) return -kIsacErrPacketLength;
  int16_t frame_samples = 0, index = 0;
  int r = TavixRtcIsac_DecodeFrameLen(stream, &frame_samples);
  if (r < 0) return r;
  r = TavixRtcIsac_DecodeSendBW(stream, &index);
  if (r < 0) return r;
  r = TavixRtcIsac_UpdateUplinkBwImpl(bwe, index, encoderRateKHz);
  if (r < 0) return r;
  uint32_t send_diff = sendTs - bwe->sender_timestamp;
  uint32_t arr_diff = arrTs - bwe->receiver_timestamp;
  if (decoderRateKHz == 32) {
    /* Halving the differences rather than the timestamps keeps them right across a wrap. They are
       added to the previous 16 kHz times to build a continuous clock. */
    send_diff >>= 1;
    arr_diff >>= 1;
  }
  bwe->sender_timestamp = sendTs;
  bwe->receiver_timestamp = arrTs;
  return TavixRtcIsac_UpdateBandwidthEstimator(bwe, rtpSeq, frame_samples / 16,
                                               bwe->prev_rec_send_ts + send_diff,
                                               bwe->prev_rec_arr_ts + arr_diff, packetBytes);
}

int32_t TavixRtcIsac_GetDownlinkBandwidth(const IsacBwEstimator* bwe) {
  /* No short-term jitter at all gives no skew (and no 0/0). */
  const double s = bwe->rec_jitter_short_term_abs == 0.0f
                       ? 0.0
                       : (double)bwe->rec_jitter_short_term / bwe->rec_jitter_short_term_abs;
  /* Growing delay lowers the reported rate and shrinking delay raises it, by up to about 30 % at a
     ratio of 1 or -1. At 0.5 the factor is 1 - 0.09375, so 30000 becomes 27187. */
  const double r = bwe->rec_bw * (1.0 - s * (0.15 + 0.15 * s * s));
  return r < kMinRate ? kMinRate : (r > kMaxRate ? kMaxRate : (int32_t)r);
}

static int32_t ClampDelay(float v) {
  const int32_t d = (int32_t)v;
  return d < kMinDelay ? kMinDelay : (d > kMaxDelay ? kMaxDelay : d);
}

int32_t TavixRtcIsac_GetDownlinkMaxDelay(const IsacBwEstimator* bwe) {
  return ClampDelay(bwe->rec_max_delay);
}

int32_t TavixRtcIsac_GetUplinkMaxDelay(const IsacBwEstimator* bwe) {
  return ClampDelay(bwe->send_max_delay_avg);
}

int TavixRtcIsac_GetUplinkBandwidth(const IsacBwEstimator* bwe, int32_t* rate) {
  const float v = bwe->send_bw_avg;
  *rate = v < kMinRate ? kMinRate : (v > kMaxRate ? kMaxRate : (int32_t)v);
  return 0;
}

/* The _Q averages repeat the filter that TavixRtcIsac_UpdateUplinkBwImpl runs on received indices,
   and the choice made is the one that brings this filtered value closest to the target. Each call
   advances the averages, so a call whose index is not sent lets the two sides drift apart. */
int TavixRtcIsac_GetDownlinkBwJitIndexImpl(IsacBwEstimator* bwe, int16_t* index, int16_t* jitter,
                                           int decoderRateKHz) {
  const int32_t D = ClampDelay(bwe->rec_max_delay);
  const double q = 0.9 * bwe->rec_max_delay_avg_Q;
  /* Takes the low value if it lands nearer to D. From an average of 10, q is 9: D = 10 gives bit 0
     and 9.5, D = 12 gives bit 1 and 11.5. */
  if ((q + 2.5 - D) > (D - q - 0.5)) {
    *jitter = 0;
    bwe->rec_max_delay_avg_Q = (float)(q + 0.5);
  } else {
    *jitter = 1;
    bwe->rec_max_delay_avg_Q = (float)(q + 2.5);
  }
  const int32_t R = TavixRtcIsac_GetDownlinkBandwidth(bwe);
  const int wide = decoderRateKHz == 16;
  const float* table = wide ? kQRateTableWb : kQRateTableSwb;
  int lo = 0, hi = wide ? 11 : 23;
  /* Ends with two neighbouring entries around R, or the outermost pair when R lies beyond the
     table. */
  while (hi > lo + 1) {
    const int mid = (lo + hi) / 2;
    if (R > table[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const double r = 0.9 * bwe->rec_bw_avg_Q - R;
  /* Compares the averages that would result, not the entries themselves. With an average of 20000
     and R = 21000 the neighbours are 20963.3 and 23301.4; the average lags, so the higher one wins
     although the lower is closer to R, and the average becomes 20330.1. */
  const int i = fabs(0.1 * table[lo] + r) < fabs(0.1 * table[hi] + r) ? lo : hi;
  bwe->rec_bw_avg_Q = (float)(0.9 * bwe->rec_bw_avg_Q + 0.1 * table[i]);
  *index = (int16_t)(wide ? i + 12 * *jitter : i);
  bwe->rec_bw_avg = (float)(0.9 * bwe->rec_bw_avg + 0.1 * ((double)R + bwe->rec_header_rate));
  return 0;
}

void TavixRtcIsac_InitRateModel(IsacRateModel* model) {
  memset(model, 0, sizeof(*model));
  model->init_counter = 15;
  model->still_buffered = 1.0;
}

static double LimitBottleneck(double b) {
  return b < kMinRate ? kMinRate : (b > kMaxRate ? kMaxRate : b);
}

/* Milliseconds of data waiting at the bottleneck: 120 bytes at 20000 bit/s take 48 ms to drain, so
   a 30 ms frame adds 18 ms. An idle channel stores no credit, hence the floor at zero. */
static void AddBuffered(IsacRateModel* model, int size, int frameSamples, double b) {
  model->still_buffered += size * 8000.0 / b - frameSamples / 16;
  if (model->still_buffered < 0.0) model->still_buffered = 0.0;
}

/* Returns the smallest size for this packet, 0 for no demand, and books the larger of that and
   streamBytes as sent. Call it once per packet, since the counters and the buffer advance each
   time. */
int TavixRtcIsac_GetMinBytes(IsacRateModel* model, int streamBytes, int frameSamples,
                             double bottleneck, double maxDelayMs, int bandwidthKHz) {
  if (frameSamples <= 0) return 0;
  /* A bottleneck outside the coder's range would make the minimum (and the
   * buffer's drain) unbounded or negative. */
  const double B = LimitBottleneck(bottleneck);
  const double D = maxDelayMs;
  const int F = frameSamples;
  double rate = 0.0;
  if (model->init_counter > 0) {
    const int old = model->init_counter--;
    /* Of the 15 start packets the first ten have no minimum; the last five are forced to a high
       rate. */
    if (old <= 5) rate = bandwidthKHz == 8 ? 20000.0 : 56000.0;
  } else if (model->burst_counter > 0) {
    if (model->still_buffered < (2.0 / 3.0) * D) {
      /* Adds a third of the allowed delay to the queue per packet. With D = 15 ms, F = 480 and B =
         20000 the rate is 23333 bit/s, giving 87 bytes. */
      rate = (1.0 + 16.0 * D / (3.0 * F)) * B;
    } else {
      rate = (1.0 + 16.0 * (D - model->still_buffered) / F) * B;
      /* Keeps the burst above the bottleneck even when the queue is nearly full. */
      if (rate < 1.04 * B) rate = 1.04 * B;
    }
    model->burst_counter--;
  }
  const int min_bytes = (int)(rate * F / 128000.0);
  const int size = min_bytes > streamBytes ? min_bytes : streamBytes;
  /* exceed_ago grows by the frame length while packets stay below the rate, and falls by 250 on
     each further packet in a row above it. A burst of three 30 ms packets above the rate takes it
     from 510 to 540, 290 and 40, so the next burst has to wait. */
  if (size * 8.0 * 16000.0 / F > 1.01 * B) {
    if (model->prev_exceed) {
      model->exceed_ago -= 250;
      if (model->exceed_ago < 0) model->exceed_ago = 0;
    } else {
      model->exceed_ago += F / 16;
      model->prev_exceed = 1;
    }
  } else {
    model->prev_exceed = 0;
    model->exceed_ago += F / 16;
  }
  if (model->exceed_ago > 500 && model->burst_counter == 0) {
    /* A packet that already exceeds the rate counts as the first of three. */
    model->burst_counter = model->prev_exceed ? 2 : 3;
  }
  AddBuffered(model, size, F, B);
  return min_bytes;
}

/* For packets sent without asking for a minimum: it ends the start phase and books the bytes,
   leaving the burst counters alone. */
void TavixRtcIsac_UpdateRateModel(IsacRateModel* model, int streamBytes, int frameSamples,
                                  double bottleneck) {
  model->init_counter = 0;
  AddBuffered(model, streamBytes, frameSamples, LimitBottleneck(bottleneck));
}

/* Interpolates between table points, 1166.7 bit/s apart below 50000 and 1200 apart from there. For
   40000, x is 1.714: the lower band stays at 30000 and the upper gets 25000 + 1428 = 26428. Above
   56000 it returns -1 and writes no output. */
int TavixRtcIsac_RateAllocation(int32_t totalRate, int32_t* lowerRate, int32_t* upperRate,
                                int* bandwidthKHz) {
  static const int32_t kL12[7] = {29000, 30000, 30000, 31000, 31000, 32000, 32000};
  static const int32_t kU12[7] = {25000, 25000, 27000, 27000, 29000, 29000, 32000};
  static const int32_t kL16[6] = {31000, 31000, 32000, 32000, 32000, 32000};
  static const int32_t kU16[6] = {28000, 29000, 29000, 30000, 31000, 32000};
  int32_t lo, up;
  if (totalRate < 38000) {
    lo = totalRate < 32000 ? totalRate : 32000;
    up = 0;
    *bandwidthKHz = 8;
  } else if (totalRate <= 56000) {
    const int twelve = totalRate < 50000;
    const double x = twelve ? (totalRate - 38000) * 0.00085714286 : (totalRate - 50000) * 0.00083333333;
    const int top = twelve ? 6 : 5;
    const int32_t* L = twelve ? kL12 : kL16;
    const int32_t* U = twelve ? kU12 : kU16;
    int i = (int)x;
    if (i > top) i = top;
    lo = L[i];
    up = U[i];
    /* The last point has no successor to interpolate towards; reading one would run past the
       table. */
    if (i < top) {
      lo += (int16_t)((L[i + 1] - L[i]) * (x - i));
      up += (int16_t)((U[i + 1] - U[i]) * (x - i));
    }
    *bandwidthKHz = twelve ? 12 : 16;
  } else {
    return -1;
  }
  *lowerRate = lo > 32000 ? 32000 : lo;
  *upperRate = up > 32000 ? 32000 : up;
  return 0;
}

/* Going to 960 samples below 18000 but back only from 27000 keeps a rate in between from toggling
   the length. For rates up to kMaxRate, 480 does not return to 320. Other lengths pass through
   unchanged. */
int16_t TavixRtcIsac_GetNewFrameLength(double bottleneck, int16_t frameSamples) {
  switch (frameSamples) {
    case 320:
      return bottleneck < 20000 ? 480 : 320;
    case 480:
      if (bottleneck < 18000) return 960;
      return bottleneck > 1000000 ? 320 : 480;
    case 960:
      return bottleneck >= 27000 ? 480 : 960;
    default:
      return frameSamples;
  }
}

/* Target in dB, linear in the rate for each frame length: 480 samples at 32000 bit/s give -23 +
   15.36 = -7.64. An unknown length gives 0. */
double TavixRtcIsac_GetSnr(double bottleneck, int16_t frameSamples) {
  switch (frameSamples) {
    case 480:
      return -23.0 + 0.48 * bottleneck / 1000.0;
    case 960:
      return -23.0 + 0.53 * bottleneck / 1000.0;
    case 320:
      return -30.0 + 0.8 * bottleneck / 1000.0;
    default:
      return 0.0;
  }
}
