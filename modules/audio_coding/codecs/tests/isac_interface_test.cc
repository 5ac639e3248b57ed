// The iSAC interface: instances and their defaults, the refusals before
// initialisation, the size and rate limits, rate control, sampling rates,
// the packet layouts each side writes and reads (filler, lost and damaged
// upper bands, cut packets), re-coding and the redundant copy.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/tests/isac_codec_harness.h"
#include "tests/support/test_data.h"

namespace {

using isac_test::Codec;
using isac_test::Packets;
using isac_test::Settings;

// Speech at a rate (16000 or 48000, from the recording of that rate; a
// 32 kHz signal takes every 48 kHz one's two of three), or seeded noise
// shaped like it when the recordings are missing.
std::vector<int16_t> Speech(const char* base, int32_t hz, int seconds) {
  kolvane::test::Wav wav;
  const std::string name = std::string(base) + (hz == 16000 ? "_16k.wav" : "_48k.wav");
  std::vector<int16_t> out;
  if (kolvane::test::ReadWav(kolvane::test::SpeechFile(name), &wav) && wav.channels == 1) {
    const size_t n = std::min(wav.samples.size(), static_cast<size_t>(wav.sample_rate) * seconds);
    if (hz == 32000) {
      for (size_t i = 0; i < n; ++i) {
        if (i % 3 != 2) out.push_back(wav.samples[i]);
      }
    } else {
      out.assign(wav.samples.begin(), wav.samples.begin() + static_cast<long>(n));
    }
    return out;
  }
  uint32_t seed = 9;
  double y = 0;
  for (int i = 0; i < hz * seconds; ++i) {
    seed = seed * 1664525u + 1013904223u;
    y = 0.9 * y + static_cast<double>(static_cast<int32_t>(seed >> 16) - 32768) * 0.05;
    out.push_back(static_cast<int16_t>(y * ((i / 1600) % 3 == 0 ? 0.1 : 1.0)));
  }
  return out;
}

TEST(IsacInterface, InstanceDefaultsAndVersion) {
  char text[8];
  std::memset(text, 'x', sizeof(text));
  TavixRtcIsac_version(text);
  EXPECT_STREQ(text, "4.3.0");
  EXPECT_EQ(text[6], 'x');  // 6 bytes, terminator included

  int bytes = 0;
  ASSERT_EQ(TavixRtcIsac_AssignSize(&bytes), 0);
  EXPECT_EQ(bytes, static_cast<int>(sizeof(IsacInstance)));
  std::unique_ptr<double[]> memory(new double[bytes / sizeof(double) + 1]);
  IsacInstance* inst = nullptr;
  EXPECT_EQ(TavixRtcIsac_Assign(&inst, nullptr), -1);
  ASSERT_EQ(TavixRtcIsac_Assign(&inst, memory.get()), 0);
  EXPECT_EQ(inst->bandwidth_khz, 8);
  EXPECT_EQ(inst->enc_rate_khz, 16);
  EXPECT_EQ(inst->dec_rate_khz, 16);
  EXPECT_EQ(inst->input_rate, 16000);
  EXPECT_EQ(inst->init_flags, 0);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(inst), 0);
  EXPECT_EQ(TavixRtcIsac_EncSampRate(inst), 16000);
  EXPECT_EQ(TavixRtcIsac_DecSampRate(inst), 16000);
  EXPECT_EQ(TavixRtcIsac_Free(inst), 0);  // assigned memory stays the caller's
}

TEST(IsacInterface, EachSideRefusesUntilInitialised) {
  Codec c;
  ASSERT_NE(c.get(), nullptr);
  int16_t index = 99, jitter = 99;
  EXPECT_EQ(TavixRtcIsac_GetDownLinkBwIndex(c.get(), &index, &jitter), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6610);
  EXPECT_EQ(index, 99);

  const std::vector<int16_t> block(160, 100);
  uint8_t out[kIsacMaxEncodedBytes];
  EXPECT_EQ(TavixRtcIsac_Encode(c.get(), block.data(), out), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6410);
  const uint8_t packet[20] = {0x12, 0x34};
  int16_t decoded[kIsacMaxDecodedSamples], type = 5;
  EXPECT_EQ(TavixRtcIsac_Decode(c.get(), packet, 20, decoded, &type), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6610);
  EXPECT_EQ(TavixRtcIsac_UpdateBwEstimate(c.get(), packet, 20, 1, 0, 0), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6610);
  for (int16_t (*call)(IsacInstance*, int16_t) : {TavixRtcIsac_UpdateUplinkBw, TavixRtcIsac_SetMaxPayloadSize}) {
    TavixRtcIsac_DecoderInit(c.get());  // the decoder side does not open the encoder's
    c->error_code = 0;
    EXPECT_EQ(call(c.get(), 5), -1);
    EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6410);
  }
  EXPECT_EQ(TavixRtcIsac_SetMaxRate(c.get(), 32000), -1);
  EXPECT_EQ(TavixRtcIsac_GetRedPayload(c.get(), out), -1);
  EXPECT_EQ(TavixRtcIsac_GetNewBitStream(c.get(), 0, 0, 32000, out, 0), -1);
  EXPECT_EQ(TavixRtcIsac_EncoderInit(c.get(), 2), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6420);

  // Decoder initialised: the index can be asked for.
  EXPECT_EQ(TavixRtcIsac_GetDownLinkBwIndex(c.get(), &index, &jitter), 0);
  EXPECT_GE(index, 0);
  EXPECT_LE(index, 23);
  EXPECT_EQ(TavixRtcIsac_Decode(c.get(), packet, 0, decoded, &type), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6620);
  EXPECT_EQ(type, 0);
}

TEST(IsacInterface, LostFramesAreSilence) {
  struct Case {
    int32_t hz;
    int lost;
    int samples;
  };
  const Case cases[] = {{32000, 5, 1920}, {32000, 1, 960}, {16000, 2, 960}, {16000, 1, 480},
                        {16000, 0, 0},    {32000, -1, 0}, {16000, -7, 0}};
  for (const Case& k : cases) {
    Codec c;
    ASSERT_EQ(TavixRtcIsac_SetDecSampRate(c.get(), k.hz), 0);
    ASSERT_EQ(TavixRtcIsac_DecoderInit(c.get()), 0);
    std::vector<int16_t> out(kIsacMaxDecodedSamples + 8, 0x5555);
    EXPECT_EQ(TavixRtcIsac_DecodePlc(c.get(), out.data(), k.lost), k.samples) << k.hz << " " << k.lost;
    for (int i = 0; i < k.samples; ++i) ASSERT_EQ(out[i], 0) << i;
    for (size_t i = static_cast<size_t>(k.samples); i < out.size(); ++i) ASSERT_EQ(out[i], 0x5555) << i;
  }
}

TEST(IsacInterface, SizeAndRateLimits) {
  struct Case {
    int32_t hz;
    bool payload;  // SetMaxPayloadSize, else SetMaxRate
    int32_t value;
    int16_t result;
    int16_t applied;
  };
  const Case cases[] = {
      {16000, true, 50, -1, 120},       {16000, true, 399, 0, 399},     {16000, true, 401, -1, 400},
      {32000, true, 600, 0, 600},       {32000, true, 700, -1, 600},    {16000, false, 64000, -1, 200},
      {16000, false, 31999, -1, 120},   {16000, false, 40000, 0, 150},  {16000, false, 53400, 0, 200},
      {32000, false, 10000000, -1, 600}, {32000, false, 20000, -1, 120}, {32000, false, 96000, 0, 360},
  };
  for (const Case& k : cases) {
    Codec c;
    ASSERT_EQ(TavixRtcIsac_SetEncSampRate(c.get(), k.hz), 0);
    ASSERT_EQ(TavixRtcIsac_EncoderInit(c.get(), 1), 0);
    const int16_t r = k.payload ? TavixRtcIsac_SetMaxPayloadSize(c.get(), static_cast<int16_t>(k.value))
                                : TavixRtcIsac_SetMaxRate(c.get(), k.value);
    EXPECT_EQ(r, k.result) << k.hz << " " << k.value;
    EXPECT_EQ(k.payload ? c->max_payload_bytes : c->max_rate_bytes, k.applied) << k.hz << " " << k.value;
  }
  // The lower band's share at 16 kHz bandwidth: 4/5 above 250 bytes, 2/5 +
  // 100 above 200, else 20 less; the upper band gets the whole.
  Codec c;
  ASSERT_EQ(TavixRtcIsac_SetEncSampRate(c.get(), 32000), 0);
  ASSERT_EQ(TavixRtcIsac_EncoderInit(c.get(), 1), 0);
  const int16_t sizes[][2] = {{600, 480}, {230, 192}, {150, 130}};
  for (const auto& s : sizes) {
    EXPECT_EQ(TavixRtcIsac_SetMaxPayloadSize(c.get(), s[0]), 0);
    EXPECT_EQ(c->lb_enc.payload_limit30, s[1]) << s[0];
    EXPECT_EQ(c->ub_enc.max_payload_bytes, s[0]);
  }
}

TEST(IsacInterface, ControlRefusalsAndTheUplinkRate) {
  Codec c;
  ASSERT_EQ(TavixRtcIsac_EncoderInit(c.get(), 0), 0);
  EXPECT_EQ(TavixRtcIsac_Control(c.get(), 32000, 30), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6020);
  EXPECT_EQ(TavixRtcIsac_ControlBwe(c.get(), 20000, 45, 0), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6040);
  EXPECT_EQ(TavixRtcIsac_ControlBwe(c.get(), 20000, 60, 1), 0);
  EXPECT_EQ(TavixRtcIsac_GetNewFrameLen(c.get()), 960);
  int32_t rate = 0;
  EXPECT_EQ(TavixRtcIsac_GetUplinkBw(c.get(), &rate), 0);
  EXPECT_EQ(rate, 20000);

  ASSERT_EQ(TavixRtcIsac_EncoderInit(c.get(), 1), 0);
  EXPECT_EQ(TavixRtcIsac_ControlBwe(c.get(), 20000, 30, 0), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6020);
  EXPECT_EQ(TavixRtcIsac_Control(c.get(), 9999, 30), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6030);
  EXPECT_EQ(TavixRtcIsac_Control(c.get(), 20000, 45), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6040);
  EXPECT_EQ(TavixRtcIsac_Control(c.get(), 20000, 60), 0);
  EXPECT_EQ(c->lb_enc.bottleneck, 20000.0);
  EXPECT_EQ(TavixRtcIsac_GetNewFrameLen(c.get()), 960);

  // Super-wideband: 60 ms frames only without an upper band; the uplink
  // rate read back through its bands.
  ASSERT_EQ(TavixRtcIsac_SetEncSampRate(c.get(), 48000), 0);
  ASSERT_EQ(TavixRtcIsac_EncoderInit(c.get(), 1), 0);
  EXPECT_EQ(TavixRtcIsac_Control(c.get(), 50000, 60), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6040);
  EXPECT_EQ(TavixRtcIsac_Control(c.get(), 60000, 30), -1);  // no split above 56000
  struct Up {
    int32_t set, read;
    int16_t bandwidth;
  };
  for (const Up& u : {Up{36000, 32000, 8}, Up{47000, 45000, 12}, Up{37999, 32000, 8}, Up{38000, 38000, 12}, Up{50000, 50000, 16},
                      Up{56000, 56000, 16}}) {
    ASSERT_EQ(TavixRtcIsac_Control(c.get(), u.set, 30), 0) << u.set;
    EXPECT_EQ(TavixRtcIsac_GetUplinkBw(c.get(), &rate), 0);
    EXPECT_EQ(rate, u.read) << u.set;
    EXPECT_EQ(c->bandwidth_khz, u.bandwidth) << u.set;
  }
  EXPECT_EQ(TavixRtcIsac_GetNewFrameLen(c.get()), 3 * 480);
  // The split of 38000 and 50000 as the rate model gives it.
  ASSERT_EQ(TavixRtcIsac_Control(c.get(), 38000, 30), 0);
  EXPECT_EQ(c->lb_enc.bottleneck, 29000.0);
  EXPECT_EQ(c->ub_enc.bottleneck, 25000.0);
  ASSERT_EQ(TavixRtcIsac_Control(c.get(), 50000, 30), 0);
  EXPECT_EQ(c->lb_enc.bottleneck, 31000.0);
  EXPECT_EQ(c->ub_enc.bottleneck, 28000.0);
  // Rising from 8 kHz at 16 kHz bandwidth: the upper buffer 48 samples ahead.
  ASSERT_EQ(TavixRtcIsac_Control(c.get(), 30000, 30), 0);
  EXPECT_EQ(c->bandwidth_khz, 8);
  ASSERT_EQ(TavixRtcIsac_Control(c.get(), 54000, 30), 0);
  EXPECT_EQ(c->ub_enc.buffer_index, c->lb_enc.buffer_index + 48);

  EXPECT_EQ(TavixRtcIsac_SetEncSampRate(c.get(), 8000), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6050);
  EXPECT_EQ(TavixRtcIsac_SetDecSampRate(c.get(), 48000), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6050);
}

TEST(IsacInterface, PayloadStartFieldsNeedTenBytes) {
  Settings s;
  const Packets packets = isac_test::EncodeAll(s, Speech("en_male", 16000, 1));
  ASSERT_GE(packets.size(), 10u);
  const std::vector<uint8_t>& p = packets[5];
  Codec c;
  ASSERT_EQ(TavixRtcIsac_DecoderInit(c.get()), 0);
  int16_t samples = 0, index = -5;
  EXPECT_EQ(TavixRtcIsac_ReadFrameLen(c.get(), p.data(), static_cast<int>(p.size()), &samples), 0);
  EXPECT_EQ(samples, 480);
  EXPECT_EQ(TavixRtcIsac_ReadBwIndex(p.data(), static_cast<int>(p.size()), &index), 0);
  EXPECT_GE(index, 0);
  EXPECT_LE(index, 23);
  ASSERT_EQ(TavixRtcIsac_SetDecSampRate(c.get(), 32000), 0);
  EXPECT_EQ(TavixRtcIsac_ReadFrameLen(c.get(), p.data(), static_cast<int>(p.size()), &samples), 0);
  EXPECT_EQ(samples, 960);  // counted at the decoder's rate
  // Nine bytes are too few, even when a buffer behind them would hold more.
  samples = 7;
  EXPECT_EQ(TavixRtcIsac_ReadFrameLen(c.get(), p.data(), 9, &samples), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6620);
  EXPECT_EQ(samples, 7);
  EXPECT_EQ(TavixRtcIsac_ReadBwIndex(p.data(), 9, &index), -1);
  EXPECT_EQ(TavixRtcIsac_UpdateBwEstimate(c.get(), p.data(), 9, 1, 0, 0), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6620);
  EXPECT_EQ(TavixRtcIsac_UpdateBwEstimate(c.get(), p.data(), static_cast<int>(p.size()), 1, 480, 500), 0);
  // Longer than any packet: the estimator refuses it.
  std::vector<uint8_t> huge(p);
  huge.resize(601);
  EXPECT_EQ(TavixRtcIsac_UpdateBwEstimate(c.get(), huge.data(), 601, 2, 960, 1000), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6730);
  // A frame-length symbol no encoder writes, and a code value below every
  // symbol.
  IsacBitstream zero_symbol;
  TavixRtcIsac_ResetBitstream(&zero_symbol);
  const int symbol = 0;
  TavixRtcIsac_EncHistMulti(&zero_symbol, &symbol, TavixRtcIsac_kFrameLengthCdfPtr, 1);
  TavixRtcIsac_EncTerminate(&zero_symbol);
  EXPECT_EQ(TavixRtcIsac_ReadFrameLen(c.get(), zero_symbol.stream, 10, &samples), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6630);
  const uint8_t zeros[10] = {0};
  EXPECT_EQ(TavixRtcIsac_ReadFrameLen(c.get(), zeros, 10, &samples), -1);
  EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6640);
}

// Wideband and super-wideband packets of every setting decode to their
// frames, stay inside their limits and read back their frame length.
TEST(IsacInterface, PacketsOfEverySettingDecode) {
  struct Case {
    int32_t input_hz, decoder_hz;
    int16_t mode;
    int32_t rate;
    int frame_ms;
    int max_bytes;
  };
  const Case cases[] = {
      {16000, 16000, 1, 32000, 30, 200}, {16000, 16000, 1, 10000, 60, 400}, {16000, 16000, 0, 32000, 30, 400},
      {16000, 32000, 1, 24000, 30, 200}, {32000, 32000, 1, 56000, 30, 600}, {48000, 32000, 1, 40000, 30, 600},
      {48000, 32000, 0, 56000, 30, 600}, {32000, 16000, 1, 45000, 30, 600}, {48000, 32000, 1, 32000, 60, 600},
      {16000, 32000, 1, 12000, 60, 400},  // 60 ms at 32 kHz: 1920 samples, the upper band silent
  };
  for (const Case& k : cases) {
    Settings s;
    s.input_hz = k.input_hz;
    s.decoder_hz = k.decoder_hz;
    s.coding_mode = k.mode;
    s.rate = k.rate;
    s.frame_ms = k.frame_ms;
    std::vector<int> results;
    const std::vector<int16_t> pcm = Speech("en_male", k.input_hz, 2);
    const Packets packets = isac_test::EncodeAll(s, pcm, &results);
    ASSERT_GT(packets.size(), 10u) << k.input_hz << " " << k.rate;
    for (int r : results) ASSERT_GE(r, 0);
    Codec dec;
    ASSERT_EQ(TavixRtcIsac_SetDecSampRate(dec.get(), k.decoder_hz), 0);
    ASSERT_EQ(TavixRtcIsac_DecoderInit(dec.get()), 0);
    int16_t out[kIsacMaxDecodedSamples];
    size_t total = 0;
    for (const std::vector<uint8_t>& p : packets) {
      EXPECT_LE(static_cast<int>(p.size()), k.max_bytes);
      int16_t type = 3, frame = 0;
      const int n = TavixRtcIsac_Decode(dec.get(), p.data(), static_cast<int>(p.size()), out, &type);
      ASSERT_GT(n, 0) << k.input_hz << " " << k.rate << " " << TavixRtcIsac_GetErrorCode(dec.get());
      EXPECT_EQ(type, 0);
      ASSERT_EQ(TavixRtcIsac_ReadFrameLen(dec.get(), p.data(), static_cast<int>(p.size()), &frame), 0);
      EXPECT_EQ(n, frame);
      total += static_cast<size_t>(n);
    }
    // As many samples out as went in (at the decoder's rate), less the
    // blocks of the frame still collecting.
    const size_t in_at_decoder = pcm.size() * static_cast<size_t>(k.decoder_hz) / static_cast<size_t>(k.input_hz);
    EXPECT_LE(total, in_at_decoder);
    EXPECT_GE(total + static_cast<size_t>(k.decoder_hz / 1000 * 60), in_at_decoder) << k.input_hz << " " << k.rate;
  }
}

// A packet whose upper band is gone, filler alone or damaged: the lower
// band decodes as it would alone and the upper band is silent.
TEST(IsacInterface, LostOrDamagedUpperBandLeavesTheLowerBand) {
  Settings s;
  s.input_hz = 32000;
  s.decoder_hz = 32000;
  s.rate = 56000;
  const std::vector<int16_t> pcm = Speech("en_female", 32000, 2);
  const Packets packets = isac_test::EncodeAll(s, pcm);
  ASSERT_GT(packets.size(), 20u);
  enum Variant { kWhole, kLowerOnly, kFiller, kFlipped, kVariants };
  std::vector<std::vector<int16_t>> outputs(kVariants);
  std::vector<std::unique_ptr<Codec>> decoders;
  for (int v = 0; v < kVariants; ++v) {
    decoders.emplace_back(new Codec);
    ASSERT_EQ(TavixRtcIsac_SetDecSampRate(decoders[v]->get(), 32000), 0);
    ASSERT_EQ(TavixRtcIsac_DecoderInit(decoders[v]->get()), 0);
  }
  int with_upper = 0;
  for (const std::vector<uint8_t>& p : packets) {
    int16_t out[kIsacMaxDecodedSamples], type;
    // The lower band's length, as its own decoder counts it.
    float lower[960];
    int16_t frame = 0;
    std::unique_ptr<IsacLbDecoder> scratch(new IsacLbDecoder);
    TavixRtcIsac_InitDecoderLb(scratch.get());
    TavixRtcIsac_CopyPayload(&scratch->stream, p.data(), p.size());
    const int lower_bytes = TavixRtcIsac_DecodeLb(lower, scratch.get(), &frame, 0);
    ASSERT_GT(lower_bytes, 0);
    ASSERT_LE(lower_bytes, static_cast<int>(p.size()));
    if (lower_bytes < static_cast<int>(p.size()) && p[lower_bytes] > 5) ++with_upper;
    std::vector<uint8_t> variants[kVariants];
    variants[kWhole] = p;
    variants[kLowerOnly].assign(p.begin(), p.begin() + lower_bytes);
    variants[kFiller] = variants[kLowerOnly];
    for (uint8_t b : {4, 0xA7, 0x31, 0x09}) variants[kFiller].push_back(b);
    variants[kFlipped] = p;
    if (lower_bytes + 3 < static_cast<int>(p.size())) variants[kFlipped][lower_bytes + 2] ^= 0x20;
    for (int v = 0; v < kVariants; ++v) {
      const int n = TavixRtcIsac_Decode(decoders[v]->get(), variants[v].data(), static_cast<int>(variants[v].size()),
                                        out, &type);
      ASSERT_EQ(n, 960) << v << " " << TavixRtcIsac_GetErrorCode(decoders[v]->get());
      outputs[v].insert(outputs[v].end(), out, out + n);
    }
  }
  EXPECT_GT(with_upper, static_cast<int>(packets.size()) * 3 / 4);
  EXPECT_EQ(outputs[kFiller], outputs[kLowerOnly]);
  EXPECT_EQ(outputs[kFlipped], outputs[kLowerOnly]);
  EXPECT_NE(outputs[kWhole], outputs[kLowerOnly]);
}

// Without room for its upper band a super-wideband packet goes out as a
// wideband one, the uncounted 0 byte after it inside the 601-byte buffer.
TEST(IsacInterface, SuperWidebandPacketWithoutItsUpperBand) {
  Codec c, dec;
  ASSERT_EQ(TavixRtcIsac_SetEncSampRate(c.get(), 32000), 0);
  ASSERT_EQ(TavixRtcIsac_EncoderInit(c.get(), 1), 0);
  ASSERT_EQ(TavixRtcIsac_Control(c.get(), 56000, 30), 0);
  ASSERT_EQ(TavixRtcIsac_SetMaxPayloadSize(c.get(), 120), 0);
  ASSERT_EQ(TavixRtcIsac_SetDecSampRate(dec.get(), 32000), 0);
  ASSERT_EQ(TavixRtcIsac_DecoderInit(dec.get()), 0);
  const std::vector<int16_t> pcm = Speech("en_female", 32000, 2);
  uint8_t packet[kIsacMaxEncodedBytes];
  int without = 0, packets = 0;
  for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
    std::memset(packet, 0xAA, sizeof(packet));
    const int n = TavixRtcIsac_Encode(c.get(), &pcm[at], packet);
    ASSERT_GE(n, 0);
    if (n == 0) continue;
    ++packets;
    ASSERT_LE(n, 120);
    float lower[960];
    int16_t frame = 0;
    std::unique_ptr<IsacLbDecoder> lb(new IsacLbDecoder);
    TavixRtcIsac_InitDecoderLb(lb.get());
    TavixRtcIsac_CopyPayload(&lb->stream, packet, static_cast<size_t>(n));
    const int lower_bytes = TavixRtcIsac_DecodeLb(lower, lb.get(), &frame, 0);
    ASSERT_GT(lower_bytes, 0);
    if (lower_bytes == n) {
      ++without;
      EXPECT_EQ(packet[n], 0);
      // Its redundant copy has no upper band either: the saved one is of
      // an older packet.
      uint8_t red[kIsacMaxEncodedBytes];
      const int r = TavixRtcIsac_GetRedPayload(c.get(), red);
      ASSERT_GT(r, 0);
      TavixRtcIsac_InitDecoderLb(lb.get());
      TavixRtcIsac_CopyPayload(&lb->stream, red, static_cast<size_t>(r));
      EXPECT_EQ(TavixRtcIsac_DecodeLb(lower, lb.get(), &frame, 1), r);
    }
    int16_t out[kIsacMaxDecodedSamples], type;
    ASSERT_EQ(TavixRtcIsac_Decode(dec.get(), packet, n, out, &type), 960);
  }
  EXPECT_GT(packets, 50);
  EXPECT_GT(without, 0);
}

// After wideband-only packets the 12 kHz upper band stays silent for two
// frames while its filters settle, then is heard.
TEST(IsacInterface, TwelveKilohertzBandWaitsTwoFramesAfterWidebandOnly) {
  Settings s;
  s.input_hz = 32000;
  s.decoder_hz = 32000;
  s.rate = 44000;
  const Packets packets = isac_test::EncodeAll(s, Speech("en_female", 32000, 2));
  ASSERT_GT(packets.size(), 30u);
  // The packets from 20 on, the first cut to its lower band.
  std::vector<std::vector<uint8_t>> lower_only;
  for (size_t i = 20; i < 24; ++i) {
    float lower[960];
    int16_t frame = 0;
    std::unique_ptr<IsacLbDecoder> lb(new IsacLbDecoder);
    TavixRtcIsac_InitDecoderLb(lb.get());
    TavixRtcIsac_CopyPayload(&lb->stream, packets[i].data(), packets[i].size());
    const int lower_bytes = TavixRtcIsac_DecodeLb(lower, lb.get(), &frame, 0);
    ASSERT_GT(lower_bytes, 0);
    ASSERT_LT(lower_bytes, static_cast<int>(packets[i].size()));  // an upper band follows
    lower_only.emplace_back(packets[i].begin(), packets[i].begin() + lower_bytes);
  }
  // whole: every packet whole; after: the first lower-only, then whole;
  // silent: lower-only throughout.
  enum { kWhole, kAfter, kSilent };
  std::vector<int16_t> outputs[3][4];
  for (int v = 0; v < 3; ++v) {
    Codec dec;
    ASSERT_EQ(TavixRtcIsac_SetDecSampRate(dec.get(), 32000), 0);
    ASSERT_EQ(TavixRtcIsac_DecoderInit(dec.get()), 0);
    int16_t out[kIsacMaxDecodedSamples], type;
    for (size_t i = 0; i < 20; ++i) {
      ASSERT_EQ(TavixRtcIsac_Decode(dec.get(), packets[i].data(), static_cast<int>(packets[i].size()), out, &type),
                960);
    }
    for (int i = 0; i < 4; ++i) {
      const bool cut = v == kSilent || (v == kAfter && i == 0);
      const std::vector<uint8_t>& p = cut ? lower_only[static_cast<size_t>(i)] : packets[20 + static_cast<size_t>(i)];
      ASSERT_EQ(TavixRtcIsac_Decode(dec.get(), p.data(), static_cast<int>(p.size()), out, &type), 960);
      outputs[v][i].assign(out, out + 960);
    }
  }
  EXPECT_NE(outputs[kWhole][1], outputs[kSilent][1]);  // the band is heard when nothing came before
  EXPECT_EQ(outputs[kAfter][1], outputs[kSilent][1]);  // the two hang-over frames
  EXPECT_EQ(outputs[kAfter][2], outputs[kSilent][2]);
  EXPECT_NE(outputs[kAfter][3], outputs[kSilent][3]);  // then it is heard again
}

TEST(IsacInterface, CutPacketsAreLengthMismatches) {
  Settings s;
  s.rate = 32000;
  const Packets packets = isac_test::EncodeAll(s, Speech("en_male", 16000, 1));
  ASSERT_GT(packets.size(), 10u);
  int refused = 0, cuts = 0;
  for (const std::vector<uint8_t>& p : packets) {
    Codec c;
    ASSERT_EQ(TavixRtcIsac_DecoderInit(c.get()), 0);
    int16_t out[kIsacMaxDecodedSamples], type;
    const int n = TavixRtcIsac_Decode(c.get(), p.data(), static_cast<int>(p.size()) / 2, out, &type);
    ++cuts;
    if (n == -1) {
      EXPECT_EQ(TavixRtcIsac_GetErrorCode(c.get()), 6730);
      ++refused;
    }
  }
  EXPECT_EQ(refused, cuts);
}

// Re-coded at the rate it was coded at, with the same index, a packet comes
// back byte for byte (less the filler); its redundant copy is smaller and
// decodes as one.
TEST(IsacInterface, RecodingAtTheSameRateGivesThePacketBack) {
  for (int32_t hz : {16000, 32000}) {
    Codec c;
    ASSERT_EQ(TavixRtcIsac_SetEncSampRate(c.get(), hz), 0);
    ASSERT_EQ(TavixRtcIsac_EncoderInit(c.get(), 1), 0);
    ASSERT_EQ(TavixRtcIsac_Control(c.get(), hz == 16000 ? 24000 : 56000, 30), 0);
    Codec dec;
    ASSERT_EQ(TavixRtcIsac_SetDecSampRate(dec.get(), hz), 0);
    ASSERT_EQ(TavixRtcIsac_DecoderInit(dec.get()), 0);
    const std::vector<int16_t> pcm = Speech("de_male", hz, 2);
    const size_t block = static_cast<size_t>(hz / 100);
    uint8_t packet[kIsacMaxEncodedBytes], again[kIsacMaxEncodedBytes], red[kIsacMaxEncodedBytes];
    EXPECT_EQ(TavixRtcIsac_GetRedPayload(c.get(), red), -1);  // nothing coded yet
    int packets = 0, same = 0;
    for (size_t at = 0; at + block <= pcm.size(); at += block) {
      const int n = TavixRtcIsac_Encode(c.get(), &pcm[at], packet);
      ASSERT_GE(n, 0);
      if (n == 0) continue;
      ++packets;
      int16_t index = 0;
      ASSERT_EQ(TavixRtcIsac_ReadBwIndex(packet, n, &index), 0);
      const int m = TavixRtcIsac_GetNewBitStream(c.get(), index, c->send_jitter,
                                                 hz == 16000 ? 24000 : 56000, again, 0);
      ASSERT_GT(m, 0);
      if (m == n && std::memcmp(packet, again, static_cast<size_t>(n)) == 0) ++same;
      const int r = TavixRtcIsac_GetRedPayload(c.get(), red);
      ASSERT_GT(r, 0);
      EXPECT_LT(r, n);
      int16_t out[kIsacMaxDecodedSamples], type;
      ASSERT_EQ(TavixRtcIsac_DecodeRcu(dec.get(), red, r, out, &type), 480 * hz / 16000)
          << TavixRtcIsac_GetErrorCode(dec.get());
    }
    EXPECT_GT(packets, 50);
    EXPECT_EQ(same, packets) << hz;
    // Channel-adaptive, the packets carry filler: the re-coded one is the
    // packet less its filler (and, with an upper band, with the count byte
    // and CRC of the band alone).
    Codec adaptive;
    ASSERT_EQ(TavixRtcIsac_SetEncSampRate(adaptive.get(), hz), 0);
    ASSERT_EQ(TavixRtcIsac_EncoderInit(adaptive.get(), 0), 0);
    ASSERT_EQ(TavixRtcIsac_ControlBwe(adaptive.get(), hz == 16000 ? 24000 : 56000, 30, 1), 0);
    int with_filler = 0, matched = 0;
    packets = 0;
    // A quiet second after the speech: packets below the rate model's
    // minimum, which filler tops up.
    std::vector<int16_t> quiet = pcm;
    for (int i = 0; i < hz; ++i) quiet.push_back(static_cast<int16_t>(i % 7 - 3));
    for (size_t at = 0; at + block <= quiet.size(); at += block) {
      const int n = TavixRtcIsac_Encode(adaptive.get(), &quiet[at], packet);
      ASSERT_GE(n, 0);
      if (n == 0) continue;
      ++packets;
      int16_t index = 0;
      ASSERT_EQ(TavixRtcIsac_ReadBwIndex(packet, n, &index), 0);
      const int m = TavixRtcIsac_GetNewBitStream(adaptive.get(), index, adaptive->send_jitter,
                                                 hz == 16000 ? 24000 : 56000, again, 0);
      ASSERT_GT(m, 0);
      ASSERT_LE(m, n);
      if (m < n) ++with_filler;
      float lower[960];
      int16_t frame = 0;
      std::unique_ptr<IsacLbDecoder> lb(new IsacLbDecoder);
      TavixRtcIsac_InitDecoderLb(lb.get());
      TavixRtcIsac_CopyPayload(&lb->stream, packet, static_cast<size_t>(n));
      const int lower_bytes = TavixRtcIsac_DecodeLb(lower, lb.get(), &frame, 0);
      ASSERT_GT(lower_bytes, 0);
      bool match = std::memcmp(packet, again, static_cast<size_t>(lower_bytes)) == 0;
      if (hz == 16000) {
        match = match && m == lower_bytes && (n == m || packet[m] == n - m);  // the filler counts itself
      } else if (m > lower_bytes) {
        const int upper = again[lower_bytes] - 5;
        match = match && m == lower_bytes + 5 + upper &&
                std::memcmp(packet + lower_bytes + 1, again + lower_bytes + 1, static_cast<size_t>(upper)) == 0;
      }
      if (match) ++matched;
    }
    EXPECT_GT(with_filler, 0) << hz;
    EXPECT_EQ(matched, packets) << hz;
    // A lower rate gives a smaller packet that still decodes; at 16 kHz
    // bandwidth no rate of the 12 kHz split is taken.
    if (hz == 32000) {
      EXPECT_EQ(TavixRtcIsac_GetNewBitStream(c.get(), 3, 0, 40000, again, 0), -1);
    }
    const int low = TavixRtcIsac_GetNewBitStream(c.get(), 3, 0, hz == 16000 ? 12000 : 50000, again, 0);
    ASSERT_GT(low, 0);
    int16_t out[kIsacMaxDecodedSamples], type;
    EXPECT_EQ(TavixRtcIsac_Decode(dec.get(), again, low, out, &type), 480 * hz / 16000);
  }
}

// Silence, a full-scale square and impulses, at 16 and 48 kHz input, in
// both coding modes: every packet decodes.
TEST(IsacInterface, HardSignalsStayDecodable) {
  for (int32_t hz : {16000, 48000}) {
    std::vector<int16_t> hard;
    for (int i = 0; i < hz; ++i) hard.push_back(0);                                      // silence
    for (int i = 0; i < hz; ++i) hard.push_back((i / (hz / 400)) % 2 ? 32767 : -32768);  // full-scale square
    for (int i = 0; i < hz; ++i) hard.push_back(i % (hz / 50) == 0 ? 30000 : 0);         // impulses
    for (int16_t mode : {0, 1}) {
      Settings s;
      s.input_hz = hz;
      s.decoder_hz = hz == 16000 ? 16000 : 32000;
      s.coding_mode = mode;
      s.rate = hz == 16000 ? 32000 : 56000;
      std::vector<int> results;
      const Packets packets = isac_test::EncodeAll(s, hard, &results);
      for (int r : results) ASSERT_GE(r, 0);
      int failures = 0;
      const std::vector<int16_t> out = isac_test::DecodeAll(s.decoder_hz, packets, &failures);
      EXPECT_EQ(failures, 0) << hz << " " << mode;
      EXPECT_GT(out.size(), static_cast<size_t>(s.decoder_hz * 2));
    }
  }
}

}  // namespace
