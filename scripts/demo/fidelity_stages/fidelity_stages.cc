// kolvane_fidelity_stages: one talker's speech through the send path's stages
// as a call runs them, each on or off, so that what each stage costs can be
// told apart (scripts/demo/fidelity_stages.py runs it stage by stage and
// measures every output against the sent speech).
//
//   kolvane_fidelity_stages IN.wav OUT.wav [--far FAR.wav] [--device] [--hpf] [--ns] [--aec]
//                           [--agc] [--agc-manager] [--codec] [--speaker]
//
// IN.wav is the talker's microphone: 16000 Hz as the virtual microphone plays
// it, or 32000 Hz when the device's conversion is to be left out. The stages,
// in the order a call runs them:
//   --device       the microphone's 16 kHz through the device's converter
//                  (libswresample with the converter's default options) to the
//                  engine's 32 kHz
//   the processing module at 32 kHz (always; with no component on it passes the
//   block through; --apm-rate 48000 runs it at 48 kHz with its band split, as
//   for a 48 kHz codec, and then takes no codec), its components as the call
//   sets them up:
//   --hpf          the high-pass filter
//   --ns           noise suppression at the high level (mode 5)
//   --aec          the echo canceller, moderate suppression, FAR.wav as what the
//                  speaker plays (the virtual microphone hears none of it);
//                  --routing R the output route (1, the earpiece, by default)
//   --agc          gain control: adaptive analog, target 3 dBov, compression
//                  3 dB, limiter on; the level it asks for is the level the
//                  device reports next (a virtual microphone's volume is a
//                  number only)
//   --agc-manager  the loudness-based gain manager beside it (on in a call)
//   --codec        QELT at 18000 bit/s, 20 ms frames, decoded as it arrives
//   --receive      the codec through the coding module both ways instead: the
//                  sender's 20 ms frames go in packets of --packet-ms (20), each
//                  handed whole to the receiver's module, whose jitter
//                  buffer is read every 10 ms (a simulated clock); with
//                  --min-delay-ms D [--min-delay-at S] its minimum playout delay
//                  becomes D at S seconds (0), as the call's tactic raises it
//   --zube         the poor-device tactic's codec instead: the capture path takes
//                  the block to 16 kHz with the engine's resampler, the
//                  processing runs at 16 kHz, ZUBE at 9600 bit/s (through the
//                  coding modules with --receive), the output mixer takes the
//                  16 kHz mix back to the device's 32 kHz
//   --speaker      the engine's 32 kHz through the speaker's converter to
//                  48 kHz (OUT.wav is then at 48 kHz)
// OUT.wav is at 32 kHz unless --speaker.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "scripts/demo/wav_file.h"
#include "speech_codecs/zube/zube_adapter.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace {

constexpr int kEngineRate = 32000;
constexpr int kBlock = kEngineRate / 100;
constexpr int kZubeRate = 16000;

int Usage() {
  std::fprintf(stderr,
               "usage: kolvane_fidelity_stages IN.wav OUT.wav [--far FAR.wav] [--device] [--hpf] [--ns] [--aec] "
               "[--agc] [--agc-manager] [--routing 0-4] [--zube] [--apm-rate 32000|48000] [--codec] [--receive [--packet-ms N] [--min-delay-ms D [--min-delay-at S]]] "
               "[--speaker]\n");
  return 2;
}

// The whole signal through one libswresample context made as the device's PCM
// converter makes it (default options, mono 16-bit both sides), flushed at the end.
std::vector<int16_t> Convert(const std::vector<int16_t>& in, int from, int to) {
  SwrContext* swr = nullptr;
  AVChannelLayout mono;
  av_channel_layout_default(&mono, 1);
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, to, &mono, AV_SAMPLE_FMT_S16, from, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    return {};
  }
  std::vector<int16_t> out(static_cast<size_t>(static_cast<int64_t>(in.size()) * to / from + 256));
  const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
  int made = swr_convert(swr, &dst, static_cast<int>(out.size()), &src, static_cast<int>(in.size()));
  if (made < 0) made = 0;
  uint8_t* rest = reinterpret_cast<uint8_t*>(out.data() + made);
  const int tail = swr_convert(swr, &rest, static_cast<int>(out.size()) - made, nullptr, 0);
  if (tail > 0) made += tail;
  swr_free(&swr);
  out.resize(static_cast<size_t>(made));
  return out;
}

// The engine's own resampler over 10 ms blocks, as the capture path takes the
// device's blocks to the codec's rate and the output mixer the mix to the
// device's (one resampler kept across the blocks).
std::vector<int16_t> Blockwise(const std::vector<int16_t>& in, int from, int to) {
  TavixRTC::PushResampler resampler;
  std::vector<int16_t> out;
  if (resampler.InitializeIfNeeded(from, to, 1) != 0) return out;
  const int in_block = from / 100, out_block = to / 100;
  std::vector<int16_t> converted(static_cast<size_t>(out_block));
  for (size_t at = 0; at + static_cast<size_t>(in_block) <= in.size(); at += static_cast<size_t>(in_block)) {
    if (resampler.Resample(&in[at], in_block, converted.data(), out_block) != out_block) break;
    out.insert(out.end(), converted.begin(), converted.end());
  }
  return out;
}

// The sender's payloads, as they leave its coding module.
struct Payload {
  uint8_t type;
  uint32_t timestamp;
  std::vector<uint8_t> bytes;
};

class Collect : public TavixRTC::AudioPacketizationCallback {
 public:
  int32_t SendData(TavixRTC::FrameType, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload,
                   uint16_t len, const TavixRTC::RTPFragmentationHeader*) override {
    sent.push_back({payload_type, timestamp, std::vector<uint8_t>(payload, payload + len)});
    return 0;
  }
  std::vector<Payload> sent;
};

// The send side's and the receive side's coding modules, each on the engine's
// parameters, the receiver on a clock that moves 10 ms per block.
class CodingPair {
 public:
  CodingPair(const char* name, int rate, int packet_ms)
      : frames_per_packet_(packet_ms / 20), rate_(rate), clock_(1000000), context_(&parameters_) {
    config_.SetContext(&context_);
    send_.reset(TavixRTC::AudioCodingModule::Create(&config_, 1, &clock_));
    receive_.reset(TavixRTC::AudioCodingModule::Create(&config_, 2, &clock_));
    TavixRTC::CodecInst codec{};
    ok_ = send_ && receive_ && TavixRTC::AudioCodingModule::Codec(name, &codec, rate, 1, -1) >= 0;
    if (!ok_) return;
    ok_ = send_->RegisterTransportCallback(&collect_) == 0 && send_->RegisterSendCodec(codec) == 0 &&
          receive_->InitializeReceiver() == 0 && receive_->RegisterReceiveCodec(codec) == 0;
  }
  bool ok() const { return ok_; }
  void SetMinimumDelay(int ms) { receive_->SetMinimumPlayoutDelay(ms); }
  // One 10 ms block in, whatever it completes sent, one 10 ms block out.
  bool Step(TavixRTC::AudioFrame* frame, uint32_t timestamp, std::vector<int16_t>* out) {
    frame->rtp_timestamp_ = timestamp;
    if (send_->Add10MsData(*frame) < 0 || send_->Process() < 0) return false;
    // The voice engine's packer sends a packet once it holds its frames; the
    // receiver splits it into them, as if they came at once.
    if (collect_.sent.size() < static_cast<size_t>(frames_per_packet_)) return Play(out);
    for (const Payload& p : collect_.sent) {
      if (receive_->IncomingPayload(p.bytes.data(), static_cast<int32_t>(p.bytes.size()), p.type, p.timestamp,
                                    sequence_++) != 0) {
        return false;
      }
    }
    collect_.sent.clear();
    return Play(out);
  }

 private:
  bool Play(std::vector<int16_t>* out) {
    TavixRTC::AudioFrame played;
    const int block = rate_ / 100;
    if (receive_->PlayoutData10Ms(rate_, &played) != 0 || played.length_per_channel_ != block) return false;
    out->insert(out->end(), played.samples_, played.samples_ + block);
    clock_.AdvanceTimeMilliseconds(10);
    return true;
  }

  int frames_per_packet_;
  int rate_;
  TavixRTC::SimulatedClock clock_;
  tavix::media::MediaEngineParameterCollection parameters_;
  tavix::media::MediaEngineContext context_;
  TavixRTC::Config config_;
  std::unique_ptr<TavixRTC::AudioCodingModule> send_, receive_;
  Collect collect_;
  uint16_t sequence_ = 1;
  bool ok_ = false;
};

int Number(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  return end && *end == 0 && end != text && v >= 0 && v <= 100000 ? static_cast<int>(v) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  bool device = false, hpf = false, ns = false, aec = false, agc = false, manager = false, codec = false,
       speaker = false, receive = false;
  int packet_ms = 20, min_delay_ms = -1, min_delay_at = 0, rate = kEngineRate, routing = 1;
  bool zube = false;
  std::string far_path;
  for (int i = 3; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--far" && i + 1 < argc) {
      far_path = argv[++i];
    } else if (flag == "--device") {
      device = true;
    } else if (flag == "--hpf") {
      hpf = true;
    } else if (flag == "--ns") {
      ns = true;
    } else if (flag == "--aec") {
      aec = true;
    } else if (flag == "--agc") {
      agc = true;
    } else if (flag == "--agc-manager") {
      manager = true;
    } else if (flag == "--codec") {
      codec = true;
    } else if (flag == "--receive") {
      receive = true;
    } else if (flag == "--zube") {
      zube = true;
    } else if (flag == "--routing" && i + 1 < argc) {
      routing = Number(argv[++i]);
      if (routing < 0 || routing > 4) return Usage();
    } else if (flag == "--apm-rate" && i + 1 < argc) {
      rate = Number(argv[++i]);
      if (rate != kEngineRate && rate != 48000) return Usage();
    } else if ((flag == "--packet-ms" || flag == "--min-delay-ms" || flag == "--min-delay-at") && i + 1 < argc) {
      const int v = Number(argv[++i]);
      if (v < 0) return Usage();
      (flag == "--packet-ms" ? packet_ms : flag == "--min-delay-ms" ? min_delay_ms : min_delay_at) = v;
    } else if (flag == "--speaker") {
      speaker = true;
    } else {
      return Usage();
    }
  }
  kolvane_demo::Pcm in, far;
  std::string error;
  if (!kolvane_demo::read_wav(argv[1], &in, &error)) {
    std::fprintf(stderr, "kolvane_fidelity_stages: %s\n", error.c_str());
    return 1;
  }
  if (aec && (far_path.empty() || !kolvane_demo::read_wav(far_path, &far, &error))) {
    std::fprintf(stderr, "kolvane_fidelity_stages: --aec needs --far FAR.wav%s%s\n", error.empty() ? "" : ": ",
                 error.c_str());
    return 1;
  }
  if (rate != kEngineRate && (codec || receive)) {
    std::fprintf(stderr, "kolvane_fidelity_stages: the codec takes the processing's output at %d Hz only\n",
                 kEngineRate);
    return 1;
  }
  std::vector<int16_t> mic;
  if (in.rate == rate && !device) {
    mic = in.samples;
  } else if (in.rate == 16000 && device) {
    mic = Convert(in.samples, in.rate, rate);
  } else {
    std::fprintf(stderr, "kolvane_fidelity_stages: IN.wav at %d Hz: 16000 with --device, %d without\n", in.rate,
                 rate);
    return 1;
  }
  if (zube) {
    // The capture path makes the codec's rate before the processing; the
    // processing then runs at 16 kHz.
    if (rate != kEngineRate) return Usage();
    mic = Blockwise(mic, kEngineRate, kZubeRate);
    rate = kZubeRate;
  }
  const int block = rate / 100;
  std::vector<int16_t> render;
  if (aec) render = far.rate == rate ? far.samples : Convert(far.samples, far.rate, rate);

  std::unique_ptr<TavixRTC::AudioProcessing> apm(TavixRTC::AudioProcessing::Create(nullptr, 0));
  if (!apm) return 1;
  apm->set_sample_rate_hz(rate);
  apm->set_num_channels(1, 1);
  apm->set_num_reverse_channels(1);
  apm->enable_voice_activity_detection(manager);
  apm->high_pass_filter()->Enable(hpf);
  apm->noise_suppression2()->set_level(TavixRTC::NoiseSuppression::kHigh);
  apm->noise_suppression2()->Enable(ns);
  apm->echo_cancellation()->set_device_sample_rate_hz(48000);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->set_suppression_level(TavixRTC::EchoCancellation::kModerateSuppression);
  apm->echo_cancellation()->Enable(aec);
  // The output route as the media engine hands it over (the earpiece until a
  // device says otherwise), and the echo canceller's device profile for no
  // known device, no device processing and no delay offset.
  apm->set_magicId_routing(0, static_cast<TavixRTC::RoutingMode>(routing));
  if (aec) apm->echo_cancellation()->SetAECSpecialConfig(0, 0, 0);
  TavixRTC::GainControl* gain = apm->gain_control();
  gain->set_analog_level_limits(0, 255);
  gain->set_mode(TavixRTC::GainControl::kAdaptiveAnalog);
  gain->set_target_level_dbfs(3);
  gain->set_compression_gain_db(3);
  gain->enable_limiter(true);
  gain->Enable(agc);
  apm->level_estimator()->Enable(true);

  ZUBE_encinst_t* enc = nullptr;
  ZUBE_decinst_t* dec = nullptr;
  if (codec && (TavixRtcZube_CreateEncoder(&enc, rate, zube ? 9600 : 18000, 0) != 0 ||
                TavixRtcZube_EncoderInit(enc, 0) != 0 || TavixRtcZube_CreateDecoder(&dec, rate) != 0 ||
                TavixRtcZube_DecoderInit(dec) != 0)) {
    std::fprintf(stderr, "kolvane_fidelity_stages: cannot make the QELT encoder or decoder\n");
    return 1;
  }

  std::unique_ptr<CodingPair> pair;
  if (receive) {
    if (packet_ms < 20 || packet_ms > 120 || packet_ms % 20 != 0) return Usage();
    pair.reset(zube ? new CodingPair("ZUBE", kZubeRate, packet_ms) : new CodingPair("QELT", kEngineRate, packet_ms));
    if (!pair->ok()) {
      std::fprintf(stderr, "kolvane_fidelity_stages: cannot set up the coding modules\n");
      return 1;
    }
  }
  std::vector<int16_t> out;
  out.reserve(mic.size());
  std::vector<int16_t> pending;  // 10 ms blocks waiting for their 20 ms frame
  std::vector<uint8_t> payload(1500);
  std::vector<int16_t> decoded(static_cast<size_t>(kBlock) * 12);  // the most a 20 ms frame decodes to
  int level = 255;  // the virtual microphone's full volume, in the processing's range
  TavixRTC::AudioFrame frame;
  for (size_t at = 0; at + block <= mic.size(); at += block) {
    if (aec) {
      TavixRTC::AudioFrame far_frame;
      far_frame.sample_rate_hz_ = rate;
      far_frame.num_channels_ = 1;
      far_frame.length_per_channel_ = block;
      for (int i = 0; i < block; ++i) far_frame.samples_[i] = at + i < render.size() ? render[at + i] : 0;
      apm->AnalyzeReverseStream(&far_frame);
    }
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = 1;
    frame.length_per_channel_ = block;
    std::memcpy(frame.samples_, &mic[at], sizeof(int16_t) * block);
    // Device blocks of 10 ms each way, as the call's stream delay reads.
    apm->set_stream_delay_ms(20);
    gain->set_stream_analog_level(level);
    apm->ProcessStream(&frame);
    level = gain->stream_analog_level();
    if (pair) {
      if (min_delay_ms >= 0 && at == static_cast<size_t>(min_delay_at) * rate) pair->SetMinimumDelay(min_delay_ms);
      if (!pair->Step(&frame, static_cast<uint32_t>(at), &out)) {
        std::fprintf(stderr, "kolvane_fidelity_stages: the coding modules refused the block at %zu\n", at);
        return 1;
      }
      continue;
    }
    if (!codec) {
      out.insert(out.end(), frame.samples_, frame.samples_ + block);
      continue;
    }
    pending.insert(pending.end(), frame.samples_, frame.samples_ + block);
    if (pending.size() < 2u * block) continue;
    int16_t refresh = 0;
    const int n = TavixRtcZube_Encode(enc, pending.data(), 2 * block, 0, payload.data(), &refresh);
    pending.clear();
    if (n < 0) return 1;
    int16_t type = 0;
    const int got = n > 0 ? TavixRtcZube_Decode(dec, payload.data(), n, decoded.data(), &type)
                          : TavixRtcZube_DecodePlc(dec, decoded.data());
    if (got < 0 || got > static_cast<int>(decoded.size())) return 1;
    out.insert(out.end(), decoded.begin(), decoded.begin() + got);
  }
  if (enc) TavixRtcZube_FreeEncoder(enc);
  if (dec) TavixRtcZube_FreeDecoder(dec);

  kolvane_demo::Pcm result;
  result.rate = rate;
  result.samples = std::move(out);
  if (zube) {
    // The output mixer mixes at the codec's rate and takes the mix to the
    // device's 32 kHz block by block.
    result.samples = Blockwise(result.samples, kZubeRate, kEngineRate);
    result.rate = kEngineRate;
  }
  if (speaker && result.rate != 48000) {
    result.samples = Convert(result.samples, result.rate, 48000);
    result.rate = 48000;
  }
  if (!kolvane_demo::write_wav(argv[2], result)) {
    std::fprintf(stderr, "kolvane_fidelity_stages: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("final analog level %d\n", level);
  return 0;
}
