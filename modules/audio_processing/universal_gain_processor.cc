/*
 * Applies a gain to 16-bit samples in place and bends the result with a table-driven curve that
 * takes off a larger share the larger the sample is. Both Process methods read the atomic gain
 * once, so a whole buffer or frame gets one value even if set_gain runs meanwhile. They hand the
 * samples to ApplyToSamples, which sends each one through SoftClip.
 */
#include "modules/audio_processing/universal_gain_processor.h"

#include <algorithm>
#include <cmath>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/include/audio_util.h"
#include "modules/audio_processing/audio_buffer.h"

namespace TavixRTC {
namespace {

// Gain reduction at |x| = i / 32 (x normalised to full scale 1.0).
const float kFourOddHarmonicsZeroGainTable[129] = {
    0.05772803f, 0.057896007f, 0.058399726f, 0.05923852f, 0.0604113f,  0.06191653f, 0.06375224f,
    0.06591605f, 0.068405114f, 0.0712162f,   0.07434565f, 0.07778937f, 0.08154291f, 0.085601375f,
    0.08995951f, 0.09461166f,  0.09955181f,  0.10477359f, 0.11027026f, 0.11603475f, 0.12205966f,
    0.12833726f, 0.13485955f,  0.14161819f,  0.14860462f, 0.15580994f, 0.1632251f,  0.17084071f,
    0.17864725f, 0.18663496f,  0.1947939f,   0.20311394f, 0.21158484f, 0.2201962f,  0.22893752f,
    0.23779818f, 0.2467675f,   0.25583476f,  0.26498914f, 0.27421984f, 0.28351605f, 0.29286698f,
    0.30226186f, 0.31169f,     0.3211408f,   0.3306037f,  0.34006825f, 0.3495242f,  0.35896143f,
    0.36837f,    0.37774006f,  0.38706213f,  0.39632687f, 0.40552518f, 0.41464823f, 0.42368755f,
    0.43263483f, 0.44148222f,  0.45022207f,  0.4588472f,  0.4673507f,  0.47572607f, 0.48396724f,
    0.4920685f,  0.50002456f,  0.5078305f,   0.515482f,   0.5229751f,  0.53030616f, 0.5374722f,
    0.54447067f, 0.55129945f,  0.5579569f,   0.56444186f, 0.5707537f,  0.5768922f,  0.5828577f,
    0.588651f,   0.5942733f,   0.59972644f,  0.60501254f, 0.61013424f, 0.61509466f, 0.6198973f,
    0.6245461f,  0.62904537f,  0.63339984f,  0.6376146f,  0.641695f,   0.64564675f, 0.6494759f,
    0.6531886f,  0.6567914f,   0.66029084f,  0.6636938f,  0.66700715f, 0.6702378f,  0.6733928f,
    0.676479f,   0.6795033f,   0.68247247f,  0.6853929f,  0.688271f,   0.69111264f, 0.6939233f,
    0.6967082f,  0.6994718f,   0.702218f,    0.7049501f,  0.70767057f, 0.710381f,   0.7130819f,
    0.71577287f, 0.71845233f,  0.7211174f,   0.72376376f, 0.72638565f, 0.7289757f,  0.73152477f,
    0.73402184f, 0.736454f,    0.73880607f,  0.74106055f, 0.74319774f, 0.74519503f, 0.7470274f,
    0.7486667f,  0.7500817f,   0.7512381f};

// The scale combines the gain with the division by 32768 that SoftClip's input range needs: 16384
// at gain 2 becomes 1.0 and leaves the curve as about 0.788.
void ApplyToSamples(int16_t* samples, int n, float scale) {
  for (int k = 0; k < n; ++k) {
    const float y = UniversalGainProcessor::SoftClip(samples[k] * scale);
    FloatToS16(&y, 1, &samples[k]);
  }
}

}  // namespace

// Interpolates between two table entries. For x = 0.515625, a is 16.5, so the reduction lies
// halfway between entries 16 and 17, about 0.102, and the result is about 0.463. Only the
// magnitude picks the entry, so the sign of x is kept.
float UniversalGainProcessor::SoftClip(float x) {
  const float a = std::fabs(x) * 32.f;
  // The comparison comes before the cast because a very large float does not fit an int.
  const int whole = a >= 128.f ? 128 : static_cast<int>(a);
  const int i = std::min(whole, 128);
  const int j = std::min(whole + 1, 128);
  const float t = kFourOddHarmonicsZeroGainTable[i] +
                  (a - i) * (kFourOddHarmonicsZeroGainTable[j] - kFourOddHarmonicsZeroGainTable[i]);
  // Past the table's end the reduction stays at its last entry.
  const float reduction = a >= 128.f ? kFourOddHarmonicsZeroGainTable[128] : t;
  return x * (1.f - reduction);
}

void UniversalGainProcessor::ProcessAudioBuffer(AudioBuffer* buffer) const {
  const float gain = gain_.load();
  // Even entry 0 of the table takes off almost 6 percent, so returning here is what leaves samples
  // unchanged at a gain of 1.
  if (std::fabs(gain - 1.f) < 0.02f) return;
  for (int ch = 0; ch < buffer->num_channels(); ++ch)
    ApplyToSamples(buffer->data(ch), buffer->samples_per_channel(), gain / 32768.f);
}

void UniversalGainProcessor::ProcessAudioFrame(AudioFrame* frame) const {
  const float gain = gain_.load();
  if (std::fabs(gain - 1.f) < 0.02f) return;
  // The factor 1.1 outweighs the curve's smallest reduction: 1.1 * (1 - 0.0577) is about 1.037 for
  // quiet samples. A negative gain becomes 0 and mutes the frame.
  const float scale = std::min(std::max(gain * 1.1f / 32768.f, 0.f), 4.f);
  ApplyToSamples(frame->samples_, frame->SampleCount(), scale);
}

}  // namespace TavixRTC
