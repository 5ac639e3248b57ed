/*
 * The fixed-point codec's pitch analysis and pitch filters: a decimating
 * all-pass bank, normalised correlations in the log2 domain, a peak search
 * with parabolic refinement and lag biases, the closed-form gain estimate,
 * and the fractional-delay comb filter with its damping filter (pre-filter,
 * pre-filter with look-ahead, post-filter).
 */
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"

/* Filter buffers hold 190 past samples, then the 240 of the frame, then 24 of look-ahead, and
   sample n of the frame sits at kHistory + n. */
enum { kHistory = 190, kFrame = 240, kLookahead = 24, kBufferSize = kHistory + kFrame + kLookahead };

/* Nine taps in Q14 for each eighth of a sample. Row 4 is the whole-sample lag, and rows 5 to 7 are
   rows 3 to 1 read backwards. */
static const int16_t kIntrpCoef[8][9] = {
    {-367, 1090, -2706, 9945, 10596, -3318, 1626, -781, 287},
    {-325, 953, -2292, 7301, 12963, -3320, 1570, -743, 271},
    {-240, 693, -1622, 4634, 14809, -2782, 1262, -587, 212},
    {-125, 358, -817, 2144, 15982, -1668, 721, -329, 118},
    {0, 0, -1, 1, 16380, 1, -1, 0, 0},
    {118, -329, 721, -1668, 15982, 2144, -817, 358, -125},
    {212, -587, 1262, -2782, 14809, 4634, -1622, 693, -240},
    {271, -743, 1570, -3320, 12963, 7301, -2292, 953, -325}};
/* Symmetric, with a sum of 32768, so it passes a constant unchanged in Q15 and delays by two
   samples. */
static const int16_t kDampFilter[5] = {-2294, 8192, 20972, 8192, -2294};
static const int32_t kApUpperQ15[2] = {1137, 12537};
static const int32_t kApLowerQ15[2] = {5059, 24379};
static const int16_t kACoefQ12[3] = {4096, -3072, 1024};
static const int16_t kLogLagWinQ8[3] = {-594, -256, -7};

void TavixRtcIsacfix_InitPitchFilter(IsacfixPitchFilterState* s) {
  memset(s, 0, sizeof(*s));
  /* 50 samples in Q7, a nonzero lag for the first frame to compare and interpolate from. */
  s->old_lag = 6400;
  s->old_gain = 0;
}

/* The two filter states are separate, as the gain estimate and the pre-filter run over differently
   delayed input. */
void TavixRtcIsacfix_InitPitchAnalysis(IsacfixPitchAnalysisState* s) {
  memset(s, 0, sizeof(*s));
  TavixRtcIsacfix_InitPitchFilter(&s->gain_filter);
  TavixRtcIsacfix_InitPitchFilter(&s->pre_filter);
}

static int32_t Log2Q8(uint32_t x) {
  if (x == 0) return 0;
  const int z = __builtin_clz(x);
  return ((31 - z) << 8) | (int32_t)(((x << z) >> 23) & 255u);
}

static int16_t Exp2Q10(int16_t t) {
  const int32_t m = 1024 | (t & 1023);
  /* The shift of a negative t rounds down: t = -512 gives 1536 >> 1 = 768. */
  const int32_t s = -(t >> 10);
  if (s > 0) return (int16_t)(s > 31 ? 0 : m >> s);
  return (int16_t)TavixRtcSpl_LShiftW32(m, -s > 31 ? 31 : -s);
}

/* Every second value of buf (N values from its start) through two cascaded
 * all-pass sections. */
static void AllpassForDec32(int32_t* buf, const int32_t* factors, int n, int32_t* states) {
  for (int j = 0; j < 2; ++j) {
    const int32_t f = factors[j];
    int32_t s = states[j];
    for (int k = 0; k < n; k += 2) {
      const int32_t x = buf[k];
      /* The factor word as it stands (not shifted up to Q31). */
      const int32_t a = TavixRtcIsacfix_M16(x, f);
      const int32_t b = TavixRtcSpl_AddSatW32(s, TavixRtcSpl_LShiftW32(a, 1));
      /* The state is the input in Q16 less the factor times the output, saturated, and it carries
         over to the next frame so that no seam appears. */
      s = TavixRtcSpl_AddSatW32(TavixRtcSpl_LShiftW32(x, 16),
                                TavixRtcSpl_LShiftW32(TavixRtcIsacfix_M16(b >> 16, -f), 1));
      buf[k] = b >> 16;
    }
    states[j] = s;
  }
}

void TavixRtcIsacfix_DecimateAllpass32(const int16_t* in, int32_t* state, int n, int16_t* out) {
  int32_t d[kFrame];
  if (n > kFrame || n < 2) return;
  /* A delay of one sample, kept in the upper half of state[4], puts alternate samples in the two
     branches: even places of d take the lower factors with states 2 and 3, odd places the upper
     ones with states 0 and 1. */
  d[0] = state[4] >> 16;
  for (int k = 1; k < n; ++k) d[k] = in[k - 1];
  state[4] = TavixRtcSpl_LShiftW32(in[n - 1], 16);
  AllpassForDec32(d + 1, kApUpperQ15, n - 1, state);
  AllpassForDec32(d, kApLowerQ15, n, state + 2);
  /* Adding the two branches gives one output for two inputs, and the sum can exceed 16 bits. */
  for (int k = 0; k < n / 2; ++k) out[k] = TavixRtcSpl_SatW32ToW16(d[2 * k] + d[2 * k + 1]);
}

/* Correlates the 60 samples from v[72] with the 60 from v[k], a lag of 72 - k. The result goes to
   out[64 - k], so out[i] belongs to lag i + 8. The caller must supply 132 samples. */
void TavixRtcIsacfix_PCorr2Q32(const int16_t* v, int32_t* out) {
  const int s = TavixRtcSpl_GetScalingSquare(v, 60, 60);
  /* Starting at 1 keeps the energy above zero for silence. */
  int32_t e = 1;
  for (int n = 0; n < 60; ++n) e = TavixRtcSpl_AddWrapW32(e, (v[n] * v[n]) >> s);
  for (int k = 0; k <= 64; ++k) {
    if (k > 0) {
      /* The energy window slides by one: the sample entering is added and the one leaving
         subtracted, with the same scaling, so the sum stays exact. */
      e = TavixRtcSpl_AddWrapW32(e, (v[k + 59] * v[k + 59]) >> s);
      e = TavixRtcSpl_SubWrapW32(e, (v[k - 1] * v[k - 1]) >> s);
    }
    int32_t c = 0;
    for (int n = 0; n < 60; ++n) c = TavixRtcSpl_AddWrapW32(c, (v[72 + n] * v[k + n]) >> s);
    int32_t r = 0;
    if (c > 0) {
      const int32_t l = Log2Q8((uint32_t)c);
      const int32_t h = Log2Q8((uint32_t)e) >> 1;
      /* log2(c) - log2(e) / 2 is the normalised correlation without a division. Any positive
         correlation counts for at least 256, which keeps it apart from the 0 of the rest. */
      r = l > h + 256 ? l - h : 256;
    }
    out[64 - k] = r;
  }
}

/* The best peaks in falling order; position 0 marks an empty place, as peaks are searched from 1. */
typedef struct Places {
  int pos[4];
  int32_t val[4];
} Places;

/* Peaks of p[1..65] above the threshold, the four best by value (earlier
 * ones ahead on ties); returns the number of peaks. */
static int FindPeaks(const int32_t* p, int32_t threshold, Places* best) {
  for (int i = 0; i < 4; ++i) {
    best->pos[i] = 0;
    best->val[i] = -100;
  }
  int peaks = 0;
  for (int k = 1; k <= 65; ++k) {
    /* On a flat top only its last point passes, so a plateau counts once. The ends read p[0] and
       p[66], which the caller must set. */
    if (!(p[k] > threshold && p[k] >= p[k - 1] && p[k] > p[k + 1])) continue;
    ++peaks;
    if (p[k] <= best->val[3]) continue;
    int at = 3;
    while (at > 0 && p[k] > best->val[at - 1]) --at;
    for (int i = 3; i > at; --i) {
      best->pos[i] = best->pos[i - 1];
      best->val[i] = best->val[i - 1];
    }
    best->pos[at] = k;
    best->val[at] = p[k];
  }
  return peaks;
}

/* The refined position (Q8) of the best-scoring candidate, 0 without one. */
static int32_t BestCandidate(const int32_t* p, const Places* best, int peaks, int32_t factor) {
  int32_t best_score = 0, best_y = 0;
  const int count = peaks < 4 ? peaks : 4;
  for (int i = 0; i < count; ++i) {
    const int k = best->pos[i];
    /* Only this search's own peaks: unfilled places are skipped. */
    if (k == 0) continue;
    const int32_t x = k << 8;
    int32_t y = x, fy = p[k];
    if (p[k - 1] > 0 && p[k + 1] > 0) {
      /* Vertex of the parabola through three points. Values 1000, 1100, 1060 give nm = -60 and dn
         = -280, so u is about 54 of 256, towards the larger neighbour. The peak conditions make dn
         negative, never zero. */
      const int32_t nm = p[k - 1] - p[k + 1];
      const int32_t dn = 2 * ((p[k - 1] - p[k]) - (p[k] - p[k + 1]));
      const int32_t anm = nm < 0 ? -nm : nm, adn = dn < 0 ? -dn : dn;
      int32_t u = TavixRtcSpl_DivResultInQ31(anm, adn) >> 23;
      if ((nm < 0) != (dn < 0)) u = -u;
      u = (int16_t)u;
      y = x + u;
      /* u * u and u, both in Q14; fy is the parabola's height at the refined place. */
      const int32_t q = (int16_t)(u * u) >> 2;
      const int32_t r = (int16_t)TavixRtcSpl_LShiftW32(u, 6);
      fy = TavixRtcSpl_AddWrapW32(
          TavixRtcSpl_AddWrapW32(TavixRtcIsacfix_M15((int16_t)(q - r), p[k - 1]),
                                 TavixRtcIsacfix_M14((int16_t)(16384 - q), p[k])),
          TavixRtcIsacfix_M15((int16_t)(q + r), p[k + 1]));
    }
    /* A negative factor favours short lags by a fixed cost per octave: with -42, place 64 loses
       252 and place 8 loses 126. */
    const int32_t score = fy + (((int16_t)(Log2Q8((uint32_t)y) - 2048) * factor) >> 8) + 256;
    if (score > best_score) {
      best_score = score;
      best_y = y;
    }
  }
  return best_y;
}

void TavixRtcIsacfix_InitialPitch(const int16_t* in, IsacfixPitchAnalysisState* s, int16_t* lags_q7) {
  /* 72 filtered samples from the last frame, then 120 new ones. The recursive filter runs in place
     and reads its own earlier outputs just before b + 72, so the saved tail must be the filtered
     one. */
  int16_t b[192];
  memcpy(b, s->dec_buffer, sizeof(s->dec_buffer));
  TavixRtcIsacfix_DecimateAllpass32(in, s->dec_state, kFrame, b + 72);
  TavixRtcSpl_FilterARFastQ12(b + 72, b + 72, kACoefQ12, 3, 120);
  memcpy(s->dec_buffer, b + 120, sizeof(s->dec_buffer));

  int32_t c1[65], c2[65], p1[67], p2[67];
  TavixRtcIsacfix_PCorr2Q32(b, c1);
  TavixRtcIsacfix_PCorr2Q32(b + 60, c2);
  /* Place k stands for a decimated lag of k + 7; the zeros at both ends serve FindPeaks and
     BestCandidate. */
  p1[0] = p1[66] = p2[0] = p2[66] = 0;
  for (int k = 1; k <= 65; ++k) {
    p1[k] = c1[k - 1];
    p2[k] = c2[k - 1];
  }
  const int32_t old_lag = s->gain_filter.old_lag;
  const int32_t old_gain = s->gain_filter.old_gain;
  /* Towards the old lag, by the old gain. */
  uint32_t gb = ((uint32_t)(old_gain * old_gain)) >> 10;
  if (gb > 3276) gb = 3276;
  /* Old lag as log2 at half the sampling rate: 6400 (50 samples) gives 3472 - 2304 = 1168, which
     equals the log of 25, so place 18 gets the largest bonus. With gb at its limit of 3276, w is
     1433 and the bonus 102. */
  const int32_t old_log = Log2Q8((uint32_t)(2 * old_lag)) - 2304;
  for (int k = 1; k <= 65; ++k) {
    if (p1[k] <= 0) continue;
    const int16_t t = (int16_t)(Log2Q8((uint32_t)(k + 7)) - old_log);
    const int32_t t2 = (t * t) >> 6;
    const int32_t t3 = (t2 * 177) >> 8;
    const int32_t e = Exp2Q10((int16_t)-t3);
    const int16_t w = (int16_t)(1024 + ((e * (int32_t)gb) >> 13));
    p1[k] += Log2Q8((uint32_t)(uint16_t)w) - 2560;
  }
  for (int i = 0; i < 3; ++i) {
    p1[i + 1] += kLogLagWinQ8[i];
    p1[65 - i] += kLogLagWinQ8[i];
    p2[i + 1] += kLogLagWinQ8[i];
    p2[65 - i] += kLogLagWinQ8[i];
  }
  p1[0] = p1[66] = p2[0] = p2[66] = 0;
  int32_t m = 0;
  for (int k = 1; k <= 65; ++k) {
    if (p1[k] > m) m = p1[k];
    if (p2[k] - 4 > m) m = p2[k] - 4;
  }
  /* Taken once from both halves, before the second is drawn towards the first lag, and used for
     both searches. */
  const int32_t threshold = m - 1000;

  Places best;
  int peaks = FindPeaks(p1, threshold, &best);
  int32_t y = BestCandidate(p1, &best, peaks, -42);
  /* Undoes the offset of 7 and the decimation, in Q8: place 18 is y = 4608, and 9216 + 3584 =
     12800 is 50 samples. Without a peak the old lag is kept. */
  const int32_t l1 = peaks > 0 ? 2 * y + 3584 : 2 * old_lag;

  /* Towards the first lag. */
  const int32_t r = ((l1 - 5120) >> 1) + 768;
  for (int k = 1; k <= 65; ++k) {
    const int16_t bb = (int16_t)(256 * k - r);
    const int32_t cc = ((bb * bb) >> 8) + (r >> 1);
    p2[k] += (Log2Q8((uint32_t)(128 * k)) - Log2Q8((uint32_t)cc)) >> 1;
  }
  peaks = FindPeaks(p2, threshold, &best);
  y = BestCandidate(p2, &best, peaks, -82);
  const int32_t l2 = peaks > 0 ? 2 * y + 3584 : l1;
  lags_q7[0] = lags_q7[1] = (int16_t)(l1 >> 1);
  lags_q7[2] = lags_q7[3] = (int16_t)(l2 >> 1);
}

/* Integer lag and interpolation row of a Q7 lag; a fraction index of 8
 * takes row 0 with the integer lag unchanged. The integer lag stays where
 * the filters read only written samples. */
static int LagRow(int32_t c, int* row) {
  int i = (c + 64) >> 7;
  /* Eighths of a sample from the rounded lag, with 4 for none: 6432 (50.25 samples) gives lag 50
     and row 2. */
  int f = ((((c + 64) & ~127) - c) >> 4) + 4;
  if (f == 8) f = 0;
  *row = f;
  /* At 7 the last tap in Core reads the sample just before the one being written; at 186 the first
     tap in PitchFilterGains reads the first sample of the history. */
  if (i < 7) i = 7;
  if (i > 186) i = 186;
  return i;
}

/* True when the lag changes by more than a factor of 1.5 either way. The filters then start at the
   new lag, because gliding across such a jump would pass through lags that fit neither frame. */
static int Outside(int32_t lag, int32_t c) {
  return ((lag * 3) >> 1) < c || lag > ((c * 3) >> 1);
}

void TavixRtcIsacfix_PitchFilterGains(const int16_t* in, IsacfixPitchFilterState* s,
                                      const int16_t* lags, int16_t* gains) {
  int16_t buf[kHistory + kFrame];
  memcpy(buf, s->history, sizeof(s->history));
  int32_t c = s->old_lag;
  if (Outside(lags[0], c)) c = lags[0];
  int pos = kHistory, n = 0, sc = 0;
  for (int k = 0; k < 4; ++k) {
    /* A fifth of the way to the next lag, rounded: a difference of 100 gives 20. The lag moves
       before each segment of 12 samples, so the fifth one is at or next to the target. */
    const int16_t step = (int16_t)((((int16_t)(lags[k] - c)) * 6553 + 16384) >> 15);
    int32_t cs = 1, es = 1;
    for (int seg = 0; seg < 5; ++seg) {
      c = (int16_t)(c + step);
      int f;
      const int i = LagRow(c, &f);
      const int16_t* row = kIntrpCoef[f];
      for (int j = 0; j < 12; ++j) {
        int32_t v = 0;
        for (int m = 0; m < 9; ++m) v = TavixRtcSpl_MulAccWrapW32(v, row[m], buf[pos - i - 4 + m]);
        buf[pos] = in[n];
        const int32_t t2 = TavixRtcIsacfix_M14(in[n], v);
        const int16_t t16 = (int16_t)(TavixRtcSpl_AddWrapW32(v, 8192) >> 14);
        const uint32_t e = (uint32_t)(t16 * t16);
        /* Both sums are halved together and later terms scaled down with them, so their ratio
           holds. The shift stays in force for the remaining sub-frames. */
        if (t2 > 1073700000 || cs > 1073700000 || e > 1073700000u || es > 1073700000) {
          if (sc < 31) ++sc;
          cs >>= 1;
          es >>= 1;
        }
        cs = TavixRtcSpl_AddWrapW32(cs, t2 >> sc);
        es = TavixRtcSpl_AddWrapW32(es, (int32_t)(e >> sc));
        ++pos;
        ++n;
      }
    }
    /* The quotient has 11 fraction bits but is read as Q12, so it counts half: a ratio of 0.5
       gives 1024. The limit of 1843 is reached at a ratio of about 0.9. */
    int32_t g = cs < es ? TavixRtcSpl_DivResultInQ31(cs, es) >> 20 : 4096;
    if (g < 0) g = 0;
    if (g > 1843) g = 1843;
    gains[k] = (int16_t)g;
    c = lags[k];
  }
  memcpy(s->history, buf + kFrame, sizeof(s->history));
  s->old_lag = lags[3];
  s->old_gain = gains[3];
}

/* State for one PitchFilter call; q runs on over successive Core calls, so each continues where
   the last one stopped. */
typedef struct Work {
  int16_t buf[kBufferSize];
  int16_t damper[5];
  int q;
} Work;

/* The damper's five values stay in locals over the segment: in the record
 * beside the buffer every buffer write would make the compiler reload and
 * shift them through memory. */
static void Core(Work* w, int count, int32_t gain, int i, int sign, const int16_t* row,
                 const int16_t* in, int16_t* out) {
  int16_t d0 = w->damper[0], d1 = w->damper[1], d2 = w->damper[2], d3 = w->damper[3], d4 = w->damper[4];
  for (int n = 0; n < count; ++n, ++w->q) {
    const int q = w->q;
    int32_t v = 0;
    /* Reads two samples later than PitchFilterGains does, which makes up for the delay of the
       damping filter. */
    for (int m = 0; m < 9; ++m) v = TavixRtcSpl_MulAccWrapW32(v, row[m], w->buf[188 - i + q + m]);
    /* These bounds make the rounded shift end exactly at -32768 and 32767; the pair further down
       does the same for 15 bits. */
    if (v < -536879104) v = -536879104;
    if (v > 536862719) v = 536862719;
    const int32_t t = (int16_t)((v + 8192) >> 14);
    d4 = d3;
    d3 = d2;
    d2 = d1;
    d1 = d0;
    d0 = (int16_t)((t * gain + 2048) >> 12);
    int32_t d = kDampFilter[0] * d0 + kDampFilter[1] * d1 + kDampFilter[2] * d2 + kDampFilter[3] * d3 +
                kDampFilter[4] * d4;
    if (d < -1073758208) d = -1073758208;
    if (d > 1073725439) d = 1073725439;
    const int32_t y = (d + 16384) >> 15;
    /* With sign 1 the periodic part is taken away, with -1 it is added. The buffer gets input plus
       output, so the prediction one lag later draws on both. */
    out[q] = TavixRtcSpl_SatW32ToW16(in[q] - sign * y);
    w->buf[kHistory + q] = TavixRtcSpl_SatW32ToW16(in[q] + out[q]);
  }
  w->damper[0] = d0;
  w->damper[1] = d1;
  w->damper[2] = d2;
  w->damper[3] = d3;
  w->damper[4] = d4;
}

void TavixRtcIsacfix_PitchFilter(const int16_t* in, int16_t* out, IsacfixPitchFilterState* s,
                                 const int16_t* lags, int16_t* gains, int mode) {
  const int sign = mode == kIsacfixPitchPost ? -1 : 1;
  if (mode == kIsacfixPitchPost) {
    /* Raises the gains by about 1.3 in the caller's own array, so a second call with the same
       array would raise them again. The raised last gain is also what the state keeps. */
    for (int k = 0; k < 4; ++k) gains[k] = (int16_t)((gains[k] * 21299) >> 14);
  }
  Work w;
  memset(&w, 0, sizeof(w));
  memcpy(w.buf, s->history, sizeof(s->history));
  memcpy(w.damper, s->damper, sizeof(w.damper));
  int32_t c = s->old_lag, g = s->old_gain;
  if (Outside(lags[0], c)) {
    c = lags[0];
    g = gains[0];
  }
  int i = 0, f = 0;
  int32_t segment_gain = g;
  for (int k = 0; k < 4; ++k) {
    const int16_t step = (int16_t)((((int16_t)(lags[k] - c)) * 6553 + 16384) >> 15);
    const int16_t gstep = (int16_t)((((int16_t)(gains[k] - g)) * 13106) >> 16);
    for (int seg = 0; seg < 5; ++seg) {
      g = (int16_t)(g + gstep);
      c = (int16_t)(c + step);
      i = LagRow(c, &f);
      /* Kept because g moves on to the exact target after the segments, while the look-ahead
         continues with the segment's own gain. */
      segment_gain = g;
      Core(&w, 12, g, i, sign, kIntrpCoef[f], in, out);
    }
    c = lags[k];
    g = gains[k];
  }
  /* Saved before the look-ahead runs, since those 24 samples come again as the start of the next
     frame's input and must not enter the state twice. */
  memcpy(s->history, w.buf + kFrame, sizeof(s->history));
  memcpy(s->damper, w.damper, sizeof(s->damper));
  s->old_lag = lags[3];
  s->old_gain = gains[3];
  if (mode == kIsacfixPitchPreLookahead) {
    /* The last segment's parameters; the state keeps the first 240. */
    Core(&w, kLookahead, segment_gain, i, 1, kIntrpCoef[f], in, out);
  }
}

void TavixRtcIsacfix_PitchAnalysis(const int16_t* in, int16_t* out, IsacfixPitchAnalysisState* s,
                                   int16_t* lags, int16_t* gains) {
  /* Must come before PitchFilterGains, which overwrites the old lag and gain that the search leans
     on. */
  TavixRtcIsacfix_InitialPitch(in, s, lags);
  TavixRtcIsacfix_PitchFilterGains(in, &s->gain_filter, lags, gains);
  int16_t x[kFrame + kLookahead];
  /* The pre-filter's input lags by 24 samples: the tail of the last frame, then the current one.
     Its final 24 serve as look-ahead, so out needs room for 264 samples. */
  memcpy(x, s->input_buffer, sizeof(s->input_buffer));
  memcpy(x + kLookahead, in, kFrame * sizeof(int16_t));
  TavixRtcIsacfix_PitchFilter(x, out, &s->pre_filter, lags, gains, kIsacfixPitchPreLookahead);
  memcpy(s->input_buffer, in + kFrame - kLookahead, sizeof(s->input_buffer));
}
