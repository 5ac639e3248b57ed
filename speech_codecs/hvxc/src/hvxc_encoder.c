/*
 * Codes 160 new samples into a frame's index set. A 256-sample ring supplies the analysis window,
 * from which come pitch, LPC and LSPs, the residual's harmonic amplitudes and a voicing class,
 * which then steer the two quantisers. The fixed-rate path decides voicing after the harmonic fit,
 * the variable-rate path before the LPC stage. History stays in the record, so frames must be
 * passed in order after HvxcEncoderInit.
 */
#include "speech_codecs/hvxc/src/hvxc_encoder.h"

#include <math.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"

/* Marks an initialised record, so a record of zeros (or garbage) is refused. */
#define HVXC_ENCODER_READY 0x48565843u

int HvxcEncoderInit(HvxcEncoder* e, int delay_mode, int variable, int enhance) {
  if (!e) return -1;
  memset(e, 0, sizeof(*e));
  e->delay = delay_mode ? 1 : 0;
  e->variable = variable ? 1 : 0;
  e->enhance = enhance ? 1 : 0;
  for (int n = 0; n < 256; ++n) e->ham[n] = (float)(0.54 - 0.46 * cos(2.0 * 3.14159265358979323846 * n / 256));
  for (int k = 0; k < 10; ++k) e->gamma[k] = (float)pow(0.9902, k + 1);
  HvxcLsfTrackInit(&e->lsf);
  HvxcLspPathInit(&e->path);
  HvxcResidueInit(&e->res);
  HvxcPitchEstimatorInit(&e->pitch, e->delay);
  HvxcHarmTablesInit(&e->tabs);
  HvxcVuvInit(&e->vuv);
  HvxcVxcInit(&e->vxc);
  /* Set last, once the stages are initialised; IPC_HVXCEncParFrm refuses a record without it. */
  e->ready = HVXC_ENCODER_READY;
  return 0;
}

/* LPC, LSPs and their quantisation, and the residual of the analysis window. */
static void LpcAndLsp(HvxcEncoder* e, const float* W, float* residual, HvxcFrameParams* out) {
  float x[256];
  /* Filtering a copy leaves the raw window as it was for the pitch and voicing stages. */
  memcpy(x, W, sizeof(x));
  HvxcHpFilterWindow(&e->hpf, x, !e->started);
  /* The middle 160 samples of the window (48 + 160 + 48 = 256), kept for td_encoder later in the
     frame. */
  memcpy(e->arys, x + 48, sizeof(e->arys));
  float coef[10], rc;
  const int offsets[] = {0}, sizes[] = {256};
  const float* windows[] = {e->ham};
  celp_lpc_analysis(x, coef, &rc, offsets, sizes, windows, e->gamma, 10, 1);
  float a[11] = {1.0f};
  for (int k = 0; k < 10; ++k) {
    e->alpha[k] = -coef[k];
    a[k + 1] = -coef[k];
  }
  /* The failure count is compared before and after, so a warning is raised for this frame's
     failure and not for earlier ones. */
  const unsigned failures = e->lsf.failures;
  float lsf[10], l[10], q[10];
  HvxcLsfTrackAnalyse(&e->lsf, lsf, a);
  if (e->lsf.failures != failures) CommonWarning(&e->counters);
  for (int k = 0; k < 10; ++k) {
    /* Radians to 1.0 = Nyquist, then halved to 0.5 = Nyquist: pi/2 becomes 0.5, then 0.25. */
    l[k] = (float)(lsf[k] / 3.14159265358979);
    e->raw_lsp[k] = l[k] / 2.0f;
  }
  e->lsp_repairs += (unsigned)HvxcLspQuantise(&e->path, l, e->enhance, q, out->lsp);
  float c[10], aq[11] = {1.0f};
  for (int k = 0; k < 10; ++k) e->q_lsp[k] = q[k] / 2.0f;
  IPC_lsp_lpc(e->q_lsp, c);
  for (int k = 0; k < 10; ++k) aq[k + 1] = -c[k];
  IPC_calc_residue256(&e->res, x, aq, residual);
}

int IPC_HVXCEncParFrm(HvxcEncoder* e, const int16_t* samples, HvxcFrameParams* out) {
  if (!e || !samples || !out || e->ready != HVXC_ENCODER_READY) return -1;
  memset(out, 0, sizeof(*out));
  if (e->delay) memmove(e->raw, e->raw + 256, sizeof(float) * 256);
  for (int i = 0; i < 160; ++i) e->ring[(e->pos + (unsigned)i) & 255u] = (float)samples[i];
  float* newest = e->delay ? e->raw + 256 : e->raw;
  /* Starts just past the new samples, at the oldest one, and wraps round to the newest. With pos =
     0 the frame fills 0..159 and reading starts at 160; the next frame has pos = 160 and reading
     starts at 64. */
  for (int i = 0; i < 256; ++i) newest[i] = e->ring[(e->pos + 160u + (unsigned)i) & 255u];
  e->pos = (e->pos + 160u) & 255u;
  /* With delay this is the previous window, while pitch estimation sees the newest one; without
     delay both are the same array. */
  const float* W = e->raw;

  float residual[256], X[256], lag = 148.0f, hi = 0.0f;
  int nm = 0, cls;
  const HvxcEnvBooks env = HvxcTrainedEnvBooks();
  const HvxcVxcBooks vxb = HvxcTrainedVxcBooks();
  if (!e->variable) {
    LpcAndLsp(e, W, residual, out);
    pitch_estimation(&e->pitch, newest, e->r0r, e->prev_vuv, &lag, &hi);
    harm_srew(&e->tabs, residual, 256, -48, &lag, e->am, X, &nm, lag);
    cls = vuv_decision(&e->vuv, &e->tabs, W, &lag, e->am, X, e->r0r, hi);
  } else {
    pitch_estimation(&e->pitch, newest, e->r0r, e->prev_vuv, &lag, &hi);
    cls = HvxcVUVDecisionVR(&e->vuv, W, e->r0r, hi);
    LpcAndLsp(e, W, residual, out);
    harm_srew(&e->tabs, residual, 256, -48, &lag, e->am, X, &nm, lag);
  }
  /* Updated after pitch estimation, which needs the previous frame's class. */
  e->prev_vuv = cls;
  int vx_shape1[2] = {0}, vx_gain1[2] = {0}, vx_shape2[4] = {0}, vx_gain2[4] = {0};
  td_encoder(&e->vxc, &vxb, e->arys, e->raw_lsp, e->q_lsp, cls, e->enhance, vx_shape1, vx_gain1, vx_shape2,
             vx_gain2);
  float weights[128];
  percep_weight_alpha(e->alpha, weights);
  int shape[2] = {0, 0}, gain = 0, enh[4] = {0, 0, 0, 0};
  /* At variable rate class 1 is quantised as class 0, though out->vuv still reports 1. */
  harm_quant(&e->tabs, &env, e->am, &lag, weights, nm, e->variable && cls == 1 ? 0 : cls, e->enhance, shape, &gain,
             enh);
  out->vuv = cls;
  out->lag = cls == 0 ? 148.0f : lag;
  for (int h = 0; h < 2; ++h) {
    out->exc[h] = vx_shape1[h];
    out->exc[2 + h] = vx_gain1[h];
  }
  for (int q = 0; q < 4; ++q) {
    out->exc[4 + q] = e->enhance ? vx_shape2[q] : 0;
    out->exc[8 + q] = e->enhance ? vx_gain2[q] : 0;
  }
  out->harm[0] = shape[0];
  out->harm[1] = shape[1];
  out->harm[2] = gain;
  for (int s = 0; s < 4; ++s) out->harm[3 + s] = e->enhance ? enh[s] : 0;
  /* Set at the end because LpcAndLsp uses it to tell the high-pass filter that this is the first
     frame. */
  e->started = 1;
  return 0;
}
