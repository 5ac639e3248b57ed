// Shared pieces of the coding-module tests: a recording packetization
// callback, fake neighbour encoders, a module with its engine context, and
// blocks of speech.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_coding/common/tests/audio_measures.h"
#include "modules/audio_coding/main/acm2/acm_speech_encoders.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace test {

struct SentFrame {
  int frame_type;
  int payload_type;
  uint32_t timestamp;
  std::vector<uint8_t> payload;
  // Fragments of a RED packet: offset, length, time difference, payload type.
  std::vector<std::vector<uint32_t>> fragments;
};

class RecordingTransport : public AudioPacketizationCallback, public ACMVADCallback {
 public:
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                   const uint8_t* payload, uint16_t len,
                   const RTPFragmentationHeader* fragmentation) override {
    SentFrame f{int(frame_type), payload_type, timestamp, {}, {}};
    if (fragmentation) {
      for (int i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
        const uint32_t off = fragmentation->fragmentationOffset[i];
        const uint32_t n = fragmentation->fragmentationLength[i];
        f.fragments.push_back({off, n, fragmentation->fragmentationTimeDiff[i],
                               fragmentation->fragmentationPlType[i]});
        f.payload.insert(f.payload.end(), payload + off, payload + off + n);
      }
    } else {
      f.payload.assign(payload, payload + len);
    }
    frames.push_back(f);
    return 0;
  }
  int32_t InFrameType(int16_t type) override {
    types.push_back(type);
    return 0;
  }
  // The RFC 2198 header of the last RED packet: one 4-byte block header per
  // redundant fragment (F bit and payload type, then 14 bits of time offset
  // and 10 of length), then the primary's payload type.
  static std::vector<uint8_t> Rfc2198Header(const SentFrame& f) {
    std::vector<uint8_t> h;
    for (size_t i = 1; i < f.fragments.size(); ++i) {
      const uint32_t word = (f.fragments[i][2] << 10) | f.fragments[i][1];
      h.push_back(uint8_t(0x80 | f.fragments[i][3]));
      h.push_back(uint8_t(word >> 16));
      h.push_back(uint8_t(word >> 8));
      h.push_back(uint8_t(word));
    }
    if (!f.fragments.empty()) h.push_back(uint8_t(f.fragments[0][3]));
    return h;
  }
  std::vector<SentFrame> frames;
  std::vector<int> types;
};

// Deterministic fake encoders for the codecs whose adapters are not built
// here: payload bytes follow the samples, so equal input gives equal bytes.
struct FakeSpeechEncoders {
  static int bytes;         // payload length of a normal frame
  static int silk_primary;  // SILK primary part (the rest is the low-bit-rate tail)
  static int zube_mode;     // 0 normal, 1 empty frame, 2 DTX frame
  static int last_low_power;
  static int last_rate;
  static int live;

  static void Fill(const int16_t* pcm, int samples, int n, uint8_t* out) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < samples; ++i) h = (h ^ uint16_t(pcm[i])) * 16777619u;
    for (int k = 0; k < n; ++k) out[k] = uint8_t(h >> (8 * (k % 4))) ^ uint8_t(k);
  }
  static int Create(void** h) {
    *h = new int(0);
    ++live;
    return 0;
  }
  static int Free(void* h) {
    delete static_cast<int*>(h);
    --live;
    return 0;
  }
  static int SilkCreate(void** h, int, int rate) {
    last_rate = rate;
    return Create(h);
  }
  static int SilkInit(void*) { return 0; }
  static int SilkEncode(void*, const int16_t* pcm, int samples, int max_bytes, uint16_t* primary,
                        uint8_t* out) {
    if (bytes > max_bytes) return -1;
    Fill(pcm, samples, bytes, out);
    *primary = uint16_t(silk_primary < 0 ? bytes : silk_primary);
    return bytes;
  }
  static int ZubeCreate(void** h, int, int rate, int low_power) {
    last_low_power = low_power;
    last_rate = rate;
    return Create(h);
  }
  static int ZubeInit(void*, int) { return 0; }
  static int ZubeEncode(void*, const int16_t* pcm, int samples, int max_bytes, uint8_t* out,
                        int16_t* dtx) {
    if (zube_mode == 2) {
      *dtx = 1;
      return 0;
    }
    if (zube_mode == 1) return 0;
    if (bytes > max_bytes) return -1;
    Fill(pcm, samples, bytes, out);
    return bytes;
  }
  static int HvxcInit(void*, int rate) {
    last_rate = rate;
    return 0;
  }
  static int HvxcEncode(void*, const int16_t* pcm, int samples, int max_bytes, uint8_t* out) {
    if (bytes > max_bytes) return -1;
    Fill(pcm, samples, bytes, out);
    return bytes;
  }
  static const acm2::AcmSpeechEncoderAdapters* Table() {
    static const acm2::AcmSpeechEncoderAdapters table = {
        &SilkCreate, &SilkInit, &SilkEncode, &Free, &ZubeCreate, &ZubeInit, &ZubeEncode, &Free,
        &Create,     &HvxcInit, &HvxcEncode, &Free, nullptr};
    return &table;
  }
  static void Reset() {
    bytes = 20;
    silk_primary = -1;
    zube_mode = 0;
    last_low_power = -1;
    last_rate = -1;
  }
};

// Installs the fakes for the lifetime of a test.
class WithFakeEncoders {
 public:
  WithFakeEncoders() {
    FakeSpeechEncoders::Reset();
    acm2::SetAcmSpeechEncoderAdapters(FakeSpeechEncoders::Table());
  }
  ~WithFakeEncoders() { acm2::SetAcmSpeechEncoderAdapters(nullptr); }
};

// A send module over its own engine context.
class SendModule {
 public:
  SendModule() : context_(&parameters_) {
    config_.SetContext(&context_);
    acm_.reset(AudioCodingModule::Create(&config_, 7));
    acm_->RegisterTransportCallback(&transport_);
    acm_->RegisterVADCallback(&transport_);
  }
  AudioCodingModule* acm() { return acm_.get(); }
  RecordingTransport& transport() { return transport_; }
  tavix::media::MediaEngineParameterCollection& parameters() { return parameters_; }
  const Config* config() const { return &config_; }

  int Register(const char* name, int rate, int channels, int pacsize = -1, int pltype = -1,
               int bit_rate = -1) {
    CodecInst c;
    if (AudioCodingModule::Codec(name, &c, rate, channels, bit_rate) < 0) return -100;
    if (pacsize >= 0) c.pacsize = pacsize;
    if (pltype >= 0) c.pltype = pltype;
    if (bit_rate == -1) c.rate = c.rate;  // the row's rate
    return acm_->RegisterSendCodec(c);
  }

  // Feeds interleaved audio in 10 ms blocks, calling Process after each.
  void Feed(const std::vector<int16_t>& audio, int rate, int channels, uint32_t first_ts = 0) {
    const int block = rate / 100;
    AudioFrame frame;
    for (size_t at = 0; at + size_t(block * channels) <= audio.size(); at += block * channels) {
      frame.sample_rate_hz_ = rate;
      frame.num_channels_ = channels;
      frame.length_per_channel_ = block;
      frame.rtp_timestamp_ = first_ts + uint32_t(at / channels);
      std::memcpy(frame.samples_, &audio[at], sizeof(int16_t) * block * channels);
      ASSERT_EQ(0, acm_->Add10MsData(frame));
      ASSERT_GE(acm_->Process(), 0);
    }
  }

 private:
  tavix::media::MediaEngineParameterCollection parameters_;
  tavix::media::MediaEngineContext context_;
  Config config_;
  RecordingTransport transport_;
  std::unique_ptr<AudioCodingModule> acm_;
};

// |audio| (mono or interleaved) converted block by block from |in_rate| to
// |out_rate| with a resampler of its own.
inline std::vector<int16_t> Resampled(const std::vector<int16_t>& audio, int in_rate, int out_rate,
                                      int channels) {
  if (in_rate == out_rate) return audio;
  PushResampler resampler;
  resampler.InitializeIfNeeded(in_rate, out_rate, channels);
  std::vector<int16_t> out;
  const int in_block = in_rate / 100 * channels;
  std::vector<int16_t> buf(out_rate / 100 * channels);
  for (size_t at = 0; at + in_block <= audio.size(); at += in_block) {
    const int n = resampler.Resample(&audio[at], in_block, buf.data(), int(buf.size()));
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

inline std::vector<int16_t> Interleave(const std::vector<int16_t>& left,
                                       const std::vector<int16_t>& right) {
  std::vector<int16_t> out(2 * std::min(left.size(), right.size()));
  for (size_t i = 0; i < out.size() / 2; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
  return out;
}

inline std::vector<int16_t> Channel(const std::vector<int16_t>& stereo, int c) {
  std::vector<int16_t> out(stereo.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = stereo[2 * i + c];
  return out;
}

// The payloads of the frames that carried bytes.
inline std::vector<std::vector<uint8_t>> Payloads(const RecordingTransport& t) {
  std::vector<std::vector<uint8_t>> out;
  for (const SentFrame& f : t.frames)
    if (!f.payload.empty()) out.push_back(f.payload);
  return out;
}

}  // namespace test
}  // namespace TavixRTC
