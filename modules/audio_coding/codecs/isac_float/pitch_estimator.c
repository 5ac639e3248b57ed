/* Pitch analysis of the low half band: perceptual weighting, an initial lag
 * estimate from a correlation surface of the decimated weighted signal, and
 * gain optimisation with the pitch filter's gain derivatives. */
#include <math.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/audio_coding/codecs/isac_float/isac_analysis.h"

/* Finds two lags per frame, one for each half, and four gains, and can also run the input through
   the pitch filter with them. PitchAnalysis high-passes the input, derives a weighted and a
   whitened version, gets the lags from the weighted one and then refines the gains on the whitened
   one with the lags held fixed. The filters, decimator and history buffers in PitchAnalysisState
   carry over between calls, so InitPitchAnalysis must come first and frames must arrive in
   sequence. The surface search relies on tables filled once at load time. */
enum { kFrame = kIsacHalfFrameSamples, kSub = 60, kWithLookahead = kFrame + kIsacLookahead };
/* A row holds the 65 offsets plus two zero columns on each side. Rows 0 to 22 stand for lag
   differences from +11 to -11, and the last two rows stay zero. */
enum { kCorrLength = 65, kRows = 25, kCols = 69, kSurfacePad = 10, kMaxPeaks = 10 };

static const double kUpperDecFactors[2] = {0.0347, 0.3826};
static const double kLowerDecFactors[2] = {0.1544, 0.744};
static const double kTaper[3] = {0.2, 0.5, 0.98};
static const double kMinLag = 20.0, kMaxLag = 140.0, kMaxGain = 0.45, kInitialGain = 0.27;

/* Row and column 0 belong to the previous frame's gain, 1 to 4 to the current ones. Each row sums
   to about zero, so equal gains bring no penalty. */
static const double kSmoothWeights[5][5] = {
    {0.29714285714286, -0.30857142857143, -0.05714285714286, 0.05142857142857, 0.01714285714286},
    {-0.30857142857143, 0.67428571428571, -0.27142857142857, -0.14571428571429, 0.05142857142857},
    {-0.05714285714286, -0.27142857142857, 0.65714285714286, -0.27142857142857, -0.05714285714286},
    {0.05142857142857, -0.14571428571429, -0.27142857142857, 0.67428571428571, -0.30857142857143},
    {0.01714285714286, 0.05142857142857, -0.05714285714286, -0.30857142857143, 0.29714285714286}};

/* The quadratic term skews the squared sine towards the newest samples: with 240 samples it peaks
   near sample 158 instead of 120. */
void TavixRtcIsac_InitWeightingFilter(WeightingFilterState* state) {
  memset(state, 0, sizeof(*state));
  for (int k = 0; k < kFrame; k++) {
    const double t = k + 0.5;
    const double s = sin(3.14159265 * (0.3 * t / kFrame + 0.7 * t * t / 57600.0));
    state->window[k] = s * s;
  }
}

/* The memset has to precede the other initialisers, or it would wipe what they set up. */
void TavixRtcIsac_InitPitchAnalysis(PitchAnalysisState* state) {
  memset(state, 0, sizeof(*state));
  TavixRtcIsac_InitPitchFilter(&state->weighted_pitch_filter);
  TavixRtcIsac_InitPitchFilter(&state->pitch_filter);
  TavixRtcIsac_InitWeightingFilter(&state->weighting_filter);
}

void TavixRtcIsac_WeightingFilter(const double* in, double* weighted, double* whitened,
                                  WeightingFilterState* state) {
  double buffer[2 * kFrame];
  memcpy(buffer, state->buffer, sizeof(state->buffer));
  memcpy(buffer + kFrame, in, kFrame * sizeof(double));
  memcpy(state->buffer, in, kFrame * sizeof(double));

  double weo[kIsacWeightOrder + kSub], who[kIsacWeightOrder + kSub];
  static const double kUnit[kIsacWeightOrder + 1] = {1.0, 0, 0, 0, 0, 0, 0};
  for (int s = 0; s < kIsacPitchSubframes; s++) {
    double windowed[kFrame];
    /* The window spans 240 samples and ends with the sub-frame being filtered: for s = 0 it covers
       buffer[60..299], and the sub-frame is buffer[240..299]. */
    const double* segment = buffer + kSub * (s + 1);
    for (int k = 0; k < kFrame; k++) windowed[k] = segment[k] * state->window[k];
    double r[kIsacWeightOrder + 1], a[kIsacWeightOrder + 1], refl[kIsacWeightOrder];
    double expanded[kIsacWeightOrder + 1];
    TavixRtcIsac_AutoCorr(r, windowed, kFrame, kIsacWeightOrder);
    /* Raises lag 0 slightly, which steadies the recursion and keeps the energy positive for silent
       input. */
    r[0] = 1.01 * r[0] + 1.0;
    TavixRtcIsac_LevDurb(a, refl, r, kIsacWeightOrder);
    TavixRtcIsac_BwExpand(expanded, a, 0.9, kIsacWeightOrder + 1);

    const double* x = buffer + kFrame + kSub * s;
    /* The filters find their earlier outputs in the entries just before the write position, so the
       last kIsacWeightOrder results are put there first and saved again afterwards. */
    memcpy(weo, state->weighted_state, sizeof(state->weighted_state));
    memcpy(who, state->whitened_state, sizeof(state->whitened_state));
    TavixRtcIsac_ZeroPoleFilter(x, a, expanded, kSub, kIsacWeightOrder, weo + kIsacWeightOrder);
    /* With the unit polynomial in second place, the whitened signal is shaped by expanded alone. */
    TavixRtcIsac_ZeroPoleFilter(x, expanded, kUnit, kSub, kIsacWeightOrder, who + kIsacWeightOrder);
    memcpy(state->weighted_state, weo + kSub, sizeof(state->weighted_state));
    memcpy(state->whitened_state, who + kSub, sizeof(state->whitened_state));
    memcpy(weighted + kSub * s, weo + kIsacWeightOrder, kSub * sizeof(double));
    memcpy(whitened + kSub * s, who + kIsacWeightOrder, kSub * sizeof(double));
  }
}

/* A second-order recursive section with two state values; it passes a constant input at about a
   twentieth of its level. state[1] must be updated first, because it needs the old state[0]. */
void TavixRtcIsac_Highpass(const double* in, double* out, double* state, size_t N) {
  for (size_t k = 0; k < N; k++) {
    const double x = in[k];
    const double y = x + state[1];
    state[1] = state[0] + -1.9952459171827 * x + 1.86864659625574 * y;
    state[0] = 0.996004 * x + -0.8836 * y;
    out[k] = y;
  }
}

/* Same structure as Highpass, but with rounded coefficients and one product taken in single
   precision, so the two don't give bit-identical output. */
void TavixRtcIsac_Highpass_float(const float* in, double* out, double* state, size_t N) {
  const float c0 = -1.9952459f, c1 = 1.86864659625574f, c2 = 0.996004f, c3 = -0.8836f;
  for (size_t k = 0; k < N; k++) {
    const double x = in[k];
    const double y = x + state[1];
    state[1] = state[0] + (double)(c0 * in[k]) + (double)c1 * y;
    state[0] = (double)c2 * x + (double)c3 * y;
    out[k] = y;
  }
}

/* Runs two first-order all-pass sections in cascade over every second sample and leaves the
   samples between them alone. Each section changes only phase and needs one state value. */
void TavixRtcIsac_AllpassFilterForDec(double* inout, const double* factors, size_t N,
                                      double* states) {
  for (int j = 0; j < 2; j++) {
    double s = states[j];
    for (size_t n = 0; n < N; n += 2) {
      const double x = inout[n];
      const double o = s + factors[j] * x;
      s = x - factors[j] * o;
      inout[n] = o;
    }
    states[j] = s;
  }
}

/* Halves the rate by adding two all-pass branches, one over in[0], in[2], ... and one over the
   sample before each. The one-sample shift leaves in[N - 1] for the next call, kept in state[4];
   state[0..1] and state[2..3] serve the branches. N should be even, and more than kFrame samples
   are cut off. */
void TavixRtcIsac_DecimateAllpass(const double* in, double* state, size_t N, double* out) {
  double d[kFrame];
  if (N > kFrame) N = kFrame;
  if (N < 2) return;
  d[0] = state[4];
  memcpy(&d[1], in, (N - 1) * sizeof(double));
  state[4] = in[N - 1];
  TavixRtcIsac_AllpassFilterForDec(&d[1], kUpperDecFactors, N - 1, &state[0]);
  TavixRtcIsac_AllpassFilterForDec(&d[0], kLowerDecFactors, N, &state[2]);
  for (size_t n = 0; n < N / 2; n++) out[n] = d[2 * n] + d[2 * n + 1];
}

/* Normalised correlation of a 60-sample window against the segment 72
 * samples later, for 65 offsets; entry j belongs to decimated lag j + 8. */
static void PCorr(const double* in, double* out) {
  /* Together with the offsets below, this reads in[0..131], so the caller must supply 132 samples. */
  const double* y = in + 72;
  double sums[kCorrLength];
  int k = 0;
#if defined(__SSE2__)
  /* Four offsets side by side, each lane summing in the order n = 0, 1, ...
   * as one offset at a time would. */
  for (; k + 4 <= kCorrLength; k += 4) {
    __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd();
    for (int n = 0; n < kSub; n++) {
      const __m128d v = _mm_set1_pd(y[n]);
      a = _mm_add_pd(a, _mm_mul_pd(v, _mm_loadu_pd(in + k + n)));
      b = _mm_add_pd(b, _mm_mul_pd(v, _mm_loadu_pd(in + k + n + 2)));
    }
    _mm_storeu_pd(sums + k, a);
    _mm_storeu_pd(sums + k + 2, b);
  }
#endif
  /* After the SSE2 loop only offset 64 is left here; without SSE2 this loop does all 65. */
  for (; k < kCorrLength; k++) {
    double sum = 0.0;
    for (int n = 0; n < kSub; n++) sum += y[n] * in[k + n];
    sums[k] = sum;
  }
  double energy = 0.0;
  for (int n = 0; n < kSub; n++) energy += in[n] * in[n];
  for (k = 0; k < kCorrLength; k++) {
    /* Offset k lies 72 - k samples back, so the output is reversed: k = 0 is lag 72 at entry 64,
       and k = 64 is lag 8 at entry 0. Only the older segment's energy is divided out, and the tiny
       constant avoids a division by zero. */
    out[kCorrLength - 1 - k] = sums[k] / sqrt(1e-13 + energy);
    /* Slides the energy window by one sample instead of summing 60 squares again. */
    energy += in[k + kSub] * in[k + kSub] - in[k] * in[k];
  }
}

/* The correlation surface with its zero border; positions count from the
 * start of row 0 and may be fractional (doubled indices). */
typedef struct {
  double cells[kSurfacePad + kRows * kCols];
} Surface;

/* Positions outside the stored cells read as zero, so interpolation near the border needs no
   checks of its own. */
static double Cell(const Surface* s, long q) {
  if (q < -kSurfacePad || q >= kRows * kCols) return 0.0;
  return s->cells[q + kSurfacePad];
}

/* Value at doubled position D: a cell when even, else the interpolation
 * half-way between its two neighbours. */
static double ValueAt(const Surface* s, long D) {
  if (D % 2 == 0) return Cell(s, D / 2);
  /* Taking 1 off first gives the lower neighbour for negative odd D too: -3 yields -2. The weights
     below add up to 1, so a flat area keeps its value. */
  const long q = (D - 1) / 2;
  return 0.6008648410116 * (Cell(s, q) + Cell(s, q + 1)) -
         0.12203175715679 * (Cell(s, q - 1) + Cell(s, q + 2)) +
         0.02184247643159 * (Cell(s, q - 2) + Cell(s, q + 3)) -
         0.0006755602864 * (Cell(s, q - 3) + Cell(s, q + 4));
}

/* The 3 x 3 grid around doubled centre D: grid (i, j) lies at lag offsets
 * ((i + j - 2) / 2, (i - j) / 2), that is (i + j - 2) half columns and j - 1
 * rows away. */
static void Grid(const Surface* s, long D, double T[3][3]) {
  /* For an even D = 2q, T[0][0] and T[2][2] are cells q - 70 and q + 70, T[2][0] and T[0][2] are q
     - 69 and q + 69, and the other four outer entries are interpolated half-way points. */
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) T[i][j] = ValueAt(s, D + (i + j - 2) + 2L * kCols * (j - 1));
}

/* What the initial estimate computes alike for every frame: the log of each
 * decimated lag and the off-diagonal rows' weights, filled once when the
 * library loads with the same expressions the estimate evaluated per frame. */
static struct {
  double log_lag[kCorrLength];
  double adjust[11][64];
} kSurfaceTables;

/* Runs before main or when the library is loaded, so the tables are complete before an estimate
   reads them; after that they are only read and can be shared between instances. */
__attribute__((constructor)) static void FillSurfaceTables(void) {
  for (int j = 0; j < kCorrLength; j++) kSurfaceTables.log_lag[j] = log(j + 8.0);
  for (int m = 0; m <= 10; m++) {
    /* The two largest lag differences, 11 and 10, are weighted down as unlikely jumps within a
       frame. */
    const double w = m == 0 ? 0.2 : (m == 1 ? 0.9 : 1.0);
    /* The bound keeps i2 at 64 or below, since k + 11 - m reaches 64 at k = 53 + m. */
    for (int k = 0; k <= 53 + m; k++) {
      const int i1 = k, i2 = k + 11 - m;
      /* ratio * (2 - ratio) is 1 for equal lags and falls off slowly: m = 1 and k = 28 give 40 /
         50 = 0.8, then 0.96, and 0.864 after the row weight. */
      const double ratio = (i1 + 12.0) / (i2 + 12.0);
      kSurfaceTables.adjust[m][k] = w * ratio * (2.0 - ratio);
    }
  }
}

void TavixRtcIsac_InitializePitch(const double* weighted, double old_lag, double old_gain,
                                  PitchAnalysisState* state, double* lags) {
  double b[kIsacDecimatedBuffer + kFrame / 2];
  memcpy(b, state->decimated_buffer, sizeof(state->decimated_buffer));
  TavixRtcIsac_DecimateAllpass(weighted, state->decimator_state, kFrame, b + kIsacDecimatedBuffer);
  /* The smoothing is recursive, so b[k - 1] and b[k - 2] must already be smoothed. That holds
     across frames because the history is saved after this loop. */
  for (int k = kIsacDecimatedBuffer; k < kIsacDecimatedBuffer + kFrame / 2; k++)
    b[k] += 0.75 * b[k - 1] - 0.25 * b[k - 2];
  memcpy(state->decimated_buffer, b + kFrame / 2, sizeof(state->decimated_buffer));

  double c1[kCorrLength], c2[kCorrLength];
  /* One correlation for each half of the frame, 60 decimated samples apart. */
  PCorr(b, c1);
  PCorr(b + kSub, c2);

  /* Favours lags near the previous one in the first half only. The boost grows with the old gain
     and stops at 0.8, reached at a gain of about 0.45. Distance is measured in log lag, so a lag
     twice the old one gets only about 9% of the boost. old_lag must be positive for the logarithm. */
  const double gb = fmin(0.8, 4.0 * old_gain * old_gain);
  const double log_half_lag = log(0.5 * old_lag);
  for (int j = 0; j < kCorrLength; j++) {
    const double d = kSurfaceTables.log_lag[j] - log_half_lag;
    c1[j] *= 1.0 + gb * exp(-5.0 * d * d);
  }
  /* Lowers the three entries at either end so that the search is less drawn to the limits of the
     lag range. */
  for (int j = 0; j < 3; j++) {
    c1[j] *= kTaper[j];
    c1[kCorrLength - 1 - j] *= kTaper[j];
    c2[j] *= kTaper[j];
    c2[kCorrLength - 1 - j] *= kTaper[j];
  }

  Surface surface;
  memset(&surface, 0, sizeof(surface));
  double* cr = surface.cells + kSurfacePad;
  /* Starting from zero means only positive entries count. If there are none, best_q stays 0 and
     the fallback below gives 12 and 34, the first of which is then raised to 20. */
  double best = 0.0;
  long best_q = 0;
#define KOLVANE_SET(pos, value) \
  do {                          \
    const long q_ = (pos);      \
    cr[q_] = (value);           \
    if (cr[q_] > best) {        \
      best = cr[q_];            \
      best_q = q_;              \
    }                           \
  } while (0)
  /* Row 11 holds equal lags for both halves and carries no extra weight. */
  for (int k = 0; k < kCorrLength; k++) KOLVANE_SET(11L * kCols + 2 + k, c1[k] + c2[k]);
  for (int m = 0; m <= 10; m++) {
    for (int k = 0; k <= 53 + m; k++) {
      /* Each pair fills two mirrored cells: row m with the second lag longer by 11 - m, and row 22
         - m with the first lag longer by as much. */
      const int i1 = k, i2 = k + 11 - m;
      const double adj = kSurfaceTables.adjust[m][k];
      KOLVANE_SET((long)m * kCols + 2 + k, adj * (c1[i1] + c2[i2]));
      KOLVANE_SET((long)(22 - m) * kCols + 13 - m + k, adj * (c1[i2] + c2[i1]));
    }
  }
#undef KOLVANE_SET

  /* Peaks above 0.6 of the largest entry and above their diagonal
   * neighbours. */
  long peaks[kMaxPeaks];
  int num_peaks = 0;
  const double threshold = 0.6 * best;
  /* Stays two columns inside the filled part of each row. Above row 11 the filled part starts at
     column row - 9, which is why first moves along with the row. */
  for (int row = 1; row <= 21 && num_peaks < kMaxPeaks; row++) {
    const int first = row <= 11 ? 4 : row - 7;
    const int last = row <= 11 ? 53 + row : 64;
    for (int col = first; col <= last && num_peaks < kMaxPeaks; col++) {
      const long q = (long)row * kCols + col;
      const double v = cr[q];
      /* These four neighbours differ from q by one step in just one lag: q - 70 and q + 70 in the
         first, q - 69 and q + 69 in the second. */
      if (v > threshold && v > Cell(&surface, q - 70) && v > Cell(&surface, q - 69) &&
          v > Cell(&surface, q + 69) && v > Cell(&surface, q + 70)) {
        /* Peaks are kept in scan order, not by height, and the scan stops after ten. */
        peaks[num_peaks++] = q;
      }
    }
  }

  double lag1, lag2;
  /* Happens when the largest entry lies on the edge of the searched area, for example; its cell is
     then used without refinement. */
  if (num_peaks == 0) {
    const long row = best_q / kCols;
    const long col = best_q - (long)kCols * row;
    /* Column 2 is decimated lag 8, hence the 6, and row 11 means no difference between the lags. */
    lag1 = col + 6.0;
    lag2 = lag1 + 11.0 - row;
  } else {
    double best_score = 0.0;
    int chosen = 0;
    double chosen_l1 = 0.0, chosen_l2 = 0.0;
    for (int p = 0; p < num_peaks; p++) {
      const long q = peaks[p];
      const long row = q / kCols;
      const long col = q - (long)kCols * row;
      double l1 = col + 6.0;
      double l2 = l1 + 11.0 - row;
      long D = 2 * q;
      double T[3][3];
      Grid(&surface, D, T);
      /* Half-way points A, B, C, D around the peak. */
      const double half[4] = {T[1][0], T[0][1], T[2][1], T[1][2]};
      /* Moves in doubled positions, in the same order as half. The two delta tables give the
         matching lag changes; the first entry goes one row up and half a column back, which is
         -0.5 and +0.5. */
      static const long kMove[4] = {-(2L * kCols + 1), -1, 1, 2L * kCols + 1};
      static const double kDelta1[4] = {-0.5, -0.5, 0.5, 0.5};
      static const double kDelta2[4] = {0.5, -0.5, 0.5, -0.5};
      const double centre = T[1][1];
      /* If a half-way point is at least as high as the centre, the grid is moved onto the best
         one, once, before the fit. */
      if (!(centre > half[0] && centre > half[1] && centre > half[2] && centre > half[3])) {
        int best_half = 0;
        for (int h = 1; h < 4; h++)
          if (half[h] > half[best_half]) best_half = h;
        D += kMove[best_half];
        l1 += kDelta1[best_half];
        l2 += kDelta2[best_half];
        Grid(&surface, D, T);
      }
      /* Two-dimensional parabola through the grid. */
      const double c = T[1][1];
      /* Models the surface as c + b'x - x'Ax, with x the offset in the two lags, so A must be
         positive definite for the fit to have a maximum. */
      const double t1 = 0.5 * (T[0][0] + T[2][2]) - c;
      const double t2 = 0.5 * (T[2][0] + T[0][2]) - c;
      const double d = T[0][1] + T[1][2] + T[1][0] + T[2][1] - 4.0 * c - t1 - t2;
      const double A00 = -t1 - 0.5 * d;
      const double A11 = -t2 - 0.5 * d;
      const double A01 = -0.5 * (T[0][1] + T[2][1] - T[1][0] - T[1][2]);
      const double b0 = 0.5 * (T[1][2] + T[2][1] - T[0][1] - T[1][0]);
      const double b1 = 0.5 * (T[1][0] + T[2][1] - T[0][1] - T[1][2]);
      double value = c;
      /* Without clear curvature in both directions the grid point is kept. The test also keeps
         both square roots below real and their results non-zero. */
      if (!(A00 < 1e-7 || A00 * A11 - A01 * A01 < 1e-7)) {
        const double a = sqrt(A00);
        const double e = A01 / a;
        const double f = sqrt(A11 - e * e);
        const double u = b0 / a;
        double delta2 = ((b1 - u * e) / f) / f;
        /* delta1 needs delta2 before it is halved, so the order of these lines matters. Together
           they give half of A's inverse times b, the top of the parabola. */
        double delta1 = 0.5 * (u - delta2 * e) / a;
        delta2 *= 0.5;
        const double norm = delta1 * delta1 + delta2 * delta2;
        if (norm > 1.0) {
          delta1 /= norm;
          delta2 /= norm;
        }
        value = c + 0.5 * (b0 * delta1 + b1 * delta2);
        l1 += delta1;
        l2 += delta2;
      }
      /* Prefers short lags: doubling both multiplies the score by 0.85^0.693, about 0.89, so a
         peak at twice the lag must be some 12% higher to win. */
      const double score = value * pow(0.85, log(l1 + l2));
      /* The first peak is taken whatever its score, so the chosen lags are set even if no score is
         above zero. */
      if (p == 0 || score > best_score) {
        best_score = score;
        chosen = p;
        chosen_l1 = l1;
        chosen_l2 = l2;
      }
    }
    (void)chosen;
    lag1 = chosen_l1;
    lag2 = chosen_l2;
  }
  /* Back from the decimated rate to full-rate lags, held within 20 to 140. */
  lag1 = fmin(kMaxLag, fmax(kMinLag, 2.0 * lag1));
  lag2 = fmin(kMaxLag, fmax(kMinLag, 2.0 * lag2));
  lags[0] = lags[1] = lag1;
  lags[2] = lags[3] = lag2;
}

/* Solves H x = b for a symmetric positive matrix given by its lower
 * triangle (LDL' elimination, then back substitution). */
static void SolveSymmetric(double H[4][4], const double* b, double* x) {
  double L[4][4] = {{0}}, D[4] = {0}, y[4];
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j <= i; j++) {
      /* Only the lower triangle of H is read, and H itself is not changed. */
      double sum = H[i][j];
      for (int k = 0; k < j; k++) sum -= L[i][k] * L[j][k] * D[k];
      if (i == j) {
        D[i] = sum;
        L[i][i] = 1.0;
      } else {
        /* A zero pivot gives zero here and in the back substitution instead of a division by zero. */
        L[i][j] = D[j] != 0.0 ? sum / D[j] : 0.0;
      }
    }
  }
  for (int i = 0; i < 4; i++) {
    double sum = b[i];
    for (int k = 0; k < i; k++) sum -= L[i][k] * y[k];
    y[i] = sum;
  }
  for (int i = 3; i >= 0; i--) {
    double sum = D[i] != 0.0 ? y[i] / D[i] : 0.0;
    for (int k = i + 1; k < 4; k++) sum -= L[k][i] * x[k];
    x[i] = sum;
  }
}

/* The gains' gradient o . g[k] and Hessian g[m] . g[k] (m <= k) over
 * |energy|, each dot product summed in the order n = 0, 1, ...; with SSE2
 * the fourteen sums run side by side in lanes, each as it would alone. */
static void GradientAndHessian(const double* o, double g[kIsacPitchSubframes][kWithLookahead],
                               double energy, double grad[4], double H[4][4]) {
#if defined(__SSE2__)
  __m128d grad01 = _mm_setzero_pd(), grad23 = _mm_setzero_pd();
  __m128d h00_11 = _mm_setzero_pd(), h22_33 = _mm_setzero_pd(), h20_31 = _mm_setzero_pd();
  __m128d h30_21 = _mm_setzero_pd(), h10_32 = _mm_setzero_pd();
  for (int n = 0; n < kWithLookahead; n++) {
    const __m128d on = _mm_set1_pd(o[n]);
    const __m128d g01 = _mm_set_pd(g[1][n], g[0][n]);
    const __m128d g23 = _mm_set_pd(g[3][n], g[2][n]);
    /* Swapping the lanes of g23 pairs g0 with g3 and g1 with g2, the two products that the
       straight order misses. */
    const __m128d g32 = _mm_shuffle_pd(g23, g23, 1);
    grad01 = _mm_add_pd(grad01, _mm_mul_pd(on, g01));
    grad23 = _mm_add_pd(grad23, _mm_mul_pd(on, g23));
    h00_11 = _mm_add_pd(h00_11, _mm_mul_pd(g01, g01));
    h22_33 = _mm_add_pd(h22_33, _mm_mul_pd(g23, g23));
    h20_31 = _mm_add_pd(h20_31, _mm_mul_pd(g01, g23));
    h30_21 = _mm_add_pd(h30_21, _mm_mul_pd(g01, g32));
    h10_32 = _mm_add_pd(h10_32, _mm_mul_pd(_mm_unpacklo_pd(g01, g23), _mm_unpackhi_pd(g01, g23)));
  }
  /* Storing puts the low lane first, so h20_31 lands as v[8] = g0.g2 and v[9] = g1.g3. Only the
     lower triangle of H is filled; the caller mirrors it once its penalties are added. */
  double v[14];
  _mm_storeu_pd(v, grad01);
  _mm_storeu_pd(v + 2, grad23);
  _mm_storeu_pd(v + 4, h00_11);
  _mm_storeu_pd(v + 6, h22_33);
  _mm_storeu_pd(v + 8, h20_31);
  _mm_storeu_pd(v + 10, h30_21);
  _mm_storeu_pd(v + 12, h10_32);
  for (int k = 0; k < 4; k++) grad[k] = v[k] / energy;
  H[0][0] = v[4] / energy;
  H[1][1] = v[5] / energy;
  H[2][2] = v[6] / energy;
  H[3][3] = v[7] / energy;
  H[2][0] = v[8] / energy;
  H[3][1] = v[9] / energy;
  H[3][0] = v[10] / energy;
  H[2][1] = v[11] / energy;
  H[1][0] = v[12] / energy;
  H[3][2] = v[13] / energy;
#else
  for (int k = 0; k < 4; k++) {
    double sum = 0.0;
    for (int n = 0; n < kWithLookahead; n++) sum += o[n] * g[k][n];
    grad[k] = sum / energy;
    for (int m = 0; m <= k; m++) {
      double h = 0.0;
      for (int n = 0; n < kWithLookahead; n++) h += g[m][n] * g[k][n];
      H[k][m] = h / energy;
    }
  }
#endif
}

void TavixRtcIsac_PitchAnalysis(const double* in, double* out, PitchAnalysisState* state,
                                double* lags, double* gains) {
  double filtered[kFrame], weighted[kFrame], whitened_new[kFrame];
  TavixRtcIsac_Highpass(in, filtered, state->hp_state, kFrame);
  TavixRtcIsac_WeightingFilter(filtered, weighted, whitened_new, &state->weighting_filter);
  double whitened[kWithLookahead];
  /* The last kIsacLookahead whitened samples of the previous frame go in front, so the gain search
     works on a span that starts that much earlier. */
  memcpy(whitened, state->whitened_buffer, sizeof(state->whitened_buffer));
  memcpy(whitened + kIsacLookahead, whitened_new, sizeof(whitened_new));
  memcpy(state->whitened_buffer, whitened + kFrame, sizeof(state->whitened_buffer));

  PitchFilterState* wpf = &state->weighted_pitch_filter;
  TavixRtcIsac_InitializePitch(weighted, wpf->old_lag, wpf->old_gain, state, lags);

  double energy = 0.0;
  for (int n = 0; n < kWithLookahead; n++) energy += whitened[n] * whitened[n];
  if (energy > 0.0) {
    for (int k = 0; k < kIsacPitchSubframes; k++) gains[k] = kInitialGain;
    /* Read once before the loop, so that both iterations smooth against the same previous gain. */
    const double old_gain = wpf->old_gain;
    /* Each pass is a Newton-type step. The dot products describe the filtered energy relative to
       the input energy, to which two penalties are added before solving for the change in gains. */
    for (int iteration = 0; iteration < 2; iteration++) {
      double o[kWithLookahead];
      double g[kIsacPitchSubframes][kWithLookahead];
      TavixRtcIsac_PitchfilterPre_gains(whitened, o, g, wpf, lags, gains);
      double grad[4], H[4][4] = {{0}};
      GradientAndHessian(o, g, energy, grad, H);
      for (int k = 0; k < 4; k++) {
        double smooth = kSmoothWeights[k + 1][0] * old_gain;
        for (int m = 0; m < 4; m++) smooth += kSmoothWeights[k + 1][m + 1] * gains[m];
        /* Gradient and Hessian of 1.5 g'Wg, which discourages jumps between neighbouring gains,
           including the step from the previous frame. */
        grad[k] += 3.0 * smooth;
        for (int m = 0; m <= k; m++) H[k][m] += 3.0 * kSmoothWeights[k + 1][m + 1];
      }
      for (int k = 0; k < 4; k++) {
        /* Derivatives of the penalty 0.005 * scale / (1 - gain), which grows as a gain nears 1 and
           weighs more on the last gain. Gains never exceed 0.45 here, so the divisor stays at 0.55
           or more. */
        const double u = 1.0 / (1.0 - gains[k]);
        const double scale = k < 3 ? 1.0 : 1.33;
        grad[k] += scale * 0.005 * u * u;
        H[k][k] += 2.0 * scale * u * 0.005 * u * u;
      }
      for (int k = 0; k < 4; k++)
        for (int m = k + 1; m < 4; m++) H[k][m] = H[m][k];
      double neg[4], dG[4];
      for (int k = 0; k < 4; k++) neg[k] = -grad[k];
      SolveSymmetric(H, neg, dG);
      /* Limited after every pass, because the next one divides by 1 - gain. */
      for (int k = 0; k < 4; k++) gains[k] = fmin(kMaxGain, fmax(0.0, gains[k] + dG[k]));
    }
  } else {
    /* A silent whitened frame has no gain to optimise (its energy weight
     * would be infinite). */
    for (int k = 0; k < kIsacPitchSubframes; k++) gains[k] = 0.0;
  }

  double scratch[kWithLookahead];
  /* The output is not used; the call carries the weighted pitch filter's state forward with the
     final lags and gains, for use by the next frame. */
  TavixRtcIsac_PitchfilterPre(whitened, scratch, wpf, lags, gains);
  /* Without an output buffer only the analysis state advances; pitch_filter and input_buffer stay
     as they were. */
  if (out == NULL) return;
  double input[kWithLookahead];
  memcpy(input, state->input_buffer, sizeof(state->input_buffer));
  /* The final filter takes the raw input, not the high-passed one, behind the lookahead samples
     kept from the previous call. */
  memcpy(input + kIsacLookahead, in, kFrame * sizeof(double));
  TavixRtcIsac_PitchfilterPre_la(input, out, &state->pitch_filter, lags, gains);
  memcpy(state->input_buffer, input + kFrame, sizeof(state->input_buffer));
}
