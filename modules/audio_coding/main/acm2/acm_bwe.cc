#include "modules/audio_coding/main/acm2/acm_bwe.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "common_audio/fft/fft4g.h"

namespace TavixRTC {
namespace acm2 {
namespace {

// Order-8 low-pass of the 2x up-sampling.
const float re_coeff_A[9] = {1.0f,       -1.0923305f, 2.7341287f,  -2.3219602f, 2.5688250f,
                             -1.5574294f, 0.9062257f, -0.3186859f, 0.0753188f};
const float re_coeff_B[9] = {0.0288459f, 0.1070167f, 0.2455408f, 0.3826561f, 0.4431470f,
                             0.3826561f, 0.2455408f, 0.1070167f, 0.0288459f};
// Order-6 high-pass of the high-band excitation.
const float hp_coeff_A[7] = {1.0f, 0.6157930f, 1.9713942f, 1.1104568f,
                             1.2396973f, 0.4885250f, 0.2301466f};
const float hp_coeff_B[7] = {0.0862021f, -0.2310164f, 0.4265223f, -0.4968559f,
                             0.4265223f, -0.2310164f, 0.0862021f};

constexpr float kMaxLowLpcSum = 40.0f;
constexpr float kMinResidualNorm = 0.008f;
constexpr float kMaxSynthesis = 0.15f;
constexpr float kMaxLevelRatio = 20.0f;
constexpr float kMaxGain = 8.0f;

struct Window {
  float w[AcmBwe::kBlock];
  Window() {
    for (int n = 0; n < AcmBwe::kBlock; ++n)
      w[n] = sqrtf(static_cast<float>(0.54 - 0.46 * cos(2.0 * M_PI * n / 319.0)));
  }
};
const Window& AnaSynWindow() {
  static const Window window;
  return window;
}

float Scale(int16_t s) { return s > 0 ? s / 32767.0f : s / 32768.0f; }

int16_t Saturate(int32_t v) {
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, v)));
}

}  // namespace

void ARMAFilter(const float* x, int length, const float* A, float* y_state, int na,
                const float* B, float* x_state, int nb, float* y) {
  for (int i = 0; i < length; ++i) {
    float acc = B[0] * x[i];
    for (int k = 1; k < nb; ++k) acc += B[k] * (i - k >= 0 ? x[i - k] : x_state[nb - 1 + i - k]);
    for (int k = 1; k < na; ++k) acc -= A[k] * (i - k >= 0 ? y[i - k] : y_state[na - 1 + i - k]);
    y[i] = acc / A[0];
  }
  // Keep the newest na - 1 outputs and nb - 1 inputs, oldest first.
  auto keep = [length](float* state, int count, const float* signal) {
    if (count <= 0) return;
    if (length >= count) {
      memcpy(state, signal + length - count, sizeof(float) * count);
    } else {
      memmove(state, state + length, sizeof(float) * (count - length));
      memcpy(state + count - length, signal, sizeof(float) * length);
    }
  };
  keep(y_state, na - 1, y);
  keep(x_state, nb - 1, x);
}

AcmBwe::AcmBwe() {
  memset(resample_y_state_, 0, sizeof resample_y_state_);
  memset(resample_x_state_, 0, sizeof resample_x_state_);
  memset(previous_block_, 0, sizeof previous_block_);
  memset(history_, 0, sizeof history_);
  memset(r_, 0, sizeof r_);
  memset(frame_, 0, sizeof frame_);
  memset(residual_, 0, sizeof residual_);
  memset(residual_history_, 0, sizeof residual_history_);
  memset(a_low_, 0, sizeof a_low_);
  memset(a_low_backup_, 0, sizeof a_low_backup_);
  memset(c_low_, 0, sizeof c_low_);
  memset(c_high_, 0, sizeof c_high_);
  a_low_[0] = a_low_backup_[0] = 1.0f;
  memset(a_high_, 0, sizeof a_high_);
  a_high_[0] = 1.0f;
  ClearHighBandState();
  memset(fft64_, 0, sizeof fft64_);
  memset(fft128_, 0, sizeof fft128_);
  memset(w64_, 0, sizeof w64_);
  memset(w128_, 0, sizeof w128_);
  memset(ip64_, 0, sizeof ip64_);
  memset(ip128_, 0, sizeof ip128_);
  // Build the twiddle tables now, not on the render thread's first block.
  TavixRtc_rdft(64, 1, fft64_, ip64_, w64_);
  TavixRtc_rdft(128, 1, fft128_, ip128_, w128_);
  gain_band_first_ = 4;
  gain_band_last_ = 25;
  AnaSynWindow();
}

void AcmBwe::ClearHighBandState() {
  memset(tail_, 0, sizeof tail_);
  memset(hp_y_state_, 0, sizeof hp_y_state_);
  memset(hp_x_state_, 0, sizeof hp_x_state_);
  memset(synthesis_state_, 0, sizeof synthesis_state_);
  hb_gain_prev_ = 0.0f;
}

int16_t AcmBwe::ToInt16(float y) {
  if (y >= 1.0f) return 32767;
  if (y <= -1.0f) return -32768;
  return static_cast<int16_t>(y > 0 ? y * 32767.0f + 0.5f : y * 32768.0f - 0.5f);
}

int AcmBwe::BWE_Resample8k_16k(const int16_t* in, int n, int16_t* out) {
  if (n != kBlock / 2) return -1;
  float u[kBlock];
  float y[kBlock];
  for (int i = 0; i < n; ++i) {
    u[2 * i] = in[i] / 16384.0f;
    u[2 * i + 1] = 0.0f;
  }
  ARMAFilter(u, 2 * n, re_coeff_A, resample_y_state_, 9, re_coeff_B, resample_x_state_, 9, y);
  for (int i = 0; i < 2 * n; ++i) out[i] = ToInt16(y[i]);
  return 2 * n;
}

void AcmBwe::CalculateAutoCorrelation(const float* x, int n, float* r, int order) {
  for (int k = 0; k <= order; ++k) {
    float sum = 0.0f;
    for (int i = k; i < n; ++i) sum += x[i] * x[i - k];
    r[k] = sum;
  }
}

void AcmBwe::LevinsonRecursion(const float* r, float* a, int order) {
  for (int k = 1; k <= order; ++k) a[k] = 0.0f;
  if (!(r[0] > 0.0f) || !std::isfinite(r[0])) return;
  a[0] = 1.0f;
  float err = r[0];
  float tmp[32];
  for (int i = 1; i <= order; ++i) {
    float acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const float k = -acc / err;
    const float next_err = err * (1.0f - k * k);
    // An order whose prediction error is no longer positive (or finite)
    // would leave 1/A(z) unstable: keep the predictor of the order before.
    if (!(next_err > 0.0f) || !std::isfinite(next_err)) break;
    for (int j = 1; j < i; ++j) tmp[j] = a[j] + k * a[i - j];
    for (int j = 1; j < i; ++j) a[j] = tmp[j];
    a[i] = k;
    err = next_err;
  }
}

void AcmBwe::Lpc2Cc(const float* a, float* c, int order) {
  // c[n - 1] holds the cepstral coefficient n.
  for (int n = 1; n <= order; ++n) {
    float sum = 0.0f;
    for (int k = 1; k < n; ++k) sum += k * c[k - 1] * a[n - k];
    c[n - 1] = -a[n] - sum / n;
  }
}

void AcmBwe::MapLp2HbByNN(const float* in, int n_in, const float* IW, const float* b1,
                          const float* LW, const float* b2, const float* xmax_in,
                          const float* xmin_in, const float* xmax_out, const float* xmin_out,
                          int n_hidden, float* out, int n_out) {
  float x[32];
  float h[32];
  for (int i = 0; i < n_in; ++i)
    x[i] = 2.0f * (in[i] - xmin_in[i]) / (xmax_in[i] - xmin_in[i] + 1e-6f) - 1.0f;
  for (int j = 0; j < n_hidden; ++j) {
    float v = b1[j];
    for (int i = 0; i < n_in; ++i) v += IW[j * n_in + i] * x[i];
    h[j] = 2.0f / (expf(-2.0f * v) + 1.0f) - 1.0f;
  }
  for (int k = 0; k < n_out; ++k) {
    float o = b2[k];
    for (int j = 0; j < n_hidden; ++j) o += LW[k * n_hidden + j] * h[j];
    out[k] = (xmax_out[k] - xmin_out[k] + 1e-6f) * (o + 1.0f) / 2.0f + xmin_out[k];
  }
}

void AcmBwe::FindHbCcByNN(const float* in, float* out) {
  MapLp2HbByNN(in, kLowOrder, IW_Cepstral, b1_Cepstral, LW_Cepstral, b2_Cepstral,
               xmax_in_Cepstral, xmin_in_Cepstral, xmax_out_Cepstral, xmin_out_Cepstral, 20, out,
               kHighOrder);
}

void AcmBwe::FindHbGainByNN(const float* in, float* out) {
  MapLp2HbByNN(in, kLowOrder, IW_Gain, b1_Gain, LW_Gain, b2_Gain, xmax_in_Gain, xmin_in_Gain,
               xmax_out_Gain, xmin_out_Gain, 3, out, 1);
}

void AcmBwe::Cc2Lpc(const float* c, float* a, int n_c, int order) {
  memset(fft64_, 0, sizeof fft64_);
  for (int n = 1; n <= n_c && n < 64; ++n) fft64_[n] = c[n - 1];
  TavixRtc_rdft(64, 1, fft64_, ip64_, w64_);
  // Bins 0 and 32 sit in slots 0 and 1; every other bin's imaginary part is
  // dropped, the real part (the log amplitude) becomes the power.
  fft64_[0] = expf(2.0f * fft64_[0]);
  fft64_[1] = expf(2.0f * fft64_[1]);
  for (int k = 1; k < 32; ++k) {
    fft64_[2 * k] = expf(2.0f * fft64_[2 * k]);
    fft64_[2 * k + 1] = 0.0f;
  }
  TavixRtc_rdft(64, -1, fft64_, ip64_, w64_);
  float r[kHighOrder + 1];
  for (int k = 0; k <= order && k <= kHighOrder; ++k) r[k] = fft64_[k] * (2.0f / 64.0f);
  a[0] = 1.0f;
  LevinsonRecursion(r, a, order);
}

void AcmBwe::FindHbGainByRatio(const float* a_low, int order_low, const float* a_high,
                               int order_high, float* gain) {
  auto band_sum = [this](const float* a, int order) {
    memset(fft128_, 0, sizeof fft128_);
    for (int k = 0; k <= order; ++k) fft128_[k] = a[k];
    TavixRtc_rdft(128, 1, fft128_, ip128_, w128_);
    float s = 0.0f;
    for (int k = gain_band_first_; k <= gain_band_last_; ++k) {
      const float re = fft128_[2 * k], im = fft128_[2 * k + 1];
      s += 1.0f / (sqrtf(re * re + im * im) + 1e-6f);
    }
    return s;
  };
  const float s_low = band_sum(a_low, order_low);
  const float s_high = band_sum(a_high, order_high);
  const float g = s_low / (s_high + 1e-6f);
  *gain = g > kMaxGain ? hb_gain_prev_ : g;
}

int AcmBwe::BWE_Extention8k_16k(const int16_t* in, int16_t n, int16_t* out) {
  if (n != kBlock) return -1;
  const float* w = AnaSynWindow().w;
  memcpy(history_ + kBlock, in, sizeof(int16_t) * kBlock);
  bool all_zero = true;
  for (int i = 0; i < kBlock; ++i) {
    frame_[i] = Scale(history_[i]) * w[i];
    frame_[kFrame - 1 - i] = Scale(history_[kFrame - 1 - i]) * w[i];
  }
  for (int i = 0; i < kFrame; ++i) all_zero = all_zero && frame_[i] == 0.0f;

  float y[kFrame];
  bool muted = false;
  if (all_zero) {
    // Silence: no high band for this frame, but the previous block and the
    // overlap of the last one still play (dropping them cut the word's end).
    memset(y, 0, sizeof y);
  } else {
    CalculateAutoCorrelation(frame_, kFrame, r_, kLowOrder);
    float a[kLowOrder + 1];
    a[0] = 1.0f;
    LevinsonRecursion(r_, a, kLowOrder);
    float sum = 0.0f;
    for (int k = 0; k <= kLowOrder; ++k) sum += fabsf(a[k]);
    if (!(sum <= kMaxLowLpcSum)) {
      memcpy(a_low_, a_low_backup_, sizeof a_low_);
    } else {
      memcpy(a_low_, a, sizeof a_low_);
    }
    memcpy(a_low_backup_, a_low_, sizeof a_low_);

    float energy = 0.0f;
    for (int i = 0; i < kFrame; ++i) {
      float acc = 0.0f;
      for (int k = 0; k <= kLowOrder; ++k)
        acc += a_low_[k] * (i - k >= 0 ? frame_[i - k] : residual_history_[kLowOrder + i - k]);
      residual_[i] = acc;
      energy += acc * acc;
    }
    memcpy(residual_history_, frame_ + kFrame - kLowOrder, sizeof residual_history_);

    Lpc2Cc(a_low_, c_low_, kLowOrder);
    FindHbCcByNN(c_low_, c_high_);
    Cc2Lpc(c_high_, a_high_, kHighOrder, kHighOrder);
    float expand = 0.98f;
    for (int k = 1; k <= kHighOrder; ++k, expand *= 0.98f) a_high_[k] *= expand;

    float g = 0.0f;
    if (sqrtf(energy) > kMinResidualNorm) FindHbGainByRatio(a_low_, kLowOrder, a_high_, kHighOrder, &g);
    g = 0.5f * g + 0.5f * hb_gain_prev_;
    hb_gain_prev_ = g;

    for (int i = 1; i < kFrame; i += 2) residual_[i] = -residual_[i];
    float v[kFrame];
    ARMAFilter(residual_, kFrame, hp_coeff_A, hp_y_state_, 7, hp_coeff_B, hp_x_state_, 7, v);
    for (int i = 0; i < kFrame; ++i) v[i] *= g;

    for (int i = 0; i < kFrame; ++i) {
      float acc = v[i];
      for (int k = 1; k <= kHighOrder; ++k)
        acc -= a_high_[k] * (i - k >= 0 ? y[i - k] : synthesis_state_[kHighOrder + i - k]);
      y[i] = acc / a_high_[0];
      if (!(fabsf(y[i]) < kMaxSynthesis)) {
        muted = !std::isfinite(y[i]);
        memset(y, 0, sizeof y);
        memset(synthesis_state_, 0, sizeof synthesis_state_);
        break;
      }
    }
    if (!muted) {
      float sum_y = 0.0f, sum_v = 0.0f;
      for (int i = 0; i < kFrame; ++i) {
        sum_y += fabsf(y[i]);
        sum_v += fabsf(v[i]);
      }
      const float ratio = sum_y / (sum_v + 1e-6f);
      if (ratio > kMaxLevelRatio) {
        for (int i = 0; i < kFrame; ++i) y[i] *= 2.0f / ratio;
        memset(synthesis_state_, 0, sizeof synthesis_state_);
      } else {
        memcpy(synthesis_state_, y + kFrame - kHighOrder, sizeof synthesis_state_);
      }
      muted = !std::isfinite(g) || !std::isfinite(sum_y);
    }
    if (muted) {
      // Something ran away to infinity or NaN: nothing of this frame plays
      // and every recursive state starts again, or the fault would persist.
      memset(y, 0, sizeof y);
      ClearHighBandState();
      memcpy(a_low_backup_, a_low_, sizeof a_low_);
      if (!std::isfinite(a_low_[1])) {
        memset(a_low_, 0, sizeof a_low_);
        a_low_[0] = 1.0f;
        memcpy(a_low_backup_, a_low_, sizeof a_low_);
      }
    }
    for (int i = 0; i < kBlock; ++i) {
      y[i] *= w[i];
      y[kFrame - 1 - i] *= w[i];
    }
  }

  for (int i = 0; i < kBlock; ++i) {
    const int16_t high = ToInt16(y[i] + tail_[i]);
    out[i] = Saturate(int32_t(high) + previous_block_[i]);
  }
  memcpy(previous_block_, in, sizeof previous_block_);
  memcpy(tail_, y + kBlock, sizeof tail_);
  memcpy(history_, in, sizeof(int16_t) * kBlock);
  return 0;
}

}  // namespace acm2
}  // namespace TavixRTC
