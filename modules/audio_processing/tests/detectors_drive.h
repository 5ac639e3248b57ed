// Drives the detectors and enhancers from arbitrary bytes: the exception
// detection component in a processing module (rate, channels, device rate,
// special values, howling control, delay logging and auto delay, per block a
// stream delay, a received howling bit, the played and the captured block),
// with the two-microphone separator when asked, then the transient
// suppressor, the intelligibility enhancer and the pitch smoother on their own (any rates, lengths, probabilities and estimates).
// Shared by the libFuzzer target and the seeded robustness test; free of
// test frameworks.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "fuzz/fuzz_input.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/intelligibility/intelligibility_enhancer.h"
#include "modules/audio_processing/pitch_smoother.h"
#include "modules/audio_processing/transient/transient_suppressor.h"

namespace kolvane {
namespace test {

// A run spelled out; DetectorsDrive::Encode() gives the bytes Run() reads.
struct DetectorsScenario {
  // Index from 0 to 3 into the rate table, so the default is 16 kHz.
  int rate_index = 1;  // 8, 16, 32, 48 kHz
  int channels = 1;
  int device_rate = 48000;
  int special_first = 0, special_second = 3;
  bool howling_control = true;
  bool delay_logging = false, auto_delay = false;
  bool separation = false;  // with the target angle and the spacing below
  // Encoded as hundredths of a degree in int16 and thousandths of a centimetre in uint16: 90
  // becomes 9000 and 13 becomes 13000. Values must stay within about 327 degrees and 65 cm to fit.
  float target_angle = 90.0f, spacing_cm = 13.0f;
  int stream_delay_ms = 40;
  // May be shorter than blocks asks for; Encode() fills the rest with zeros, and the same goes for
  // render.
  std::vector<int16_t> capture;  // mono (or interleaved), block after block
  std::vector<int16_t> render;
  int blocks = 50;
};

class DetectorsDrive {
 public:
  // Writes each field in the order and width RunComponent() reads it, so the two must be changed
  // together. Nothing is written for the later stages, which get whatever remains after the
  // component run.
  static std::vector<uint8_t> Encode(const DetectorsScenario& s) {
    fuzz::FuzzInputWriter w;
    // Ranges are written as the offset from their lower bound, so one channel is 0 and two are 1.
    w.Write<uint32_t>(uint32_t(s.rate_index)).Write<uint32_t>(uint32_t(s.channels - 1));
    w.Write<uint32_t>(uint32_t(s.device_rate));
    w.Write<int32_t>(s.special_first).Write<int32_t>(s.special_second);
    // Howling control with auto delay gives 1 + 4 = 5. Bit 16, which turns on direction tracking
    // in RunComponent(), is never set here.
    w.Write<uint8_t>(uint8_t((s.howling_control ? 1 : 0) | (s.delay_logging ? 2 : 0) |
                             (s.auto_delay ? 4 : 0) | (s.separation ? 8 : 0)));
    // These two values are present only when bit 8 is set. Writing them unconditionally would
    // shift every later field.
    if (s.separation) {
      w.Write<int16_t>(int16_t(s.target_angle * 100)).Write<uint16_t>(uint16_t(s.spacing_cm * 1000));
    }
    // An offset again, so blocks must be from 1 to 300; zero would wrap to the largest uint32.
    w.Write<uint32_t>(uint32_t(s.blocks - 1));
    static const int kRates[4] = {8000, 16000, 32000, 48000};
    // Samples in 10 ms over all channels: 160 for 16 kHz mono, 960 for 48 kHz stereo.
    const size_t block = size_t(kRates[s.rate_index] / 100) * size_t(s.channels);
    for (int b = 0; b < s.blocks; ++b) {
      // A zero extra byte means no received howling bit and, since bit 4 is clear, that the stream
      // delay is set for each block.
      w.Write<int16_t>(int16_t(s.stream_delay_ms)).Write<uint8_t>(0);
      for (size_t i = 0; i < block; ++i) {
        const size_t at = size_t(b) * block + i;
        w.Write<int16_t>(at < s.render.size() ? s.render[at] : 0);
      }
      for (size_t i = 0; i < block; ++i) {
        const size_t at = size_t(b) * block + i;
        w.Write<int16_t>(at < s.capture.size() ? s.capture[at] : 0);
      }
    }
    return w.bytes();
  }

  // All stages draw from one reader, so each starts where the one before stopped. The first
  // failure ends the run and leaves its reason in failure().
  bool Run(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    return RunComponent(in) && RunTransient(in) && RunEnhancer(in) && RunPitchSmoother(in);
  }

  // The pointer belongs to this object and is valid until the stored text changes. Read it after
  // Run() has returned false.
  const char* failure() const { return failure_.c_str(); }

 private:
  // Always returns false, so that a check can record its reason and leave with a single return.
  bool Fail(const std::string& what) {
    failure_ = what;
    return false;
  }

  // Arbitrary settings may be refused, but only with one of these codes; any other value counts as
  // a failure.
  static bool Documented(int err) {
    using TavixRTC::AudioProcessing;
    return err == AudioProcessing::kNoError || err == AudioProcessing::kBadParameterError ||
           err == AudioProcessing::kUnsupportedComponentError ||
           err == AudioProcessing::kNotEnabledError || err == AudioProcessing::kNoHandleError ||
           err == AudioProcessing::kNullPointerError ||
           err == AudioProcessing::kStreamParameterNotSetError ||
           err == AudioProcessing::kBadStreamParameterWarning;
  }

  bool RunComponent(fuzz::FuzzInput& in) {
    using TavixRTC::AudioFrame;
    using TavixRTC::AudioProcessing;
    static const int kRates[4] = {8000, 16000, 32000, 48000};
    const int rate = kRates[in.ReadRange(0, 3)];
    const int channels = static_cast<int>(in.ReadRange(1, 2));
    std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
    if (!apm) return Fail("no module");
    if (apm->set_sample_rate_hz(rate) != 0) return Fail("rate refused");
    if (apm->set_num_channels(channels, channels) != 0) return Fail("channels refused");
    if (apm->set_num_reverse_channels(channels) != 0) return Fail("reverse channels refused");
    TavixRTC::ExceptionDetection* ed = apm->exception_detection();
    if (ed->Enable(true) != 0) return Fail("exception detection refused");
    // Covers 0 to 99999, so both supported and unsupported rates occur. Only a refusal between
    // 8000 and 96000 is a failure.
    const int device_rate = static_cast<int>(in.Read<uint32_t>() % 100000);
    const int err = ed->set_device_sample_rate_hz(device_rate);
    if (err != 0 && (device_rate >= 8000 && device_rate <= 96000)) return Fail("device rate refused");
    const int first = in.Read<int32_t>(), second = in.Read<int32_t>();
    if (!Documented(ed->SetEDSpecialConfig(first, second))) return Fail("special config");
    const uint8_t flags = in.Read<uint8_t>();
    if (!Documented(ed->set_howling_control(flags & 1))) return Fail("howling control");
    if (!Documented(ed->enable_delay_logging(flags & 2))) return Fail("delay logging");
    if (!Documented(ed->enable_auto_delay(flags & 4))) return Fail("auto delay");
    // The two-microphone separator on the same blocks (it acts on two channels).
    if (flags & 8) {
      TavixRTC::Bss* bss = apm->bss();
      if (bss->Enable(true) != 0) return Fail("separation refused");
      const float angle = float(in.Read<int16_t>()) / 100.0f;
      const float spacing = float(in.Read<uint16_t>()) / 1000.0f;
      // The input gives -327.68 to 327.67 degrees. A refusal is a failure only from 0 to 180, and
      // for the spacing only above 3 and up to 30 cm.
      if (bss->set_target_angle(angle) != 0 && angle >= 0 && angle <= 180) return Fail("angle refused");
      if (bss->set_microphone_spacing(spacing) != 0 && spacing > 3 && spacing <= 30)
        return Fail("spacing refused");
      bss->set_doa_tracking(flags & 16);
    }
    const int blocks = static_cast<int>(in.ReadRange(1, 300));
    const int n = rate / 100;
    AudioFrame frame;
    // Stops early when the bytes run out, so short inputs do not pay for up to 300 blocks.
    for (int b = 0; b < blocks && !in.empty(); ++b) {
      const int16_t delay = in.Read<int16_t>();
      const uint8_t extra = in.Read<uint8_t>();
      // Bit 1 says that a howling state was received and bit 2 gives its value: 3 reports true, 1
      // reports false, and 0 or 2 report nothing.
      if (extra & 1) ed->set_farend_howling_state(extra & 2);
      frame.sample_rate_hz_ = rate;
      frame.num_channels_ = channels;
      frame.length_per_channel_ = n;
      for (int i = 0; i < n * channels; ++i) frame.samples_[i] = in.Read<int16_t>();
      if (!Documented(apm->AnalyzeReverseStream(&frame))) return Fail("render block");
      // The same frame is refilled with the captured block once the played one has been analysed,
      // matching the order in which Encode() writes them.
      for (int i = 0; i < n * channels; ++i) frame.samples_[i] = in.Read<int16_t>();
      // Bit 4 leaves the delay out for this block, which lets the code for a missing stream
      // parameter occur; Documented() accepts it.
      if (!(extra & 4)) apm->set_stream_delay_ms(delay);
      if (!Documented(apm->ProcessStream(&frame))) return Fail("capture block");
      const int state = ed->howling_state();
      // Two values are packed into one: a level from 0 to 1000 and a flag worth 1024. So 1524 is
      // the flag with level 500, 1010 has too high a level, and 2048 would be a flag of 2.
      if (state < 0 || state % 1024 > 1000 || state / 1024 > 1) return Fail("howling state");
      const int instant = ed->instant_howling_state();
      if (instant != 0 && instant != 1) return Fail("instant howling");
      const int echo = ed->large_echo_probability();
      if (echo < 0 || echo > 100) return Fail("large echo probability");
      float hz = -1;
      // The frequency is checked only when the call reports one. The negated range also catches
      // NaN, for which every comparison is false.
      if (ed->howling_frequency(&hz) && !(hz >= 0 && hz <= 8000)) return Fail("howling frequency");
      int median = 0, deviation = 0, quality = 0;
      if (!Documented(ed->GetDelayMetrics(&median, &deviation, &quality))) return Fail("metrics");
    }
    return true;
  }

  bool RunTransient(fuzz::FuzzInput& in) {
    static const int kRates[6] = {8000, 16000, 32000, 48000, 44100, 22050};
    const int rate = kRates[in.ReadRange(0, 5)];
    const int detection = kRates[in.ReadRange(0, 5)];
    // Zero channels is possible, so Initialize() may fail; its result is kept rather than treated
    // as a failure here.
    const int channels = static_cast<int>(in.ReadRange(0, 3));
    TavixRTC::TransientSuppressor ts(nullptr);
    const int init = ts.Initialize(rate, detection, channels);
    const int chunks = static_cast<int>(in.ReadRange(0, 60));
    for (int c = 0; c < chunks && !in.empty(); ++c) {
      // One choice gives the matching 10 ms length, the other any length up to 500, so both
      // accepted and refused chunks are exercised.
      const size_t length = in.ReadBool() ? size_t(rate / 100) : in.ReadRange(0, 500);
      const size_t detection_length = in.ReadBool() ? size_t(detection / 100) : in.ReadRange(0, 500);
      // Sized for at least one channel, so the buffer holds length samples even when the channel
      // count is zero.
      std::vector<float> data(length * size_t(std::max(channels, 1)));
      for (float& v : data) v = in.Read<int16_t>() / 32768.0f;
      std::vector<float> det(detection_length);
      for (float& v : det) v = in.Read<int16_t>() / 32768.0f;
      const float p = in.Read<uint8_t>() / 200.0f;  // up to 1.275: beyond 1 is refused
      const int result = ts.Suppress(data.data(), length, channels, in.ReadBool() ? det.data() : nullptr,
                                     detection_length, nullptr, 0, p, in.ReadBool());
      // After a failed Initialize() every chunk must be turned down with -1.
      if (init != 0 && result != -1) return Fail("uninitialised suppressor accepted a chunk");
      if (result != 0 && result != -1) return Fail("suppressor result");
      for (float v : data)
        if (!std::isfinite(v) || std::fabs(v) > 64.0f) return Fail("suppressor output");
    }
    return true;
  }

  bool RunEnhancer(fuzz::FuzzInput& in) {
    const size_t noise_bins = in.ReadRange(1, 200);
    TavixRTC::IntelligibilityEnhancer ie(16000, 1, noise_bins);
    ie.set_enabled(true);
    const int chunks = static_cast<int>(in.ReadRange(0, 60));
    for (int c = 0; c < chunks && !in.empty(); ++c) {
      // Either the bin count given to the constructor or any size from 0 to 200, so mismatched and
      // empty estimates are covered.
      std::vector<float> noise(in.ReadBool() ? noise_bins : in.ReadRange(0, 200));
      for (float& v : noise) v = float(in.Read<uint16_t>());
      ie.SetCaptureNoiseEstimate(noise);
      static const int kRates[3] = {16000, 32000, 8000};
      const int rate = kRates[in.ReadRange(0, 2)];
      const size_t channels = in.ReadRange(1, 2);
      // Room for 480 samples though only 160 are filled; a 10 ms block at 32 kHz needs 320, and
      // its tail is then zeros.
      std::vector<float> a(480), b(480);
      for (size_t i = 0; i < 160; ++i) a[i] = b[i] = in.Read<int16_t>();
      float* audio[] = {a.data(), b.data()};
      ie.ProcessRenderAudio(audio, rate, channels);
      std::vector<int16_t> pcm(160);
      for (size_t i = 0; i < 160; ++i) pcm[i] = int16_t(a[i]);
      ie.CompressRenderAudio(pcm.data(), 160, 1);
      const float ratio = ie.compression_ratio();
      // Written as a negated range so that NaN fails as well.
      if (!(ratio >= 1.0f && ratio <= 8.0f)) return Fail("compression ratio");
    }
    return true;
  }

  bool RunPitchSmoother(fuzz::FuzzInput& in) {
    // Declared before the smoother, which receives a raw pointer to it, and therefore destroyed
    // after it.
    std::unique_ptr<TavixRTC::AudioProcessing> apm(TavixRTC::AudioProcessing::Create(nullptr, 0));
    apm->set_magicId_routing(0, TavixRTC::kSpeakerphone);
    TavixRTC::PitchSmoother smoother(apm.get());
    smoother.set_enabled(true);
    const int channels = static_cast<int>(in.ReadRange(1, 2));
    TavixRTC::AudioBuffer buffer(channels, 160);
    TavixRTC::AudioFrame frame;
    frame.num_channels_ = channels;
    frame.length_per_channel_ = 160;
    const int blocks = static_cast<int>(in.ReadRange(0, 40));
    for (int b = 0; b < blocks && !in.empty(); ++b) {
      for (int i = 0; i < 160 * channels; ++i) frame.samples_[i] = in.Read<int16_t>();
      frame.frame_energy_ = 1;
      if (!buffer.DeinterleaveFrom(&frame)) return Fail("buffer");
      const float p = in.Read<uint8_t>() / 255.0f;
      smoother.ProcessStream(&buffer, p, true, in.ReadBool());
      // The small margin above 1 allows for float rounding, and the negation makes NaN fail.
      if (!(smoother.gain() >= 0.1f && smoother.gain() <= 1.0f + 1e-6f)) return Fail("smoother gain");
    }
    return true;
  }

  std::string failure_;
};

}  // namespace test
}  // namespace kolvane
