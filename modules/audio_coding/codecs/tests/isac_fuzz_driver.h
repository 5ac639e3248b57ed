// Shared by the iSAC decoder fuzz target, its seed writer and a seeded test:
// packets laid out as the encoders lay them out (built from the field
// coders), and one pass of every decoder over arbitrary bytes.
#ifndef MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_FUZZ_DRIVER_H_
#define MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_FUZZ_DRIVER_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/tests/isac_codec_harness.h"
#include "speech_codecs/tests/speech_signal.h"

namespace isac_fuzz {

// A seeded lower-band payload of one (30 ms) or two (60 ms) halves: frame
// length, bandwidth index, then per half the pitch gains and lags, the LPC
// shape and gains and the spectrum.
inline std::vector<uint8_t> LowerBandPacket(uint32_t seed, bool sixty) {
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  TavixRtcIsac_EncodeFrameLen(sixty ? 960 : 480, &s);
  const int16_t bw = static_cast<int16_t>(next() % 24);
  TavixRtcIsac_EncodeReceiveBw(&bw, &s);
  for (int half = 0; half < (sixty ? 2 : 1); ++half) {
    int16_t gains[4];
    double lags[4];
    for (int k = 0; k < 4; ++k) {
      gains[k] = static_cast<int16_t>(next() % 3500);
      lags[k] = 20.0 + (next() % 12000) / 100.0;
    }
    TavixRtcIsac_EncodePitchGain(gains, &s, nullptr);
    TavixRtcIsac_EncodePitchLag(lags, gains, &s, nullptr);
    double lo[6 * 13], hi[6 * 7];
    for (int j = 0; j < 6; ++j) {
      double rc[12], a[13];
      for (int n = 0; n < 12; ++n) rc[n] = ((next() % 2000) / 1000.0 - 1.0) * 0.9 * std::pow(0.8, n);
      TavixRtcIsac_Rc2Poly(rc, 12, a);
      a[0] = 0.002 + (next() % 1000) / 20000.0;
      std::memcpy(lo + 13 * j, a, sizeof(double) * 13);
      TavixRtcIsac_Rc2Poly(rc, 6, a);
      a[0] = 0.005 + (next() % 1000) / 10000.0;
      std::memcpy(hi + 7 * j, a, sizeof(double) * 7);
    }
    TavixRtcIsac_EncodeLpcLb(lo, hi, &s, nullptr, nullptr, nullptr);
    int gain_indices[12];
    TavixRtcIsac_EncodeLpcGainLb(lo, hi, &s, gain_indices);
    int16_t fr[240], fi[240];
    const int amp = 64 + static_cast<int>(next() % 3000);
    for (int i = 0; i < 240; ++i) {
      fr[i] = static_cast<int16_t>(static_cast<int>(next() % (2 * amp + 1)) - amp) / (1 + i / 40);
      fi[i] = static_cast<int16_t>(static_cast<int>(next() % (2 * amp + 1)) - amp) / (1 + i / 40);
    }
    const int16_t mean_gain = static_cast<int16_t>((gains[0] + gains[1] + gains[2] + gains[3]) >> 2);
    if (TavixRtcIsac_EncodeSpec(fr, fi, mean_gain, 0, &s) < 0) break;
  }
  const int n = TavixRtcIsac_EncTerminate(&s);
  return std::vector<uint8_t>(s.stream, s.stream + n);
}

// An upper band: jitter bit, bandwidth, LPC shape and gains, spectrum.
inline std::vector<uint8_t> UpperBandPayload(uint32_t seed, int khz) {
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  TavixRtcIsac_EncodeJitterInfo(static_cast<int32_t>(seed & 1), &s);
  TavixRtcIsac_EncodeBandwidth(khz, &s);
  double vectors[16], out[13 * 5];
  for (int v = 0; v < (khz == 12 ? 2 : 4); ++v) {
    double rc[4] = {0.5 - 0.1 * v, -0.3, 0.2, -0.1 * (seed % 3)}, a[5];
    TavixRtcIsac_Rc2Poly(rc, 4, a);
    std::memcpy(vectors + 4 * v, a + 1, sizeof(double) * 4);
  }
  int shape_indices[16];
  TavixRtcIsac_EncodeLpcUB(vectors, &s, out, khz, shape_indices);
  double gains[6] = {0.01, 0.02, 0.03, 0.02, 0.01, 0.05};
  int indices[6];
  TavixRtcIsac_EncodeLpcGainUb(gains, &s, indices);
  if (khz == 16) TavixRtcIsac_EncodeLpcGainUb(gains, &s, indices);
  int16_t fr[240], fi[240];
  for (int i = 0; i < 240; ++i) {
    fr[i] = static_cast<int16_t>(((seed >> (i % 16)) & 0x3FF) - 512);
    fi[i] = static_cast<int16_t>(((seed >> ((i + 5) % 16)) & 0x3FF) - 512);
  }
  TavixRtcIsac_EncodeSpec(fr, fi, 0, khz == 12 ? 1 : 2, &s);
  const int n = TavixRtcIsac_EncTerminate(&s);
  return std::vector<uint8_t>(s.stream, s.stream + n);
}

inline std::vector<uint8_t> SuperWidebandPacket(uint32_t seed, int khz, int filler) {
  const std::vector<uint8_t> lower = LowerBandPacket(seed, false);
  const std::vector<uint8_t> upper = UpperBandPayload(seed ^ 0x5A5A5A5Au, khz);
  IsacFillerGenerator gen;
  TavixRtcIsac_InitFillerGenerator(&gen, seed);
  std::vector<uint8_t> out(600);
  const int n = TavixRtcIsac_AssembleSwbPayload(lower.data(), static_cast<int>(lower.size()), upper.data(),
                                                static_cast<int>(upper.size()), filler, &gen, out.data(),
                                                static_cast<int>(out.size()));
  out.resize(n > 0 ? n : 0);
  return out;
}

// Every decoder over the bytes, in the order of a packet's fields; each
// stops at its first refusal. Returns a checksum of what was decoded so
// that nothing is optimised away.
inline double DecodeAll(const uint8_t* data, size_t size) {
  double sum = 0.0;
  IsacBitstream s;
  TavixRtcIsac_CopyPayload(&s, data, size);
  int16_t frame = 0, bw = 0;
  if (TavixRtcIsac_DecodeFrameLen(&s, &frame) >= 0 && TavixRtcIsac_DecodeSendBW(&s, &bw) >= 0) {
    for (int half = 0; half < (frame == 960 ? 2 : 1); ++half) {
      int16_t gains[4];
      double lags[4], lo[6 * 13], hi[6 * 7], fr[240], fi[240];
      if (TavixRtcIsac_DecodePitchGain(&s, gains) < 0) break;
      if (TavixRtcIsac_DecodePitchLag(&s, gains, lags) < 0) break;
      if (TavixRtcIsac_DecodeLpc(&s, lo, hi) < 0) break;
      const int16_t mean_gain = static_cast<int16_t>((gains[0] + gains[1] + gains[2] + gains[3]) >> 2);
      const int bytes = TavixRtcIsac_DecodeSpec(&s, mean_gain, 0, fr, fi);
      if (bytes < 0) break;
      sum += lags[0] + lo[0] + hi[0] + fr[0] + fi[239];
      int start = 0, length = 0;
      if (half == 0 && frame == 480 &&
          TavixRtcIsac_FindUpperBand(data, static_cast<int>(size), bytes, &start, &length) == 1) {
        IsacBitstream u;
        TavixRtcIsac_CopyPayload(&u, data + start, static_cast<size_t>(length));
        int khz = 0;
        int32_t jitter = 0;
        double polys[13 * 5];
        if (TavixRtcIsac_DecodeJitterInfo(&u, &jitter) >= 0 && TavixRtcIsac_DecodeBandwidth(&u, &khz) >= 0 &&
            TavixRtcIsac_DecodeInterpolLpcUb(&u, polys, khz) == 0 &&
            TavixRtcIsac_DecodeSpec(&u, 0, khz == 12 ? 1 : 2, fr, fi) >= 0) {
          sum += polys[6] + fr[1];
        }
      }
    }
  }
  // The band decoders through their synthesis; a decoder's states run on
  // over a second copy of the same bytes.
  {
    static IsacLbDecoder lb;
    static IsacUbDecoder ub;
    TavixRtcIsac_InitDecoderLb(&lb);
    TavixRtcIsac_InitDecoderUb(&ub);
    for (int copy = 0; copy < 2; ++copy) {
      float out[960];
      int16_t samples = 0;
      TavixRtcIsac_CopyPayload(&lb.stream, data, size);
      const int bytes = TavixRtcIsac_DecodeLb(out, &lb, &samples, copy);
      if (bytes <= 0) break;
      sum += out[0] + out[samples - 1];
      int start = 0, length = 0;
      if (samples == 480 && TavixRtcIsac_FindUpperBand(data, static_cast<int>(size), bytes, &start, &length) == 1) {
        TavixRtcIsac_CopyPayload(&ub.stream, data + start, static_cast<size_t>(length));
        int khz = 0;
        int32_t jitter = 0;
        if (TavixRtcIsac_DecodeJitterInfo(&ub.stream, &jitter) >= 0 &&
            TavixRtcIsac_DecodeBandwidth(&ub.stream, &khz) >= 0) {
          const int r = khz == 12 ? TavixRtcIsac_DecodeUb12(out, &ub, copy) : TavixRtcIsac_DecodeUb16(out, &ub, copy);
          if (r > 0) sum += out[479];
        }
      }
    }
  }
  // The estimator reads the same payload start.
  IsacBwEstimator bwe;
  TavixRtcIsac_InitBandwidthEstimator(&bwe, 32, size & 1 ? 32 : 16);
  for (uint32_t p = 0; p < 3; ++p) {
    IsacBitstream e;
    TavixRtcIsac_CopyPayload(&e, data, size);
    TavixRtcIsac_EstimateBandwidth(&bwe, &e, size, static_cast<uint16_t>(p), 480 * p, 500 * p + 77, 32,
                                   size & 1 ? 32 : 16);
  }
  int16_t index, jitter;
  TavixRtcIsac_GetDownlinkBwJitIndexImpl(&bwe, &index, &jitter, size & 1 ? 32 : 16);
  return sum + index;
}

// Packets of the encoder itself, from a speech-like signal: named for the
// setting (30 and 60 ms wideband, channel-adaptive with filler,
// super-wideband at 12 and 16 kHz bandwidth, a redundant copy).
struct NamedPacket {
  const char* name;
  std::vector<uint8_t> bytes;
};

inline std::vector<NamedPacket> EncoderPackets() {
  struct Setting {
    const char* name;
    int32_t input_hz;
    int16_t mode;
    int32_t rate;
    int frame_ms;
  };
  static const Setting kSettings[] = {
      {"encoder_wb_30ms", 16000, 1, 32000, 30},     {"encoder_wb_60ms", 16000, 1, 14000, 60},
      {"encoder_wb_adaptive", 16000, 0, 20000, 30}, {"encoder_swb_12khz", 48000, 1, 44000, 30},
      {"encoder_swb_16khz", 32000, 1, 56000, 30},   {"encoder_swb_adaptive", 48000, 0, 56000, 30},
  };
  std::vector<NamedPacket> out;
  for (const Setting& k : kSettings) {
    isac_test::Settings s;
    s.input_hz = k.input_hz;
    s.decoder_hz = k.input_hz == 16000 ? 16000 : 32000;
    s.coding_mode = k.mode;
    s.rate = k.rate;
    s.frame_ms = k.frame_ms;
    const isac_test::Packets packets = isac_test::EncodeAll(s, speech_test::SpeechLike(k.input_hz, 0.6));
    // A packet from the middle, past the start-up.
    if (!packets.empty()) out.push_back({k.name, packets[packets.size() / 2]});
  }
  // The redundant copy of the last 30 ms wideband packet.
  isac_test::Codec c;
  if (c.get() != nullptr && TavixRtcIsac_EncoderInit(c.get(), 1) == 0) {
    const std::vector<int16_t> pcm = speech_test::SpeechLike(16000, 0.3);
    uint8_t packet[kIsacMaxEncodedBytes];
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) TavixRtcIsac_Encode(c.get(), &pcm[at], packet);
    const int n = TavixRtcIsac_GetRedPayload(c.get(), packet);
    if (n > 0) out.push_back({"encoder_wb_redundant", std::vector<uint8_t>(packet, packet + n)});
  }
  return out;
}

// The codec interface over the same bytes, at both decoder rates: the
// payload-start readers, the estimator, and the packet decoded, decoded as
// a redundant copy and decoded again (the decoder's state running on), each
// whole frames or a refusal, never more than the documented output. Returns
// the number of results outside that, 0 for a sound pass.
inline int InterfacePass(const uint8_t* data, size_t size) {
  int faults = 0;
  const int length = size > 4096 ? 4096 : static_cast<int>(size);
  for (int32_t hz : {16000, 32000}) {
    IsacInstance* inst = nullptr;
    if (TavixRtcIsac_Create(&inst) != 0) return 1;
    TavixRtcIsac_SetEncSampRate(inst, hz);
    TavixRtcIsac_SetDecSampRate(inst, hz);
    TavixRtcIsac_EncoderInit(inst, 0);
    TavixRtcIsac_DecoderInit(inst);
    int16_t frame = 0, index = 0, jitter = 0;
    TavixRtcIsac_ReadFrameLen(inst, data, length, &frame);
    TavixRtcIsac_ReadBwIndex(data, length, &index);
    for (uint16_t seq = 0; seq < 3; ++seq) {
      TavixRtcIsac_UpdateBwEstimate(inst, data, length, seq, 480u * seq, 500u * seq + 31);
    }
    if (TavixRtcIsac_GetDownLinkBwIndex(inst, &index, &jitter) != 0 || index < 0 || index > 23) ++faults;
    // One guard sample past the documented output.
    int16_t out[kIsacMaxDecodedSamples + 1];
    for (int pass = 0; pass < 3; ++pass) {
      out[kIsacMaxDecodedSamples] = 0x1234;
      int16_t type = 7;
      const int n = pass == 1 ? TavixRtcIsac_DecodeRcu(inst, data, length, out, &type)
                              : TavixRtcIsac_Decode(inst, data, length, out, &type);
      const int frame_samples = hz / 1000 * 30;
      if (n != -1 && (n <= 0 || n % frame_samples != 0 || n > kIsacMaxDecodedSamples)) ++faults;
      if (out[kIsacMaxDecodedSamples] != 0x1234 || type != 0) ++faults;
    }
    if (TavixRtcIsac_DecodePlc(inst, out, static_cast<int>(size % 5) - 1) > kIsacMaxDecodedSamples) ++faults;
    TavixRtcIsac_Free(inst);
  }
  return faults;
}

}  // namespace isac_fuzz

#endif  // MODULES_AUDIO_CODING_CODECS_TESTS_ISAC_FUZZ_DRIVER_H_
