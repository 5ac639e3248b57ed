/*
 * Enhances an 80-sample block with its neighbours one, two and three pitch periods away on both
 * sides. Enhancer clears a sum buffer, GetSyncSeq walks from period to period through the history
 * and has Refiner align and add the segments that fit, and Smooth decides how much of that sum
 * replaces the block. Positions and periods are in quarter samples while buffer indices are whole
 * samples, hence the factors of 4. Nothing is kept between calls.
 */
#include "modules/audio_coding/codecs/ilbc/enhancer.h"
#include "modules/audio_coding/codecs/ilbc/ilbc_math.h"

#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/include/spl_inl.h"

/* kVector is the block plus the 6 extra samples a 7-tap filter needs, 3 on either side; kCorrDim
   is the 2 * kSlop + 1 whole-sample shifts Refiner tries. */
enum { kBlock = 80, kHalf = 3, kSlop = 2, kOverhang = 3, kTaps = 7, kVector = 86, kCorrDim = 5 };

/* Interpolation taps in Q12, where 4096 is 1.0. The row is the quarter-sample fraction, so row 0
   passes the centre sample through. */
const int16_t TavixRtcIlbcfix_kEnhPolyPhaser[4][7] = {{0, 0, 0, 4096, 0, 0, 0},
                                                      {64, -315, 1181, 3531, -436, 77, -64},
                                                      {97, -509, 2464, 2464, -509, 97, -97},
                                                      {77, -436, 3531, 1181, -315, 64, -77}};
/* Q16 weights from the farthest segment to the nearest, about 0.07, 0.25 and 0.43, used on both
   sides. */
const int32_t TavixRtcIlbcfix_kEnhWt[3] = {4800, 16384, 27968};
/* Block centres in quarter samples: 160 is sample 40, the middle of the first 80-sample block. */
const int16_t TavixRtcIlbcfix_kEnhPlocs[8] = {160, 480, 800, 1120, 1440, 1760, 2080, 2400};

/* On a tie the lower index stays, and a count of 0 gives index 0. */
void TavixRtcIlbcfix_NearestNeighbor(int16_t* index, const int16_t* array, int16_t value,
                                     int16_t count) {
  int best = 0;
  int32_t best_d = -1;
  for (int i = 0; i < count; i++) {
    const int16_t diff = (int16_t)(array[i] - value);
    const int32_t d = diff * diff;
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = i;
    }
  }
  *index = (int16_t)best;
}

void TavixRtcIlbcfix_MyCorr(int32_t* out, const int16_t* seq1, int16_t dim1, const int16_t* seq2,
                            int16_t dim2) {
  const int32_t a = IlbcMaxAbs(seq1, dim1), b = IlbcMaxAbs(seq2, dim2);
  const int scale = IlbcWindowScale(a > b ? a : b, dim2);
  TavixRtcSpl_CrossCorrelationC(out, seq2, seq1, dim2, (int16_t)(dim1 - dim2 + 1),
                                (int16_t)scale, 1);
}

/* Output 4i + j estimates the input at i + j/4. The five inner taps of a row are used, and those
   that would reach outside the five inputs are left out. */
void TavixRtcIlbcfix_EnhUpsample(int32_t* out, const int16_t* s) {
  for (int j = 0; j < 4; j++) {
    const int16_t* p = TavixRtcIlbcfix_kEnhPolyPhaser[j];
    out[j] = p[1] * s[2] + p[2] * s[1] + p[3] * s[0];
    out[4 + j] = p[1] * s[3] + p[2] * s[2] + p[3] * s[1] + p[4] * s[0];
    out[8 + j] = p[1] * s[4] + p[2] * s[3] + p[3] * s[2] + p[4] * s[1] + p[5] * s[0];
    out[12 + j] = p[2] * s[4] + p[3] * s[3] + p[4] * s[2] + p[5] * s[1];
    out[16 + j] = p[3] * s[4] + p[4] * s[3] + p[5] * s[2];
  }
}

/* Finds where the buffer near estimatedStart best matches the block, first by whole and then by
   quarter samples, and adds that segment, weighted, to surround. An estimate of 400 centres the
   search on sample 99 and tries 97 to 101; a peak at the centre returns 400 again. */
void TavixRtcIlbcfix_Refiner(int16_t* updatedStart, const int16_t* buffer, int16_t bufferLength,
                             int16_t blockStart, int16_t estimatedStart, int16_t* surround,
                             int16_t weight) {
  const int r = (estimatedStart - 2) >> 2;
  int start = r - kSlop;
  if (start < 0) start = 0;
  int end = r + kSlop;
  /* The last shift must leave 80 samples inside the buffer. If clipping leaves no shift at all,
     the estimate is handed back and surround gets nothing. */
  if (end + kBlock >= bufferLength) end = bufferLength - kBlock - 1;
  const int n = end - start + 1;
  if (n < 1) {
    *updatedStart = estimatedStart;
    return;
  }
  int32_t corr[kCorrDim];
  TavixRtcIlbcfix_MyCorr(corr, buffer + start, (int16_t)(n + kBlock - 1), buffer + blockStart,
                         kBlock);
  int32_t largest = 0;
  for (int i = 0; i < n; i++) {
    const int32_t a = corr[i] < 0 ? -corr[i] : corr[i];
    if (a > largest) largest = a;
  }
  /* Brings the largest correlation down to 15 bits for the 16-bit upsampler. Near a buffer edge n
     is below 5 and the unused entries stay zero. */
  const int sh = IlbcBits(largest) - 15;
  int16_t c16[kCorrDim] = {0};
  for (int i = 0; i < n; i++) c16[i] = (int16_t)(sh > 0 ? corr[i] >> sh : corr[i]);
  int32_t up[4 * kCorrDim];
  TavixRtcIlbcfix_EnhUpsample(up, c16);
  int t = 0;
  for (int i = 1; i < 4 * n; i++) {
    if (up[i] > up[t]) t = i;
  }
  *updatedStart = (int16_t)(4 * start + t + 4);
  /* The peak is rounded up to a whole sample and the filter steps back by the fraction: t = 9
     gives t2 = 3 and fraction 3, which is 2.25 samples after start. */
  const int t2 = (t + 3) >> 2;
  const int at = start + t2 - kOverhang;
  int16_t vect[kVector];
  for (int i = 0; i < kVector; i++) {
    const int k = at + i;
    vect[i] = k >= 0 && k < bufferLength ? buffer[k] : 0;
  }
  const int fraction = 4 * t2 - t;
  int16_t filter[kTaps];
  /* The filter routine convolves, so the taps are reversed to make the row run forward over vect. */
  for (int k = 0; k < kTaps; k++) filter[k] = TavixRtcIlbcfix_kEnhPolyPhaser[fraction][kTaps - 1 - k];
  int16_t seg[kBlock];
  TavixRtcSpl_FilterMAFastQ12(vect + kTaps - 1, seg, filter, kTaps, kBlock);
  for (int i = 0; i < kBlock; i++) {
    surround[i] = (int16_t)(surround[i] + (int16_t)((seg[i] * weight + 32768) >> 16));
  }
}

void TavixRtcIlbcfix_GetSyncSeq(const int16_t* buffer, int16_t bufferLength, int16_t blockStart,
                                const int16_t* periods, const int16_t* plocs, int16_t count,
                                int16_t halfLength, int16_t* surround) {
  (void)halfLength; /* three segments each side */
  int16_t pos[2 * kHalf + 1], idx[2 * kHalf + 1];
  /* The block's centre, 4 * (blockStart + 39.5), picks the first period: blockStart 320 gives
     1438, nearest to 1440, so index 4. */
  TavixRtcIlbcfix_NearestNeighbor(&idx[kHalf], plocs, (int16_t)(2 * (blockStart + blockStart + 79)),
                                  count);
  pos[kHalf] = (int16_t)(4 * blockStart);
  for (int q = kHalf - 1; q >= 0; q--) {
    pos[q] = (int16_t)(pos[q + 1] - periods[idx[q + 1]]);
    TavixRtcIlbcfix_NearestNeighbor(&idx[q], plocs,
                                    (int16_t)(pos[q] + 160 - periods[idx[q + 1]]), count);
    /* Eight quarter samples are the two-sample search margin. A segment without it adds nothing,
       and the walk goes on from the unrefined position. */
    if (pos[q] - 8 >= 0) {
      TavixRtcIlbcfix_Refiner(&pos[q], buffer, bufferLength, blockStart, pos[q], surround,
                              (int16_t)TavixRtcIlbcfix_kEnhWt[q]);
    }
  }
  int16_t shifted[8];
  const int n = count > 8 ? 8 : count;
  /* Going forward, the period to add is the later block's own, so blocks are compared by where one
     period back from their centre lands. */
  for (int i = 0; i < n; i++) shifted[i] = (int16_t)(plocs[i] - periods[i]);
  for (int q = kHalf + 1; q <= 2 * kHalf; q++) {
    TavixRtcIlbcfix_NearestNeighbor(&idx[q], shifted, (int16_t)(pos[q - 1] + 160), (int16_t)n);
    pos[q] = (int16_t)(pos[q - 1] + periods[idx[q]]);
    /* 328 is 4 * (80 + 2): the segment and its search margin must end inside the buffer. */
    if (pos[q] + 328 < 4 * bufferLength) {
      TavixRtcIlbcfix_Refiner(&pos[q], buffer, bufferLength, blockStart, pos[q], surround,
                              (int16_t)TavixRtcIlbcfix_kEnhWt[2 * kHalf - q]);
    }
  }
}

int32_t TavixRtcIlbcfix_Smooth_odata(int16_t* out, const int16_t* current, const int16_t* surround,
                                     int16_t c) {
  int64_t error = 0;
  for (int i = 0; i < kBlock; i++) {
    /* The gain is Q11, so 2048 copies the surround. Dropping 3 bits of the difference below leaves
       the error at 1/64 of its energy, which the bound in Smooth allows for. */
    int32_t v = (c * surround[i] + 1024) >> 11;
    out[i] = (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    const int32_t d = (current[i] - out[i]) >> 3;
    error += (int64_t)d * d;
  }
  return error > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)error;
}

/* First tries the surround alone, scaled to the block's energy, and keeps it if the error is at
   most about a twentieth of that energy. Otherwise out is overwritten with a mix of surround and
   block. */
void TavixRtcIlbcfix_Smooth(int16_t* out, const int16_t* x, const int16_t* y) {
  const int32_t mx = IlbcMaxAbs(x, kBlock), my = IlbcMaxAbs(y, kBlock);
  const int scale = IlbcWindowScale(mx > my ? mx : my, kBlock);
  int32_t exx = TavixRtcSpl_DotProductWithScale(x, x, kBlock, scale);
  int32_t eyy = TavixRtcSpl_DotProductWithScale(y, y, kBlock, scale);
  const int32_t exy = TavixRtcSpl_DotProductWithScale(y, x, kBlock, scale);
  if (exx < 0) exx = 0x7FFFFFFF;
  if (eyy < 0) eyy = 0x7FFFFFFF;
  const int bxx = IlbcBits(exx), byy = IlbcBits(eyy), bxy = IlbcBits(exy);
  int s1 = 31 - bxx, s2 = 15 - byy;
  /* Keeping the shifts 16 apart makes exx_s / eyy_s the energy ratio in Q16; shifted up by 6 and
     square-rooted it is a Q11 gain. Equal energies give 65536, then 4194304, then 2048, which is
     1.0. */
  if (s2 > s1 - 16) {
    s2 = s1 - 16;
  } else {
    s1 = s2 + 16;
  }
  const int32_t exx_s = IlbcShiftBy(exx, s1);
  const int16_t eyy_s = (int16_t)IlbcShiftBy(eyy, s2);
  int16_t c = 1;
  if (eyy_s > 64) {
    /* A surround far quieter than the block (an onset) would overflow the
     * shift: the ratio saturates first. */
    int32_t ratio = TavixRtcSpl_DivW32W16(exx_s, eyy_s);
    if (ratio > (0x7FFFFFFF >> 6)) ratio = 0x7FFFFFFF >> 6;
    c = (int16_t)TavixRtcSpl_SqrtFloor(ratio << 6);
  }
  const int32_t error = TavixRtcIlbcfix_Smooth_odata(out, x, y, c);
  /* 819 / 16384 is about 0.05. The shift undoes s1 and the energy scale and applies the factor of
     1/64, so that bound and error share units. */
  const int sh = 6 - scale + s1;
  const int32_t crit = sh > 31 ? 0 : IlbcShiftBy((exx_s >> 14) * 819, -sh);
  if (error <= crit) return;

  if (exx < 1) exx = 1;
  /* One common shift preserves the ratios. denom becomes (eyy * exx - exy^2) / exx^2 in Q16: the
     part of the surround's energy that the block does not explain, relative to the block's energy. */
  const int sc = (bxx - 15 > byy - 15) ? bxx - 15 : byy - 15;
  const int16_t a = (int16_t)IlbcShiftBy(exx, -sc), b = (int16_t)IlbcShiftBy(eyy, -sc),
                cc = (int16_t)IlbcShiftBy(exy, -sc);
  const int32_t pyx = b * a, pcc = cc * cc, pxx = a * a;
  int32_t denom = 65536;
  if (pxx > 65536) {
    const int32_t num = pyx - pcc > 0 ? pyx - pcc : 0;
    denom = TavixRtcSpl_DivW32W16(num, (int16_t)(pxx >> 16));
  }
  int16_t ga = 0, gb = 16384;
  /* With next to nothing unexplained, the gains of 0 and 1.0 (16384 in Q14) stand and the block is
     output as it is. */
  if (denom > 7) {
    const int sd = IlbcBits(denom) - 15;
    int16_t den16;
    int32_t num;
    if (sd > 0) {
      den16 = (int16_t)(denom >> sd);
      num = 848256041 >> sd;
    } else {
      den16 = (int16_t)denom;
      num = 848256041;
    }
    ga = (int16_t)TavixRtcSpl_SqrtFloor(TavixRtcSpl_DivW32W16(num, den16));
    /* t1 + t2 = 21 makes q the ratio exy / exx in Q21. Times the Q9 gain that is Q30, and the
       shift by 16 leaves gb in Q14. */
    const int t1 = 31 - bxy, t2 = 21 - t1;
    int32_t exy_s = IlbcShiftBy(exy, t1);
    int32_t exx_t = IlbcShiftBy(exx, -t2);
    const int st = bxx - t2 - 15;
    if (st > 0) {
      exy_s >>= st;
      exx_t >>= st;
    }
    if (exx_t > 0 && exy_s > 0) {
      const int32_t q = TavixRtcSpl_DivW32W16(exy_s, (int16_t)exx_t);
      gb = IlbcBits(q) + IlbcBits(ga) > 31 ? 0 : (int16_t)((1046898278 - ga * q) >> 16);
    } else {
      ga = 0;
      gb = 16384;
    }
  }
  TavixRtcSpl_ScaleAndAddVectors(y, ga, 9, x, gb, 14, out, kBlock);
}

void TavixRtcIlbcfix_Enhancer(int16_t* out, const int16_t* buffer, int16_t bufferLength,
                              int16_t blockStart, const int16_t* periods,
                              const int16_t* periodLocations, int16_t count) {
  int16_t surround[kBlock];
  /* Refiner adds into surround, up to six times per block, so it must start at zero. */
  memset(surround, 0, sizeof(surround));
  TavixRtcIlbcfix_GetSyncSeq(buffer, bufferLength, blockStart, periods, periodLocations, count,
                             kHalf, surround);
  TavixRtcIlbcfix_Smooth(out, buffer + blockStart, surround);
}
