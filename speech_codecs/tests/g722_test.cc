#include "speech_codecs/g722/g722_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "speech_codecs/tests/speech_signal.h"

namespace {

using speech_test::BestDelay;
using speech_test::SegmentalSnr;

constexpr int kFrame = 320;  // 20 ms at 16000 Hz

struct Coded {
  std::vector<uint8_t> codes;
  TavixRtcG722State encoder;
};

Coded Encode(const std::vector<int16_t>& in, int rate = 64000, int options = TAVIX_G722_PACKED) {
  Coded c;
  TavixRtc_g722_encode_init(&c.encoder, rate, options);
  std::vector<uint8_t> buf(kFrame);
  for (size_t start = 0; start + kFrame <= in.size(); start += kFrame) {
    int n = TavixRtc_g722_encode(&c.encoder, buf.data(), in.data() + start, kFrame);
    c.codes.insert(c.codes.end(), buf.begin(), buf.begin() + n);
  }
  return c;
}

std::vector<int16_t> Decode(const std::vector<uint8_t>& codes, int rate = 64000,
                            int options = TAVIX_G722_PACKED, TavixRtcG722State* state = nullptr) {
  TavixRtcG722State local;
  TavixRtcG722State* s = state ? state : &local;
  TavixRtc_g722_decode_init(s, rate, options);
  std::vector<int16_t> out(codes.size() * 8 / 6 * 2 + 8);
  int n = TavixRtc_g722_decode(s, out.data(), codes.data(), static_cast<int>(codes.size()));
  out.resize(n);
  return out;
}

double RoundTripSnr(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int* delay) {
  *delay = BestDelay(in, out, 64);
  return SegmentalSnr(in, out, *delay, kFrame);
}

TEST(G722, InitialStateAndFrameSizes) {
  G722EncInst* enc = nullptr;
  G722DecInst* dec = nullptr;
  ASSERT_EQ(0, TavixRtcG722_CreateEncoder(&enc));
  ASSERT_EQ(0, TavixRtcG722_CreateDecoder(&dec));
  std::memset(enc, 0x5A, sizeof(*enc));
  ASSERT_EQ(0, TavixRtcG722_EncoderInit(enc));
  ASSERT_EQ(0, TavixRtcG722_DecoderInit(dec));

  TavixRtcG722State expected;
  std::memset(&expected, 0, sizeof(expected));
  expected.bits_per_sample = 8;
  expected.band[0].det = 32;
  expected.band[1].det = 8;
  EXPECT_EQ(0, std::memcmp(&expected, enc, sizeof(expected)));
  EXPECT_EQ(0, std::memcmp(&expected, dec, sizeof(expected)));

  const std::vector<int16_t> in = speech_test::SpeechLike(16000, 0.02);
  uint8_t bytes[kFrame / 2 + 1];
  bytes[kFrame / 2] = 0xEE;
  ASSERT_EQ(kFrame / 2, TavixRtcG722_Encode(enc, in.data(), kFrame, bytes));
  EXPECT_EQ(0xEE, bytes[kFrame / 2]);
  int16_t out[kFrame];
  int16_t type = 0;
  ASSERT_EQ(kFrame, TavixRtcG722_Decode(dec, bytes, kFrame / 2, out, &type));
  EXPECT_EQ(1, type);

  // An empty payload decodes nothing and leaves the state as it was.
  TavixRtcG722State before = *dec;
  EXPECT_EQ(0, TavixRtcG722_Decode(dec, bytes, 0, out, &type));
  EXPECT_EQ(0, std::memcmp(&before, dec, sizeof(before)));

  EXPECT_EQ(0, TavixRtcG722_FreeEncoder(enc));
  EXPECT_EQ(0, TavixRtcG722_FreeDecoder(dec));
}

TEST(G722, NullStatesAreRefused) {
  int16_t samples[2] = {0, 0}, type = 0;
  uint8_t bytes[1];
  EXPECT_EQ(-1, TavixRtcG722_CreateEncoder(nullptr));
  EXPECT_EQ(-1, TavixRtcG722_EncoderInit(nullptr));
  EXPECT_EQ(-1, TavixRtcG722_DecoderInit(nullptr));
  EXPECT_EQ(-1, TavixRtcG722_Encode(nullptr, samples, 2, bytes));
  EXPECT_EQ(-1, TavixRtcG722_Decode(nullptr, bytes, 1, samples, &type));
  EXPECT_EQ(0, TavixRtcG722_FreeEncoder(nullptr));

  // Created but not initialised: coding is refused, not run on a blank state.
  G722EncInst* enc = nullptr;
  G722DecInst* dec = nullptr;
  ASSERT_EQ(0, TavixRtcG722_CreateEncoder(&enc));
  ASSERT_EQ(0, TavixRtcG722_CreateDecoder(&dec));
  EXPECT_EQ(-1, TavixRtcG722_Encode(enc, samples, 2, bytes));
  EXPECT_EQ(-1, TavixRtcG722_Decode(dec, bytes, 1, samples, &type));
  TavixRtcG722_FreeEncoder(enc);
  TavixRtcG722_FreeDecoder(dec);
}

TEST(G722, SpeechRoundTrip) {
  const std::vector<int16_t> in = speech_test::SpeechLike(16000, 3.0);
  Coded coded = Encode(in);
  ASSERT_EQ(in.size() / 2, coded.codes.size());
  TavixRtcG722State decoder;
  const std::vector<int16_t> out = Decode(coded.codes, 64000, TAVIX_G722_PACKED, &decoder);
  ASSERT_EQ(in.size(), out.size());
  int delay = 0;
  const double snr = RoundTripSnr(in, out, &delay);
  std::printf("G.722 speech-like: delay %d, segmental SNR %.3f dB\n", delay, snr);
  EXPECT_EQ(22, delay);  // the two 24-tap band-split filters
  EXPECT_NEAR(28.985, snr, 0.05);

  // The decoder rebuilds exactly the encoder's sub-band state from the codes.
  EXPECT_EQ(0, std::memcmp(coded.encoder.band, decoder.band, sizeof(decoder.band)));
}

TEST(G722, DroppedLowBitsDecodeAtTheLowerRates) {
  // The low-band code is embedded: a 56000 or 48000 bit/s decoder reading only
  // the top bits of each code stays in step with the encoder, at lower quality.
  const std::vector<int16_t> in = speech_test::SpeechLike(16000, 2.0, 7);
  const std::vector<uint8_t> codes = Encode(in).codes;
  double snr[3];
  const int rates[3] = {64000, 56000, 48000};
  for (int k = 0; k < 3; k++) {
    std::vector<uint8_t> shifted(codes.size());
    for (size_t i = 0; i < codes.size(); i++) shifted[i] = codes[i] >> k;
    const std::vector<int16_t> out = Decode(shifted, rates[k], 0);
    int delay = 0;
    snr[k] = RoundTripSnr(in, out, &delay);
    EXPECT_EQ(22, delay) << rates[k];
    std::printf("G.722 at %d bit/s: segmental SNR %.3f dB\n", rates[k], snr[k]);
  }
  EXPECT_GT(snr[0], snr[1] + 2.0);
  EXPECT_GT(snr[1], snr[2] + 2.0);
  EXPECT_GT(snr[2], 10.0);
}

TEST(G722, PackedCodesMatchUnpackedOnes) {
  const std::vector<int16_t> in = speech_test::SpeechLike(16000, 0.5, 3);
  for (int rate : {56000, 48000}) {
    const int bits = rate == 56000 ? 7 : 6;
    const std::vector<uint8_t> plain = Encode(in, rate, 0).codes;
    const std::vector<uint8_t> packed = Encode(in, rate, TAVIX_G722_PACKED).codes;
    ASSERT_EQ(plain.size() * bits / 8, packed.size()) << rate;
    // Unpack least significant bit first.
    uint32_t acc = 0;
    int have = 0;
    size_t k = 0;
    for (uint8_t byte : packed) {
      acc |= static_cast<uint32_t>(byte) << have;
      have += 8;
      while (have >= bits) {
        ASSERT_EQ(plain[k], acc & ((1u << bits) - 1)) << rate << " code " << k;
        acc >>= bits;
        have -= bits;
        k++;
      }
    }
    EXPECT_EQ(Decode(plain, rate, 0), Decode(packed, rate, TAVIX_G722_PACKED)) << rate;
  }
}

TEST(G722, LowBandOnlyAt8000Hz) {
  // One 8000 Hz sample per code, no band split: the high bits are fixed.
  const std::vector<int16_t> in = speech_test::SpeechLike(8000, 1.0, 5);
  const std::vector<uint8_t> codes = Encode(in, 64000, TAVIX_G722_SAMPLE_RATE_8000).codes;
  ASSERT_EQ(in.size(), codes.size());
  EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](uint8_t c) { return (c & 0xC0) == 0xC0; }));
  const std::vector<int16_t> out = Decode(codes, 64000, TAVIX_G722_SAMPLE_RATE_8000);
  ASSERT_EQ(in.size(), out.size());
  int delay = 0;
  const double snr = RoundTripSnr(in, out, &delay);
  EXPECT_EQ(0, delay);
  EXPECT_GT(snr, 20.0);
}

TEST(G722, TonesInEachSubBand) {
  struct Case {
    double hz, amplitude, min_snr;
  };
  // Full scale drives the saturating paths; the coder must stay stable there.
  for (const Case& c : {Case{440, 8000, 30.0}, Case{1800, 8000, 25.0}, Case{5500, 8000, 10.0},
                        Case{1000, 32767, 25.0}, Case{6000, 32767, 10.0}, Case{300, 100, 15.0}}) {
    const std::vector<int16_t> in = speech_test::Sine(16000, c.hz, c.amplitude, 16000);
    const std::vector<int16_t> out = Decode(Encode(in).codes);
    int delay = 0;
    const double snr = RoundTripSnr(in, out, &delay);
    std::printf("G.722 %.0f Hz tone at %.0f: segmental SNR %.3f dB\n", c.hz, c.amplitude, snr);
    EXPECT_GT(snr, c.min_snr) << c.hz << " " << c.amplitude;
  }
}

TEST(G722, StereoNibbleInterleaving) {
  uint8_t payload[2];
  const uint8_t left = 0x12, right = 0x34;
  TavixRtcG722_InterleaveStereo(&left, &right, 1, payload);
  EXPECT_EQ(0x13, payload[0]);
  EXPECT_EQ(0x24, payload[1]);
  uint8_t split[2];
  TavixRtcG722_SplitStereo(payload, 2, split);
  EXPECT_EQ(0x12, split[0]);
  EXPECT_EQ(0x34, split[1]);

  // Every pair of codes survives the interleaving.
  std::vector<uint8_t> l(65536), r(65536), all(2 * 65536), back(2 * 65536);
  for (int i = 0; i < 65536; i++) {
    l[i] = static_cast<uint8_t>(i >> 8);
    r[i] = static_cast<uint8_t>(i);
  }
  TavixRtcG722_InterleaveStereo(l.data(), r.data(), 65536, all.data());
  TavixRtcG722_SplitStereo(all.data(), static_cast<int>(all.size()), back.data());
  EXPECT_TRUE(std::equal(l.begin(), l.end(), back.begin()));
  EXPECT_TRUE(std::equal(r.begin(), r.end(), back.begin() + 65536));

  // A stereo frame coded with two encoders decodes per channel as mono would.
  const std::vector<int16_t> left_in = speech_test::SpeechLike(16000, 0.02, 1);
  const std::vector<int16_t> right_in = speech_test::SpeechLike(16000, 0.02, 2);
  const std::vector<uint8_t> lc = Encode(left_in).codes, rc = Encode(right_in).codes;
  std::vector<uint8_t> frame(lc.size() * 2), halves(lc.size() * 2);
  TavixRtcG722_InterleaveStereo(lc.data(), rc.data(), static_cast<int>(lc.size()), frame.data());
  TavixRtcG722_SplitStereo(frame.data(), static_cast<int>(frame.size()), halves.data());
  EXPECT_EQ(Decode(lc), Decode({halves.begin(), halves.begin() + lc.size()}));
  EXPECT_EQ(Decode(rc), Decode({halves.begin() + lc.size(), halves.end()}));
}

TEST(G722, AnyPayloadDecodesAndOddCountsStayInside) {
  speech_test::Lcg rng(99);
  std::vector<uint8_t> garbage(4000);
  for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng.Next() >> 24);
  EXPECT_EQ(8000u, Decode(garbage).size());

  // A trailing odd sample is not read: the vector is exactly 321 long.
  std::vector<int16_t> odd = speech_test::SpeechLike(16000, 0.03);
  odd.resize(kFrame + 1);
  G722EncInst* enc = nullptr;
  ASSERT_EQ(0, TavixRtcG722_CreateEncoder(&enc));
  ASSERT_EQ(0, TavixRtcG722_EncoderInit(enc));
  uint8_t bytes[kFrame];
  EXPECT_EQ(kFrame / 2, TavixRtcG722_Encode(enc, odd.data(), kFrame + 1, bytes));
  TavixRtcG722_FreeEncoder(enc);
}

TEST(G722, RealSpeech) {
  const std::string path = std::string(KOLVANE_SHARED_DIR) + "/data/speech/en_female_16k.wav";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) GTEST_SKIP() << path << " absent";
  std::vector<int16_t> in;
  std::fseek(f, 44, SEEK_SET);
  int16_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 2, 4096, f)) > 0) in.insert(in.end(), buf, buf + n);
  std::fclose(f);
  in.resize(in.size() / kFrame * kFrame);
  const std::vector<int16_t> out = Decode(Encode(in).codes);
  int delay = 0;
  const double snr = RoundTripSnr(in, out, &delay);
  std::printf("G.722 real speech: segmental SNR %.3f dB\n", snr);
  EXPECT_EQ(22, delay);
  EXPECT_GT(snr, 20.0);
}

}  // namespace
