/* The detector's 25-15-2 perceptron: each neuron's bias first, then its
 * input weights; tansig from a table. */
#ifndef MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MD_MLP_H_
#define MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MD_MLP_H_

#ifdef __cplusplus
extern "C" {
#endif

#define MD_MLP_INPUTS 25
#define MD_MLP_HIDDEN 15
#define MD_MLP_OUTPUTS 2
#define MD_MLP_WEIGHTS 422

typedef struct {
  int layers;
  const int* topo;
  const float* weights;
} MdMlp;

/* Our trained network (md_mlp_weights.c, written by tools/train_mlp.py). */
extern const MdMlp md_mlp_net;
extern const float md_mlp_weights[MD_MLP_WEIGHTS];

float md_tansig_approx(float x);
void md_mlp_process(const MdMlp* net, const float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif
