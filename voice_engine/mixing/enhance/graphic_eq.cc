#include "voice_engine/mixing/enhance/graphic_eq.h"

#include <algorithm>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

const float kWarpCoef32k[10] = {-0.994141f, -0.988281f, -0.975586f, -0.952148f, -0.90625f,
                                -0.820312f, -0.667969f, -0.414062f, 0.0f,       0.267578f};
const float* const kWarpCoef16k = kWarpCoef32k + 1;
const float* const kWarpCoef8k = kWarpCoef32k + 2;
const float kGainModifier8k[8] = {1.988577f, -3.285745f, 3.661198f, -3.682442f,
                                  3.449257f, -2.951260f, 3.146549f, -2.326135f};
const float kGainModifier16k[9] = {1.853174f, -3.159623f, 3.688989f, -3.767897f, 3.708792f,
                                   -3.455310f, 2.952454f, -3.146768f, 2.326189f};
const float kGainModifier32k[10] = {1.933041f, -3.078976f, 3.538276f, -3.796549f, 3.794893f,
                                    -3.715370f, 3.456816f, -2.952751f, 3.146822f, -2.326202f};
const float kSubbandEdges[10] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr int kMaxBands = 10;
constexpr float kMinus3dB = 0.70710677f;

}  // namespace

GraphicEQ::GraphicEQ(int sampleRate, int stateCount) {
  SelectTables(sampleRate);
  band_gains_.assign(kMaxBands, 1.0f);
  internal_gains_.assign(kMaxBands, 0.0f);
  // Room for every band of any rate: a rate change may bring 10 bands to a
  // state count made for fewer.
  states_.assign(static_cast<size_t>(6 * std::max(stateCount, kMaxBands)), 0.0f);
  band_signal_.assign(kPieceSamples, 0.0f);
  UpdateInternalBandGains();
}

bool GraphicEQ::SelectTables(int sampleRate) {
  switch (sampleRate) {
    case 8000:
      band_count_ = 8;
      warp_ = kWarpCoef8k;
      gain_modifier_ = kGainModifier8k;
      return true;
    case 16000:
      band_count_ = 9;
      warp_ = kWarpCoef16k;
      gain_modifier_ = kGainModifier16k;
      return true;
    case 32000:
      band_count_ = 10;
      warp_ = kWarpCoef32k;
      gain_modifier_ = kGainModifier32k;
      return true;
    default:
      Trace::Add(kTraceError, kTraceAudioProcessing, -1,
                 "Graphic EQ module only handles 8k, 16k & 32k signal");
      band_count_ = 0;
      warp_ = nullptr;
      gain_modifier_ = nullptr;
      return false;
  }
}

int GraphicEQ::ResetSampleRate(int sampleRate, int stateCount) {
  SelectTables(sampleRate);
  const size_t needed = static_cast<size_t>(6 * std::max(stateCount, kMaxBands));
  if (states_.size() < needed) states_.resize(needed, 0.0f);
  UpdateInternalBandGains();
  return 0;
}

void GraphicEQ::UpdateInternalBandGains() {
  for (int b = 0; b < band_count_; b++)
    internal_gains_[static_cast<size_t>(b)] = band_gains_[static_cast<size_t>(b)] * gain_modifier_[b];
}

bool GraphicEQ::IncreaseSuppression(int band) {
  if (band < 0 || band >= band_count_) return false;
  const int lowest = band > 4 ? band : 0;
  for (int b = band; b >= lowest; b--) band_gains_[static_cast<size_t>(b)] *= kMinus3dB;
  UpdateInternalBandGains();
  return true;
}

void GraphicEQ::ProcessPiece(float* x, int n) {
  float* e = band_signal_.data();
  for (int b = 0; b < band_count_; b++) {
    const float w = warp_[b];
    const float g = internal_gains_[static_cast<size_t>(b)];
    float* s = states_.data() + 6 * b;
    const bool first = b == 0, last = b == band_count_ - 1;
    for (int i = 0; i < n; i++) {
      const float a = x[i] * 0.5f;
      const float t1 = (a - s[1]) * w + s[0];
      const float t2 = (t1 - s[2]) * w + s[1];
      if (!last) x[i] = a + t2;
      const float d = (t2 - a) * 0.5f * g;
      const float u = first ? d : e[i] * 0.5f + d;
      const float t3 = (u - s[4]) * w + s[3];
      const float t4 = (t3 - s[5]) * w + s[4];
      const float band = first ? t4 - d : e[i] * 0.5f - d + t4;
      if (last) {
        x[i] = band;
      } else {
        e[i] = band;
      }
      s[0] = a;
      s[1] = t1;
      s[2] = t2;
      s[3] = u;
      s[4] = t3;
      s[5] = t4;
    }
  }
}

int GraphicEQ::ProcessEqualization(float* x, int n) {
  // Without tables for the rate the signal passes as it is.
  if (band_count_ == 0 || x == nullptr) return 0;
  for (int at = 0; at < n; at += kPieceSamples) ProcessPiece(x + at, std::min(kPieceSamples, n - at));
  return 0;
}

int Equalization::Initialize(int sampleRate, int frameSize, int stateCount) {
  work_.assign(static_cast<size_t>(std::max(frameSize, 1)), 0.0f);
  sample_rate_ = sampleRate;
  state_count_ = stateCount;
  return 0;
}

int Equalization::ReInitialize(int sampleRate, int, int stateCount) {
  sample_rate_ = sampleRate;
  state_count_ = stateCount;
  if (eq_) eq_->ResetSampleRate(sampleRate, stateCount);
  return 0;
}

void Equalization::Enable(bool enable) {
  enabled_ = enable;
  if (enable && !eq_) eq_.reset(new GraphicEQ(sample_rate_, state_count_));
}

int Equalization::MapFrequencySubband(float frequency) {
  for (int i = 0; i < kMaxBands; i++)
    if (kSubbandEdges[i] > frequency) return i;
  return kMaxBands;
}

bool Equalization::IncreaseSubbandSuppression(int band) {
  return eq_ ? eq_->IncreaseSuppression(band) : false;
}

int Equalization::ProcessStream(AudioBuffer* audio, bool detected, bool control, float frequency) {
  if (!enabled_) return 0;
  if (detected && control) {
    int band = 0;
    while (band < kMaxBands && kSubbandEdges[band] <= frequency) band++;
    IncreaseSubbandSuppression(band);
    IncreaseSubbandSuppression(band - 1);
  }
  if (owner_ && static_cast<int>(owner_->get_routing_mode()) == 3 && audio) {
    const int n = audio->samples_per_channel();
    if (n * 100 != sample_rate_) {
      sample_rate_ = n * 100;
      state_count_ = 10;
      if (eq_) eq_->ResetSampleRate(sample_rate_, state_count_);
    }
    ProcessBlock(audio->data(0), n);
  }
  return 0;
}

int Equalization::ProcessBlock(short* samples, int n, int) {
  if (samples == nullptr || n <= 0) return 0;
  if (static_cast<int>(work_.size()) < n) work_.resize(static_cast<size_t>(n), 0.0f);
  for (int i = 0; i < n; i++)
    work_[static_cast<size_t>(i)] = samples[i] > 0 ? samples[i] * (1.0f / 32767) : samples[i] * (1.0f / 32768);
  if (enabled_ && eq_) eq_->ProcessEqualization(work_.data(), n);
  for (int i = 0; i < n; i++) {
    const float v = work_[static_cast<size_t>(i)];
    if (v >= 1.0f) {
      samples[i] = 32767;
    } else if (v <= -1.0f) {
      samples[i] = -32768;
    } else if (v > 0) {
      samples[i] = static_cast<short>(static_cast<int>(v * 32767 + 0.5f));
    } else {
      samples[i] = static_cast<short>(static_cast<int>(v * 32768 - 0.5f));
    }
  }
  return 0;
}

}  // namespace TavixRTC
