// Seeds of the receive-side target: frames made by the module's own send side
// (Opus, L16, G.722, RED over Opus, Opus with DTX and comfort noise, AAC-LC)
// from a synthetic voice, played out between arrivals; one with T2's loss
// pattern, one with sequence and timestamp jumps and SSRC changes, one with
// replays and NACK queries.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/seeds/seeds.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace {

using TavixRTC::AudioCodingModule;

struct Frame {
  uint8_t payload_type;
  uint32_t timestamp;
  std::vector<uint8_t> payload;
};

class Collector : public TavixRTC::AudioPacketizationCallback {
 public:
  int32_t SendData(TavixRTC::FrameType, uint8_t pt, uint32_t ts, const uint8_t* data,
                   uint16_t len, const TavixRTC::RTPFragmentationHeader*) override {
    if (len > 0) frames.push_back({pt, ts, std::vector<uint8_t>(data, data + len)});
    return 0;
  }
  std::vector<Frame> frames;
};

// A voiced vowel-like signal with pauses, at |rate|.
std::vector<int16_t> Voice(int rate, int ms) {
  std::vector<int16_t> x(size_t(rate) * ms / 1000);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / rate;
    const bool pause = std::fmod(t, 1.0) > 0.7;
    const double v = std::sin(2 * M_PI * 140 * t) + 0.5 * std::sin(2 * M_PI * 700 * t) +
                     0.25 * std::sin(2 * M_PI * 2300 * t);
    x[i] = pause ? 0 : int16_t(6000 * v);
  }
  return x;
}

std::vector<Frame> Encode(const char* name, int rate, int channels, bool red, bool dtx) {
  TavixRTC::SimulatedClock clock(0);
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  TavixRTC::Config config;
  config.SetContext(&context);
  std::unique_ptr<AudioCodingModule> acm(AudioCodingModule::Create(&config, 0, &clock));
  Collector collector;
  TavixRTC::CodecInst codec;
  if (AudioCodingModule::Codec(name, &codec, rate, channels, -1) < 0) return {};
  if (acm->RegisterSendCodec(codec) < 0) return {};
  acm->RegisterTransportCallback(&collector);
  if (red) acm->SetREDStatus(true);
  if (dtx) acm->SetVAD(true, true, TavixRTC::VADNormal);
  const std::vector<int16_t> voice = Voice(rate, 1500);
  TavixRTC::AudioFrame frame;
  const int block = rate / 100;
  for (size_t at = 0; at + block <= voice.size(); at += block) {
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = channels;
    frame.length_per_channel_ = block;
    frame.rtp_timestamp_ = uint32_t(at);
    for (int i = 0; i < block; ++i) {
      for (int c = 0; c < channels; ++c) frame.samples_[i * channels + c] = voice[at + i];
    }
    acm->Add10MsData(frame);
    acm->Process();
  }
  return collector.frames;
}

// Writes the frames in the target's input form: each frame (op 0, or op 1
// with |ssrc_every|), then playouts every 10 ms of media between them.
std::vector<uint8_t> Script(const std::vector<Frame>& frames, uint8_t setup,
                            const std::vector<bool>& lost, bool jumps, bool controls) {
  kolvane::fuzz::FuzzInputWriter w;
  w.Write<uint8_t>(setup);
  uint16_t seq = 0;
  uint32_t ts = 0;
  // The target's payload-type choice indexes its registration order: the
  // database rows with a payload type. Choices are found by value.
  static const int kRowPayloadTypes[] = {107, 108, 109, 9,  119, 120, 121, 122, 13, 98, 99, 127,
                                         86,  83,  82,  85, 84,  87,  79,  78,  77, 75, 74};
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const uint16_t next_seq = uint16_t(i + (jumps && i > frames.size() / 2 ? 3000 : 0));
    const uint32_t next_ts = f.timestamp + (jumps && i > frames.size() / 3 ? 0x7FFF0000u : 0);
    int choice = 0;
    for (int k = 0; k < int(sizeof kRowPayloadTypes / sizeof(int)); ++k) {
      if (kRowPayloadTypes[k] == f.payload_type) choice = k;
    }
    if (!(i < lost.size() && lost[i])) {
      const bool full = jumps && i % 7 == 0;
      w.Write<uint8_t>(full ? 1 : 0);
      w.Write<uint8_t>(uint8_t(choice));
      w.Write<uint16_t>(uint16_t(next_seq - seq));
      w.Write<uint32_t>(next_ts - ts);
      w.Chunk(f.payload);
      if (full) w.Write<uint32_t>(0x1000u + uint32_t(i / 20));
      seq = next_seq;
      ts = next_ts;
    }
    for (int p = 0; p < 2; ++p) {
      w.Write<uint8_t>(2);
      w.Write<uint8_t>(uint8_t((i + p) % 7));
    }
    if (controls && i % 25 == 24) {
      w.Write<uint8_t>(3);
      w.Write<uint8_t>(uint8_t((i / 25) % 8));
      w.Write<uint32_t>(uint32_t(i * 7));
    }
  }
  return w.bytes();
}

}  // namespace

KOLVANE_FUZZ_SEEDS(netjitter) {
  const char* kTarget = "netjitter_receive_fuzzer";
  const auto opus = Encode("OPUS", 16000, 1, false, false);
  // T2's loss: about one frame in twenty.
  std::vector<bool> lost(opus.size());
  for (size_t i = 0; i < lost.size(); ++i) lost[i] = (i * 7919) % 20 == 3;
  kolvane::fuzz::WriteSeed(kTarget, "opus_t2_loss", Script(opus, 2, lost, false, true));
  kolvane::fuzz::WriteSeed(kTarget, "opus_jumps_ssrc", Script(opus, 0, {}, true, false));
  kolvane::fuzz::WriteSeed(kTarget, "opus_recap_nack", Script(opus, 1 | 2 | 4, {}, false, true));
  kolvane::fuzz::WriteSeed(kTarget, "l16_wb", Script(Encode("L16", 16000, 1, false, false), 0, {}, false, false));
  kolvane::fuzz::WriteSeed(kTarget, "l16_nb_bwe",
                           Script(Encode("L16", 8000, 1, false, false), 4, {}, false, true));
  kolvane::fuzz::WriteSeed(kTarget, "g722", Script(Encode("G722", 16000, 1, false, false), 1, {}, false, true));
  kolvane::fuzz::WriteSeed(kTarget, "red_opus", Script(Encode("OPUS", 16000, 1, true, false), 1, {}, false, false));
  kolvane::fuzz::WriteSeed(kTarget, "opus_dtx_cn",
                           Script(Encode("OPUS", 16000, 1, false, true), 8 | 0x30, {}, false, false));
  kolvane::fuzz::WriteSeed(kTarget, "aac_lc", Script(Encode("AACLC", 48000, 1, false, false), 0, {}, false, false));
}
