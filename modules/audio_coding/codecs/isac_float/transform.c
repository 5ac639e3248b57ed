/* The iSAC time-frequency transform: two real 240-sample signals folded into
 * one complex 240-point DFT, and back. */
#include <math.h>
#include <pthread.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"

static const double kPi = 3.14159265358979323846;

/* cos1 and sin1 hold the angles k * pi / 240 that shift the DFT by half a bin; cos2 and sin2 hold
   (k + 0.5) * pi * 239 / 240, the rotation of each output bin. */
static double cos1[kIsacTransformPoints];
static double sin1[kIsacTransformPoints];
static double cos2[kIsacTransformPoints / 2];
static double sin2[kIsacTransformPoints / 2];
static pthread_once_t tables_once = PTHREAD_ONCE_INIT;

/* The phases accumulate by repeated addition, as every stream of this codec
 * was made with; the tables are shared and written once, so an instance that
 * initialises never rewrites them under another that transforms. */
static void BuildTables(void) {
  double phase = 0.0;
  for (int k = 0; k < kIsacTransformPoints; ++k) {
    cos1[k] = cos(phase);
    sin1[k] = sin(phase);
    phase += kPi / kIsacTransformPoints;
  }
  phase = 0.5 * kPi * (kIsacTransformPoints - 1) / kIsacTransformPoints;
  for (int k = 0; k < kIsacTransformPoints / 2; ++k) {
    cos2[k] = cos(phase);
    sin2[k] = sin(phase);
    phase += kPi * (kIsacTransformPoints - 1) / kIsacTransformPoints;
  }
}

void TavixRtcIsac_InitTransform(void) {
  /* Later calls return at once, and threads that arrive during the first call wait until the
     tables are complete. Both transforms call this themselves, so no caller has to. */
  pthread_once(&tables_once, BuildTables);
}

static int16_t RoundQ7(double v) {
  const double r = nearbyint(v * 128.0); /* the default mode: ties to even */
  /* The negated test sends NaN into this branch as well, before the cast, which is undefined for
     NaN. In range, 1.0 gives 128; 300.0 would give 38400 and is held at 32767. */
  if (!(r > -32768.0)) return r != r ? 0 : -32768; /* NaN reads as silence */
  if (r > 32767.0) return 32767;
  return (int16_t)r;
}

void TavixRtcIsac_Time2Spec(const double* in1, const double* in2, int16_t* outReQ7,
                            int16_t* outImQ7, FftWorkspace* work) {
  TavixRtcIsac_InitTransform();
  static const int kDims[1] = {kIsacTransformPoints};
  const double f = 0.5 / sqrt((double)kIsacTransformPoints);
  double* re = work->line_re;
  double* im = work->line_im;
  for (int k = 0; k < kIsacTransformPoints; ++k) {
    /* The inputs become the real and imaginary parts of one signal, turned by -k * pi / 240. */
    re[k] = (in1[k] * cos1[k] + in2[k] * sin1[k]) * f;
    im[k] = (in2[k] * cos1[k] - in1[k] * sin1[k]) * f;
  }
  (void)TavixRtcIsac_Fftns(1, kDims, re, im, -1, work, 1.0);
  for (int k = 0; k < kIsacTransformPoints / 2; ++k) {
    const int j = kIsacTransformPoints - 1 - k;
    /* After the half-bin shift, a real signal's bin 239 - k is the conjugate of bin k. Sums and
       differences of the pair therefore separate the signals: xr and xi are twice the spectrum of
       in1, yr and yi twice that of in2. The 0.5 in f makes up for the doubling. */
    const double xr = re[k] + re[j];
    const double yi = re[j] - re[k];
    const double xi = im[k] - im[j];
    const double yr = im[k] + im[j];
    outReQ7[k] = RoundQ7(xr * cos2[k] - xi * sin2[k]);
    outImQ7[k] = RoundQ7(xi * cos2[k] + xr * sin2[k]);
    /* The spectrum of in2 goes into the upper half in mirrored order, so k = 0 fills bin 239 and k
       = 119 fills bin 120. */
    outReQ7[j] = RoundQ7(-yr * sin2[k] - yi * cos2[k]);
    outImQ7[j] = RoundQ7(yi * sin2[k] - yr * cos2[k]);
  }
}

void TavixRtcIsac_Spec2time(const double* inRe, const double* inIm, double* out1, double* out2,
                            FftWorkspace* work) {
  TavixRtcIsac_InitTransform();
  static const int kDims[1] = {kIsacTransformPoints};
  for (int k = 0; k < kIsacTransformPoints / 2; ++k) {
    const int j = kIsacTransformPoints - 1 - k;
    /* Undoes the rotation of Time2Spec and rebuilds the packed spectrum in out1 and out2, which
       then serve as the DFT's real and imaginary parts. Nothing here divides by 128, so input in
       Q7 units gives output in the same units. */
    const double xr = inRe[k] * cos2[k] + inIm[k] * sin2[k];
    const double xi = inIm[k] * cos2[k] - inRe[k] * sin2[k];
    const double yr = -inIm[j] * cos2[k] - inRe[j] * sin2[k];
    const double yi = -inRe[j] * cos2[k] + inIm[j] * sin2[k];
    out1[k] = xr - yi;
    out1[j] = xr + yi;
    out2[k] = xi + yr;
    out2[j] = yr - xi;
  }
  (void)TavixRtcIsac_Fftns(1, kDims, out1, out2, 1, work, (double)kIsacTransformPoints);
  const double g = sqrt((double)kIsacTransformPoints);
  for (int k = 0; k < kIsacTransformPoints; ++k) {
    /* Both values are saved first, because out2[k] is overwritten before out1[k] is computed from
       the pair. */
    const double a = out1[k];
    const double b = out2[k];
    out2[k] = (b * cos1[k] + a * sin1[k]) * g;
    out1[k] = (a * cos1[k] - b * sin1[k]) * g;
  }
}
