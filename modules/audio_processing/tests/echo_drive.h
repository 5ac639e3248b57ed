// Drives the module's echo controllers from arbitrary bytes: settings, rate,
// channels, routing, special mode, drift, delays (-100 to 900 ms), the echo
// path of the mobile controller and both streams, either raw from the input
// or as full-scale squares, DC, clicks or seeded noise. Shared by the
// libFuzzer target and the seeded robustness test; free of test frameworks.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "fuzz/fuzz_input.h"
#include "modules/audio_processing/aec/aec_core.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace kolvane {
namespace test {

// The first part of the canceller's state holding a value that is not
// finite, or null when all are.
inline const char* AecCoreNonFinite(const AecCore* core) {
  // A null core counts as finite, so a run without one carries on.
  if (!core) return nullptr;
  // Two-dimensional arrays are viewed as one flat run of floats, so n counts floats, not rows. The
  // complex spectra sde and sxd therefore need 2 * PART_LEN1.
  struct Part {
    const char* name;
    const float* v;
    size_t n;
  } parts[] = {
      {"wf_buf", &core->wf_buf[0][0], sizeof(core->wf_buf) / sizeof(float)},
      {"xf_buf", &core->xf_buf[0][0], sizeof(core->xf_buf) / sizeof(float)},
      {"x_pow", core->x_pow, PART_LEN1},
      {"d_pow", core->d_pow, PART_LEN1},
      {"e_pow", core->e_pow, PART_LEN1},
      {"d_min_pow", core->d_min_pow, PART_LEN1},
      {"sx", core->sx, PART_LEN1},
      {"sd", core->sd, PART_LEN1},
      {"se", core->se, PART_LEN1},
      {"sde", &core->sde[0][0], 2 * PART_LEN1},
      {"sxd", &core->sxd[0][0], 2 * PART_LEN1},
      {"out_buf_ola", core->out_buf_ola, PART_LEN},
      {"levels_db", core->levels_db, 4},
      {"over_drive_sm", &core->over_drive_sm, 1},
      {"hnl_fb_min", &core->hnl_fb_min, 1},
      {"gain_low_average", &core->gain_low_average, 1},
      {"residual_level", &core->residual_level, 1},
      {"erl", &core->erl.average, 1},
      {"erle", &core->erle.average, 1},
      {"a_nlp", &core->a_nlp.average, 1},
  };
  // The table order decides the name reported when several parts have gone bad at once.
  for (const Part& p : parts) {
    for (size_t i = 0; i < p.n; ++i)
      if (!std::isfinite(p.v[i])) return p.name;
  }
  return nullptr;
}

// A run spelled out; Encode() gives the bytes that Run() reads back as it.
struct EchoScenario {
  // Encode() indexes its rate table with this unchecked, so it must stay within 0 to 3.
  int rate_index = 1;  // 8, 16, 32, 48 kHz
  int far_channels = 1;
  bool mobile = false;
  // Only the low 16 bits are encoded.
  int magic_id = 0;
  int routing = 1;
  bool drift = false, metrics = true, delay_logging = true, auto_delay = false, nlp = true;
  int suppression = 1;
  int device_rate = 48000;
  int mode = 0;  // special mode, 0-30
  int value2 = 0, value3 = 0;
  // Run() takes 1 to 600 blocks of 10 ms, so at most 6 s of audio.
  int blocks = 100;
  int far_kind = 4, near_kind = 4;  // see EchoDrive::Fill
  uint32_t seed = 1;
  int delay_ms = 40;   // every block
  // Encoded only when drift is set, and as one signed byte, so it must lie within -128 to 127.
  int drift_samples = 0;
  // Raw streams for kind 0, one block after another.
  std::vector<int16_t> far, near;
};

class EchoDrive {
 public:
  // The writes here mirror the reads in Run() one for one, in order and width. A read added, moved
  // or made conditional there needs the same change here, or every later field is read from the
  // wrong bytes.
  static std::vector<uint8_t> Encode(const EchoScenario& s) {
    fuzz::FuzzInputWriter w;
    // Ranged values are stored as their distance from the low bound. A delay of 40 ms with low
    // bound -100 is written as 140; Run() draws 140 and subtracts 100 to get 40 again.
    auto range = [&w](int v, int low) { w.Write<uint32_t>(uint32_t(v - low)); };
    range(s.rate_index, 0);
    range(s.far_channels, 1);
    // Inverted on purpose: Run() picks the mobile controller when its draw from 0 to 7 is 0.
    range(s.mobile ? 0 : 1, 0);
    w.Write<uint16_t>(uint16_t(s.magic_id));
    range(s.routing, 0);
    // Run() reads an echo path only for the mobile controller, 65 values of 16 bits; here they are
    // all zero.
    if (s.mobile) w.Raw(std::vector<uint8_t>(130, 0));
    for (bool flag : {s.drift, s.metrics, s.delay_logging, s.auto_delay, s.nlp})
      w.Write<uint8_t>(flag ? 1 : 0);
    range(s.suppression, 0);
    range(s.device_rate, 8000);
    // Answers the flag that makes Run() draw the mode from the whole range 0-30 instead of from
    // its short table.
    w.Write<uint8_t>(1);
    range(s.mode, 0);
    range(s.value2, 0);
    range(s.value3, 0);
    range(s.blocks, 1);
    range(s.far_kind, 0);
    range(s.near_kind, 0);
    w.Write<uint32_t>(s.seed);
    static const int kRates[4] = {8000, 16000, 32000, 48000};
    const size_t block = size_t(kRates[s.rate_index]) / 100;
    for (int b = 0; b < s.blocks; ++b) {
      if (s.far_kind == 0) {
        for (size_t i = 0; i < block * size_t(s.far_channels); ++i) {
          const size_t at = size_t(b) * block * size_t(s.far_channels) + i;
          // A raw stream shorter than the run is padded with silence.
          w.Write<int16_t>(at < s.far.size() ? s.far[at] : 0);
        }
      }
      if (s.near_kind == 0) {
        for (size_t i = 0; i < block; ++i) {
          const size_t at = size_t(b) * block + i;
          w.Write<int16_t>(at < s.near.size() ? s.near[at] : 0);
        }
      }
      range(s.delay_ms, -100);
      if (s.drift) {
        // Any draw but 0 makes Run() go on to read the drift value.
        w.Write<uint32_t>(1);
        w.Write<int8_t>(int8_t(s.drift_samples));
      }
      w.Write<uint32_t>(1);  // no settings change
    }
    return w.bytes();
  }


  // Runs one input; false when the canceller's state stopped being finite
  // (which part: failure()).
  bool Run(const uint8_t* data, size_t size) {
    failure_ = nullptr;
    fuzz::FuzzInput in(data, size);
    static const int kRates[4] = {8000, 16000, 32000, 48000};
    const int rate = kRates[in.ReadRange(0, 3)];
    const int far_channels = int(in.ReadRange(1, 2));
    const bool mobile = in.ReadRange(0, 7) == 0;
    TavixRTC::Config config;
    // Locals are destroyed in reverse order, so the module, declared last, goes before the context
    // and config it was created with.
    tavix::media::MediaEngineParameterCollection parameters;
    tavix::media::MediaEngineContext context(&parameters);
    config.SetContext(&context);
    std::unique_ptr<TavixRTC::AudioProcessing> apm(TavixRTC::AudioProcessing::Create(&config, 0));
    // A failed set-up is no finding about the canceller's state, so it passes.
    if (!apm || apm->set_sample_rate_hz(rate) != 0) return true;
    TavixRTC::EchoCancellation* aec = apm->echo_cancellation();
    apm->set_magicId_routing(int(in.Read<uint16_t>()),
                             static_cast<TavixRTC::RoutingMode>(in.ReadRange(0, 4)));
    if (mobile) {
      apm->echo_control_mobile()->Enable(true);
      const std::vector<uint8_t> path = in.ReadBytes(130);
      apm->echo_control_mobile()->SetEchoPath(path.data(), path.size());
    } else {
      aec->Enable(true);
    }
    // Kept in a local because it also decides whether each block below reads drift bytes.
    const bool drift = in.ReadBool();
    aec->enable_drift_compensation(drift);
    aec->enable_metrics(in.ReadBool());
    aec->enable_delay_logging(in.ReadBool());
    aec->enable_auto_delay(in.ReadBool());
    aec->enable_nlp(in.ReadBool());
    aec->set_suppression_level(
        static_cast<TavixRTC::EchoCancellation::SuppressionLevel>(in.ReadRange(0, 2)));
    aec->set_device_sample_rate_hz(int(in.ReadRange(8000, 96000)));
    static const int kModes[8] = {0, 3, 6, 7, 8, 12, 17, 994};
    // One flag chooses between any mode from 0 to 30 and the table, which also reaches 994,
    // outside that range.
    const int mode = in.ReadBool() ? int(in.ReadRange(0, 30)) : kModes[in.ReadRange(0, 7)];
    aec->SetAECSpecialConfig(mode, int(in.ReadRange(0, 1)), int(in.ReadRange(0, 1)));

    const size_t block = size_t(rate) / 100;
    const int blocks = int(in.ReadRange(1, 600));
    const int far_kind = int(in.ReadRange(0, 5)), near_kind = int(in.ReadRange(0, 5));
    uint32_t seed = in.Read<uint32_t>();
    std::vector<int16_t> far(block * size_t(far_channels)), near(block);
    TavixRTC::AudioFrame frame;
    for (int b = 0; b < blocks; ++b) {
      // Far end before near end, and the delay before ProcessStream(), as each captured block
      // needs its delay reported first. Return values are ignored; only a value that is not finite
      // fails the run.
      Fill(&in, far_kind, b, &seed, &far);
      Fill(&in, near_kind, b, &seed, &near);
      Load(&frame, far, rate, far_channels);
      apm->AnalyzeReverseStream(&frame);
      Load(&frame, near, rate, 1);
      apm->set_stream_delay_ms(int(in.ReadRange(0, 1000)) - 100);
      // Without drift the condition stops at once and consumes no input. With it, a draw of 0
      // leaves the block without a new drift value.
      if (drift && in.ReadRange(0, 15) != 0) aec->set_stream_drift_samples(in.Read<int8_t>());
      apm->ProcessStream(&frame);
      // Checked after every block, so the run stops at the first one that spoils the state.
      if ((failure_ = AecCoreNonFinite(aec->aec_core())) != nullptr) return false;
      if (in.ReadRange(0, 63) == 0) {
        // Settings may change between blocks, as the voice engine does.
        aec->SetAECSpecialConfig(int(in.ReadRange(0, 30)), 0, 1);
        apm->set_magicId_routing(0, static_cast<TavixRTC::RoutingMode>(in.ReadRange(0, 4)));
      }
    }
    // The reports are fetched once at the end, and the state is checked again after them.
    TavixRTC::EchoCancellation::Metrics metrics;
    aec->GetMetrics(&metrics);
    int median, spread, a, b, c, d, e, f;
    float fraction;
    aec->GetDelayMetrics(&median, &spread, &fraction);
    aec->GetAECReportMetrics(&a, &b, &c, &d, &e, &f);
    failure_ = AecCoreNonFinite(aec->aec_core());
    return failure_ == nullptr;
  }

  const char* failure() const { return failure_ ? failure_ : ""; }

 private:
  const char* failure_ = nullptr;

  // 0 raw bytes, 1 full-scale square, 2 DC, 3 clicks, 4 seeded noise, 5 silence.
  static void Fill(fuzz::FuzzInput* in, int kind, int b, uint32_t* seed, std::vector<int16_t>* v) {
    for (size_t i = 0; i < v->size(); ++i) {
      int16_t x = 0;
      switch (kind) {
        case 0:
          x = in->Read<int16_t>();
          break;
        case 1:
          // The level flips every 37 samples. Counting from the start of the run keeps the wave
          // unbroken across blocks: with 160 samples, block 1 starts at 160 / 37 = 4, an even
          // step, so at -32768.
          x = ((size_t(b) * v->size() + i) / 37) % 2 ? 32767 : -32768;
          break;
        case 2:
          x = 32767;
          break;
        case 3:
          // One full-scale sample every seventh block, or 70 ms; in stereo it falls on the first
          // channel only.
          x = i == 0 && b % 7 == 0 ? -32768 : 0;
          break;
        case 4:
          *seed = *seed * 1103515245u + 12345u;
          // The upper half is used because the low bits of such a generator repeat quickly. Seed 1
          // becomes 1103527590, which gives 16838. Both streams advance the same seed, so near
          // noise continues where far noise stopped.
          x = int16_t(*seed >> 16);
          break;
        default:
          break;
      }
      (*v)[i] = x;
    }
  }

  // v must hold exactly rate / 100 samples per channel, interleaved, because the copy length comes
  // from v and not from the frame's fields.
  static void Load(TavixRTC::AudioFrame* frame, const std::vector<int16_t>& v, int rate,
                   int channels) {
    frame->sample_rate_hz_ = rate;
    frame->num_channels_ = channels;
    frame->length_per_channel_ = rate / 100;
    std::memcpy(frame->samples_, v.data(), sizeof(int16_t) * v.size());
  }
};

}  // namespace test
}  // namespace kolvane
