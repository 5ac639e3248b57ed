// A Gaussian mixture of full-covariance components, evaluated as a density.
#pragma once

namespace TavixRTC {

struct GmmParameters {
  // Per component: ln(mixing weight) - 1/2 ln((2 pi)^d det C).
  const double* weight;
  // num_mixtures x dimension, rows first.
  const double* mean;
  // num_mixtures x dimension x dimension, each block rows first.
  const double* covar_inverse;
  int dimension;
  int num_mixtures;
};

// sum_n exp(weight[n] - 1/2 (x - mean_n)' C_n^-1 (x - mean_n)); -1 for a
// dimension above 10.
double EvaluateGmm(const double* x, const GmmParameters& gmm_parameters);

}  // namespace TavixRTC
