#include "speech_codecs/g722/g722_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "speech_codecs/g722/g722_internal.h"
#include "speech_codecs/tests/speech_signal.h"
#include "tests/support/test_data.h"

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

// FNV-1a of a byte range.
uint64_t Fingerprint(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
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

TEST(G722, BitExactFingerprints) {
  // The coder is bit exact: a change to any table, rounding or saturation
  // changes these fingerprints of the codes and of the decoded output. The
  // signal is speech, then full-scale tones in each sub-band (the saturating
  // paths), then silence (the scale factors' lower clamps).
  std::vector<int16_t> in = speech_test::SpeechLike(16000, 1.0, 11);
  for (double hz : {1000.0, 6000.0}) {
    const std::vector<int16_t> tone = speech_test::Sine(16000, hz, 32767, 4000);
    in.insert(in.end(), tone.begin(), tone.end());
  }
  in.resize(in.size() + 3200, 0);
  const Coded coded = Encode(in);
  const std::vector<int16_t> out = Decode(coded.codes);
  const uint64_t codes = Fingerprint(coded.codes.data(), coded.codes.size());
  const uint64_t output = Fingerprint(out.data(), out.size() * sizeof(out[0]));
  std::printf("G.722 fingerprints: codes %016llx, output %016llx\n", static_cast<unsigned long long>(codes),
              static_cast<unsigned long long>(output));
  EXPECT_EQ(0x0c68d31582b8e6d7ull, codes);
  EXPECT_EQ(0xfcd656562a6da403ull, output);
}

TEST(G722, InverseQuantisersAgreeWithTheDecisionLevels) {
  // At a step size of 4096 the quantiser compares against the decision levels
  // themselves: read them back from where the positive code changes.
  const int32_t kDet = 4096;
  std::vector<int32_t> levels = {0};
  for (int32_t e = 1; e < 4000; e++) {
    if (TavixRtcG722_QuantizeLow(e, kDet) != TavixRtcG722_QuantizeLow(e - 1, kDet)) levels.push_back(e);
  }
  ASSERT_EQ(30u, levels.size());
  EXPECT_EQ(35, levels[1]);
  EXPECT_EQ(2919, levels[29]);

  // 6 bits: each output is its interval's midpoint (times 8, rounded to a
  // whole level), the open outermost interval mirrored about its lower end,
  // and a negative difference gives the negated output.
  for (int i = 0; i < 30; i++) {
    const int pos = TavixRtcG722_QuantizeLow(levels[i], kDet);
    const int neg = TavixRtcG722_QuantizeLow(-levels[i] - 1, kDet);
    const int mid8 = i < 29 ? 4 * (levels[i] + levels[i + 1]) : 8 * (2 * levels[29] - (levels[28] + levels[29]) / 2);
    EXPECT_NEAR(mid8, kTavixRtcG722Qm6[pos], i < 29 ? 4 : 8) << "interval " << i;
    EXPECT_EQ(-kTavixRtcG722Qm6[pos], kTavixRtcG722Qm6[neg]) << "interval " << i;
  }

  // 5 and 4 bits (the codes with the low bits dropped): each output is the
  // decision level that separates the intervals sharing those top bits, so
  // the quantiser gives two different codes just either side of it, both
  // with the same top bits. The largest step size keeps the rounding clear.
  const int32_t kTop = 16384;
  auto check_boundary = [&](int16_t out, int drop, int code) {
    const int32_t v = (kTop * out) >> 15;
    const int below = TavixRtcG722_QuantizeLow(v - 1, kTop), above = TavixRtcG722_QuantizeLow(v + 1, kTop);
    EXPECT_NE(below, above) << drop << "-bit drop, code " << code;
    EXPECT_EQ(code, below >> drop) << drop << "-bit drop, code " << code;
    EXPECT_EQ(code, above >> drop) << drop << "-bit drop, code " << code;
  };
  for (int c = 2; c < 32; c++) check_boundary(kTavixRtcG722Qm5[c], 1, c);
  for (int c = 1; c < 16; c++) check_boundary(kTavixRtcG722Qm4[c], 2, c);
  // The four lowest 6-bit codes are never produced.
  for (int32_t e = -20000; e <= 20000; e++) ASSERT_GE(TavixRtcG722_QuantizeLow(e, kDet), 4) << e;

  // High band: one decision level, 564, and outputs on either side of it.
  for (int c = 0; c < 4; c++) {
    EXPECT_EQ(c, TavixRtcG722_QuantizeHigh((kTop * kTavixRtcG722Qm2[c]) >> 15, kTop)) << "2-bit code " << c;
  }
  EXPECT_EQ(3, TavixRtcG722_QuantizeHigh(563, kDet));
  EXPECT_EQ(2, TavixRtcG722_QuantizeHigh(564, kDet));
  EXPECT_EQ(1, TavixRtcG722_QuantizeHigh(-564, kDet));
  EXPECT_EQ(0, TavixRtcG722_QuantizeHigh(-565, kDet));

  // The band-split filter passes DC with a gain of 2^13 over both branches.
  int sum = 0;
  for (int16_t h : kTavixRtcG722Qmf) sum += h;
  EXPECT_EQ(4096, sum);
}

TEST(G722, ScaleFactorsStayWithinTheirRanges) {
  // A run of the largest codes drives the scale factor to its upper clamp,
  // a run of the smallest to zero; the step sizes follow from the log table.
  struct Case {
    bool low;
    int code;  // 4-bit low-band or 2-bit high-band code
    int32_t nb, det;
  };
  const Case cases[] = {{true, 1, 18432, 16384}, {true, 8, 18432, 16384}, {true, 7, 0, 32},
                        {true, 15, 0, 32},       {false, 0, 22528, 16384}, {false, 2, 22528, 16384},
                        {false, 1, 0, 8},        {false, 3, 0, 8}};
  for (const Case& c : cases) {
    TavixRtcG722State s;
    TavixRtc_g722_encode_init(&s, 64000, 0);
    TavixRtcG722Band* band = &s.band[c.low ? 0 : 1];
    for (int i = 0; i < 400; i++) {
      if (c.low) {
        TavixRtcG722_AdaptLow(band, c.code);
      } else {
        TavixRtcG722_AdaptHigh(band, c.code);
      }
      ASSERT_GE(band->nb, 0);
      ASSERT_LE(band->nb, c.low ? 18432 : 22528);
    }
    EXPECT_EQ(c.nb, band->nb) << (c.low ? "low " : "high ") << c.code;
    EXPECT_EQ(c.det, band->det) << (c.low ? "low " : "high ") << c.code;
  }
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
  const std::string path = kolvane::test::SpeechFile("en_female_16k.wav");
  kolvane::test::Wav wav;
  ASSERT_TRUE(kolvane::test::ReadWav(path, &wav)) << "no test speech; run ./run setup";
  ASSERT_EQ(16000, wav.sample_rate);
  ASSERT_EQ(1, wav.channels);
  std::vector<int16_t> in = wav.samples;
  in.resize(in.size() / kFrame * kFrame);
  const std::vector<uint8_t> codes = Encode(in).codes;
  const std::vector<int16_t> out = Decode(codes);
  int delay = 0;
  const double snr = RoundTripSnr(in, out, &delay);
  std::printf("G.722 real speech: segmental SNR %.3f dB\n", snr);
  EXPECT_EQ(22, delay);
  EXPECT_GT(snr, 20.0);
  // The code stream of the shared file itself (not of one made by the same recipe).
  if (kolvane::test::HasPinnedBytes(
          path, "600d9f54325706836995a0c88dff9dece719074971557d62636a7b10fb7e617b")) {
    EXPECT_EQ(0xf65dd6ee7761c81eull, Fingerprint(codes.data(), codes.size()));
  }
}

}  // namespace
