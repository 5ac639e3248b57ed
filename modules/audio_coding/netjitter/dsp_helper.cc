/*
 * Fixed-point helpers for fading, joining, comparing and downsampling 16-bit audio. Gains are in
 * Q14, where 16384 is full level, except in OverlapOntoEnd, which uses Q15. The fades round before
 * shifting, and RampSignal, UnmuteSignal and CrossFade hand back the gain they reached so that the
 * next block can carry on from it. PeakDetection finds the largest samples and calls ParabolicFit
 * to place each peak between samples.
 */
#include "modules/audio_coding/netjitter/dsp_helper.h"

#include <algorithm>
#include <cstdlib>

#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace TavixRTC {

const int16_t DspHelper::kDownsample8kHzTbl[3] = {1229, 1638, 1229};
const int16_t DspHelper::kDownsample16kHzTbl[5] = {614, 819, 1229, 819, 614};
const int16_t DspHelper::kDownsample32kHzTbl[7] = {584, 512, 625, 667, 625, 512, 584};
const int16_t DspHelper::kDownsample48kHzTbl[7] = {1019, 390, 427, 440, 427, 390, 1019};

// Each row is a position x to the right of the first of three points, stored as 240x, 128x² and
// 128x. The middle row, 240, 128, 128, is x = 1, the centre sample.
const int16_t DspHelper::kParabolaCoefficients[17][3] = {
    {120, 32, 64},   {140, 44, 75},   {150, 50, 80},   {160, 57, 85},   {180, 72, 96},
    {200, 89, 107},  {210, 98, 112},  {220, 108, 117}, {240, 128, 128}, {260, 150, 139},
    {270, 162, 144}, {280, 174, 149}, {300, 200, 160}, {320, 228, 171}, {330, 242, 176},
    {340, 257, 181}, {360, 288, 192}};

// One column per RateRow. At each rate the mute and unmute starts add up to 32768, 1.0 in Q15, and
// the steps are opposite, so the overall level holds through the overlap. At 8 kHz that is 27307 +
// 5461.
const int16_t DspHelper::kMuteFactorStart[4] = {27307, 29789, 31208, 31711};
const int16_t DspHelper::kMuteFactorIncrement[4] = {-5461, -2979, -1560, -1057};
const int16_t DspHelper::kUnmuteFactorStart[4] = {5461, 2979, 1560, 1057};
const int16_t DspHelper::kUnmuteFactorIncrement[4] = {5461, 2979, 1560, 1057};

int DspHelper::RateRow(int fs_hz) {
  switch (fs_hz) {
    case 8000:
      return 0;
    case 16000:
      return 1;
    case 32000:
      return 2;
    default:
      return 3;
  }
}

void DspHelper::OverlapOntoEnd(const int16_t* next, size_t n, int fs_hz, AudioVector* history) {
  // A history shorter than n would make the start index wrap around, so nothing is changed then.
  if (n == 0 || history->Size() < n) return;
  const int row = RateRow(fs_hz);
  int muting = kMuteFactorStart[row];
  int unmuting = kUnmuteFactorStart[row];
  const size_t start = history->Size() - n;
  for (size_t i = 0; i < n; ++i) {
    int16_t& sample = (*history)[start + i];
    sample = static_cast<int16_t>((sample * muting + next[i] * unmuting + 16384) >> 15);
    // The muting window ends at 0: stepping past it would bring the history back
    // inverted and amplified (and overflow the product).
    muting = std::max(muting + kMuteFactorIncrement[row], 0);
    unmuting = std::min(unmuting + kUnmuteFactorIncrement[row], 32767);
  }
}

// Works out the gain in Q20 so that slopes finer than one Q14 step still add up; the added 32 is
// half a step. The gain after each step is kept between 0 and 16384. Output may be the same buffer
// as input, since each sample is read before it is written.
int DspHelper::RampSignal(const int16_t* input, size_t length, int factor, int increment,
                          int16_t* output) {
  int factor_q20 = (factor << 6) + 32;
  for (size_t i = 0; i < length; ++i) {
    output[i] = static_cast<int16_t>((factor * input[i] + 8192) >> 14);
    factor_q20 += increment;
    factor_q20 = std::max(factor_q20, 0);
    factor = std::min(factor_q20 >> 6, 16384);
  }
  return factor;
}

int DspHelper::RampSignal(int16_t* signal, size_t length, int factor, int increment) {
  return RampSignal(signal, length, factor, increment, signal);
}

int DspHelper::RampSignal(AudioMultiVector* signal, size_t start_index, size_t length,
                          int factor, int increment) {
  // A range past the end leaves the signal untouched and returns the gain unchanged.
  if (start_index + length > signal->Size()) return factor;
  int end_factor = 0;
  for (size_t channel = 0; channel < signal->Channels(); ++channel) {
    // Each channel starts from the same factor, which keeps them in balance and makes the last
    // channel's end gain valid for all.
    end_factor =
        RampSignal(&(*signal)[channel][start_index], length, factor, increment);
  }
  return end_factor;
}

// Changes the data: the samples around each peak found are zeroed before the next search.
// Positions come out in steps of 1 / (2 * fs_mult) of a sample.
void DspHelper::PeakDetection(int16_t* data, int data_length, int num_peaks, int fs_mult,
                              int* peak_index, int16_t* peak_value) {
  // With one peak the fit may look at the sample just past the end; every
  // caller keeps that slot and fills it with zero.
  if (num_peaks == 1) data_length++;
  for (int i = 0; i < num_peaks; ++i) {
    // The last sample is left out of the search so that index + 1 can always be read.
    const int index = TavixRtcSpl_MaxIndexW16(data, data_length - 1);
    if (index < 0) {
      peak_index[i] = 0;
      peak_value[i] = 0;
      continue;
    }
    peak_index[i] = index;
    if (index != 0 && index != data_length - 2) {
      ParabolicFit(&data[index - 1], fs_mult, &peak_index[i], &peak_value[i]);
    } else if (index == data_length - 2) {
      if (data[index] > data[index + 1]) {
        ParabolicFit(&data[index - 1], fs_mult, &peak_index[i], &peak_value[i]);
      } else {
        // When the next sample is at least as high, the peak is placed halfway between the two:
        // index 9 with fs_mult 1 gives 19, which is 9.5 samples.
        peak_value[i] = static_cast<int16_t>((data[index] + data[index + 1]) >> 1);
        peak_index[i] = (index * 2 + 1) * fs_mult;
      }
    } else {
      // The first sample has no left neighbour, so no curve can be fitted.
      peak_value[i] = data[0];
      peak_index[i] = 0;
    }
    if (i != num_peaks - 1) {
      // Clears two samples on each side, or the slope of this peak would be found as the next one.
      const int from = std::max(0, index - 2);
      const int to = std::min(data_length - 1, index + 2);
      for (int k = from; k <= to; ++k) data[k] = 0;
    }
  }
}

// Fits a parabola through three samples and picks the table row nearest its top. An index of 10
// with fs_mult 1 becomes 19, 20 or 21 in half samples.
void DspHelper::ParabolicFit(int16_t* signal_points, int fs_mult, int* peak_index,
                             int16_t* peak_value) {
  static const int kFit1[] = {0, 8, 16};
  static const int kFit2[] = {0, 4, 8, 12, 16};
  static const int kFit4[] = {0, 2, 4, 6, 8, 10, 12, 14, 16};
  static const int kFit6[] = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16};
  const int* fit_index;
  switch (fs_mult) {
    case 1:
      fit_index = kFit1;
      break;
    case 2:
      fit_index = kFit2;
      break;
    case 4:
      fit_index = kFit4;
      break;
    default:
      fit_index = kFit6;
      fs_mult = 6;
      break;
  }
  auto c = [&](int k, int j) -> int { return kParabolaCoefficients[fit_index[k]][j]; };
  const int p0 = signal_points[0], p1 = signal_points[1], p2 = signal_points[2];
  // The curve is p0 + num/2 * x + den/2 * x², with its top at x = -num / (2 * den). Comparing 120
  // * num with -den * 240x finds the row without a division.
  const int num = -3 * p0 + 4 * p1 - p2;
  const int den = p0 - 2 * p1 + p2;
  const int temp = 120 * num;
  const int stp = c(fs_mult, 0) - c(fs_mult - 1, 0);
  // The boundary midway between the centre row and the one before it. For fs_mult 1 the rows are
  // 120 and 240, so it is 180; the scans move outwards from there, one row at a time.
  const int strt = (c(fs_mult, 0) + c(fs_mult - 1, 0)) / 2;
  if (temp < -den * strt) {
    int lmt = strt - stp;
    int flag = 1;
    while (flag < fs_mult && temp <= -den * lmt) {
      flag++;
      lmt -= stp;
    }
    *peak_value = static_cast<int16_t>(
        (den * c(fs_mult - flag, 1) + num * c(fs_mult - flag, 2) + 256 * p0) / 256);
    *peak_index = *peak_index * 2 * fs_mult - flag;
  } else if (temp > -den * (strt + stp)) {
    int lmt = strt + 2 * stp;
    int flag = 1;
    while (flag < fs_mult && temp >= -den * lmt) {
      flag++;
      lmt += stp;
    }
    *peak_value = static_cast<int16_t>(
        (den * c(fs_mult + flag, 1) + num * c(fs_mult + flag, 2) + 256 * p0) / 256);
    *peak_index = *peak_index * 2 * fs_mult + flag;
  } else {
    *peak_value = static_cast<int16_t>(p1);
    *peak_index = *peak_index * 2 * fs_mult;
  }
}

// Compares the signal with itself shifted back by each lag, so max_lag samples must be readable
// before the pointer. The lowest sum of absolute differences wins and a tie keeps the shorter lag.
// An empty lag range returns -1.
int DspHelper::MinDistortion(const int16_t* signal, int min_lag, int max_lag, int length,
                             int32_t* distortion_value) {
  int best_index = -1;
  int32_t min_distortion = 0x7FFFFFFF;
  for (int lag = min_lag; lag <= max_lag; ++lag) {
    int32_t sum_diff = 0;
    for (int j = 0; j < length; ++j)
      sum_diff += std::abs(static_cast<int32_t>(signal[j]) - signal[j - lag]);
    if (best_index < 0 || sum_diff < min_distortion) {
      best_index = lag;
      min_distortion = sum_diff;
    }
  }
  *distortion_value = min_distortion;
  return best_index;
}

// The two weights always add up to 16384. Nothing clamps them, so length times decrement must not
// exceed the starting factor: from 16384, a decrement of 164 lasts for 99 steps.
void DspHelper::CrossFade(const int16_t* input1, const int16_t* input2, size_t length,
                          int16_t* mix_factor, int16_t factor_decrement, int16_t* output) {
  int16_t factor = *mix_factor;
  int16_t complement_factor = static_cast<int16_t>(16384 - factor);
  for (size_t i = 0; i < length; ++i) {
    output[i] = static_cast<int16_t>(
        (factor * input1[i] + complement_factor * input2[i] + 8192) >> 14);
    factor = static_cast<int16_t>(factor - factor_decrement);
    complement_factor = static_cast<int16_t>(complement_factor + factor_decrement);
  }
  *mix_factor = factor;
}

void DspHelper::UnmuteSignal(const int16_t* input, size_t length, int16_t* factor,
                             int increment, int16_t* output) {
  const int start = static_cast<uint16_t>(*factor);
  *factor = static_cast<int16_t>(RampSignal(input, length, start, increment, output));
}

void DspHelper::MuteSignal(int16_t* signal, int16_t mute_slope, size_t length) {
  int32_t factor = (16384 << 6) + 32;
  for (size_t i = 0; i < length; ++i) {
    signal[i] = static_cast<int16_t>(((factor >> 6) * signal[i] + 8192) >> 14);
    factor -= mute_slope;
    // Stops at silence; a negative gain would bring the signal back inverted. With a slope of
    // 10486, the gain reaches 0 after 100 samples.
    if (factor < 0) factor = 0;
  }
}

int DspHelper::DownsampleTo4kHz(const int16_t* input, size_t input_length, int output_length,
                                int input_rate_hz, bool compensate_delay, int16_t* output) {
  const int16_t* filter;
  int filter_length, factor, delay;
  // The factor is the input rate divided by 4000, such as 12 for 48 kHz. Other rates return -1.
  switch (input_rate_hz) {
    case 8000:
      filter = kDownsample8kHzTbl, filter_length = 3, factor = 2, delay = 2;
      break;
    case 16000:
      filter = kDownsample16kHzTbl, filter_length = 5, factor = 4, delay = 3;
      break;
    case 32000:
      filter = kDownsample32kHzTbl, filter_length = 7, factor = 8, delay = 4;
      break;
    case 48000:
      filter = kDownsample48kHzTbl, filter_length = 7, factor = 12, delay = 4;
      break;
    default:
      return -1;
  }
  if (!compensate_delay) delay = 0;
  if (input_length < static_cast<size_t>(filter_length)) return -1;
  // Starts filter_length - 1 samples in, because the filter reads that many earlier samples for
  // its first output.
  return TavixRtcSpl_DownsampleFast(&input[filter_length - 1],
                                    static_cast<int>(input_length) - (filter_length - 1), output,
                                    output_length, filter, filter_length, factor, delay);
}

}  // namespace TavixRTC
