// Rendering of effects and positioned users into the stereo mix: amplitude
// panning for effects, a head-related impulse response pair chosen by
// azimuth for users placed in space.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/effects/pitch_shifter.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "voice_engine/mixing/files/audio_file_reader.h"

namespace TavixRTC {

class AudioFrame;

struct EffectPanningObject {
  EffectPanningObject() = default;
  EffectPanningObject(EffectPanningObject&&) = default;
  EffectPanningObject& operator=(EffectPanningObject&&) = default;
  EffectPanningObject(const EffectPanningObject&) = delete;
  EffectPanningObject& operator=(const EffectPanningObject&) = delete;
  ~EffectPanningObject();

  std::unique_ptr<AudioFileReader> reader;
  bool loop = false;
  float pitch = 1.0f;
  float pan = 0.0f;  // effects: -1 left .. 1 right; users: azimuth in quarter turns
  float gain = 1.0f;
  std::vector<int16_t> pcm;
  std::vector<int16_t> output;
  bool paused = false;
  std::unique_ptr<PushResampler> resampler;
  bool preloaded = false;
  int sample_rate = 0;
  int channels = 0;
  int total_samples = 0;
  int position = 0;
  std::unique_ptr<PitchShifter> shifters[2];
  std::vector<int16_t> history;  // 24 samples once used
  int render_mode = 0;           // 0 amplitude panning, 1 head-related responses
};

// (Σ c[j] x[k-j]) >> 16 over 25 taps, x before the block from the 24-sample
// history; n must be at least 24.
void FirFilter(const int16_t* in, int n, const int16_t* coefficients, int16_t* out,
               const int16_t* history);

// Adds the mono block |in| (n samples) into the stereo |out|.
void MixBinauralEffectOnFarend(int16_t* out, const int16_t* in, int n, EffectPanningObject& entry);

// Renders |source| into the two planes |left| and |right| (mono frames).
void PanBinauralFrames(AudioFrame* left, AudioFrame* right, const AudioFrame* source,
                       EffectPanningObject& entry);

// Shifts the pitch of |count| interleaved samples unless the pitch is within
// 0.05 of 1 (single precision).
void HandleEffectPitchShift(int16_t* samples, unsigned channels, unsigned count,
                            EffectPanningObject& entry);

struct SoundPosition {
  float pan;
  float gain;
};
// Azimuth (0 ahead, 1 right, -1 left, towards ±2 behind) and distance gain.
SoundPosition ComputeSoundPosition(float y, float z);

// The head-related row pair (2a, 2a + 1) for a pan: a in degrees.
int HrirAzimuth(float pan);

}  // namespace TavixRTC
