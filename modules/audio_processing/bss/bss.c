/*
 * Separates one talker from two microphone signals, frame by frame, in the frequency domain.
 * BssState holds everything that lasts between frames, and TavixRtcBss_Init must succeed before
 * TavixRtcBss_Process accepts audio. Process asks the voice detector, transforms both microphones,
 * estimates the arrival angle, separates and transforms back, in that order, because each step
 * reads what the earlier ones left in the state. Nothing here locks, so calls on one instance must
 * be serialised by the caller.
 */
#include "modules/audio_processing/bss/bss.h"

#include <complex.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "common_audio/fft/fft4g.h"
#include "modules/audio_processing/include/tavixrtc_vad.h"
#include "modules/audio_processing/ns/ns_windows.h"

/* A frame is 10 ms at 16 kHz, and each 256-sample window reuses the last 96 samples of the one
   before. kBins leaves out bin 128, the Nyquist bin. kMaxLag is MaxLag() at the widest spacing:
   16000 * 0.30 / 343 = 13.99, rounded up to 14, plus 2. */
enum { kFrame = 160, kFftLen = 256, kBins = 128, kMaxLag = 16 };

/* Multiplied into both inputs and divided out again when the output is written, so both places
   must agree. The silence threshold in Process sees scaled samples; the voice detector gets the
   unscaled ones. */
static const float kInputScale = 6.0f;
static const float kSoundSpeed = 343.0f;
static const float kRate = 16000.0f;
static const double kPi = 3.14159265358979323846;

/* Interpolators for the positions 0, 1/4, 1/2 and 3/4 of the way from one lag to the next. The
   fourth is the second reversed, since 3/4 forward is 1/4 back from the next lag. */
static const float kFractionalFilter1[5] = {0.000044607f, 0.000246118f, 1.0012151f, 0.000246118f,
                                            0.000044607f};
static const float kFractionalFilter2[4] = {-0.014435573f, 0.21759485f, 0.87073445f, -0.068323031f};
static const float kFractionalFilter3[4] = {-0.048682299f, 0.55325556f, 0.55325556f, -0.048682299f};
static const float kFractionalFilter4[4] = {-0.068323031f, 0.87073445f, 0.21759485f, -0.014435573f};

typedef struct {
  float complex m[2][2];
} Mat2;

/* The instance behind the void pointer of the public functions. All-zero bytes are a valid
   uninitialised state, which Create and Init both rely on. */
typedef struct {
  int initialised;
  /* The last 256 input samples of each microphone, oldest first. */
  float analysis[2][kFftLen];
  /* Overlap-add accumulator: the first 160 values go out each frame, and the other 96 wait for the
     next frame's contribution. */
  float synthesis[kFftLen];
  float mic_spacing_m;
  /* The angle from which the beam matrices A are built. Storing a new value does not change A;
     only InitializeUnMixingMatrix does. */
  float target_angle_deg;
  float tracked_angle_deg;
  float measured_angle_deg;
  int target_locked;
  int tdoa_valid;
  /* Index into upsampled, where 4 * MaxLag() stands for zero delay. It is kept while an estimate
     is too weak to use. */
  int tdoa_peak;
  int doa_tracking;
  int frame_count;
  int last_resteer_frame;
  /* Serves both as the reported probability and as the gain on the synthesised frame. */
  float target_gain;
  float power_smoothing;
  float cross_smoothing;
  float complex X[2][kBins];
  float complex Y[2][kBins];
  Mat2 W[kBins];
  Mat2 A[kBins];
  float power[kBins];
  float step[kBins];
  float cross_re[kBins + 1];
  float cross_im[kBins + 1];
  /* The delay estimate's lags and their 4x interpolation, sized for the
   * widest spacing (30 cm: 16 lags each side) so that no frame allocates. */
  float lags[2 * kMaxLag];
  float upsampled[8 * kMaxLag];
  /* Work tables of the transform. A zero in ip[0] makes fft4g build them on first use, so they
     need no setup beyond the clearing in Init. */
  size_t ip[2 + 16];
  float wfft[kFftLen / 2];
  /* Owned by the instance: freed in Free and replaced on each Init. */
  VadInst* vad;
} BssState;

int TavixRtcBss_Create(void** inst) {
  if (inst == NULL) return -1;
  /* Zeroed memory leaves initialised at 0 and vad at NULL, so Process refuses the instance and
     Free can still release it if Init is never called. */
  BssState* self = (BssState*)calloc(1, sizeof(BssState));
  *inst = self;
  return self == NULL ? -1 : 0;
}

int TavixRtcBss_Free(void* inst) {
  BssState* self = (BssState*)inst;
  if (self == NULL) return 0;
  if (self->vad != NULL) TavixRtcVad_Free(self->vad);
  free(self);
  return 0;
}

/* The largest delay searched, in whole samples: the travel time between the microphones rounded
   up, plus 2 for margin. At 13 cm, 16000 * 0.13 / 343 = 6.06, giving 7 + 2 = 9. */
static int MaxLag(const BssState* self) {
  return (int)(ceilf(kRate * self->mic_spacing_m / kSoundSpeed) + 2.0f);
}

/* W back to identity and the null beam toward the target direction. */
static void InitializeUnMixingMatrix(BssState* self) {
  /* Row 0 of A passes microphone 0, and row 1 subtracts it, phase-shifted, from microphone 1 so
     that sound from the target angle cancels. At 90 degrees the cosine is 0, so phi is 0 and the
     row is a plain difference. Resetting W discards what the bins have learnt. */
  const double c = cos(self->target_angle_deg * kPi / 180.0);
  for (int k = 0; k < kBins; ++k) {
    const double phi = 2 * kPi * self->mic_spacing_m * c * kRate * k / (kFftLen * kSoundSpeed);
    Mat2* w = &self->W[k];
    Mat2* a = &self->A[k];
    w->m[0][0] = 1;
    w->m[0][1] = 0;
    w->m[1][0] = 0;
    w->m[1][1] = 1;
    a->m[0][0] = 1;
    a->m[0][1] = 0;
    a->m[1][0] = -(float)cos(phi) - I * (float)sin(phi);
    a->m[1][1] = 1;
  }
}

int TavixRtcBss_Init(void* inst, int rate) {
  (void)rate;
  BssState* self = (BssState*)inst;
  if (self == NULL) return -1;
  /* Saved before the memset, which would otherwise lose the only pointer to the old detector. The
     memset also drops the angle, spacing and tracking mode, so those must be set after Init. */
  VadInst* old = self->vad;
  memset(self, 0, sizeof(*self));
  if (old != NULL) TavixRtcVad_Free(old);
  if (TavixRtcVad_Create(&self->vad) != 0) {
    /* Cleared on each failure path so that a later Init or Free does not release the same detector
       twice. */
    self->vad = NULL;
    return -1;
  }
  if (TavixRtcVad_Init(self->vad) != 0) {
    TavixRtcVad_Free(self->vad);
    self->vad = NULL;
    return -2;
  }
  if (TavixRtcVad_set_mode(self->vad, 2) != 0) {
    TavixRtcVad_Free(self->vad);
    self->vad = NULL;
    return -3;
  }
  self->mic_spacing_m = 0.13f;
  self->target_angle_deg = 90.0f;
  self->tracked_angle_deg = 90.0f;
  self->measured_angle_deg = 90.0f;
  self->power_smoothing = 0.5f;
  self->cross_smoothing = 0.9f;
  /* Depends on the spacing set above: at 13 cm this is 4 * 9 = 36, zero delay. */
  self->tdoa_peak = 4 * MaxLag(self);
  self->target_gain = 1.0f;
  InitializeUnMixingMatrix(self);
  /* Set last, so an Init that failed half-way leaves Process returning -1. */
  self->initialised = 1;
  return 0;
}

int TavixRtcBss_Set_TargetDirection(void* inst, float degrees) {
  BssState* self = (BssState*)inst;
  /* Written as a negated range so that NaN, which fails both comparisons, is rejected too. */
  if (self == NULL || !(degrees >= 0.0f && degrees <= 180.0f)) return -1;
  self->target_angle_deg = degrees;
  return 0;
}

int TavixRtcBss_Set_MicSpacing(void* inst, float cm) {
  BssState* self = (BssState*)inst;
  /* The upper limit also protects memory: beyond 30 cm MaxLag() could exceed kMaxLag and overrun
     lags and upsampled. */
  if (self == NULL || !(cm > 3.0f && cm <= 30.0f)) return -1;
  self->mic_spacing_m = cm / 100.0f;
  /* The zero-lag index moves with the spacing. */
  self->tdoa_peak = 4 * MaxLag(self);
  return 0;
}

int TavixRtcBss_Set_DoaTracking(void* inst, int on) {
  BssState* self = (BssState*)inst;
  if (self == NULL) return -1;
  self->doa_tracking = on;
  return 0;
}

float TavixRtcBss_GetTargetSignalProb(void* inst) {
  return inst == NULL ? 0.0f : ((BssState*)inst)->target_gain;
}

int TavixRtcBss_GetInternals(void* inst, BssInternals* out) {
  const BssState* self = (const BssState*)inst;
  if (self == NULL || out == NULL) return -1;
  out->target_angle_deg = self->target_angle_deg;
  out->mic_spacing_m = self->mic_spacing_m;
  out->target_locked = self->target_locked;
  out->tdoa_valid = self->tdoa_valid;
  out->tdoa_peak = self->tdoa_peak;
  out->frame_count = self->frame_count;
  out->last_resteer_frame = self->last_resteer_frame;
  out->measured_angle_deg = self->measured_angle_deg;
  return 0;
}

/* Moves the microphone's history on by a frame and transforms the windowed
 * buffer; returns the windowed samples' absolute sum. */
static float ForwardWindowedFft(BssState* self, float* history, const float* frame,
                                float complex* spectrum) {
  memmove(history, history + kFrame, sizeof(float) * (kFftLen - kFrame));
  memcpy(history + kFftLen - kFrame, frame, sizeof(float) * kFrame);
  float fft[kFftLen];
  float energy = 0.0f;
  for (int i = 0; i < kFftLen; ++i) {
    /* The same window is applied again after the inverse transform, and the overlap-add depends on
       the pair, so change both or neither. */
    fft[i] = history[i] * kBlocks160w256[i];
    energy += fabsf(fft[i]);
  }
  TavixRtc_rdft(kFftLen, 1, fft, self->ip, self->wfft);
  /* The packed format keeps bin 0 in fft[0] and the purely real bin 128 in fft[1]; the latter is
     dropped here. */
  spectrum[0] = fft[0];
  for (int k = 1; k < kBins; ++k) spectrum[k] = fft[2 * k] + I * fft[2 * k + 1];
  return energy;
}

static void Convolve(const float* g, int length, const float* taps, int ntaps, float* out,
                     int stride, int phase) {
  /* The `length` values of the full convolution from position ntaps / 2. */
  for (int i = 0; i < length; ++i) {
    /* Centres the taps on input i and treats inputs beyond either end as zero. With stride 4, i =
       3 and phase 2 the result goes to out[14], half-way between lags 3 and 4. */
    const int n = i + ntaps / 2;
    float acc = 0.0f;
    for (int t = 0; t < ntaps; ++t) {
      const int j = n - t;
      if (j >= 0 && j < length) acc += taps[t] * g[j];
    }
    out[stride * i + phase] = acc;
  }
}

static void TdoaEstimation(BssState* self) {
  const int d = MaxLag(self);
  const int l = 2 * d;
  /* 300 / 16000 * 256 = 4.8 truncates to bin 4 and 3000 Hz is exactly bin 48, so 45 bins take part
     and the rest stay zero. */
  const int k0 = (int)(300.0f / kRate * kFftLen);
  const int k1 = (int)(3000.0f / kRate * kFftLen);
  float fft[kFftLen];
  memset(fft, 0, sizeof(fft));
  for (int k = k0; k <= k1; ++k) {
    const float complex c = self->X[0][k] * conjf(self->X[1][k]);
    /* The weight of 0.9 lies on the new frame, the reverse of the target_gain smoothing, so the
       estimate follows changes quickly. */
    self->cross_re[k] = self->cross_smoothing * crealf(c) + (1 - self->cross_smoothing) * self->cross_re[k];
    self->cross_im[k] = self->cross_smoothing * cimagf(c) + (1 - self->cross_smoothing) * self->cross_im[k];
    /* Dividing by the magnitude keeps only the phase, so loud bins do not outweigh quiet ones. The
       small constant avoids a division by zero. */
    const float norm = sqrtf(self->cross_re[k] * self->cross_re[k] +
                             self->cross_im[k] * self->cross_im[k] + 1e-6f);
    fft[2 * k] = self->cross_re[k] / norm;
    fft[2 * k + 1] = -self->cross_im[k] / norm;
  }
  TavixRtc_rdft(kFftLen, -1, fft, self->ip, self->wfft);
  for (int i = 0; i < d; ++i) {
    /* Negative lags sit at the end of the inverse transform and are moved in front, which puts
       zero delay at index d. A positive lag means that microphone 1 hears the sound later. */
    self->lags[i] = 2.0f * fft[kFftLen - d + i] / kFftLen;
    self->lags[d + i] = 2.0f * fft[i] / kFftLen;
  }
  Convolve(self->lags, l, kFractionalFilter1, 5, self->upsampled, 4, 0);
  Convolve(self->lags, l, kFractionalFilter2, 4, self->upsampled, 4, 1);
  Convolve(self->lags, l, kFractionalFilter3, 4, self->upsampled, 4, 2);
  Convolve(self->lags, l, kFractionalFilter4, 4, self->upsampled, 4, 3);
  int p = -1;
  float best = -1e9f;
  for (int i = 0; i < 4 * l; ++i) {
    if (self->upsampled[i] > best) {
      best = self->upsampled[i];
      p = i;
    }
  }
  /* If all 45 bins agreed on a whole-sample delay, the peak would be about 2 * 45 / 256 = 0.35.
     Below the threshold the previous peak is used again and the estimate is marked invalid. */
  if (best > 0.22f) {
    self->tdoa_peak = p;
    self->tdoa_valid = 1;
  } else {
    self->tdoa_valid = 0;
    p = self->tdoa_peak;
  }
  /* At 13 cm, p = 40 is one sample past zero delay: 343 / 8320 * 4 = 0.165, or about 80.5 degrees.
     The search reaches beyond physically possible delays, so the cosine can exceed 1 and is
     clamped before acos. */
  const float c = kSoundSpeed / (kRate * self->mic_spacing_m * 4.0f) * (float)(p - 4 * d);
  const float angle = c >= 0.99f ? 0.0f : c <= -0.99f ? 180.0f : (float)(acos(c) * 180.0 / kPi);
  self->measured_angle_deg = angle;
  if (!self->doa_tracking) {
    self->target_locked = fabsf(angle - self->target_angle_deg) <= 20.0f;
    /* Frames are counted only when they pass the silence test, so at least 626 of them, or 6.26 s
       of processed audio, lie between two re-steers. */
    if (self->target_locked && self->frame_count - self->last_resteer_frame >= 626) {
      self->target_angle_deg = angle;
      InitializeUnMixingMatrix(self);
      self->last_resteer_frame = self->frame_count;
    }
  } else if (self->tdoa_valid) {
    /* A re-steer resets W, so a change of 10 degrees or less from the previous valid angle leaves
       the adapted matrices in place. */
    if (fabsf(angle - self->tracked_angle_deg) > 10.0f) {
      self->target_angle_deg = angle;
      InitializeUnMixingMatrix(self);
    }
    self->tracked_angle_deg = angle;
    self->target_locked = 1;
  } else {
    self->target_locked = 0;
  }
}

static Mat2 Multiply(const Mat2* a, const Mat2* b) {
  Mat2 t;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) t.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j];
  return t;
}

/* Works in three passes: outputs from the current W, adaptation of W from those outputs, then the
   final target from the updated W. Y[0] is the target and Y[1] the interference reference. */
static void Separate(BssState* self, int vad) {
  for (int k = 1; k < kBins - 1; ++k) {
    const Mat2 t = Multiply(&self->W[k], &self->A[k]);
    for (int i = 0; i < 2; ++i) self->Y[i][k] = t.m[i][0] * self->X[0][k] + t.m[i][1] * self->X[1][k];
  }
  for (int k = 1; k < kBins - 1; ++k) {
    const float complex y0 = self->Y[0][k], y1 = self->Y[1][k];
    const float complex phi0 = y0 / sqrtf(crealf(y0 * conjf(y0)) + 1e-6f);
    const float complex phi1 = y1 / sqrtf(crealf(y1 * conjf(y1)) + 1e-6f);
    const float p = (crealf(y0 * conjf(y0)) + crealf(y1 * conjf(y1))) / 2.0f;
    self->power[k] = self->power_smoothing * self->power[k] + (1 - self->power_smoothing) * p;
    /* The step shrinks as the level grows: a smoothed power of 4 gives 0.2 / 2 = 0.1. */
    self->step[k] = 0.2f * sqrtf(1.0f / (self->power[k] + 1e-6f));
    /* A voice-detector error leaves the matrix as it is. */
    if (vad < 0) continue;
    /* Bit 1 is the lock and bit 0 the detected voice. With both set, column 0 of W adapts slowly;
       otherwise column 1 adapts at the faster rate. Voice without a lock counts as the target only
       while tracking. */
    const int m = 2 * self->target_locked + vad;
    const float complex r01 = phi0 * conjf(y1), r10 = phi1 * conjf(y0);
    Mat2* w = &self->W[k];
    /* All four increments are taken before W changes, because each row's update reads the other
       row. */
    const float complex d00 = -self->step[k] * r01 * w->m[1][0];
    const float complex d01 = -self->step[k] * r01 * w->m[1][1];
    const float complex d10 = -self->step[k] * r10 * w->m[0][0];
    const float complex d11 = -self->step[k] * r10 * w->m[0][1];
    if (m == 3 || (m == 1 && self->doa_tracking)) {
      w->m[0][0] += 0.005f * d00;
      w->m[1][0] += 0.005f * d10;
    } else if (m == 0 || m == 2 || (m == 1 && !self->doa_tracking)) {
      w->m[0][1] += 0.3f * d01;
      w->m[1][1] += 0.3f * d11;
    }
  }
  /* Minimal distortion: the target as its own microphone would hear it. */
  for (int k = 1; k < kBins - 1; ++k) {
    const Mat2 t = Multiply(&self->W[k], &self->A[k]);
    const float complex y = t.m[0][0] * self->X[0][k] + t.m[0][1] * self->X[1][k];
    const float complex det = t.m[0][0] * t.m[1][1] - t.m[0][1] * t.m[1][0];
    const float det2 = crealf(det * conjf(det));
    /* Multiplies by the first diagonal element of the inverse of t. With W still at identity, det
       and t.m[1][1] are both 1, so the result is microphone 0 nearly unchanged. A zero determinant
       gives silence instead of a division by zero. */
    float complex y0 = y * (t.m[1][1] * conjf(det) / (det2 + 1e-6f));
    const float py = crealf(y0 * conjf(y0));
    const float px = crealf(self->X[0][k] * conjf(self->X[0][k]));
    /* Limits each bin to the level of microphone 0, so a nearly singular matrix cannot amplify it. */
    if (py > px) y0 *= sqrtf(px) / (sqrtf(py) + 1e-6f);
    self->Y[0][k] = y0;
  }
  /* The loops above skip the two edge bins, so they are silenced explicitly. */
  self->Y[0][0] = 0;
  self->Y[0][kBins - 1] = 0;
}

static void ReverseWindowedFft(BssState* self, float input_energy) {
  float fft[kFftLen];
  fft[0] = crealf(self->Y[0][0]);
  fft[1] = 0.0f; /* bin 128 */
  for (int k = 1; k < kBins; ++k) {
    fft[2 * k] = crealf(self->Y[0][k]);
    fft[2 * k + 1] = cimagf(self->Y[0][k]);
  }
  TavixRtc_rdft(kFftLen, -1, fft, self->ip, self->wfft);
  float out_energy = 0.0f;
  for (int i = 0; i < kFftLen; ++i) {
    fft[i] = 2.0f * fft[i] / kFftLen * kBlocks160w256[i];
    out_energy += fabsf(fft[i]);
  }
  const float ratio = out_energy / (input_energy + 1e-6f);
  /* A ratio of 0.5 or more counts as fully target and pulls the gain toward 1; a lower one pulls
     it toward the ratio itself. At a steady 0.2 the gain drops from 1 to below 0.3 after 20
     frames. */
  self->target_gain = 0.9f * self->target_gain + (ratio >= 0.5f ? 0.100000024f : 0.100000024f * ratio);
  for (int i = 0; i < kFftLen; ++i) self->synthesis[i] += self->target_gain * fft[i];
}

int TavixRtcBss_Process(void* inst, const int16_t* mic0_low, const int16_t* mic0_high,
                        const int16_t* mic1_low, const int16_t* mic1_high, int16_t* out_low,
                        int16_t* out_high) {
  (void)mic0_high;
  (void)mic1_high;
  (void)out_high;
  BssState* self = (BssState*)inst;
  if (self == NULL || !self->initialised || mic0_low == NULL || mic1_low == NULL || out_low == NULL)
    return -1;
  float in0[kFrame], in1[kFrame];
  for (int i = 0; i < kFrame; ++i) {
    in0[i] = kInputScale * mic0_low[i];
    in1[i] = kInputScale * mic1_low[i];
  }
  /* Runs before any output is written, and the samples are already copied to in0 and in1, so
     out_low may be the same buffer as an input. */
  const int vad = TavixRtcVad_Process(self->vad, 16000, mic0_low, kFrame);
  const float e0 = ForwardWindowedFft(self, self->analysis[0], in0, self->X[0]);
  ForwardWindowedFft(self, self->analysis[1], in1, self->X[1]);
  /* On a nearly silent frame of microphone 0 the estimates, matrices and gain stay frozen, while
     the histories have already moved on and the pending overlap still goes out below. */
  if (e0 >= 1.0f) {
    ++self->frame_count;
    TdoaEstimation(self);
    Separate(self, vad);
    ReverseWindowedFft(self, e0);
  }
  for (int i = 0; i < kFrame; ++i) {
    /* Back to the input's scale: the analysis runs on six times the samples,
     * and left there the output clipped above -15.6 dBFS. */
    const float v = self->synthesis[i] / kInputScale;
    out_low[i] = v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : (int16_t)v;
  }
  /* Drops the 160 samples just written and clears the room for the next frame; stale values there
     would be added to it. */
  memmove(self->synthesis, self->synthesis + kFrame, sizeof(float) * (kFftLen - kFrame));
  memset(self->synthesis + kFftLen - kFrame, 0, sizeof(float) * kFrame);
  return 0;
}
