/* Per frame, two overlapping windows of N samples (offset N/2) are
 * transformed at once as the real and imaginary parts of one complex FFT;
 * each bin's phase acceleration across the windows says how tonal it is, and
 * the band energies give a short cepstrum. Twenty-five features of these go
 * through the perceptron, whose music and activity outputs drive a two-state
 * (music, speech) tracker over the last 200 frames.
 *
 * Details of our own (not dictated by the frame layout above):
 *  - bin energies are scaled by 1/16384^2, so a full-scale tone's band is of
 *    order 0.1 and the 1e-10 floor is about 100 dB under it;
 *  - the bandwidth is the number of the highest of the 21 bandwidth bands
 *    whose mean bin energy exceeds the 16-bit noise floor (scaled by
 *    lsb_depth) and 1e-9 of the strongest band's; 0 with none;
 *  - the perceptron's weights are trained by tools/train_mlp.py. */
#include "modules/audio_processing/music_detection/md_analysis.h"

#include <math.h>
#include <string.h>

#include "modules/audio_processing/music_detection/md_tables.h"

static const int kTbands[MD_NB_TBANDS + 1] = {2,  4,  6,  8,  10, 12, 14, 16, 20, 24,
                                              28, 32, 40, 48, 56, 68, 80, 96, 120};
static const int kExtraBands[MD_NB_TOT_BANDS + 1] = {1,  2,  4,  6,  8,  10, 12, 14, 16, 20,  24,
                                                     28, 32, 40, 48, 56, 68, 80, 96, 120, 160, 200};
static const float kPi = 3.141592653f;
static const float kEnergyScale = 1.f / (16384.f * 16384.f);

#define cA 0.43157974f
#define cB 0.67848403f
#define cC 0.08595542f
#define cE (3.141592653f / 2)

float md_fast_atan2f(float y, float x) {
  /* Tiny values would underflow in the squares. */
  if (fabsf(x) + fabsf(y) < 1e-9f) {
    x *= 1e12f;
    y *= 1e12f;
  }
  const float x2 = x * x, y2 = y * y;
  if (x2 < y2) {
    const float den = (y2 + cB * x2) * (y2 + cC * x2);
    if (den != 0) return -x * y * (y2 + cA * x2) / den + (y < 0 ? -cE : cE);
    return y < 0 ? -cE : cE;
  }
  const float den = (x2 + cB * y2) * (x2 + cC * y2);
  if (den != 0) return x * y * (x2 + cA * y2) / den + (y < 0 ? -cE : cE) - (x * y < 0 ? -cE : cE);
  return (y < 0 ? -cE : cE) - (x * y < 0 ? -cE : cE);
}

static float minf(float a, float b) { return a < b ? a : b; }
static float maxf(float a, float b) { return a > b ? a : b; }
static int mini(int a, int b) { return a < b ? a : b; }

static const float* window_for(int32_t fs) {
  switch (fs) {
    case 48000:
      return md_analysis_window48k;
    case 32000:
      return md_analysis_window32k;
    case 16000:
      return md_analysis_window16k;
    default:
      return NULL;
  }
}

void md_tonality_analysis(MdAnalysis* tonal, MdInfo* info_out, const MdFftState* fft, const float* pcm,
                          int len, int32_t fs, int lsb_depth) {
  const float* window = window_for(fs);
  const int N = fs / 100;
  if (window == NULL || fft == NULL || fft->nfft != N || len != N || pcm == NULL) return;
  const int N2 = N / 2;
  const int buffer = N + N2;
  if (tonal->fs != fs) {
    /* Another rate's history means nothing here: start again. */
    memset(tonal, 0, sizeof(*tonal));
    tonal->fs = fs;
  }
  MdComplex in[MD_MAX_FRAME], out[MD_MAX_FRAME];
  float tonality[MD_MAX_HALF], noisiness[MD_MAX_HALF];
  float band_tonality[MD_NB_TBANDS], log_e[MD_NB_TBANDS], bfcc[8], features[MD_MLP_INPUTS];
  float frame_probs[2];
  const float alpha = 1.f / (float)mini(20, 1 + tonal->count);
  const float alpha_e2 = 1.f / (float)mini(1000, 1 + tonal->count);

  if (tonal->count == 0) tonal->mem_fill = N2;
  /* The frame fills the buffer exactly: the analysis runs once per frame. */
  for (int i = 0; i < len; ++i) tonal->inmem[tonal->mem_fill + i] = pcm[i] * 16384.f;
  MdInfo* info = &tonal->info[tonal->write_pos++];
  if (tonal->write_pos >= MD_DETECT_SIZE) tonal->write_pos -= MD_DETECT_SIZE;

  for (int i = 0; i < N2; ++i) {
    const float w = window[i];
    in[i].r = w * tonal->inmem[i];
    in[i].i = w * tonal->inmem[N2 + i];
    in[N - i - 1].r = w * tonal->inmem[N - i - 1];
    in[N - i - 1].i = w * tonal->inmem[N + N2 - i - 1];
  }
  memmove(tonal->inmem, tonal->inmem + buffer - N2, sizeof(float) * (size_t)N2);
  tonal->mem_fill = N2;
  md_fft(fft, in, out);

  tonality[0] = noisiness[0] = 0.f;
  for (int i = 1; i < N2; ++i) {
    /* The two windows' spectra, separated from the one complex transform. */
    const float x1r = out[i].r + out[N - i].r;
    const float x1i = out[i].i - out[N - i].i;
    const float x2r = out[i].i + out[N - i].i;
    const float x2i = out[N - i].r - out[i].r;
    const float angle = .5f / kPi * md_fast_atan2f(x1i, x1r);
    const float d_angle = angle - tonal->angle[i];
    const float d2_angle = d_angle - tonal->d_angle[i];
    const float angle2 = .5f / kPi * md_fast_atan2f(x2i, x2r);
    const float d_angle2 = angle2 - angle;
    const float d2_angle2 = d_angle2 - d_angle;
    float mod1 = d2_angle - floorf(.5f + d2_angle);
    noisiness[i] = fabsf(mod1);
    mod1 *= mod1;
    mod1 *= mod1;
    float mod2 = d2_angle2 - floorf(.5f + d2_angle2);
    noisiness[i] += fabsf(mod2);
    mod2 *= mod2;
    mod2 *= mod2;
    const float avg_mod = .25f * (tonal->d2_angle[i] + 2.f * mod1 + mod2);
    tonality[i] = 1.f / (1.f + 40.f * 16.f * kPi * kPi * kPi * kPi * avg_mod) - .015f;
    tonal->angle[i] = angle2;
    tonal->d_angle[i] = d_angle2;
    tonal->d2_angle[i] = mod2;
  }

  float frame_tonality = 0, max_frame_tonality = 0, frame_noisiness = 0, frame_stationarity = 0;
  float relative_e = 0, frame_loudness = 0, slope = 0;
  if (tonal->count == 0) {
    for (int b = 0; b < MD_NB_TBANDS; ++b) {
      tonal->low_e[b] = 1e10f;
      tonal->high_e[b] = -1e10f;
    }
  }
  for (int b = 0; b < MD_NB_TBANDS; ++b) {
    float E = 0, tE = 0, nE = 0;
    /* Bins at or above N2 are beyond this rate's band: empty. */
    const int end = mini(kTbands[b + 1], N2);
    for (int i = kTbands[b]; i < end; ++i) {
      float bin_e = out[i].r * out[i].r + out[N - i].r * out[N - i].r + out[i].i * out[i].i +
                    out[N - i].i * out[N - i].i;
      bin_e *= kEnergyScale;
      E += bin_e;
      tE += bin_e * tonality[i];
      nE += bin_e * 2.f * (.5f - noisiness[i]);
    }
    tonal->E[tonal->e_count][b] = E;
    frame_noisiness += nE / (1e-15f + E);
    frame_loudness += sqrtf(E + 1e-10f);
    log_e[b] = logf(E + 1e-10f);
    tonal->low_e[b] = minf(log_e[b], tonal->low_e[b] + .01f);
    tonal->high_e[b] = maxf(log_e[b], tonal->high_e[b] - .1f);
    if (tonal->high_e[b] < tonal->low_e[b] + 1.f) {
      tonal->high_e[b] += .5f;
      tonal->low_e[b] -= .5f;
    }
    relative_e += (log_e[b] - tonal->low_e[b]) / (1e-15f + tonal->high_e[b] - tonal->low_e[b]);
    float l1 = 0, l2 = 0;
    for (int i = 0; i < MD_NB_FRAMES; ++i) {
      l1 += sqrtf(tonal->E[i][b]);
      l2 += tonal->E[i][b];
    }
    float stationarity = minf(.99f, l1 / sqrtf(1e-15f + MD_NB_FRAMES * l2));
    stationarity *= stationarity;
    stationarity *= stationarity;
    frame_stationarity += stationarity;
    band_tonality[b] = maxf(tE / (1e-15f + E), stationarity * tonal->prev_band_tonality[b]);
    frame_tonality += band_tonality[b];
    if (b >= MD_NB_TBANDS - MD_NB_TONAL_SKIP_BANDS)
      frame_tonality -= band_tonality[b - MD_NB_TBANDS + MD_NB_TONAL_SKIP_BANDS];
    max_frame_tonality = maxf(max_frame_tonality, (1.f + .03f * (float)(b - MD_NB_TBANDS)) * frame_tonality);
    slope += band_tonality[b] * (float)(b - 8);
    tonal->prev_band_tonality[b] = band_tonality[b];
  }

  int bandwidth = 0;
  {
    const float noise_floor = 1e-9f * powf(4.f, (float)(16 - (lsb_depth < 8 ? 8 : lsb_depth)));
    float band_e[MD_NB_TOT_BANDS], max_e = 0;
    for (int b = 0; b < MD_NB_TOT_BANDS; ++b) {
      float E = 0;
      const int end = mini(kExtraBands[b + 1], N2);
      for (int i = kExtraBands[b]; i < end; ++i) {
        E += (out[i].r * out[i].r + out[N - i].r * out[N - i].r + out[i].i * out[i].i +
              out[N - i].i * out[N - i].i) * kEnergyScale;
      }
      band_e[b] = E;
      max_e = maxf(max_e, E);
    }
    for (int b = 0; b < MD_NB_TOT_BANDS; ++b) {
      const float width = (float)(kExtraBands[b + 1] - kExtraBands[b]);
      if (band_e[b] > noise_floor * width && band_e[b] > 1e-9f * max_e) bandwidth = b + 1;
    }
  }

  frame_loudness = 20.f * log10f(frame_loudness);
  tonal->e_tracker = maxf(tonal->e_tracker - .03f, frame_loudness);
  tonal->low_e_count *= (1.f - alpha_e2);
  if (frame_loudness < tonal->e_tracker - 30.f) tonal->low_e_count += alpha_e2;

  for (int i = 0; i < 8; ++i) {
    float sum = 0;
    for (int b = 0; b < 16; ++b) sum += md_dct_table[i * 16 + b] * log_e[b];
    bfcc[i] = sum;
  }
  frame_stationarity /= MD_NB_TBANDS;
  relative_e /= MD_NB_TBANDS;
  if (tonal->count < 10) relative_e = .5f;
  frame_noisiness /= MD_NB_TBANDS;
  info->activity = frame_noisiness + (1.f - frame_noisiness) * relative_e;
  frame_tonality = max_frame_tonality / (MD_NB_TBANDS - MD_NB_TONAL_SKIP_BANDS);
  frame_tonality = maxf(frame_tonality, tonal->prev_tonality * .8f);
  tonal->prev_tonality = frame_tonality;
  slope /= 8 * 8;
  info->tonality_slope = slope;
  tonal->e_count = (tonal->e_count + 1) % MD_NB_FRAMES;
  tonal->count++;
  info->tonality = frame_tonality;

  /* Cepstrum over the last five frames: smoothed (less 1.4349 times its
   * running mean), slope (2, 1, 0, -1, -2) / sqrt(10) and curvature
   * (2, -1, -2, -1, 2) / sqrt(14); then running deviations of those. */
  for (int i = 0; i < 4; ++i) {
    features[i] = -0.12299f * (bfcc[i] + tonal->mem[i + 24]) + 0.49195f * (tonal->mem[i] + tonal->mem[i + 16]) +
                  0.69693f * tonal->mem[i + 8] - 1.4349f * tonal->cmean[i];
  }
  for (int i = 0; i < 4; ++i) tonal->cmean[i] = (1.f - alpha) * tonal->cmean[i] + alpha * bfcc[i];
  for (int i = 0; i < 4; ++i) features[4 + i] = .63246f * (bfcc[i] - tonal->mem[i + 24]) + .31623f * (tonal->mem[i] - tonal->mem[i + 16]);
  for (int i = 0; i < 3; ++i) {
    features[8 + i] = .53452f * (bfcc[i] + tonal->mem[i + 24]) - .26726f * (tonal->mem[i] + tonal->mem[i + 16]) -
                      .53452f * tonal->mem[i + 8];
  }
  if (tonal->count > 5) {
    for (int i = 0; i < 9; ++i) tonal->std[i] = (1.f - alpha) * tonal->std[i] + alpha * features[i] * features[i];
  }
  for (int i = 0; i < 8; ++i) {
    tonal->mem[i + 24] = tonal->mem[i + 16];
    tonal->mem[i + 16] = tonal->mem[i + 8];
    tonal->mem[i + 8] = tonal->mem[i];
    tonal->mem[i] = bfcc[i];
  }
  for (int i = 0; i < 9; ++i) features[11 + i] = sqrtf(tonal->std[i]);
  features[20] = info->tonality;
  features[21] = info->activity;
  features[22] = frame_stationarity;
  features[23] = info->tonality_slope;
  features[24] = tonal->low_e_count;

  md_mlp_process(&md_mlp_net, features, frame_probs);
  memcpy(tonal->features, features, sizeof(features));
  tonal->frame_loudness = frame_loudness;
  frame_probs[0] = .5f * (frame_probs[0] + 1.f);
  /* Curve from the perceptron's output to a probability. */
  frame_probs[0] = .01f + 1.21f * frame_probs[0] * frame_probs[0] - .23f * powf(frame_probs[0], 10);
  /* Probability that the frame is active (not silence)... */
  frame_probs[1] = .5f * frame_probs[1] + .5f;
  /* ...and silence counts as even odds. */
  frame_probs[0] = frame_probs[1] * frame_probs[0] + (1.f - frame_probs[1]) * .5f;
  tonal->frame_probs[0] = frame_probs[0];
  tonal->frame_probs[1] = frame_probs[1];

  /* Transitions are rare and only when active. */
  const float tau = .00005f * frame_probs[1];
  float beta;
  {
    const float p = maxf(.05f, minf(.95f, frame_probs[0]));
    const float q = maxf(.05f, minf(.95f, tonal->music_prob));
    beta = .01f + .05f * fabsf(p - q) / (p * (1.f - q) + q * (1.f - p));
  }
  float p0 = (1.f - tonal->music_prob) * (1.f - tau) + tonal->music_prob * tau;
  float p1 = tonal->music_prob * (1.f - tau) + (1.f - tonal->music_prob) * tau;
  p0 *= powf(1.f - frame_probs[0], beta);
  p1 *= powf(frame_probs[0], beta);
  tonal->music_prob = p1 / (p0 + p1);
  info->music_prob = tonal->music_prob;

  {
    /* pmusic[i] / pspeech[i]: music (speech) now, having been the other
     * until i frames ago; index 0 means no transition in the history. */
    float psum = 1e-20f;
    const float speech0 = powf(1.f - frame_probs[0], beta);
    const float music0 = powf(frame_probs[0], beta);
    if (tonal->count == 1) {
      tonal->pspeech[0] = .5f;
      tonal->pmusic[0] = .5f;
    }
    const float s0 = tonal->pspeech[0] + tonal->pspeech[1];
    const float m0 = tonal->pmusic[0] + tonal->pmusic[1];
    tonal->pspeech[0] = s0 * (1.f - tau) * speech0;
    tonal->pmusic[0] = m0 * (1.f - tau) * music0;
    for (int i = 1; i < MD_DETECT_SIZE - 1; ++i) {
      tonal->pspeech[i] = tonal->pspeech[i + 1] * speech0;
      tonal->pmusic[i] = tonal->pmusic[i + 1] * music0;
    }
    tonal->pspeech[MD_DETECT_SIZE - 1] = m0 * tau * speech0;
    tonal->pmusic[MD_DETECT_SIZE - 1] = s0 * tau * music0;
    for (int i = 0; i < MD_DETECT_SIZE; ++i) psum += tonal->pspeech[i] + tonal->pmusic[i];
    psum = 1.f / psum;
    for (int i = 0; i < MD_DETECT_SIZE; ++i) {
      tonal->pspeech[i] *= psum;
      tonal->pmusic[i] *= psum;
    }
  }

  /* How far the frame probabilities can be trusted in each state. */
  if (frame_probs[1] > .75f) {
    if (tonal->music_prob > .9f) {
      const float adapt = 1.f / (float)(++tonal->music_confidence_count);
      tonal->music_confidence_count = mini(tonal->music_confidence_count, 500);
      tonal->music_confidence += adapt * maxf(-.2f, frame_probs[0] - tonal->music_confidence);
    }
    if (tonal->music_prob < .1f) {
      const float adapt = 1.f / (float)(++tonal->speech_confidence_count);
      tonal->speech_confidence_count = mini(tonal->speech_confidence_count, 500);
      tonal->speech_confidence += adapt * minf(.2f, frame_probs[0] - tonal->speech_confidence);
    }
  } else {
    if (tonal->music_confidence_count == 0) tonal->music_confidence = .9f;
    if (tonal->speech_confidence_count == 0) tonal->speech_confidence = .1f;
  }
  if (tonal->last_music != (tonal->music_prob > .5f)) tonal->last_transition = 0;
  tonal->last_music = tonal->music_prob > .5f;
  if (tonal->last_transition < 1000000) tonal->last_transition++;

  info->bandwidth = bandwidth;
  info->noisiness = frame_noisiness;
  info->valid = 1;
  if (info_out != NULL) *info_out = *info;
}

void md_tonality_get_info(MdAnalysis* tonal, MdInfo* info_out, int len) {
  if (tonal->fs <= 0) return;
  int pos = tonal->read_pos;
  int curr_lookahead = tonal->write_pos - tonal->read_pos;
  if (curr_lookahead < 0) curr_lookahead += MD_DETECT_SIZE;
  if (len > tonal->fs / 100 && pos != tonal->write_pos) {
    pos++;
    if (pos == MD_DETECT_SIZE) pos = 0;
  }
  if (pos == tonal->write_pos) pos--;
  if (pos < 0) pos = MD_DETECT_SIZE - 1;
  *info_out = tonal->info[pos];
  /* Subframes are 2.5 ms: len counted at the analysed rate, so that the
   * reader keeps pace with one record per 10 ms at every rate. */
  tonal->read_subframe += (int)((int64_t)len * 48000 / tonal->fs / 120);
  while (tonal->read_subframe >= 4) {
    tonal->read_subframe -= 4;
    tonal->read_pos++;
  }
  if (tonal->read_pos >= MD_DETECT_SIZE) tonal->read_pos -= MD_DETECT_SIZE;

  /* The features lag the signal by about 10 frames. */
  curr_lookahead = curr_lookahead - 10 > 0 ? curr_lookahead - 10 : 0;
  float psum = 0;
  int i = 0;
  for (; i < MD_DETECT_SIZE - curr_lookahead; ++i) psum += tonal->pmusic[i];
  for (; i < MD_DETECT_SIZE; ++i) psum += tonal->pspeech[i];
  psum = psum * tonal->music_confidence + (1.f - psum) * tonal->speech_confidence;
  info_out->music_prob = psum;
}

void md_run_analysis(MdAnalysis* analysis, const MdFftState* fft, const float* pcm, int analysis_frame_size,
                     int frame_size, int32_t fs, int lsb_depth, MdInfo* info) {
  (void)frame_size;
  md_tonality_analysis(analysis, NULL, fft, pcm, mini(analysis_frame_size, MD_MAX_FRAME), fs, lsb_depth);
  info->valid = 0;
  md_tonality_get_info(analysis, info, analysis_frame_size);
}
