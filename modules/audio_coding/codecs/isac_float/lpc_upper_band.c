/* Decorrelation and quantisation of the upper band's LAR vectors and gains. */
#include <math.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"

/* Everything that depends on the bandwidth. mean is indexed by coefficient, while left and levels
   are indexed by 4 * vector + coefficient. With two vectors only the first 8 of those and the top
   left 2 x 2 of inter are used. */
typedef struct UbShape {
  int vectors;
  double mean[4];
  double intra[4][4];
  double inter[4][4];
  double left[16];
  int levels[16];
} UbShape;

/* Value 0 has 13 levels from -0.9 to -0.9 + 12 * 0.15 = 0.9; value 7 has 48, reaching 3.6. */
static const UbShape kUb12 = {
    2,
    {0.03748928306641, 0.09453441192543, -0.01112522344398, 0.03800237516842},
    {{-0.00075365493856, -0.05809964887743, -0.23397966154116, 0.97050367376411},
     {0.00625021257734, -0.17299965610679, 0.95977735920651, 0.22104179375008},
     {0.20543384258374, -0.96202143495696, -0.15301870801552, -0.09432375099565},
     {-0.97865075648479, -0.20300322280841, -0.02581111653779, -0.01913568980258}},
    {{0.7065059797046, -0.70770707262373}, {-0.70770707262373, -0.7065059797046}},
    {-0.9, -1.05, -1.35, -1.8, -1.35, -1.65, -2.25, -3.45},
    {13, 15, 19, 27, 19, 24, 32, 48}};

static const UbShape kUb16 = {
    4,
    {0.454978, 0.364747, 0.102999, 0.104523},
    {{-0.020528, -0.085858, -0.002431, 0.996093},
     {-0.033155, 0.036102, 0.998786, 0.004866},
     {0.202627, 0.974853, -0.02894, 0.088132},
     {-0.978479, 0.202454, -0.039785, -0.002811}},
    {{0.291675, -0.515786, 0.644927, 0.482658},
     {-0.64722, 0.479712, 0.289556, 0.516856},
     {0.643084, 0.485489, -0.289307, 0.516763},
     {-0.287185, -0.517823, -0.645389, 0.482553}},
    {-0.825, -0.975, -1.125, -2.175, -0.975, -1.125, -1.425, -2.625, -1.425, -1.275, -1.875,
     -3.675, -1.725, -1.875, -2.325, -5.475},
    {13, 15, 17, 29, 15, 16, 20, 35, 20, 20, 27, 54, 25, 27, 33, 70}};

/* Spacing of the LAR levels, shared by quantiser and dequantiser; changing it shifts the reach of
   every grid above. */
static const double kLarStep = 0.15;

/* The single place that decides which bandwidths exist. Callers turn NULL into -1 before touching
   any data. */
static const UbShape* Shape(int bandwidth) {
  if (bandwidth == 12) return &kUb12;
  if (bandwidth == 16) return &kUb16;
  return NULL;
}

static int Values(const UbShape* s) {
  return kIsacUbLpcOrder * s->vectors;
}

/* Works in place, repeating the four means for each vector. They are means of plain LARs, so they
   come off before the transforms and go back after them. */
int TavixRtcIsac_RemoveLarMean(double* lars, int bandwidth) {
  const UbShape* s = Shape(bandwidth);
  if (s == NULL) return -1;
  for (int i = 0; i < Values(s); ++i) lars[i] -= s->mean[i % kIsacUbLpcOrder];
  return 0;
}

int TavixRtcIsac_AddLarMean(double* lars, int bandwidth) {
  const UbShape* s = Shape(bandwidth);
  if (s == NULL) return -1;
  for (int i = 0; i < Values(s); ++i) lars[i] += s->mean[i % kIsacUbLpcOrder];
  return 0;
}

/* Within each vector: out[4v + k] = sum of in[4v + j] * M[k][j], or with
 * M transposed for the way back. */
static int IntraVec(const double* in, double* out, int bandwidth, int transpose) {
  const UbShape* s = Shape(bandwidth);
  if (s == NULL) return -1;
  for (int v = 0; v < s->vectors; ++v) {
    for (int k = 0; k < kIsacUbLpcOrder; ++k) {
      /* The sum reads all four inputs of a vector while outputs are being stored, so in and out
         must not overlap. */
      double sum = 0.0;
      for (int j = 0; j < kIsacUbLpcOrder; ++j) {
        sum += in[4 * v + j] * (transpose ? s->intra[j][k] : s->intra[k][j]);
      }
      out[4 * v + k] = sum;
    }
  }
  return 0;
}

/* Across vectors, coefficient by coefficient: out[c + 4v] = sum of
 * in[c + 4j] * M[j][v], or M[v][j] for the way back. */
static int InterVec(const double* in, double* out, int bandwidth, int transpose) {
  const UbShape* s = Shape(bandwidth);
  if (s == NULL) return -1;
  for (int c = 0; c < kIsacUbLpcOrder; ++c) {
    for (int v = 0; v < s->vectors; ++v) {
      double sum = 0.0;
      for (int j = 0; j < s->vectors; ++j) {
        /* The untransposed direction sums down a column here, whereas IntraVec sums along a row.
           The basis vectors are thus the columns of inter but the rows of intra. */
        sum += in[c + 4 * j] * (transpose ? s->inter[v][j] : s->inter[j][v]);
      }
      out[c + 4 * v] = sum;
    }
  }
  return 0;
}

int TavixRtcIsac_DecorrelateIntraVec(const double* in, double* out, int bandwidth) {
  return IntraVec(in, out, bandwidth, 0);
}

int TavixRtcIsac_CorrelateIntraVec(const double* in, double* out, int bandwidth) {
  return IntraVec(in, out, bandwidth, 1);
}

int TavixRtcIsac_DecorrelateInterVec(const double* in, double* out, int bandwidth) {
  return InterVec(in, out, bandwidth, 0);
}

int TavixRtcIsac_CorrelateInterVec(const double* in, double* out, int bandwidth) {
  return InterVec(in, out, bandwidth, 1);
}

/* Index of the nearest of `levels` points left + i * step. A value that is
 * not a number takes the first. */
static int NearestLevel(double value, double left, double step, int levels) {
  /* Adding a half and flooring rounds ties upwards. For 0.1 with left -0.9 and step 0.15 this is
     floor(6.67 + 0.5) = 7, the level 0.15. */
  const double i = floor((value - left) / step + 0.5);
  /* Written so that NaN fails the test too. Both limits are applied while the value is still a
     double, so the cast sees only values that fit an int. */
  if (!(i > 0.0)) return 0;
  if (i > (double)(levels - 1)) return levels - 1;
  return (int)i;
}

int TavixRtcIsac_QuantizeUncorrLar(double* data, int* indices, int bandwidth) {
  const UbShape* s = Shape(bandwidth);
  if (s == NULL) return -1;
  for (int k = 0; k < Values(s); ++k) {
    indices[k] = NearestLevel(data[k], s->left[k], kLarStep, s->levels[k]);
    /* Same expression as in DequantizeLpcParam, so the caller goes on with exactly the values that
       function returns for these indices. */
    data[k] = s->left[k] + indices[k] * kLarStep;
  }
  return 0;
}

/* Expects indices within the number of levels of each value; it applies the grid formula without
   checking them. */
int TavixRtcIsac_DequantizeLpcParam(const int* indices, double* out, int bandwidth) {
  const UbShape* s = Shape(bandwidth);
  if (s == NULL) return -1;
  for (int k = 0; k < Values(s); ++k) out[k] = s->left[k] + indices[k] * kLarStep;
  return 0;
}

/* One mean in the natural logarithm for all gains, corresponding to a gain of about 0.034. */
static const double kMeanLpcGain = -3.3822;
static const double kGainStep = 0.1;
/* The last component needs by far the widest grid, -12.7 to 4.2 in 170 levels: its column in the
   matrix below is close to 0.41 throughout, so it follows the overall level while the others hold
   differences. */
static const double kGainLeft[kIsacLpcGains] = {-0.8, -1.0, -1.2, -2.2, -3.0, -12.7};
static const int kGainLevels[kIsacLpcGains] = {17, 20, 25, 45, 77, 170};
static const double kGainDecorr[kIsacLpcGains][kIsacLpcGains] = {
    {-0.15086, 0.327872, 0.36722, 0.504613, 0.55927, 0.409234},
    {0.457128, -0.613591, -0.289283, -0.029734, 0.39376, 0.41824},
    {-0.626043, 0.136489, -0.439118, -0.448323, 0.135987, 0.420869},
    {0.526617, 0.480187, 0.242552, -0.488754, -0.158713, 0.411331},
    {-0.302587, -0.494953, 0.588112, -0.063035, -0.40429, 0.38751},
    {0.086378, 0.147714, -0.428875, 0.5483, -0.570121, 0.401391}};

/* Works in place, and the matching way back is AddMeanToLinearDomain. */
void TavixRtcIsac_ToLogDomainRemoveMean(double* gains) {
  for (int k = 0; k < kIsacLpcGains; ++k) {
    /* A silent band's gain of 0 has no logarithm. */
    const double g = gains[k] < 1e-10 ? 1e-10 : gains[k];
    gains[k] = log(g) - kMeanLpcGain;
  }
}

/* The basis vectors are the columns. in and out must be separate arrays, as every output needs all
   inputs. */
void TavixRtcIsac_DecorrelateLPGain(const double* in, double* out) {
  for (int k = 0; k < kIsacLpcGains; ++k) {
    double sum = 0.0;
    for (int j = 0; j < kIsacLpcGains; ++j) sum += in[j] * kGainDecorr[j][k];
    out[k] = sum;
  }
}

void TavixRtcIsac_QuantizeLpcGain(double* data, int* indices) {
  for (int k = 0; k < kIsacLpcGains; ++k) {
    /* Values off the grid take its nearest end. If all gains are silent, the last component is
       about (-23.03 + 3.38) * 2.45 = -48 and becomes index 0, or -12.7. */
    indices[k] = NearestLevel(data[k], kGainLeft[k], kGainStep, kGainLevels[k]);
    data[k] = kGainLeft[k] + kGainStep * indices[k];
  }
}

void TavixRtcIsac_DequantizeLpcGain(const int* indices, double* out) {
  for (int k = 0; k < kIsacLpcGains; ++k) out[k] = kGainLeft[k] + kGainStep * indices[k];
}

/* Multiplies by the transpose, which inverts DecorrelateLPGain because the matrix is orthonormal
   up to the rounding of its entries. Here too the arrays must not overlap. */
void TavixRtcIsac_CorrelateLpcGain(const double* in, double* out) {
  for (int k = 0; k < kIsacLpcGains; ++k) {
    double sum = 0.0;
    for (int j = 0; j < kIsacLpcGains; ++j) sum += kGainDecorr[k][j] * in[j];
    out[k] = sum;
  }
}

/* The mean is added before the exponential, as it was subtracted after the logarithm. A gain
   raised to the 1e-10 floor does not return to 0. */
void TavixRtcIsac_AddMeanToLinearDomain(double* gains) {
  for (int k = 0; k < kIsacLpcGains; ++k) gains[k] = exp(gains[k] + kMeanLpcGain);
}
