// Drives the module's gain control, gain manager and noise suppressors from
// arbitrary bytes: rate, channels, gain mode, level limits, target,
// compression, limiter, suppression level, the manager's switches, then per
// block the analog level, a far-end block and the capture block, raw from the
// input or as silence, DC, full-scale squares or clicks. Shared by the
// libFuzzer target and the seeded robustness test; free of test frameworks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "fuzz/fuzz_input.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace kolvane {
namespace test {

// A run spelled out; AgcNsDrive::Encode() gives the bytes that Run() reads
// back as it. The capture is |capture| (mono, or interleaved for two
// channels) block after block, zero past its end; the far end is silent and
// the analog level is fed back unless |levels| names one per block.
struct AgcNsScenario {
  int rate_index = 1;  // 8, 16, 32, 48 kHz
  int channels = 1;
  bool gain_control = true;
  int mode = 2;
  int min_level = 0, max_level = 255;
  int target_dbfs = 3, compression_db = 9;
  bool limiter = true;
  bool upper_suppressor = true, lower_suppressor = true;
  int ns_level = 1;
  bool voice_analysis = true;
  int blocks = 100;
  std::vector<int16_t> capture;
  std::vector<int> levels;  // empty, or one per block (-1: fed back)
};

class AgcNsDrive {
 public:
  static std::vector<uint8_t> Encode(const AgcNsScenario& s) {
    fuzz::FuzzInputWriter w;
    w.Write<uint32_t>(uint32_t(s.rate_index)).Write<uint32_t>(uint32_t(s.channels - 1));
    w.Write<uint8_t>(s.gain_control ? 1 : 0).Write<uint32_t>(uint32_t(s.mode));
    w.Write<uint32_t>(uint32_t(s.min_level + 10));
    w.Write<uint32_t>(uint32_t(s.max_level - s.min_level + 10));
    w.Write<uint32_t>(uint32_t(s.target_dbfs + 5)).Write<uint32_t>(uint32_t(s.compression_db));
    w.Write<uint8_t>(s.limiter ? 1 : 0);
    w.Write<uint8_t>(s.upper_suppressor ? 1 : 0).Write<uint8_t>(s.lower_suppressor ? 1 : 0);
    w.Write<uint32_t>(uint32_t(s.ns_level)).Write<uint8_t>(s.voice_analysis ? 1 : 0);
    w.Write<uint32_t>(uint32_t(s.blocks - 1));
    static const int kRates[4] = {8000, 16000, 32000, 48000};
    const size_t block = size_t(kRates[s.rate_index] / 100) * size_t(s.channels);
    for (int b = 0; b < s.blocks; ++b) {
      const int level = size_t(b) < s.levels.size() ? s.levels[size_t(b)] : -1;
      // Raw capture (kind 7), silent far end (kind 0), the level set or fed back.
      w.Write<uint8_t>(uint8_t((7 << 5) | (level >= 0 ? 1 : 0)));
      if (level >= 0) w.Write<uint16_t>(uint16_t(level));
      for (size_t i = 0; i < block; ++i) {
        const size_t at = size_t(b) * block + i;
        w.Write<int16_t>(at < s.capture.size() ? s.capture[at] : 0);
      }
    }
    return w.bytes();
  }

  // False with failure() set when the module broke a promise.
  bool Run(const uint8_t* data, size_t size) {
    using TavixRTC::AudioProcessing;
    using TavixRTC::GainControl;
    fuzz::FuzzInput in(data, size);
    static const int kRates[4] = {8000, 16000, 32000, 48000};
    const int rate = kRates[in.ReadRange(0, 3)];
    const int channels = static_cast<int>(in.ReadRange(1, 2));
    std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
    if (!apm) return Fail("no module");
    if (apm->set_sample_rate_hz(rate) != 0) return Fail("rate refused");
    if (apm->set_num_channels(channels, channels) != 0) return Fail("channels refused");
    GainControl* gc = apm->gain_control();
    gc->Enable(in.ReadBool());
    // 0 is a refused mode; past 3 lies outside what the enumeration can hold.
    gc->set_mode(static_cast<GainControl::AgcModes>(in.ReadRange(0, 3)));
    const int min = static_cast<int>(in.ReadRange(0, 300)) - 10;
    const int max = min + static_cast<int>(in.ReadRange(0, 70000)) - 10;
    gc->set_analog_level_limits(min, max);
    gc->set_target_level_dbfs(static_cast<int>(in.ReadRange(0, 40)) - 5);
    gc->set_compression_gain_db(static_cast<int>(in.ReadRange(0, 95)));
    gc->enable_limiter(in.ReadBool());
    apm->noise_suppression()->Enable(in.ReadBool());
    apm->noise_suppression2()->Enable(in.ReadBool());
    apm->noise_suppression2()->set_level(
        static_cast<TavixRTC::NoiseSuppression::Level>(in.ReadRange(0, 3)));
    apm->enable_voice_activity_detection(in.ReadBool());
    const int blocks = static_cast<int>(in.ReadRange(1, 300));
    const int n = rate / 100;
    for (int b = 0; b < blocks; ++b) {
      const uint8_t choice = in.Read<uint8_t>();
      if (choice & 1) gc->set_stream_analog_level(static_cast<int>(in.Read<uint16_t>()));
      else gc->set_stream_analog_level(gc->stream_analog_level());
      if (choice & 2) apm->set_output_will_be_muted((choice & 4) != 0);
      TavixRTC::AudioFrame far;
      Fill(&far, rate, 1, (choice >> 3) & 3, &in);
      if (apm->AnalyzeReverseStream(&far) != 0) return Fail("far end refused");
      TavixRTC::AudioFrame frame;
      Fill(&frame, rate, channels, (choice >> 5) & 7, &in);
      const int err = apm->ProcessStream(&frame);
      if (err != 0 && err != AudioProcessing::kStreamParameterNotSetError &&
          err != AudioProcessing::kUnspecifiedError) {
        return Fail("capture error " + std::to_string(err));
      }
      if (frame.length_per_channel_ != n) return Fail("block length changed");
    }
    return true;
  }

  const std::string& failure() const { return failure_; }

 private:
  static void Fill(TavixRTC::AudioFrame* f, int rate, int channels, int kind,
                   fuzz::FuzzInput* in) {
    f->sample_rate_hz_ = rate;
    f->num_channels_ = channels;
    f->length_per_channel_ = rate / 100;
    const int total = f->length_per_channel_ * channels;
    for (int i = 0; i < total; ++i) {
      int16_t v;
      switch (kind) {
        case 0: v = 0; break;
        case 1: v = 30000; break;
        case 2: v = (i / 8) % 2 ? 32767 : -32768; break;
        case 3: v = i % 97 == 0 ? 32767 : 0; break;
        default: v = in->Read<int16_t>(); break;
      }
      f->samples_[i] = v;
    }
  }

  bool Fail(const std::string& why) {
    failure_ = why;
    return false;
  }

  std::string failure_;
};

}  // namespace test
}  // namespace kolvane
