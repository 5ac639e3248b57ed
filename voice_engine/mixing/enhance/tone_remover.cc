#include "voice_engine/mixing/enhance/tone_remover.h"

#include <cmath>
#include <cstring>

#include "common_audio/include/audio_util.h"
#include "modules/audio_processing/audio_buffer.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

// Every module made after the voice mixing library is linked in removes tones.
[[maybe_unused]] const bool kInstalled = (NotchToneRemover::Install(), true);

}  // namespace

NotchToneRemover::NotchToneRemover(AudioProcessingImpl* owner) : ToneRemover(owner) {}

void NotchToneRemover::Install() {
  ToneRemover::SetFactory([](AudioProcessingImpl* apm) { return new NotchToneRemover(apm); });
}

float NotchToneRemover::FindParabolicMax(float left, float centre, float right, int k) {
  const float d = left + right - 2 * centre;
  if (static_cast<int>(d) == 0) return static_cast<float>(k);
  return static_cast<float>(k) + (right - left) * -0.5f / d;
}

void NotchToneRemover::IirNotchCoeff(float w, float bandwidth, NotchFilterStruct& f) {
  f.g = 1.0f / (std::tan(static_cast<float>(M_PI) * bandwidth / 2) + 1.0f);
  f.b1 = -2.0f * std::cos(static_cast<float>(M_PI) * w);
  f.a1 = -2.0f * f.g * std::cos(static_cast<float>(M_PI) * w);
  f.a2 = 2.0f * f.g - 1.0f;
}

void NotchToneRemover::Reset(size_t bins) {
  bins_ = static_cast<int>(bins);
  peaks_.assign(bins, {});
  presence_.assign(bins, {});
  harmonic_.reset();
  filters_.clear();
  frame_ = 0;
}

void NotchToneRemover::AnalyzeCaptureAudio(std::vector<float> s) {
  // A spectrum of another length starts over: the histories are per bin.
  if (peaks_.empty() || static_cast<int>(s.size()) != bins_) Reset(s.size());
  const int n = bins_;
  const int f = frame_ % kHistory;
  const float half_rate = static_cast<float>(sample_rate_ / 2);
  for (int k = 3; k <= n - 3; k++) {
    peaks_[k][f] = s[k] > peak_threshold_ && s[k] > neighbour_ratio_ * s[k + 2];
    presence_[k][f] = s[k] > presence_threshold_;
    if (peaks_[k].all() && s[k] > s[k - 1] && s[k] > s[k + 1]) {
      const float p = FindParabolicMax(s[k - 1], s[k], s[k + 1], k);
      const float hz = half_rate * p / static_cast<float>(n - 1);
      auto it = filters_.find(k);
      if (it == filters_.end()) {
        Trace::Add(kTraceInfo, kTraceAudioProcessing, -1,
                   "[Tone] Tone signal found at frequency = %fHz", static_cast<double>(hz));
        NotchFilterStruct filter;
        filter.frequency = hz;
        filter.sections.resize(2);
        IirNotchCoeff(hz / 8000, (hz / 8000) / bandwidth_divisor_, filter);
        filters_[k] = filter;
      } else if (std::fabs(it->second.frequency - hz) > retune_hz_) {
        IirNotchCoeff(hz / 8000, (hz / 8000) / bandwidth_divisor_, it->second);
      }
    }
    if (presence_[k].none()) {
      auto it = filters_.find(k);
      if (it != filters_.end()) {
        Trace::Add(kTraceInfo, kTraceAudioProcessing, -1,
                   "[Tone] Tone signal collapses at frequency = %fHz",
                   static_cast<double>(it->second.frequency));
        filters_.erase(it);
      }
    }
  }
  bool harmonic = false;
  if (filters_.size() > 1) {
    const int m = std::min(filters_.begin()->first, n);
    for (const auto& entry : filters_) {
      const int q = entry.first;
      if (q == m || q == kLowPassKey || m <= 0) continue;
      const float r = static_cast<float>(q) / static_cast<float>(m);
      if (std::fabs(r - static_cast<float>(static_cast<int>(r + 0.5f))) < 0.1f) harmonic = true;
    }
  }
  harmonic_[f] = harmonic;
  if (harmonic_.all() && filters_.find(kLowPassKey) == filters_.end()) {
    Trace::Add(kTraceInfo, kTraceAudioProcessing, -1,
               "[Tone] Too many harmonic tones, lowpass filter kicks in");
    NotchFilterStruct low;
    low.sections.resize(1);
    low.g = 0.7300275f;
    low.b1 = 1.9929653f;
    low.a1 = 1.3847023f;
    low.a2 = 0.5471007f;
    filters_[kLowPassKey] = low;
  }
  if (harmonic_.none()) {
    auto it = filters_.find(kLowPassKey);
    if (it != filters_.end()) {
      Trace::Add(kTraceInfo, kTraceAudioProcessing, -1, "[Tone] Lowpass filter released");
      filters_.erase(it);
    }
  }
  frame_ = (f + 1) % kHistory;
}

void NotchToneRemover::IirFilter(AudioBuffer* audio, NotchFilterStruct& filter, unsigned section) {
  if (!audio || section >= filter.sections.size()) return;
  int16_t* data = audio->low_pass_split_data(0);
  const int n = audio->samples_per_split_channel();
  if (!data || n <= 0) return;
  NotchFilterState& s = filter.sections[section];
  float x2 = s.x2, x1 = s.x1, y2 = s.y2, y1 = s.y1;
  std::vector<float> y(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    const float x = data[i];
    const float out = filter.g * (x + filter.b1 * x1 + x2) - filter.a1 * y1 - filter.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = out;
    y[static_cast<size_t>(i)] = out;
  }
  s.x2 = x2;
  s.x1 = x1;
  s.y2 = y2;
  s.y1 = y1;
  FloatS16ToS16(y.data(), y.size(), data);
}

void NotchToneRemover::ProcessCaptureAudio(AudioBuffer* audio) {
  if (!audio) return;
  for (auto& entry : filters_)
    for (unsigned i = 0; i < entry.second.sections.size(); i++) IirFilter(audio, entry.second, i);
  if (harmonic_.all()) {
    Trace::Add(kTraceInfo, kTraceAudioProcessing, -1,
               "Harmonic tones detected, zeros high band components");
    const int n = audio->samples_per_split_channel();
    int16_t* low = audio->low_pass_split_data(0);
    for (int16_t* band : {audio->high_pass_split_data(0), audio->extra_pass_split_data(0)})
      if (band && band != low) std::memset(band, 0, sizeof(int16_t) * static_cast<size_t>(n));
  }
}

}  // namespace TavixRTC
