#include "modules/audio_processing/music_detection/md_mlp.h"

#include <math.h>

#include "modules/audio_processing/music_detection/md_tables.h"

float md_tansig_approx(float x) {
  /* Written so that NaN saturates to 1 rather than indexing the table. */
  if (!(x < 8.f)) return 1.f;
  if (!(x > -8.f)) return -1.f;
  float sign = 1.f;
  if (x < 0.f) {
    x = -x;
    sign = -1.f;
  }
  const int i = (int)floorf(0.5f + 25.f * x);
  x -= 0.04f * (float)i;
  float y = md_tansig_table[i];
  /* First-order step from the table's point: tanh' = 1 - tanh^2, with the
   * second-order term's leading factor. */
  const float dy = 1.f - y * y;
  y = y + x * dy * (1.f - y * x);
  return sign * y;
}

void md_mlp_process(const MdMlp* net, const float* in, float* out) {
  float hidden[MD_MLP_HIDDEN];
  const float* w = net->weights;
  const int n_in = net->topo[0], n_hidden = net->topo[1], n_out = net->topo[2];
  for (int j = 0; j < n_hidden; ++j) {
    float sum = *w++;
    for (int k = 0; k < n_in; ++k) sum += in[k] * *w++;
    hidden[j] = md_tansig_approx(sum);
  }
  for (int j = 0; j < n_out; ++j) {
    float sum = *w++;
    for (int k = 0; k < n_hidden; ++k) sum += hidden[k] * *w++;
    out[j] = md_tansig_approx(sum);
  }
}
