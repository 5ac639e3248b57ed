/*
 * Sums the mixture's components at one point, working each quadratic form out row by row without
 * allocating memory.
 */
#include "modules/audio_processing/vad/gmm.h"

#include <cmath>

namespace TavixRTC {

static const int kMaxDimension = 10;

double EvaluateGmm(const double* x, const GmmParameters& gmm) {
  // The limit matches the stack array v below, which a larger dimension would overrun.
  if (gmm.dimension > kMaxDimension) return -1;
  const int d = gmm.dimension;
  double f = 0;
  for (int n = 0; n < gmm.num_mixtures; n++) {
    double v[kMaxDimension];
    const double* mean = &gmm.mean[n * d];
    const double* ci = &gmm.covar_inverse[n * d * d];
    for (int i = 0; i < d; i++) v[i] = x[i] - mean[i];
    double q = 0;
    for (int i = 0; i < d; i++) {
      double row = 0;
      for (int j = 0; j < d; j++) row += ci[i * d + j] * v[j];
      q += v[i] * row;
    }
    f += std::exp(gmm.weight[n] - 0.5 * q);
  }
  return f;
}

}  // namespace TavixRTC
