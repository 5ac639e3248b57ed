/*
 * The small payload fields of the fixed-point codec: frame length,
 * bandwidth index, pitch gains and pitch lags.
 */
#include "common_audio/signal_processing/include/spl_inl.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"

enum {
  kBwIndexRange = 6240,
  /* Quantised lags stay within 10..160 samples (Q7), as the floating-point
   * codec's: crafted indices give lags far outside (negative ones would
   * read before the pitch buffers), true ones pass 20..140 a little. */
  kMinLagQ7 = 10 << 7,
  /* With the lower limit this keeps lags in 1280..20480. */
  kMaxLagQ7 = 160 << 7
};

static const uint16_t* const kFrameLenCdfPtr[1] = {TavixRtcIsacfix_kFrameLenCdf};
static const uint16_t* const kBwCdfPtr[1] = {TavixRtcIsacfix_kBwCdf};
static const uint16_t* const kPitchGainCdfPtr[1] = {TavixRtcIsacfix_kPitchGainCdf};
static const uint16_t kFrameLenInitIndex[1] = {1};
static const uint16_t kBwInitIndex[1] = {7};
static const uint16_t kCdfTableSizeGain[1] = {TavixRtcIsacfix_kCdfTableSizeGain};

int TavixRtcIsacfix_EncodeFrameLen(int16_t samples, IsacfixBitWriter* w) {
  int16_t symbol;
  if (samples == 480) {
    symbol = 1;
  } else if (samples == 960) {
    symbol = 2;
  } else {
    /* Nothing has been written to the stream at this point. */
    return -kIsacfixErrFrameLength;
  }
  return TavixRtcIsacfix_EncHistMulti(w, &symbol, kFrameLenCdfPtr, 1);
}

int TavixRtcIsacfix_DecodeFrameLen(IsacfixBitReader* r, int16_t* samples) {
  int16_t symbol = 0;
  const int n = TavixRtcIsacfix_DecHistOneStepMulti(&symbol, r, kFrameLenCdfPtr,
                                                    kFrameLenInitIndex, 1);
  if (n < 0) return -kIsacfixErrFrameLenDecode;
  if (symbol == 1) {
    *samples = 480;
  } else if (symbol == 2) {
    *samples = 960;
  } else {
    return -kIsacfixErrFrameLenSymbol;
  }
  /* On success the decoder's own non-negative result is passed on, as in DecodeSendBandwidth; the
     pitch decoders return 0 instead. */
  return n;
}

int TavixRtcIsacfix_EncodeReceiveBandwidth(const int16_t* index, IsacfixBitWriter* w) {
  /* Symbol 24 would read past the table. */
  if (*index < 0 || *index > 23) return -kBwIndexRange;
  return TavixRtcIsacfix_EncHistMulti(w, index, kBwCdfPtr, 1);
}

int TavixRtcIsacfix_DecodeSendBandwidth(IsacfixBitReader* r, int16_t* index) {
  /* Held in a local so that the caller's index changes only on success. */
  int16_t symbol = 0;
  const int n = TavixRtcIsacfix_DecHistOneStepMulti(&symbol, r, kBwCdfPtr, kBwInitIndex, 1);
  if (n < 0) return -kIsacfixErrBwDecode;
  *index = symbol;
  return n;
}

static int32_t GainSum(const int16_t* gainsQ12) {
  return (int32_t)gainsQ12[0] + gainsQ12[1] + gainsQ12[2] + gainsQ12[3];
}

int TavixRtcIsacfix_PitchLagClass(const int16_t* gainsQ12) {
  /* The sum of the gains rather than their mean: the mean's thresholds and
   * the floating-point codec's 0.2 and 0.4 disagree for a few sums, and a
   * decoder would then read the other codec's lags with the wrong tables. */
  const int32_t s = GainSum(gainsQ12);
  /* Four gains of 819 sum to 3276 and give class 0; four of 820 sum to 3280 and give class 1. */
  return s < 3277 ? 0 : (s < 6554 ? 1 : 2);
}

/* Replaces the gains with their quantised values, the same ones DecodePitchGain reads from the
   tables. EncodePitchLag must be given these and not the originals, or the two sides could choose
   different lag classes. */
int TavixRtcIsacfix_EncodePitchGain(int16_t* gainsQ12, IsacfixBitWriter* w,
                                    IsacfixSaveEncData* store) {
  int32_t s[4];
  for (int k = 0; k < 4; ++k) s[k] = ((int32_t)gainsQ12[k] * 33) >> 2;
  int16_t index[3];
  /* Only three of the transform's four components are coded; the tables supply all four gains from
     them. */
  for (int j = 0; j < 3; ++j) {
    int32_t c = 0;
    for (int k = 0; k < 4; ++k) c += (TavixRtcIsacfix_kTransform[j][k] * s[k]) >> 10;
    /* Rounds to the nearest step; the limits then keep the index inside the tables. */
    int32_t i = (c + 8192) >> 14;
    if (i < TavixRtcIsacfix_kLowerlimiGain[j]) i = TavixRtcIsacfix_kLowerlimiGain[j];
    if (i > TavixRtcIsacfix_kUpperlimitGain[j]) i = TavixRtcIsacfix_kUpperlimitGain[j];
    /* Counting from the lower limit makes the index start at 0. */
    index[j] = (int16_t)(i - TavixRtcIsacfix_kLowerlimiGain[j]);
  }
  /* Packs the three indices into one number, which serves both as the coded symbol and as the
     place in all four gain tables. */
  const int16_t combined = (int16_t)(TavixRtcIsacfix_kMultsGain[0] * index[0] +
                                     TavixRtcIsacfix_kMultsGain[1] * index[1] + index[2]);
  gainsQ12[0] = TavixRtcIsacfix_kPitchGain1[combined];
  gainsQ12[1] = TavixRtcIsacfix_kPitchGain2[combined];
  gainsQ12[2] = TavixRtcIsacfix_kPitchGain3[combined];
  gainsQ12[3] = TavixRtcIsacfix_kPitchGain4[combined];
  /* The lowest bit of start_index chooses which half of the stored frame this belongs to. */
  if (store != NULL) store->pitch_gain_index[store->start_index & 1] = combined;
  return TavixRtcIsacfix_EncHistMulti(w, &combined, kPitchGainCdfPtr, 1);
}

int TavixRtcIsacfix_DecodePitchGain(IsacfixBitReader* r, int16_t* gainsQ12) {
  /* Starts out of range, so an index that was never set fails the check below. */
  int16_t index = -1;
  const int n = TavixRtcIsacfix_DecHistBisectMulti(&index, r, kPitchGainCdfPtr,
                                                   kCdfTableSizeGain, 1);
  if (n < 0 || index < 0 || index >= 144) return -kIsacfixErrPitchGainDecode;
  gainsQ12[0] = TavixRtcIsacfix_kPitchGain1[index];
  gainsQ12[1] = TavixRtcIsacfix_kPitchGain2[index];
  gainsQ12[2] = TavixRtcIsacfix_kPitchGain3[index];
  gainsQ12[3] = TavixRtcIsacfix_kPitchGain4[index];
  return 0;
}

/* The tables for one voicing class: cumulative distributions, their sizes and search starts, index
   limits, and mean values for the second and fourth components. */
typedef struct LagClass {
  const uint16_t* const* cdfs;
  const uint16_t* size;
  const int16_t* lower;
  const int16_t* upper;
  const uint16_t* init;
  const int16_t* mean2;
  const int16_t* mean4;
  int shift; /* of the first index's step: -1 (2), 0 (1), 1 (0.5) */
} LagClass;

/* In the order of PitchLagClass's results. Encoder and decoder index the same array, so an entry
   changed here changes both. */
static const LagClass kLagClasses[3] = {
    {TavixRtcIsacfix_kPitchLagPtrLo, TavixRtcIsacfix_kPitchLagSizeLo,
     TavixRtcIsacfix_kLowerLimitLo, TavixRtcIsacfix_kUpperLimitLo, TavixRtcIsacfix_kInitIndLo,
     TavixRtcIsacfix_kMeanLag2Lo, TavixRtcIsacfix_kMeanLag4Lo, -1},
    {TavixRtcIsacfix_kPitchLagPtrMid, TavixRtcIsacfix_kPitchLagSizeMid,
     TavixRtcIsacfix_kLowerLimitMid, TavixRtcIsacfix_kUpperLimitMid, TavixRtcIsacfix_kInitIndMid,
     TavixRtcIsacfix_kMeanLag2Mid, TavixRtcIsacfix_kMeanLag4Mid, 0},
    {TavixRtcIsacfix_kPitchLagPtrHi, TavixRtcIsacfix_kPitchLagSizeHi,
     TavixRtcIsacfix_kLowerLimitHi, TavixRtcIsacfix_kUpperLimitHi, TavixRtcIsacfix_kInitIndHi,
     TavixRtcIsacfix_kMeanLag2Hi, TavixRtcIsacfix_kMeanLag4Hi, 1},
};

/* Shared by encoder and decoder, so both end up with identical lags, limits included. The indices
   must already be within the class's limits, as they go into the mean tables unchecked. */
void TavixRtcIsacfix_ReconstructPitchLag(int lag_class, const int16_t* index, int16_t* lagsQ7) {
  const LagClass* lc = &kLagClasses[lag_class];
  /* The first component in Q11: its step is 2^-shift. */
  const int32_t q = TavixRtcSpl_LShiftW32(index[0] + lc->lower[0], 11 - lc->shift);
  /* The product with the transform could exceed 32 bits, so it is formed from the upper and lower
     halves and joined again in first, as t0 * q / 2^11. */
  const int32_t q_hi = q >> 16;
  const int32_t q_lo = q & 0xFFFF;
  for (int k = 0; k < 4; ++k) {
    const int32_t t0 = TavixRtcIsacfix_kTransform[0][k];
    const int32_t first =
        TavixRtcSpl_AddWrapW32(TavixRtcSpl_LShiftW32(t0 * q_hi, 5), (((t0 * q_lo) >> 1) + 512) >> 10);
    int32_t lag = first >> 5;
    /* The second and fourth components take the mean value of their step; index[2] does not enter
       the lags. */
    lag += (TavixRtcIsacfix_kTransform[1][k] * lc->mean2[index[1]]) >> 15;
    lag += (TavixRtcIsacfix_kTransform[3][k] * lc->mean4[index[3]]) >> 15;
    if (lag < kMinLagQ7) lag = kMinLagQ7;
    if (lag > kMaxLagQ7) lag = kMaxLagQ7;
    lagsQ7[k] = (int16_t)lag;
  }
}

/* Overwrites the lags with the reconstructed ones, so the encoder's later filtering works with
   what the decoder will have. */
int TavixRtcIsacfix_EncodePitchLag(int16_t* lagsQ7, const int16_t* gainsQ12, IsacfixBitWriter* w,
                                   IsacfixSaveEncData* store) {
  const int lag_class = TavixRtcIsacfix_PitchLagClass(gainsQ12);
  const LagClass* lc = &kLagClasses[lag_class];
  int16_t index[4];
  for (int k = 0; k < 4; ++k) {
    int32_t c = 0;
    for (int j = 0; j < 4; ++j) c += (TavixRtcIsacfix_kTransform[k][j] * lagsQ7[j]) >> 2;
    /* Matches the class's step: halving the component gives steps of 2, doubling it steps of 0.5. */
    c = lc->shift < 0 ? c >> 1 : TavixRtcSpl_LShiftW32(c, lc->shift);
    int32_t i = (c + 65536) >> 17;
    if (i < lc->lower[k]) i = lc->lower[k];
    if (i > lc->upper[k]) i = lc->upper[k];
    index[k] = (int16_t)(i - lc->lower[k]);
  }
  TavixRtcIsacfix_ReconstructPitchLag(lag_class, index, lagsQ7);
  if (store != NULL) {
    /* The gain sum is kept beside the indices because it decides the class, and so the tables,
       when EncodeStoredPitch writes them again. */
    const int half = store->start_index & 1;
    store->mean_gain_sum[half] = GainSum(gainsQ12);
    for (int k = 0; k < 4; ++k) store->pitch_index[4 * half + k] = index[k];
  }
  return TavixRtcIsacfix_EncHistMulti(w, index, lc->cdfs, 4);
}

int TavixRtcIsacfix_DecodePitchLag(IsacfixBitReader* r, const int16_t* gainsQ12,
                                   int16_t* lagsQ7) {
  /* The gains must have been decoded first; nothing in the stream names the class. */
  const int lag_class = TavixRtcIsacfix_PitchLagClass(gainsQ12);
  const LagClass* lc = &kLagClasses[lag_class];
  int16_t index[4] = {-1, 0, 0, 0};
  /* The first index is found by bisection with a table size, the other three by stepping from a
     start index. */
  int n = TavixRtcIsacfix_DecHistBisectMulti(index, r, lc->cdfs, lc->size, 1);
  if (n < 0 || index[0] < 0 || index[0] > lc->upper[0] - lc->lower[0]) {
    return -kIsacfixErrPitchLagDecode;
  }
  n = TavixRtcIsacfix_DecHistOneStepMulti(index + 1, r, lc->cdfs + 1, lc->init, 3);
  if (n < 0) return -kIsacfixErrPitchLagDecode;
  /* Checked before the reconstruction, which uses these indices to read the mean tables. */
  for (int k = 1; k < 4; ++k) {
    if (index[k] < 0 || index[k] > lc->upper[k] - lc->lower[k]) return -kIsacfixErrPitchLagDecode;
  }
  TavixRtcIsacfix_ReconstructPitchLag(lag_class, index, lagsQ7);
  return 0;
}

/* Writes the gain index and then the four lag indices, the order in which they must be read, since
   the lag tables depend on the gains. */
int TavixRtcIsacfix_EncodeStoredPitch(int16_t gain_index, int32_t gain_sum, const int16_t* lag_index,
                                      IsacfixBitWriter* w) {
  if (gain_index < 0 || gain_index >= 144) return -kIsacfixErrPitchGainDecode;
  int r = TavixRtcIsacfix_EncHistMulti(w, &gain_index, kPitchGainCdfPtr, 1);
  if (r != 0) return r;
  /* The same thresholds as in PitchLagClass; the two must change together, or stored lags would be
     written with tables the decoder does not choose. */
  const LagClass* lc = &kLagClasses[gain_sum < 3277 ? 0 : (gain_sum < 6554 ? 1 : 2)];
  return TavixRtcIsacfix_EncHistMulti(w, lag_index, lc->cdfs, 4);
}
