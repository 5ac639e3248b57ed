// The 8 kHz to 16 kHz bandwidth extension of the receive side: each 10 ms
// narrow-band block is up-sampled, then given a synthetic 4-8 kHz band whose
// envelope a small network predicts from the low band's LPC cepstrum and
// whose excitation is the low band's residual mirrored around 4 kHz. The
// output lags the input by one block.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace TavixRTC {
namespace acm2 {

// y[i] = (sum_k<nb B[k] x[i-k] - sum_1<=k<na A[k] y[i-k]) / A[0]; the states hold
// na - 1 past outputs and nb - 1 past inputs, oldest first.
void ARMAFilter(const float* x, int length, const float* A, float* y_state, int na,
                const float* B, float* x_state, int nb, float* y);

class AcmBwe {
 public:
  static constexpr int kBlock = 160;      // up-sampled samples per 10 ms
  static constexpr int kFrame = 2 * kBlock;
  static constexpr int kLowOrder = 12;
  static constexpr int kHighOrder = 20;

  AcmBwe();

  // 80 samples at 8 kHz to 160 at 16 kHz; returns 160, or -1 for any other n.
  int BWE_Resample8k_16k(const int16_t* in, int n, int16_t* out);
  // Adds the high band to one up-sampled block (n = 160, else -1); 0.
  int BWE_Extention8k_16k(const int16_t* in, int16_t n, int16_t* out);

  static void CalculateAutoCorrelation(const float* x, int n, float* r, int order);
  static void LevinsonRecursion(const float* r, float* a, int order);
  static void Lpc2Cc(const float* a, float* c, int order);
  static void MapLp2HbByNN(const float* in, int n_in, const float* IW, const float* b1,
                           const float* LW, const float* b2, const float* xmax_in,
                           const float* xmin_in, const float* xmax_out, const float* xmin_out,
                           int n_hidden, float* out, int n_out);
  static void FindHbCcByNN(const float* in, float* out);
  static void FindHbGainByNN(const float* in, float* out);
  void Cc2Lpc(const float* c, float* a, int n_c, int order);
  void FindHbGainByRatio(const float* a_low, int order_low, const float* a_high, int order_high,
                         float* gain);

  float previous_gain() const { return hb_gain_prev_; }
  void set_previous_gain(float g) { hb_gain_prev_ = g; }

 private:
  static int16_t ToInt16(float y);
  void ClearHighBandState();

  float resample_y_state_[8];
  float resample_x_state_[8];
  int16_t previous_block_[kBlock];
  int16_t history_[kFrame];
  float tail_[kBlock];
  float r_[kLowOrder + 1];
  float frame_[kFrame];
  float residual_[kFrame];
  float residual_history_[kLowOrder];
  float a_low_[kLowOrder + 1];
  float a_high_[kHighOrder + 1];
  float a_low_backup_[kLowOrder + 1];
  float c_low_[kLowOrder];
  float c_high_[kHighOrder];
  float hb_gain_prev_;
  float hp_y_state_[6];
  float hp_x_state_[6];
  float synthesis_state_[kHighOrder];
  // FFT work areas: 64 and 128 points.
  float fft64_[64];
  float fft128_[128];
  size_t ip64_[2 + 8];
  float w64_[32];
  size_t ip128_[2 + 8];
  float w128_[64];
  int gain_band_first_;
  int gain_band_last_;
};

// The trained networks (written by tools/train_bwe.py).
extern const float IW_Cepstral[20 * 12];
extern const float b1_Cepstral[20];
extern const float LW_Cepstral[20 * 20];
extern const float b2_Cepstral[20];
extern const float xmax_in_Cepstral[12];
extern const float xmin_in_Cepstral[12];
extern const float xmax_out_Cepstral[20];
extern const float xmin_out_Cepstral[20];
extern const float IW_Gain[3 * 12];
extern const float b1_Gain[3];
extern const float LW_Gain[3];
extern const float b2_Gain[1];
extern const float xmax_in_Gain[12];
extern const float xmin_in_Gain[12];
extern const float xmax_out_Gain[1];
extern const float xmin_out_Gain[1];

}  // namespace acm2
}  // namespace TavixRTC
