#include "modules/audio_coding/netjitter/local_cng.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common_audio/fft/aec_rdft.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/netjitter/dsp_helper.h"
#include "modules/audio_coding/netjitter/sync_buffer.h"
#include "modules/audio_processing/splitting_filter.h"

namespace TavixRTC {

namespace {

const float* SqrtHanning() {
  static float table[65];
  static bool made = [] {
    for (int i = 0; i <= 64; ++i) table[i] = static_cast<float>(std::sin(M_PI * i / 128.0));
    return true;
  }();
  (void)made;
  return table;
}

// Fades the first |n| samples of |noise| in on top of the end of |history|,
// which keeps its level.
void AddOntoHistory(const int16_t* noise, size_t n, int fs_hz, AudioVector* history) {
  if (n == 0 || history->Size() < n) return;
  const int row = DspHelper::RateRow(fs_hz);
  int unmuting = DspHelper::kUnmuteFactorStart[row];
  const size_t start = history->Size() - n;
  for (size_t i = 0; i < n; ++i) {
    int16_t& sample = (*history)[start + i];
    sample = TavixRtcSpl_AddSatW16(
        sample, static_cast<int16_t>((noise[i] * unmuting + 16384) >> 15));
    unmuting = std::min(unmuting + DspHelper::kUnmuteFactorIncrement[row], 32767);
  }
}

}  // namespace

LocalCng::LocalCng()
    : sample_rate_(32000), low_in_(nullptr), high_in_(nullptr), low_out_(nullptr),
      high_out_(nullptr), generation_spectrum_(startup_), analysed_blocks_(0), seed_(777),
      first_call_(true), enabled_(true), fading_(false), silence_mode_(0), silence_blocks_(0),
      fs_mult_(4), fade_factor_(16384) {
  std::memset(band_low_, 0, sizeof(band_low_));
  std::memset(band_high_, 0, sizeof(band_high_));
  std::memset(analysis_state1_, 0, sizeof(analysis_state1_));
  std::memset(analysis_state2_, 0, sizeof(analysis_state2_));
  std::memset(synthesis_state1_, 0, sizeof(synthesis_state1_));
  std::memset(synthesis_state2_, 0, sizeof(synthesis_state2_));
  std::fill(smoothed_, smoothed_ + kBins, 0.f);
  std::fill(noise_, noise_ + kBins, 100000.f);
  std::fill(startup_, startup_ + kBins, 100.f);
  std::fill(overlap_, overlap_ + kBlock, 0.f);
  std::fill(prev_high_, prev_high_ + kBlock, 0.f);
  std::fill(cur_high_, cur_high_ + kBlock, 0.f);
  std::fill(prev_low_, prev_low_ + kBlock, 0.f);
  std::fill(cur_low_, cur_low_ + kBlock, 0.f);
}

LocalCng::~LocalCng() { Free(); }

void LocalCng::Free() {
  TavixRtc_FreeBuffer(low_in_);
  TavixRtc_FreeBuffer(high_in_);
  TavixRtc_FreeBuffer(low_out_);
  TavixRtc_FreeBuffer(high_out_);
  low_in_ = high_in_ = low_out_ = high_out_ = nullptr;
}

int LocalCng::Init() {
  Free();
  aec_rdft_init();
  low_in_ = TavixRtc_CreateBuffer(224, sizeof(int16_t));
  high_in_ = TavixRtc_CreateBuffer(224, sizeof(int16_t));
  low_out_ = TavixRtc_CreateBuffer(704, sizeof(int16_t));
  high_out_ = TavixRtc_CreateBuffer(704, sizeof(int16_t));
  if (!low_in_ || !high_in_ || !low_out_ || !high_out_) {
    Free();
    return -1;
  }
  TavixRtc_InitBuffer(low_in_);
  TavixRtc_InitBuffer(high_in_);
  TavixRtc_InitBuffer(low_out_);
  TavixRtc_InitBuffer(high_out_);
  std::fill(smoothed_, smoothed_ + kBins, 0.f);
  std::fill(noise_, noise_ + kBins, 100000.f);
  std::fill(startup_, startup_ + kBins, 100.f);
  std::fill(overlap_, overlap_ + kBlock, 0.f);
  generation_spectrum_ = startup_;
  analysed_blocks_ = 0;
  seed_ = 777;
  first_call_ = true;
  silence_blocks_ = 0;
  fade_factor_ = 16384;
  return 0;
}

void LocalCng::Reset() {
  first_call_ = true;
  fade_factor_ = 16384;
}

int LocalCng::Update(const int16_t* audio, size_t length, int fs_hz) {
  if (!enabled_) return 0;
  if (!audio) return -1;
  if (!low_in_) return -1;
  if (fs_hz != sample_rate_) {
    sample_rate_ = fs_hz;
    fs_mult_ = std::max(1, fs_hz / 8000);
  }
  if (fs_hz == 32000) {
    if (length < 320) return -1;
    SplittingFilter::SplittingFilterAnalysis(audio, band_low_, band_high_, analysis_state1_,
                                             analysis_state2_);
    UpdateFrame(band_low_, band_high_);
    UpdateFrame(band_low_ + 80, band_high_ + 80);
  } else if (fs_hz < 32000) {
    for (size_t frame = 0; frame + 80 <= length; frame += 80) UpdateFrame(audio + frame, nullptr);
  }
  return 0;
}

void LocalCng::UpdateFrame(const int16_t* low, const int16_t* high) {
  TavixRtc_WriteBuffer(low_in_, low, 80);
  if (sample_rate_ == 32000 && high) TavixRtc_WriteBuffer(high_in_, high, 80);
  while (TavixRtc_available_read(low_in_) >= static_cast<size_t>(kBlock)) UpdateBlock();
}

void LocalCng::TimeToFrequency(const float* time, float* re, float* im) const {
  float a[128];
  std::memcpy(a, time, sizeof(a));
  aec_rdft_forward_128(a);
  re[0] = a[0];
  im[0] = 0;
  re[64] = a[1];
  im[64] = 0;
  for (int k = 1; k < 64; ++k) {
    re[k] = a[2 * k];
    im[k] = a[2 * k + 1];
  }
}

void LocalCng::UpdateBlock() {
  int16_t samples[kBlock];
  if (sample_rate_ == 32000) {
    const size_t read = TavixRtc_ReadBuffer(high_in_, nullptr, samples, kBlock);
    for (int i = 0; i < kBlock; ++i) cur_high_[i] = i < static_cast<int>(read) ? samples[i] : 0.f;
  }
  TavixRtc_ReadBuffer(low_in_, nullptr, samples, kBlock);
  for (int i = 0; i < kBlock; ++i) cur_low_[i] = samples[i];

  float frame[128];
  std::memcpy(frame, prev_low_, sizeof(prev_low_));
  std::memcpy(frame + kBlock, cur_low_, sizeof(cur_low_));
  float re[kBins], im[kBins];
  TimeToFrequency(frame, re, im);

  float w_new, w_old, track, rise;
  if (silence_mode_ > 0 && silence_blocks_ < 100) {
    w_new = 0.6f, w_old = 0.4f, track = 0.05f, rise = 1.05f;
    ++silence_blocks_;
  } else if (silence_mode_ > 0) {
    w_new = 0.24f, w_old = 0.76f, track = 0.1f, rise = 1.002f;
  } else {
    w_new = 0.1f, w_old = 0.9f, track = 0.1f, rise = 1.0002f;
  }
  for (int k = 0; k < kBins; ++k)
    smoothed_[k] = w_new * (re[k] * re[k] + im[k] * im[k]) + w_old * smoothed_[k];
  if (analysed_blocks_ >= 50) {
    for (int k = 0; k < kBins; ++k) {
      if (noise_[k] > smoothed_[k])
        noise_[k] = (noise_[k] * track + smoothed_[k] * (1 - track)) * 1.0002f;
      else
        noise_[k] *= rise;
    }
  }
  const int startup_blocks = sample_rate_ == 32000 ? 1000 : 500 * fs_mult_;
  if (analysed_blocks_ < startup_blocks) {
    for (int k = 0; k < kBins; ++k)
      startup_[k] = noise_[k] > startup_[k] ? noise_[k] * 0.001f + startup_[k] * 0.999f : noise_[k];
    generation_spectrum_ = startup_;
  } else {
    generation_spectrum_ = noise_;
  }
  analysed_blocks_ = std::min(analysed_blocks_ + 1, 2000);
  std::memcpy(prev_low_, cur_low_, sizeof(cur_low_));
  std::memcpy(prev_high_, cur_high_, sizeof(cur_high_));
}

void LocalCng::ShapeNoise(float* re, float* im) {
  int16_t random[kBlock];
  TavixRtcSpl_RandUArray(random, kBlock, &seed_);
  re[0] = 0;
  im[0] = 0;
  const double kTwoPi = 2 * M_PI;
  for (int k = 1; k < kBins; ++k) {
    const double magnitude = std::sqrt(std::max(0.f, generation_spectrum_[k]));
    const double phase = kTwoPi * (random[k - 1] / 32768.0);
    re[k] = static_cast<float>(magnitude * std::cos(phase));
    im[k] = static_cast<float>(-magnitude * std::sin(phase));
  }
  im[64] = 0;
}

void LocalCng::GenerateInternal(int16_t* out, int16_t n) {
  const bool ready = enabled_ && analysed_blocks_ >= 25 * fs_mult_ &&
                     silence_blocks_ >= 5 * fs_mult_ && sample_rate_ <= 32000 && low_out_;
  if (!ready || n <= 0) {
    if (n > 0) std::memset(out, 0, static_cast<size_t>(n) * sizeof(int16_t));
    return;
  }
  const int block_10ms = sample_rate_ / 100;
  size_t need = static_cast<size_t>((n + block_10ms - 1) / block_10ms * block_10ms);
  if (sample_rate_ == 32000) need /= 2;
  const float* window = SqrtHanning();
  while (TavixRtc_available_read(low_out_) < need) {
    float re[kBins], im[kBins];
    ShapeNoise(re, im);
    float x[128];
    x[0] = re[0];
    x[1] = re[64];
    for (int k = 1; k < 64; ++k) {
      x[2 * k] = re[k];
      x[2 * k + 1] = -im[k];
    }
    aec_rdft_inverse_128(x);
    int16_t block[kBlock];
    for (int i = 0; i < kBlock; ++i) {
      const float value = x[i] / 64.f * window[i] + overlap_[i];
      const float clipped = std::max(-32768.f, std::min(32767.f, value));
      block[i] = static_cast<int16_t>(clipped);
      overlap_[i] = x[kBlock + i] / 64.f * window[kBlock - i];
    }
    if (TavixRtc_WriteBuffer(low_out_, block, kBlock) < static_cast<size_t>(kBlock)) break;
    if (sample_rate_ == 32000) {
      int16_t silence[kBlock] = {0};
      TavixRtc_WriteBuffer(high_out_, silence, kBlock);
    }
  }
  if (sample_rate_ != 32000) {
    const size_t read = TavixRtc_ReadBuffer(low_out_, nullptr, out, static_cast<size_t>(n));
    if (read < static_cast<size_t>(n))
      std::memset(out + read, 0, (static_cast<size_t>(n) - read) * sizeof(int16_t));
    return;
  }
  int remaining = n;
  int16_t* dst = out;
  while (remaining > 0) {
    int16_t low[160] = {0}, high[160] = {0}, full[320];
    TavixRtc_ReadBuffer(low_out_, nullptr, low, 160);
    TavixRtc_ReadBuffer(high_out_, nullptr, high, 160);
    SplittingFilter::SplittingFilterSynthesis(low, high, full, synthesis_state1_,
                                              synthesis_state2_);
    const int copy = std::min(remaining, 320);
    std::memcpy(dst, full, static_cast<size_t>(copy) * sizeof(int16_t));
    dst += copy;
    remaining -= copy;
  }
}

void LocalCng::Fade(int16_t* samples, size_t n) {
  if (!fading_) return;
  const int step = std::max(1, 5 - fs_mult_);
  for (size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<int16_t>((samples[i] * fade_factor_ + 8192) >> 14);
    fade_factor_ = static_cast<int16_t>(std::max(0, fade_factor_ - step));
  }
}

int LocalCng::GenerateCN(size_t length, size_t overlap_length, AudioMultiVector* output,
                         SyncBuffer* sync_buffer) {
  if (!output || !sync_buffer) return -1;
  const size_t n = length + (first_call_ ? overlap_length : 0);
  output->AssertSize(n);
  if (output->Size() > n) output->PopBack(output->Size() - n);
  int16_t* samples = &(*output)[0][0];
  if (n > 640) {
    std::memset(samples, 0, n * sizeof(int16_t));
  } else {
    GenerateInternal(samples, static_cast<int16_t>(n));
  }
  Fade(samples, n);
  if (first_call_ && overlap_length > 0) {
    DspHelper::OverlapOntoEnd(samples, std::min(overlap_length, n), sample_rate_,
                              &(*sync_buffer)[0]);
    output->PopFront(overlap_length);
  }
  first_call_ = false;
  return 0;
}

int LocalCng::AddCN(size_t length, size_t overlap_length, AudioMultiVector* output,
                    SyncBuffer* sync_buffer) {
  if (!output || !sync_buffer) return -1;
  const size_t n = length + (first_call_ ? overlap_length : 0);
  output->AssertSize(length);
  const size_t m = std::min<size_t>(n, 640);
  std::vector<int16_t> noise(m > 0 ? m : 1, 0);
  if (m > 0) GenerateInternal(noise.data(), static_cast<int16_t>(m));
  Fade(noise.data(), m);
  size_t from = 0;
  if (first_call_ && overlap_length > 0) {
    from = std::min(overlap_length, m);
    AddOntoHistory(noise.data(), from, sample_rate_, &(*sync_buffer)[0]);
  }
  AudioVector& channel = (*output)[0];
  for (size_t i = from, j = 0; i < m && j < channel.Size(); ++i, ++j)
    channel[j] = TavixRtcSpl_AddSatW16(channel[j], noise[i]);
  first_call_ = false;
  return 0;
}

}  // namespace TavixRTC
