/* Quantisation and coding of the pitch gains and lags of a 30 ms frame. */
#include <math.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/isac_float/isac_tables.h"

/* Quantises four pitch gains and four pitch lags per frame through a 4 x 4 transform and codes the
   resulting indices. Gains come first on both sides: encoding replaces them with table values, and
   their sum then picks the lag tables, so lags must be coded with the quantised gains and decoded
   after them. Lags are likewise replaced by what the decoder will rebuild. The indices can be kept
   in IsacPitchIndices and written again later without a new quantisation. */
const double TavixRtcIsac_kTransform[4][4] = {
    {-0.5, -0.5, -0.5, -0.5},
    {0.67082039, 0.2236068, -0.2236068, -0.67082039},
    {0.5, -0.5, -0.5, 0.5},
    {0.2236068, -0.67082039, 0.67082039, -0.2236068}};
/* The rows of kTransform are orthonormal, so the transpose undoes it. Row 0 turns four equal lags
   of 80 into -160, and the other rows turn them into 0. */
const double TavixRtcIsac_kTransformTranspose[4][4] = {
    {-0.5, 0.67082039, 0.5, 0.2236068},
    {-0.5, 0.2236068, -0.5, -0.67082039},
    {-0.5, -0.2236068, -0.5, 0.67082039},
    {-0.5, -0.67082039, 0.5, -0.2236068}};

static const int16_t* const kGainTables[4] = {
    TavixRtcIsac_kQMeanGain1Q12, TavixRtcIsac_kQMeanGain2Q12, TavixRtcIsac_kQMeanGain3Q12,
    TavixRtcIsac_kQMeanGain4Q12};
static const uint16_t* const kGainCdfPtr[1] = {TavixRtcIsac_kQPitchGainCdf};
static const uint16_t kGainCdfSize[1] = {256};
/* Inclusive limits of the rounded components, giving 8, 6 and 3 values. The fourth component is
   not coded. */
static const int kGainLower[3] = {-7, -2, -1};
static const int kGainUpper[3] = {0, 3, 1};

/* One class of lag tables. */
typedef struct LagClass {
  /* Inclusive limits in units of step; the coded index is the value minus lower, so it starts at
     0. */
  int lower[4];
  int upper[4];
  double step;
  const uint16_t* cdfs[4];
  uint16_t first_size;  /* bisection size of the first index */
  uint16_t init[3];     /* one-step starts of the others */
  const double* mean[3]; /* components 2..4 */
} LagClass;

/* Higher gain classes use finer steps over nearly the same lag range. The third component has
   equal limits in each class, so its only valid index is 0. */
static const LagClass kLagClasses[3] = {
    {{-140, -9, 0, -4},
     {-20, 9, 0, 4},
     2.0,
     {TavixRtcIsac_kQPitchLagCdf1Lo, TavixRtcIsac_kQPitchLagCdf2Lo, TavixRtcIsac_kQPitchLagCdf3Lo,
      TavixRtcIsac_kQPitchLagCdf4Lo},
     128,
     {10, 1, 5},
     {TavixRtcIsac_kQMeanLag2Lo, TavixRtcIsac_kQMeanLag3Lo, TavixRtcIsac_kQMeanLag4Lo}},
    {{-280, -17, 0, -9},
     {-40, 17, 0, 9},
     1.0,
     {TavixRtcIsac_kQPitchLagCdf1Mid, TavixRtcIsac_kQPitchLagCdf2Mid,
      TavixRtcIsac_kQPitchLagCdf3Mid, TavixRtcIsac_kQPitchLagCdf4Mid},
     256,
     {18, 1, 10},
     {TavixRtcIsac_kQMeanLag2Mid, TavixRtcIsac_kQMeanLag3Mid, TavixRtcIsac_kQMeanLag4Mid}},
    {{-552, -34, 0, -16},
     {-80, 32, 0, 17},
     0.5,
     {TavixRtcIsac_kQPitchLagCdf1Hi, TavixRtcIsac_kQPitchLagCdf2Hi, TavixRtcIsac_kQPitchLagCdf3Hi,
      TavixRtcIsac_kQPitchLagCdf4Hi},
     512,
     {34, 1, 18},
     {TavixRtcIsac_kQMeanLag2Hi, TavixRtcIsac_kQMeanLag3Hi, TavixRtcIsac_kQMeanLag4Hi}}};

static int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

/* Rounds to the nearest integer, ties to even, within int range. */
static int RoundIndex(double v) {
  /* Converting NaN or a value outside the range of int is undefined in C, so NaN becomes 0 and
     large magnitudes are cut first. */
  if (!(v > -1e6)) return v != v ? 0 : -1000000;
  if (v > 1e6) return 1000000;
  return (int)nearbyint(v);
}

/* The limits correspond to mean gains of about 0.2 and 0.4: four gains of 1024 sum to 4096 and
   select class 1. */
int TavixRtcIsac_PitchLagClass(const int16_t* gainsQ12) {
  const int32_t sum = (int32_t)gainsQ12[0] + gainsQ12[1] + gainsQ12[2] + gainsQ12[3];
  /* The integer sum decides, so that both codecs read the same tables. */
  if (sum < 3277) return 0;
  if (sum < 6554) return 1;
  return 2;
}

void TavixRtcIsac_EncodePitchGain(int16_t* gainsQ12, IsacBitstream* stream,
                                  IsacPitchIndices* saved) {
  double s[4];
  for (int k = 0; k < 4; ++k) {
    /* asin is defined only within -1..1, so the ratio is limited before it is taken. */
    double ratio = (double)((float)gainsQ12[k] / 4096.0f);
    if (ratio > 1.0) ratio = 1.0;
    if (ratio < -1.0) ratio = -1.0;
    s[k] = asin(ratio);
  }
  int index[3];
  for (int k = 0; k < 3; ++k) {
    double c = 0.0;
    for (int j = 0; j < 4; ++j) c += TavixRtcIsac_kTransform[k][j] * s[j];
    index[k] = Clamp(RoundIndex(8.0 * c), kGainLower[k], kGainUpper[k]) - kGainLower[k];
  }
  /* A mixed-radix number with 18 = 6 * 3. Four gains of 1024 give a first component of about
     -0.505, which rounds to -4 after scaling by 8; the indices 3, 2, 1 combine to 61. */
  const int combined = 18 * index[0] + 3 * index[1] + index[2];
  for (int k = 0; k < 4; ++k) gainsQ12[k] = kGainTables[k][combined];
  if (saved != NULL) saved->gain_index = combined;
  TavixRtcIsac_EncHistMulti(stream, &combined, kGainCdfPtr, 1);
}

int TavixRtcIsac_DecodePitchGain(IsacBitstream* stream, int16_t* gainsQ12) {
  int combined = -1;
  /* 8 * 6 * 3 = 144 combinations exist, so an index above 143 is refused before it reaches the
     tables, and gainsQ12 keeps its old values. */
  if (TavixRtcIsac_DecHistBisectMulti(&combined, stream, kGainCdfPtr, kGainCdfSize, 1) < 0 ||
      combined < 0 || combined > 143) {
    return -kIsacErrPitchGainDecode;
  }
  for (int k = 0; k < 4; ++k) gainsQ12[k] = kGainTables[k][combined];
  return 0;
}

/* Lags from the four indices; true lags lie within 20..140, and the limits
 * keep a corrupted stream's from reaching past the pitch filter's history. */
static void DequantiseLags(const LagClass* c, const int* index, double* lags) {
  /* Only the first component is rebuilt from its step size; the others are looked up by index. */
  const double first = (index[0] + c->lower[0]) * c->step;
  for (int m = 0; m < 4; ++m) {
    double v = TavixRtcIsac_kTransformTranspose[m][0] * first;
    for (int j = 1; j < 4; ++j) v += TavixRtcIsac_kTransformTranspose[m][j] * c->mean[j - 1][index[j]];
    lags[m] = v < 10.0 ? 10.0 : (v > 160.0 ? 160.0 : v);
  }
}

void TavixRtcIsac_EncodePitchLag(double* lags, const int16_t* gainsQ12, IsacBitstream* stream,
                                 IsacPitchIndices* saved) {
  const LagClass* c = &kLagClasses[TavixRtcIsac_PitchLagClass(gainsQ12)];
  int index[4];
  for (int k = 0; k < 4; ++k) {
    double v = 0.0;
    for (int j = 0; j < 4; ++j) v += TavixRtcIsac_kTransform[k][j] * lags[j];
    index[k] = Clamp(RoundIndex(v / c->step), c->lower[k], c->upper[k]) - c->lower[k];
  }
  /* Overwrites the caller's lags, so that the encoder goes on with the values the decoder will
     have. */
  DequantiseLags(c, index, lags);
  if (saved != NULL) {
    saved->mean_gain =
        0.25 * ((double)gainsQ12[0] + gainsQ12[1] + gainsQ12[2] + gainsQ12[3]) / 4096.0;
    for (int k = 0; k < 4; ++k) saved->lag_index[k] = index[k];
    /* The position in kLagClasses is stored because EncodeStoredPitch sees no gains from which to
       derive it. */
    saved->lag_class = (int)(c - kLagClasses);
  }
  TavixRtcIsac_EncHistMulti(stream, index, c->cdfs, 4);
}

int TavixRtcIsac_DecodePitchLag(IsacBitstream* stream, const int16_t* gainsQ12, double* lags) {
  const LagClass* c = &kLagClasses[TavixRtcIsac_PitchLagClass(gainsQ12)];
  int index[4] = {-1, 0, 0, 0};
  const uint16_t size[1] = {c->first_size};
  /* The first index has far more values than the others, up to 473 in class 2, so it is searched
     by bisection, while the rest are stepped from a start value. */
  if (TavixRtcIsac_DecHistBisectMulti(index, stream, c->cdfs, size, 1) < 0 || index[0] < 0 ||
      index[0] > c->upper[0] - c->lower[0]) {
    return -kIsacErrPitchLagDecode;
  }
  if (TavixRtcIsac_DecHistOneStepMulti(index + 1, stream, c->cdfs + 1, c->init, 3) < 0) {
    return -kIsacErrPitchLagDecode;
  }
  /* Checked before DequantiseLags uses them as subscripts; on failure lags is left untouched. */
  for (int k = 1; k < 4; ++k) {
    if (index[k] < 0 || index[k] > c->upper[k] - c->lower[k]) return -kIsacErrPitchLagDecode;
  }
  DequantiseLags(c, index, lags);
  return 0;
}

/* Writes the gain index before the lag indices, the order in which the decoding functions depend
   on each other. The class is limited because it subscripts kLagClasses. */
void TavixRtcIsac_EncodeStoredPitch(const IsacPitchIndices* saved, IsacBitstream* stream) {
  TavixRtcIsac_EncHistMulti(stream, &saved->gain_index, kGainCdfPtr, 1);
  const int cls = saved->lag_class < 0 ? 0 : (saved->lag_class > 2 ? 2 : saved->lag_class);
  TavixRtcIsac_EncHistMulti(stream, saved->lag_index, kLagClasses[cls].cdfs, 4);
}
