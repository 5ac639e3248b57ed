// ns per 10 ms of the send side (Add10MsData + Process) for G.722 and Opus at
// 16 kHz, from mono 16 kHz and from stereo 48 kHz input, and the same audio
// through the bare adapter in the same run (after the same down-mix and
// resampling, done outside the timing). "ratio" is module over adapter.
#include <cstring>
#include <memory>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "speech_codecs/g722/g722_interface.h"
#include "speech_codecs/opus/opus_interface.h"
#include "tests/support/test_data.h"

namespace {


class NullTransport : public TavixRTC::AudioPacketizationCallback {
 public:
  int32_t SendData(TavixRTC::FrameType, uint8_t, uint32_t, const uint8_t*, uint16_t len,
                   const TavixRTC::RTPFragmentationHeader*) override {
    bytes += len;
    return 0;
  }
  size_t bytes = 0;
};

// Ten seconds of the shared speech at 48 kHz (or a tone when it is missing).
std::vector<int16_t> Speech48k() {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_male_48k.wav");
  std::vector<int16_t> s;
  if (!path.empty() && kolvane::test::ReadWav(path, &wav) && wav.channels == 1) s = wav.samples;
  if (s.size() < 480000) {
    s.resize(480000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(8000 * ((i / 48) % 20 < 10 ? 1 : -1));
  }
  s.resize(480000);
  return s;
}

// Input blocks (mono 16 kHz or stereo 48 kHz) and the 16 kHz mono blocks the
// codec gets from them.
struct Audio {
  std::vector<std::vector<int16_t>> input;
  std::vector<std::vector<int16_t>> codec;
  int rate;
  int channels;
};

Audio MakeAudio(bool stereo48) {
  const std::vector<int16_t> speech = Speech48k();
  Audio a;
  a.rate = stereo48 ? 48000 : 16000;
  a.channels = stereo48 ? 2 : 1;
  TavixRTC::PushResampler down;
  down.InitializeIfNeeded(48000, 16000, 1);
  for (size_t at = 0; at + 480 <= speech.size(); at += 480) {
    std::vector<int16_t> mono16(160);
    down.Resample(&speech[at], 480, mono16.data(), 160);
    if (stereo48) {
      std::vector<int16_t> st(960);
      for (int i = 0; i < 480; ++i) {
        st[2 * i] = speech[at + i];
        st[2 * i + 1] = int16_t(speech[at + i] / 2);
      }
      a.input.push_back(st);
    } else {
      a.input.push_back(mono16);
    }
  }
  // What the module hands its codec: the same down-mix and resampler.
  TavixRTC::PushResampler again;
  again.InitializeIfNeeded(a.rate, 16000, 1);
  for (const std::vector<int16_t>& block : a.input) {
    if (!stereo48) {
      a.codec.push_back(block);
      continue;
    }
    std::vector<int16_t> mixed(480), out(160);
    for (int i = 0; i < 480; ++i) mixed[i] = int16_t((block[2 * i] + block[2 * i + 1]) >> 1);
    again.Resample(mixed.data(), 480, out.data(), 160);
    a.codec.push_back(out);
  }
  return a;
}

// The bare adapter: encodes the 16 kHz blocks in 20 ms frames.
class Bare {
 public:
  explicit Bare(bool opus) : opus_(opus) {
    if (opus_) {
      TavixRtcOpus_EncoderCreate(&opus_enc_, 16000, 1, 0);
      TavixRtcOpus_SetBitRate(opus_enc_, 16000);
    } else {
      TavixRtcG722_CreateEncoder(&g722_);
      TavixRtcG722_EncoderInit(g722_);
    }
  }
  ~Bare() {
    if (opus_enc_) TavixRtcOpus_EncoderFree(opus_enc_);
    if (g722_) TavixRtcG722_FreeEncoder(g722_);
  }
  void Add(const std::vector<int16_t>& block) {
    std::memcpy(frame_ + filled_, block.data(), 320);
    filled_ += 160;
    if (filled_ < 320) return;
    filled_ = 0;
    bytes_ += opus_ ? TavixRtcOpus_Encode(opus_enc_, frame_, 320, 4000, out_)
                    : TavixRtcG722_Encode(g722_, frame_, 320, out_);
  }
  size_t bytes_ = 0;

 private:
  bool opus_;
  OpusEncInst* opus_enc_ = nullptr;
  G722EncInst* g722_ = nullptr;
  int16_t frame_[320];
  int filled_ = 0;
  uint8_t out_[4000];
};

void SendSide(benchmark::State& state, bool opus, bool stereo48) {
  const Audio audio = MakeAudio(stereo48);
  NullTransport transport;
  std::unique_ptr<TavixRTC::AudioCodingModule> acm(TavixRTC::AudioCodingModule::Create(nullptr, 1));
  TavixRTC::CodecInst codec;
  TavixRTC::AudioCodingModule::Codec(opus ? "OPUS" : "G722", &codec, 16000, 1, -1);
  acm->RegisterSendCodec(codec);
  acm->RegisterTransportCallback(&transport);
  Bare bare(opus);
  TavixRTC::AudioFrame frame;
  frame.sample_rate_hz_ = audio.rate;
  frame.num_channels_ = audio.channels;
  frame.length_per_channel_ = audio.rate / 100;
  double module_time = 0, bare_time = 0;
  size_t blocks = 0, index = 0;
  uint32_t ts = 0;
  for (auto _ : state) {
    // Ten blocks through each, alternately, so both see the same machine load.
    const size_t start = index;
    const double t0 = kolvane::bench::ThreadCpuSeconds();
    for (int k = 0; k < 10; ++k, ++index) {
      const std::vector<int16_t>& in = audio.input[index % audio.input.size()];
      std::memcpy(frame.samples_, in.data(), in.size() * sizeof(int16_t));
      frame.rtp_timestamp_ = ts;
      ts += uint32_t(frame.length_per_channel_);
      acm->Add10MsData(frame);
      acm->Process();
    }
    const double t1 = kolvane::bench::ThreadCpuSeconds();
    for (size_t k = start; k < index; ++k) bare.Add(audio.codec[k % audio.codec.size()]);
    const double t2 = kolvane::bench::ThreadCpuSeconds();
    module_time += t1 - t0;
    bare_time += t2 - t1;
    blocks += 10;
  }
  const double module_ns = module_time * 1e9 / blocks;
  const double bare_ns = bare_time * 1e9 / blocks;
  state.counters["module_ns_per_10ms"] = module_ns;
  state.counters["adapter_ns_per_10ms"] = bare_ns;
  kolvane::bench::ReportRatio(state, bare_ns > 0 ? module_ns / bare_ns : 0, 0);
  benchmark::DoNotOptimize(transport.bytes + bare.bytes_);
}

void BM_G722FromMono16k(benchmark::State& s) { SendSide(s, false, false); }
void BM_G722FromStereo48k(benchmark::State& s) { SendSide(s, false, true); }
void BM_OpusFromMono16k(benchmark::State& s) { SendSide(s, true, false); }
void BM_OpusFromStereo48k(benchmark::State& s) { SendSide(s, true, true); }

BENCHMARK(BM_G722FromMono16k);
BENCHMARK(BM_G722FromStereo48k);
BENCHMARK(BM_OpusFromMono16k);
BENCHMARK(BM_OpusFromStereo48k);

}  // namespace
