// Fixed-point helpers shared by the jitter buffer's signal operations.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/netjitter/audio_multi_vector.h"

namespace TavixRTC {

class DspHelper {
 public:
  // Q12 low-pass filters before decimation to 4 kHz.
  static const int16_t kDownsample8kHzTbl[3];
  static const int16_t kDownsample16kHzTbl[5];
  static const int16_t kDownsample32kHzTbl[7];
  static const int16_t kDownsample48kHzTbl[7];
  // Abscissa x 120, coefficient of den, coefficient of num.
  static const int16_t kParabolaCoefficients[17][3];
  // Overlap windows of concealment and comfort noise (Q15), by rate row 0..3.
  static const int16_t kMuteFactorStart[4];
  static const int16_t kMuteFactorIncrement[4];
  static const int16_t kUnmuteFactorStart[4];
  static const int16_t kUnmuteFactorIncrement[4];

  // Row of the tables above for a rate: 8000 -> 0, 16000 -> 1, 32000 -> 2, other -> 3.
  static int RateRow(int fs_hz);
  // Overlap-adds the first |n| samples of |next| onto the last |n| of |history|: the
  // history fades out with the muting window while |next| fades in. An overlap
  // longer than the windows (5 x fs_mult) leaves the history faded out and |next|
  // at full scale for the rest.
  static void OverlapOntoEnd(const int16_t* next, size_t n, int fs_hz, AudioVector* history);

  // Ramps |factor| (Q14) by |increment| (Q20) per sample; returns the final factor.
  static int RampSignal(const int16_t* input, size_t length, int factor, int increment,
                        int16_t* output);
  static int RampSignal(int16_t* signal, size_t length, int factor, int increment);
  static int RampSignal(AudioMultiVector* signal, size_t start_index, size_t length, int factor,
                        int increment);
  static void PeakDetection(int16_t* data, int data_length, int num_peaks, int fs_mult,
                            int* peak_index, int16_t* peak_value);
  static void ParabolicFit(int16_t* signal_points, int fs_mult, int* peak_index,
                           int16_t* peak_value);
  static int MinDistortion(const int16_t* signal, int min_lag, int max_lag, int length,
                           int32_t* distortion_value);
  static void CrossFade(const int16_t* input1, const int16_t* input2, size_t length,
                        int16_t* mix_factor, int16_t factor_decrement, int16_t* output);
  static void UnmuteSignal(const int16_t* input, size_t length, int16_t* factor, int increment,
                           int16_t* output);
  static void MuteSignal(int16_t* signal, int16_t mute_slope, size_t length);
  static int DownsampleTo4kHz(const int16_t* input, size_t input_length, int output_length,
                              int input_rate_hz, bool compensate_delay, int16_t* output);
};

}  // namespace TavixRTC
