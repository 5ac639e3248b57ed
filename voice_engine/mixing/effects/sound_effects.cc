#include "voice_engine/mixing/effects/sound_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common_audio/audio_frame/audio_frame.h"
#include "voice_engine/mixing/effects/hrir_table.h"
#include "voice_engine/mixing/files/audio_file_reader.h"

namespace TavixRTC {

namespace {

constexpr int kTaps = 25;
constexpr int kHistory = 24;

int16_t Saturate(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

}  // namespace

EffectPanningObject::~EffectPanningObject() {
  if (reader) reader->AudioFileClose();
}

void FirFilter(const int16_t* in, int n, const int16_t* c, int16_t* out, const int16_t* h) {
  for (int k = 0; k < n; k++) {
    int32_t sum = 0;
    for (int j = 0; j < kTaps; j++) {
      const int m = k - j;
      const int32_t x = m >= 0 ? in[m] : h[kHistory + m];
      // The taps sum to 2^15 ahead: the 32-bit sum cannot wrap on 16-bit input
      // (25 × 32768 × 32768 would; the rows' absolute sums stay below 2^16).
      sum += static_cast<int32_t>(c[j]) * x;
    }
    out[k] = static_cast<int16_t>(sum >> 16);
  }
}

int HrirAzimuth(float p) {
  const float angle = p > 0 ? (1 - p) * 90 + 270 : -90 * p;
  int a = static_cast<int>(angle) % 360;
  if (a < 0) a += 360;
  return a;
}

void MixBinauralEffectOnFarend(int16_t* out, const int16_t* in, int n, EffectPanningObject& e) {
  if (n <= 0) return;
  if (e.render_mode == 0) {
    const float p = e.pan;
    const float left = p < 0 ? 1.0f : 1.0f - p;
    const float right = p < 0 ? 1.0f + p : 1.0f;
    for (int i = 0; i < n; i++) {
      out[2 * i] = Saturate(out[2 * i] + static_cast<int16_t>(static_cast<int>(in[i] * left)));
      out[2 * i + 1] = Saturate(out[2 * i + 1] + static_cast<int16_t>(static_cast<int>(in[i] * right)));
    }
    return;
  }
  if (e.history.size() != kHistory) e.history.assign(kHistory, 0);
  std::vector<int16_t> stereo(static_cast<size_t>(2 * n));
  if (std::fabs(e.pan) > 0.01f && n >= kHistory) {
    const int a = HrirAzimuth(e.pan);
    std::vector<int16_t> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    FirFilter(in, n, HRIR_IMPULSE_MATRIX[2 * a], l.data(), e.history.data());
    FirFilter(in, n, HRIR_IMPULSE_MATRIX[2 * a + 1], r.data(), e.history.data());
    // Doubled with saturation: a plain shift wraps loud peaks to the other sign.
    for (int i = 0; i < n; i++) {
      stereo[static_cast<size_t>(2 * i)] = Saturate(2 * static_cast<int32_t>(l[static_cast<size_t>(i)]));
      stereo[static_cast<size_t>(2 * i + 1)] = Saturate(2 * static_cast<int32_t>(r[static_cast<size_t>(i)]));
    }
  } else {
    for (int i = 0; i < n; i++) stereo[static_cast<size_t>(2 * i)] = stereo[static_cast<size_t>(2 * i + 1)] = in[i];
  }
  if (n >= kHistory) {
    std::copy(in + n - kHistory, in + n, e.history.begin());
  } else {
    std::move(e.history.begin() + n, e.history.end(), e.history.begin());
    std::copy(in, in + n, e.history.end() - n);
  }
  for (int i = 0; i < 2 * n; i++) out[i] = Saturate(out[i] + stereo[static_cast<size_t>(i)]);
}

void PanBinauralFrames(AudioFrame* left, AudioFrame* right, const AudioFrame* source,
                       EffectPanningObject& entry) {
  const int n = std::min(source->length_per_channel_, AudioFrame::kMaxFrameSamples / 2);
  std::vector<int16_t> stereo(static_cast<size_t>(2 * n), 0);
  MixBinauralEffectOnFarend(stereo.data(), source->samples_, n, entry);
  for (AudioFrame* f : {left, right}) {
    if (f->length_per_channel_ == 0) {
      f->length_per_channel_ = n;
      f->num_channels_ = 1;
      std::memset(f->samples_, 0, sizeof(int16_t) * static_cast<size_t>(n));
    }
  }
  for (int i = 0; i < n; i++) {
    left->samples_[i] = Saturate(left->samples_[i] + stereo[static_cast<size_t>(2 * i)]);
    right->samples_[i] = Saturate(right->samples_[i] + stereo[static_cast<size_t>(2 * i + 1)]);
  }
}

void HandleEffectPitchShift(int16_t* samples, unsigned channels, unsigned count,
                            EffectPanningObject& e) {
  if (std::fabs(e.pitch - 1.0f) < 0.05f) return;
  if (channels != 1 && channels != 2) return;
  for (unsigned c = 0; c < channels; c++) {
    if (!e.shifters[c]) e.shifters[c].reset(new PitchShifter(e.pitch, static_cast<unsigned>(e.sample_rate)));
    e.shifters[c]->ResetSampleRate(e.sample_rate);
  }
  if (channels == 1) {
    e.shifters[0]->ProcessAudio(samples, static_cast<short>(count));
    return;
  }
  const unsigned half = count / 2;
  std::vector<int16_t> l(half), r(half);
  for (unsigned i = 0; i < half; i++) {
    l[i] = samples[2 * i];
    r[i] = samples[2 * i + 1];
  }
  e.shifters[0]->ProcessAudio(l.data(), static_cast<short>(half));
  e.shifters[1]->ProcessAudio(r.data(), static_cast<short>(half));
  for (unsigned i = 0; i < half; i++) {
    samples[2 * i] = l[i];
    samples[2 * i + 1] = r[i];
  }
}

SoundPosition ComputeSoundPosition(float y, float z) {
  constexpr double kDegrees = 180.0 / M_PI;
  float p = 0.0f;
  if (y > 0) {
    p = static_cast<float>(1 - std::atan(z / (y + 0.00001)) * kDegrees / 90);
  } else if (y < 0) {
    p = static_cast<float>(std::atan(z / (0.00001 - y)) * kDegrees / 90 - 1);
  }
  const float d2 = y * y + z * z;
  return {p, d2 <= 1.0f ? 1.0f : 1.0f / std::sqrt(d2)};
}

}  // namespace TavixRTC
